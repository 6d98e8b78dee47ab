// The Room's side of the operator's account commands: closing an account's connections and
// changing the balance of a game in play.
#include <nlohmann/json.hpp>

#include "protocol/messages.h"
#include "room/room.h"
#include "scorestore/score_copy.h"

namespace slothost::room {

// An account can hold one instance per view, so both keys are tried and the result is 0, 1 or 2.
// Only connections that were told to close are counted: a missing key, a stale handle or an
// instance without a peer adds nothing.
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
  // The module call may have ended the instance, so its pointer is looked up again by handle. The
  // change is still returned then, with no balance to update and no page to tell.
  if (in == nullptr) return change;
  in->credits = change.after;
  in->peer->SendText(nlohmann::json{{"type", "credited"},
                                    {"credits", change.after},
                                    {"change", int64_t{change.after} - change.before}}
                         .dump());
  return change;
}

}  // namespace slothost::room
