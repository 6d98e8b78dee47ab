// The Room's side of the operator's commands: who is in the room, ejecting a player,
// closing an account's connections and changing the balance of a game in play.
#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "protocol/messages.h"
#include "room/base/windows1252.h"
#include "room/play/room.h"
#include "scorestore/score_copy.h"

namespace slothost::room {

size_t Room::CloseAccount(int32_t accountId, const std::string& reason) {
  size_t closed = 0;
  for (const View view : {View::kPlay, View::kScoreboard}) {
    const auto it = byAccount_.find({accountId, view});
    if (it == byAccount_.end()) continue;
    if (Instance* in = Find(it->second); in != nullptr && in->peer) {
      in->peer->Close(reason);
      ++closed;
    }
  }
  return closed;
}

std::optional<Room::Credited> Room::CreditInRoom(int32_t accountId, int64_t amount) {
  const auto it = byAccount_.find({accountId, View::kPlay});
  if (it == byAccount_.end()) return std::nullopt;
  const HostHandle h = it->second;
  Instance* in = Find(h);
  if (in == nullptr || !in->credits || in->lastProcess == 2) return std::nullopt;
  const Credited change{*in->credits, BoundedCredits(*in->credits, amount)};
  ModuleCommand(h, SaveCreditsCommand{change.after});
  in = Find(h);
  if (in == nullptr) return change;
  in->credits = change.after;
  in->peer->SendText(nlohmann::json{{"type", "credited"},
                                    {"credits", change.after},
                                    {"change", int64_t{change.after} - change.before}}
                         .dump());
  return change;
}

bool Room::IsPlaying(std::string_view name) const {
  return std::any_of(instances_.begin(), instances_.end(), [&](const auto& entry) {
    return entry.second.view == View::kPlay && SameNameIgnoringCase(entry.second.name, name);
  });
}

std::string Room::Eject(std::string_view name, int minutes) {
  HostHandle h = 0;
  for (const auto& [handle, in] : instances_) {
    if (in.view == View::kPlay && SameNameIgnoringCase(in.name, name)) h = handle;
  }
  if (h == 0) return "No player named " + std::string(name) + " is in the room\n";
  const std::string who = Find(h)->name;
  activating_ = h;
  answeredYes_ = false;
  api_.activate(h, 1);
  activating_ = 0;
  if (!answeredYes_) return who + " stays in the room\n";
  if (Instance* in = Find(h)) {
    std::string kept;
    if (minutes > 0) {
      ejectedUntil_[in->accountId] = std::chrono::system_clock::now() + std::chrono::minutes(minutes);
      kept = " for " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
      if (auto note = KeptOut(in->accountId)) in->peer->SendText(*note);
    }
    log_.Line(h, who, "Ejected by the operator" + kept);
    in->peer->Close("You were ejected by the operator");
    Leave(h);
    return who + " was ejected" + kept + "\n";
  }
  return who + " was ejected\n";
}

std::string Room::Who() const {
  std::string out = std::to_string(players()) + " playing, " +
                    std::to_string(instances_.size() - players()) + " scoreboard, jackpot " +
                    (jackpot() ? std::to_string(*jackpot()) : std::string("unknown")) + "\n";
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [h, in] : instances_) {
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(now - in.since).count();
    out += "  #" + std::to_string(h) + " " + EscapeControl(in.name) + " (id " +
           std::to_string(in.accountId) + ") " + (in.view == View::kPlay ? "play" : "scoreboard") +
           " " + StateName(in) + " " + std::to_string(minutes) + " min, " +
           (in.view == View::kPlay
                ? "credits " + (in.credits ? std::to_string(*in.credits) : std::string("unknown")) +
                      ", "
                : std::string()) +
           "status \"" + EscapeControl(in.status) + "\"\n";
  }
  return out;
}

std::string Room::WhoIs(std::string_view name) const {
  std::string out;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [h, in] : instances_) {
    if (!SameNameIgnoringCase(in.name, name)) continue;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - in.since).count();
    out += EscapeControl(in.name) + " (id " + std::to_string(in.accountId) + "), #" +
           std::to_string(h) + "\n" +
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
  }
  if (out.empty()) return "No player named " + EscapeControl(std::string(name)) + " is in the room\n";
  return out;
}

}  // namespace slothost::room
