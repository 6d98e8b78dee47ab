/*
 * Carries out the operator's commands on instances that the floor owns, and words the answers for
 * the console and the page. An action that calls into the module keeps the instance's handle and
 * looks the seat up again afterwards, since the call may end the instance. Closing and ejecting
 * both close the peer first and then have the instance leave. The one state kept here is the map
 * of accounts kept out, which Eject fills and KeptOut reads and prunes.
 */
#include "room/play/operator_actions.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "room/base/windows1252.h"
#include "scorestore/score_copy.h"

namespace slothost::room {

size_t OperatorActions::CloseAccount(int32_t accountId, const std::string& reason) {
  return CloseWhere(accountId, reason, [](const Instance&) { return true; });
}

size_t OperatorActions::CloseSessions(int32_t accountId, const std::vector<std::string>& sessions,
                                      const std::string& reason) {
  return CloseWhere(accountId, reason, [&](const Instance& in) {
    return std::find(sessions.begin(), sessions.end(), in.session) != sessions.end();
  });
}

size_t OperatorActions::CloseWhere(int32_t accountId, const std::string& reason,
                                   const std::function<bool(const Instance&)>& which) {
  size_t closed = 0;
  // The seat is looked up anew for each view, because Leave destroys the instance that `in` points
  // to.
  for (const View view : {View::kPlay, View::kScoreboard}) {
    if (Instance* in = floor_.SeatOf(accountId, view); in != nullptr && in->peer && which(*in)) {
      // The instance leaves with its connection, as when the client closes: a peer the room
      // has told to close no longer tells the room it has gone.
      const HostHandle h = in->handle;
      in->peer->Close(reason);
      floor_.Leave(h);
      ++closed;
    }
  }
  return closed;
}

std::optional<OperatorActions::Credited> OperatorActions::CreditInRoom(int32_t accountId,
                                                                       int64_t amount) {
  Instance* in = floor_.SeatOf(accountId, View::kPlay);
  // Without a known balance, or with lastProcess at 2, there is no started game to change, and the
  // caller gets nullopt before anything is saved.
  if (in == nullptr || !in->credits || in->lastProcess == 2) return std::nullopt;
  const HostHandle h = in->handle;
  // The old balance is copied before the save, so that it can be restored and reported. The change
  // is the bounded one: 100 with an amount of -500 becomes 0, a change of -100.
  Credited change{*in->credits, BoundedCredits(*in->credits, amount)};
  if (!floor_.SaveBalance(h, change.after, change.before)) {
    change.stored = false;
    return change;
  }
  in = floor_.Seat(h);
  // The credit is stored by now, so a seat that went during the save still returns the change;
  // there is just no page left to tell.
  if (in == nullptr) return change;
  in->peer->SendText(nlohmann::json{{"type", "credited"},
                                    {"credits", change.after},
                                    {"change", int64_t{change.after} - change.before}}
                         .dump());
  return change;
}

bool OperatorActions::IsPlaying(std::string_view name) const {
  bool playing = false;
  // The visit can't stop early, so a match once found is carried past the later instances.
  floor_.EachInstance([&](const Instance& in) {
    playing = playing || (in.view == View::kPlay && SameNameIgnoringCase(in.name, name));
  });
  return playing;
}

OperatorActions::Answer OperatorActions::Eject(std::string_view name, int minutes) {
  // The latest arrival of that name, should the module's case pairs match two.
  HostHandle h = 0;
  floor_.EachInstance([&](const Instance& in) {
    if (in.view == View::kPlay && SameNameIgnoringCase(in.name, name)) h = in.handle;
  });
  // 0 means here that no name matched, so a real instance must not have that handle.
  if (h == 0) {
    return {"No player named " + EscapeControl(std::string(name)) + " is in the room\n", false};
  }
  // The name is copied because Activate may end the instance, and the answers below still need it.
  const std::string who = floor_.Seat(h)->name;
  if (!floor_.Activate(h)) return {who + " stays in the room\n", false};
  // When the module call has already ended the instance, no account is kept out and the plain
  // answer at the end is given.
  if (Instance* in = floor_.Seat(h)) {
    std::string kept;
    if (minutes > 0) {
      // The entry goes in before KeptOut is asked, which builds the page's note from it; the note
      // is sent ahead of Close.
      ejectedUntil_[in->accountId] = std::chrono::system_clock::now() + std::chrono::minutes(minutes);
      kept = " for " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
      if (auto note = KeptOut(in->accountId)) in->peer->SendText(*note);
    }
    log_.Line(h, who, "Ejected by the operator" + kept);
    in->peer->Close("You were ejected by the operator");
    floor_.Leave(h);
    return {who + " was ejected" + kept + "\n"};
  }
  return {who + " was ejected\n"};
}

std::optional<std::string> OperatorActions::KeptOut(int32_t accountId) {
  auto it = ejectedUntil_.find(accountId);
  if (it == ejectedUntil_.end()) return std::nullopt;
  // An entry that has run out is erased the next time its account is asked about, so no timer is
  // needed.
  if (it->second <= std::chrono::system_clock::now()) {
    ejectedUntil_.erase(it);
    return std::nullopt;
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(it->second.time_since_epoch()).count();
  return nlohmann::json{{"type", "ejected"}, {"until", ms}}.dump();
}

std::vector<OperatorActions::Present> OperatorActions::Here() const {
  std::vector<Present> here;
  // Time in the room is measured on the steady clock, which a change of the system time does not
  // move.
  const auto now = std::chrono::steady_clock::now();
  floor_.EachInstance([&](const Instance& in) {
    here.push_back({in.handle, in.accountId, in.name, in.view, StateName(in), in.credits,
                    std::chrono::duration_cast<std::chrono::seconds>(now - in.since).count(),
                    in.peer ? in.peer->clientAddress() : std::string()});
  });
  return here;
}

std::string OperatorActions::Who() const {
  size_t players = 0;
  size_t instances = 0;
  // The lines are gathered during the visit, because the counts printed ahead of them are known
  // just after it.
  std::string lines;
  const auto now = std::chrono::steady_clock::now();
  floor_.EachInstance([&](const Instance& in) {
    ++instances;
    if (in.view == View::kPlay) ++players;
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(now - in.since).count();
    lines += "  #" + std::to_string(in.handle) + " " + EscapeControl(in.name) + " (id " +
             std::to_string(in.accountId) + ") " +
             (in.view == View::kPlay ? "play" : "scoreboard") + " " + StateName(in) + " " +
             std::to_string(minutes) + " min, " +
             (in.view == View::kPlay
                  ? "credits " +
                        (in.credits ? std::to_string(*in.credits) : std::string("unknown")) + ", "
                  : std::string()) +
             "status \"" + EscapeControl(in.status) + "\"\n";
  });
  const std::optional<int32_t> jackpot = floor_.jackpot();
  return std::to_string(players) + " playing, " + std::to_string(instances - players) +
         " scoreboard, jackpot " + (jackpot ? std::to_string(*jackpot) : std::string("unknown")) +
         "\n" + lines;
}

OperatorActions::Answer OperatorActions::WhoIs(std::string_view name) const {
  std::string out;
  const auto now = std::chrono::steady_clock::now();
  floor_.EachInstance([&](const Instance& in) {
    if (!SameNameIgnoringCase(in.name, name)) return;
    // Split below into minutes and the rest: 125 seconds read as 2 min 5 s.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - in.since).count();
    out += EscapeControl(in.name) + " (id " + std::to_string(in.accountId) + "), #" +
           std::to_string(in.handle) + "\n" +
           "  view      " + (in.view == View::kPlay ? "play" : "scoreboard") + "\n" +
           "  state     " + StateName(in) + "\n" +
           "  present   " + std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) +
           " s\n" +
           "  credits   " + (in.credits ? std::to_string(*in.credits) : std::string("unknown")) +
           "\n" +
           "  jackpot   " +
           (in.lastJackpot ? std::to_string(*in.lastJackpot) : std::string("not yet shown")) +
           "\n" +
           "  status    \"" + EscapeControl(in.status) + "\"\n";
  });
  // Empty text means that no instance matched, as a match adds at least its labels.
  if (out.empty()) {
    return {"No player named " + EscapeControl(std::string(name)) + " is in the room\n", false};
  }
  return {out};
}

}  // namespace slothost::room
