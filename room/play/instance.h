// One player's game in the room, as the room's parts share it: the connection it answers
// through (a Peer), its view, and what the room knows of its state and its balance.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hostlib/host_side.h"
#include "lease/player_lease.h"
#include "protocol/broadcast.h"

namespace slothost::room {

// A player's connection as the room sees it. The calls only queue work: none of them calls
// back into the room before it returns.
class Peer {
 public:
  virtual ~Peer() = default;
  // One module message, as one binary frame.
  virtual void SendBinary(const uint8_t* bytes, size_t length) = 0;
  // One of the room's JSON messages, as one text frame.
  virtual void SendText(std::string text) = 0;
  // One of the room's notes to every page ({"type":"presence"}, "board", "jackpotWon"), as
  // one text frame after what is queued. The note is shared by every connection it goes to.
  virtual void SendPresence(std::shared_ptr<const std::string> note) = 0;
  // Sends {"type":"closing","reason":...} after what is queued, then closes.
  virtual void Close(std::string reason) = 0;
  // The client's address, for the operator; empty when unknown.
  virtual std::string clientAddress() const { return {}; }
};

// What a connection shows: the game itself, or the scoreboard display, which does not play.
enum class View { kPlay, kScoreboard };

struct Instance {
  HostHandle handle = 0;
  int32_t accountId = 0;
  std::string name;
  View view = View::kPlay;
  std::string session;  // the digest of the session it was opened with (Account::session)
  std::shared_ptr<Peer> peer;
  std::string status;
  int16_t lastProcess = -1;
  bool announced = false;  // enter broadcast to the others
  // Its record in the broadcasts, made once at entering: every later arrival's list
  // carries it.
  tagKdBroadEnter record;
  std::chrono::steady_clock::time_point since;
  // The balance as the room knows it: from ReplyPlayerScore, then the room's own spins.
  std::optional<int32_t> credits;
  // The total of the module's last ReplyJackpot to this instance.
  std::optional<int32_t> lastJackpot;
  bool spinning = false;
  bool refusedMoney = false;  // a money command of the browser was refused (and logged)
  // The account's lease on the score file while the instance plays (not for a scoreboard).
  lease::PlayerLease lease;
  // Whether the instance holds the account's lease on the accounts' store too.
  bool storeLease = false;
  // The module logged a failed write of the score file during the current call: the balance
  // it holds is not the file's. Whoever makes a call that saves clears it first.
  bool scoreWriteFailed = false;
};

// "closed" once PLUGPROCESS answered 2, "started" while it answers 1, else "running".
inline const char* StateName(const Instance& in) {
  return in.lastProcess == 2 ? "closed" : in.lastProcess == 1 ? "started" : "running";
}

}  // namespace slothost::room
