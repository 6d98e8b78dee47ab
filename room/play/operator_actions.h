// The operator's actions on the room: who is in it (`who`), ejecting a player and keeping the
// account out for a while, closing an account's connections and changing the balance of a
// game in play. They act on the instances through the room that keeps them (Floor), and run
// on the room thread as everything there does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/messages.h"
#include "room/accounts/account_connections.h"
#include "room/base/oplog.h"
#include "room/play/instance.h"

namespace slothost::room {

class OperatorActions : public AccountConnections {
 public:
  // What the operator's actions ask of the room that keeps the instances.
  class Floor {
   public:
    virtual ~Floor() = default;
    // Hands `visit` every instance, in order of handle (so of arrival).
    virtual void EachInstance(const std::function<void(const Instance&)>& visit) const = 0;
    // The instance of the handle, or null once it has gone (a module call may end it).
    virtual Instance* Seat(HostHandle h) = 0;
    // The account's instance of the view, or null.
    virtual Instance* SeatOf(int32_t accountId, View view) = 0;
    // Sends one command to the module as the instance's client.
    virtual void ModuleCommand(HostHandle h, const ClientCommand& command) = 0;
    // Saves the instance's balance through the module (Table::SaveBalance): false, with the
    // module and the instance back at `kept`, when the score file did not take it.
    virtual bool SaveBalance(HostHandle h, int32_t credits, int32_t kept) = 0;
    // PLUGACTIVATE(1) for the instance: whether the operator answered the module's question
    // Yes (no console answers No).
    virtual bool Activate(HostHandle h) = 0;
    // The departure of the instance: broadcast, and the instance destroyed.
    virtual void Leave(HostHandle h) = 0;
    // The jackpot as the score file's header holds it.
    virtual std::optional<int32_t> jackpot() const = 0;
  };

  static constexpr int kEjectMinutes = 10;

  // `floor` and `log` outlive the actions.
  OperatorActions(Floor& floor, OperatorLog& log) : floor_(floor), log_(log) {}

  // What an action prints on the console, and whether it was done: no player of that name,
  // or a No to the game's question, is not.
  struct Answer {
    std::string text;
    bool done = true;
  };

  // The operator's eject: PLUGACTIVATE(1) for the player's instance. An answered Yes closes
  // the connection after the module's ReplyEject and keeps the account out of the game for
  // `minutes` (0: it may come back at once); its page is told until when. Done when the
  // player was ejected.
  Answer Eject(std::string_view name, int minutes = kEjectMinutes);
  // The ejected account's {"type":"ejected","until":ms} while it is still kept out, which
  // the room tells a new connection of the account before closing it.
  std::optional<std::string> KeptOut(int32_t accountId);
  // Whether a player of that name (by the module's case pairs) is in the game.
  bool IsPlaying(std::string_view name) const;
  // The operator's overview for `who`: the counts and the jackpot, then one line per
  // instance (name, view, state, minutes present, balance when the room knows it, status).
  std::string Who() const;
  // `who NAME`: the details of the instances of the player of that name (any letter case);
  // not done when there are none.
  Answer WhoIs(std::string_view name) const;

  // Who is here as the operator's page shows it: one entry per instance, in order of
  // arrival.
  struct Present {
    HostHandle handle = 0;
    int32_t accountId = 0;
    std::string name;
    View view = View::kPlay;
    std::string state;
    std::optional<int32_t> credits;
    int64_t seconds = 0;  // in the room
    std::string address;  // the connection's
  };
  std::vector<Present> Here() const;

  // Closes every connection of the account (both views), telling each `reason`; how many.
  size_t CloseAccount(int32_t accountId, const std::string& reason) override;
  // Closes the account's connections opened with one of `sessions`, the same way.
  size_t CloseSessions(int32_t accountId, const std::vector<std::string>& sessions,
                       const std::string& reason) override;
  // Changes the balance of the account's game in the room by `amount`, bounded to
  // 0 .. 2^31 - 1, through the module's CmdSaveCredits on its instance, and tells the page
  // with {"type":"credited","credits":C,"change":D}. nullopt when the account has no started
  // game here (its score file record is then the one to change). A balance the score file
  // did not take is not stored: `stored` false, the balance left at `before`.
  struct Credited {
    int32_t before = 0;
    int32_t after = 0;
    bool stored = true;
  };
  std::optional<Credited> CreditInRoom(int32_t accountId, int64_t amount);

 private:
  // Closes the account's connections (both views) that `which` picks, as CloseAccount.
  size_t CloseWhere(int32_t accountId, const std::string& reason,
                    const std::function<bool(const Instance&)>& which);

  Floor& floor_;
  OperatorLog& log_;
  std::map<int32_t, std::chrono::system_clock::time_point> ejectedUntil_;
};

}  // namespace slothost::room
