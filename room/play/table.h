// The room's own game (docs/ROOM_PROTOCOL.md, "The spin"): a spin and a refill from the
// page's request to its answer, the account's seed pairs that decide the stops, and the
// browsers' money commands the room keeps from the module. The module hears of each spin as
// from a client, through the room that keeps the instances (Seats).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "game/draw.h"
#include "game/economy.h"
#include "game/fairness.h"
#include "protocol/messages.h"
#include "room/accounts/accounts.h"
#include "room/base/oplog.h"
#include "room/play/instance.h"

namespace slothost::room {

class Accounts;
class SpinHistory;

// How the room plays the game (settings of section "Room").
struct GameOptions {
  bool trustClients = false;  // pass the browsers' money commands to the module
  int32_t refill = 1000;      // credits of a refill; 0: no refills
  int refillHours = 24;       // hours between two refills of an account
  int32_t jackpotShare = game::kDefaultJackpotShare;  // JACKPOTSHARE (JackpotShareAllowed)
};

// What a room that cannot use its score file answers every spin, refill, credit and start
// until it can again.
inline constexpr std::string_view kScoreFileUnreachable =
    "The room cannot reach its score file, try again shortly";

class Table {
 public:
  // What the table asks of the room that keeps the instances.
  class Seats {
   public:
    virtual ~Seats() = default;
    // The instance of the handle, or null once it has gone (a module call may end it).
    virtual Instance* Seat(HostHandle h) = 0;
    // Sends one command to the module as the instance's client.
    virtual void ModuleCommand(HostHandle h, const ClientCommand& command) = 0;
    // The jackpot as the module last told any client.
    virtual std::optional<int32_t> lastJackpot() const = 0;
    // Whether the room has stopped acting on the score file (a write failed, or a lock was
    // not had within its wait): no balance is saved meanwhile.
    virtual bool fenced() const { return false; }
  };

  // `seats` and `log` outlive the table.
  Table(Seats& seats, OperatorLog& log);

  void SetGameOptions(const GameOptions& options) { game_ = options; }
  void SetStopSource(std::unique_ptr<game::StopSource> stops) { stops_ = std::move(stops); }
  void SetSeedSource(std::unique_ptr<game::SeedSource> seeds) { seeds_ = std::move(seeds); }
  void SetAccounts(Accounts* accounts) { accounts_ = accounts; }
  void SetHistory(SpinHistory* history) { history_ = history; }

  // Whether the client's command may reach the module: a money command only when the room
  // trusts the clients (else it is answered with an error, and the connection's first
  // refusal logged), and a balance saved only when it is 0 or more, which the instance's
  // balance then follows.
  bool Admit(Instance& in, const ClientCommand& command);
  // After an admitted CmdSaveCredits reached the module: a balance the module could not write
  // to the score file is refused, as the room's own saves are. The player is told, and the
  // module and the instance go back to `stored`, the balance the file holds.
  void ClientSaved(HostHandle h, std::optional<int32_t> stored);
  // {"type":"spin","bet":N}: checks the bet, takes the stops and the meter's feed, settles
  // the spin by the game's economy, tells the module, records the spin and, once the score
  // file holds the balance and the history the spin, answers with the line, the win, the
  // balance and the meter.
  void Spin(HostHandle h, int64_t bet);
  // {"type":"refill"}: a balance below the least bet back to the setting's refill, at most
  // once every refillHours; answered as a spin, once stored.
  void Refill(HostHandle h);
  // Saves `credits` as the instance's balance through the module's CmdSaveCredits. False when
  // the module could not write it to the score file (its HostLog said so during the call):
  // the module is then told `kept`, the balance the file still holds, and so is the instance.
  // False at once, the module not called, while the room is fenced.
  bool SaveBalance(HostHandle h, int32_t credits, int32_t kept);
  // Ends the account's seed pair (reveal, or seed with a new client seed): the committed
  // next server seed becomes the current pair, with the new client seed if one is given.
  void RenewPair(HostHandle h, const std::optional<std::string>& clientSeed);
  // The account leaves the room: the nonces of its seed pair that this room holds ahead are
  // given back.
  void Left(int32_t accountId) {
    if (accounts_ != nullptr) accounts_->GiveBackNonces(accountId);
  }
  // The welcome's "fairness": the account's current seed pair and the commitment of the next
  // (created on its first game); nullopt without accounts or when it cannot be read (which is
  // logged).
  std::optional<nlohmann::json> CurrentFairness(const Instance& in);
  // The welcome's "last": the account's last spin as its answer said it, the last refill,
  // and when the next refill is possible, so that a page that joins shows what it missed;
  // nullopt without accounts.
  std::optional<nlohmann::json> LastResults(const Instance& in);
  // The welcome's "rules", with the returns at the meter as the room last heard of it.
  nlohmann::json Rules() const;
  // A client command that changes a balance, the jackpot or its winner.
  static bool IsMoneyCommand(const ClientCommand& command);

 private:
  void RefuseMoneyCommand(Instance& in, CommandKind kind,
                          std::string_view message = "This room decides the spins");
  // A spin's stops and what it took for them: the nonce and the number of the seed pair (none
  // without accounts), the share of the rules it is played by and the carry of the meter
  // before its feed.
  struct Taken {
    game::Stops stops{};
    std::optional<uint64_t> nonce;
    std::optional<int64_t> pair;
    std::optional<game::ServerSeed> nextServerSeed;  // committed for the pair after it
    int32_t share = 0;
    int32_t carryBefore = 0;
    game::Feed feed;
  };
  // Takes the stops of the next spin of the instance at `bet`, and feeds the carry; nullopt
  // when the seed pair or the carry cannot be read or moved on.
  std::optional<Taken> TakeStops(Instance& in, int32_t bet);
  // Tells the module the spin's feed, and settles the spin at the meter it answers, which
  // less the feed is `*meterBefore`.
  game::SpinOutcome Settle(HostHandle h, const Taken& taken, int32_t bet, int64_t* meterBefore);
  void SendError(HostHandle h, std::string_view message);
  // An error of what needs the accounts' store: the store's own when it cannot be reached.
  void SendStoreError(HostHandle h, std::string_view message);
  // Records the entry, and sends `answer` to the instance once the history holds it; the
  // instance's balance is the entry's from now on.
  void AnswerWhenRecorded(HostHandle h, const HistoryEntry& entry, std::string answer);

  Seats& seats_;
  OperatorLog& log_;
  GameOptions game_;
  std::unique_ptr<game::StopSource> stops_;
  std::unique_ptr<game::SeedSource> seeds_;
  Accounts* accounts_ = nullptr;
  SpinHistory* history_ = nullptr;
  int32_t carry_ = 0;  // the meter's carry of a room without accounts
};

}  // namespace slothost::room
