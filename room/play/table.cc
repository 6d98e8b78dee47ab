#include "room/play/table.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "game/rules.h"
#include "protocol/messages.h"
#include "room/accounts/accounts.h"
#include "room/accounts/fairness_json.h"
#include "room/accounts/history_json.h"
#include "room/accounts/spin_history.h"
#include "room/base/windows1252.h"

namespace slothost::room {
namespace {

using Json = nlohmann::json;

constexpr int32_t kMostCredits = std::numeric_limits<int32_t>::max();
// The module resets the jackpot on any negative contribution.
constexpr int32_t kJackpotWon = -1;
// How many of an account's latest entries the welcome looks through for its last spin and
// refill (credits by hand may stand between).
constexpr int kLastLookedAt = 50;

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string UtcMinute(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

}  // namespace

Table::Table(Seats& seats, OperatorLog& log)
    : seats_(seats),
      log_(log),
      stops_(std::make_unique<game::SecureStops>()),
      seeds_(std::make_unique<game::SecureSeeds>()) {}

bool Table::Admit(Instance& in, const ClientCommand& command) {
  if (!IsMoneyCommand(command)) return true;
  if (!game_.trustClients) {
    RefuseMoneyCommand(in, KindOf(command));
    return false;
  }
  if (const auto* save = std::get_if<SaveCreditsCommand>(&command)) {
    // The module counts a negative balance as none and would append a record at every
    // later start; no balance the room keeps is below 0.
    if (save->credits < 0) {
      RefuseMoneyCommand(in, KindOf(command), "A balance is 0 credits or more");
      return false;
    }
    in.credits = save->credits;
  }
  return true;
}

std::optional<nlohmann::json> Table::CurrentFairness(const Instance& in) {
  if (accounts_ == nullptr) return std::nullopt;
  if (const auto pair = accounts_->CurrentPair(in.accountId, *seeds_)) {
    return CurrentPairJson(*pair);
  }
  log_.Line(in.handle, in.name, "Cannot read the seed pair: " + accounts_->lastError());
  return std::nullopt;
}

bool Table::IsMoneyCommand(const ClientCommand& command) {
  if (std::holds_alternative<SaveCreditsCommand>(command) ||
      std::holds_alternative<WinnerNameCommand>(command)) {
    return true;
  }
  // A contribution of 0 changes no value: it asks for the jackpot and brings a pending
  // announcement, which the page's meter needs between its spins.
  const auto* jackpot = std::get_if<JackpotCommand>(&command);
  return jackpot != nullptr && jackpot->contribution != 0;
}

void Table::RefuseMoneyCommand(Instance& in, CommandKind kind, std::string_view message) {
  if (!in.refusedMoney) {
    in.refusedMoney = true;
    log_.Line(in.handle, in.name,
              "Refused a money command of the browser (kind " +
                  std::to_string(static_cast<int>(kind)) +
                  "); later ones of this connection are refused without a line");
  }
  in.peer->SendText(Dump({{"type", "error"}, {"message", message}}));
}

void Table::SendError(HostHandle h, std::string_view message) {
  if (Instance* in = seats_.Seat(h)) {
    in->peer->SendText(Dump({{"type", "error"}, {"message", message}}));
  }
}

void Table::Spin(HostHandle h, int64_t bet) {
  Instance* in = seats_.Seat(h);
  if (in == nullptr) return;
  if (in->view != View::kPlay) return SendError(h, "A scoreboard display does not play");
  if (!in->credits || in->lastProcess == 2) return SendError(h, "The game has not started");
  if (in->spinning) return SendError(h, "The last spin is still being decided");
  if (!game::BetAllowed(bet)) {
    return SendError(h, "Bet between " + std::to_string(game::kMinBet) + " and " +
                            std::to_string(game::kMaxBet) + " credits");
  }
  if (bet > *in->credits) return SendError(h, "Not enough credits for that bet");

  // A spin is answered once the history holds it: while the history cannot be written, no
  // new one starts.
  if (history_ != nullptr && history_->failing()) {
    return SendError(h, "The spin could not be recorded, try again");
  }
  game::Stops stops{};
  std::optional<uint64_t> nonce;
  if (!NextStops(*in, &stops, &nonce)) {
    return SendError(h, "The spin could not be recorded, try again");
  }
  in->spinning = true;
  const std::string name = in->name;
  const int32_t accountId = in->accountId;
  const int32_t before = *in->credits;
  const game::Line line = game::LineAt(stops);
  const game::Evaluation result = game::Evaluate(line, static_cast<int32_t>(bet));

  // The module hears of the spin exactly as from a client: the bet feeds the jackpot, a win
  // of the jackpot names the winner and resets it, then the balance is saved. Its replies
  // reach the page before the answer below.
  in->lastJackpot.reset();
  seats_.ModuleCommand(h, JackpotCommand{static_cast<int32_t>(bet)});
  int64_t win = result.pays;
  int64_t jackpot = 0;
  if (result.jackpot) {
    in = seats_.Seat(h);
    jackpot = in && in->lastJackpot ? *in->lastJackpot : seats_.lastJackpot().value_or(0);
    if (jackpot < 0) jackpot = 0;  // a meter pushed below zero wins nothing
    // The module knows its players' names in its own code page.
    const std::string winner = ToWindows1252(name);
    seats_.ModuleCommand(h, WinnerNameCommand{winner});
    seats_.ModuleCommand(h, JackpotCommand{kJackpotWon});
    win += jackpot;
    log_.Line(h, name, "Won the jackpot of " + std::to_string(jackpot) + " credits");
  }
  int64_t after = int64_t{before} - bet + win;
  if (after > kMostCredits) {
    log_.Line(h, name, "The balance " + std::to_string(after) + " is capped at " +
                           std::to_string(kMostCredits));
    after = kMostCredits;
    win = after - (int64_t{before} - bet);
  }
  if (seats_.Seat(h) == nullptr) return;  // gone during the module's commands
  if (!SaveBalance(h, static_cast<int32_t>(after), before)) {
    // What the spin gave the jackpot stays there; the balance is the file's.
    log_.Line(h, name, "The spin's balance could not be stored: the spin is refused");
    if (Instance* still = seats_.Seat(h)) still->spinning = false;
    return SendError(h, "The spin could not be stored, try again later");
  }
  Json lineNames = Json::array();
  for (game::Symbol s : line) lineNames.push_back(game::SymbolName(s));
  Json answer = {{"type", "spin"},    {"bet", bet}, {"stops", stops},
                 {"line", lineNames}, {"win", win}, {"jackpotWon", result.jackpot},
                 {"credits", after}};
  if (nonce) answer["nonce"] = *nonce;
  HistoryEntry entry;
  entry.accountId = accountId;
  entry.bet = static_cast<int32_t>(bet);
  entry.stops = stops;
  entry.win = win;
  entry.jackpotWon = result.jackpot;
  entry.credits = static_cast<int32_t>(after);
  entry.nonce = nonce;
  AnswerWhenRecorded(h, entry, Dump(answer));
}

void Table::AnswerWhenRecorded(HostHandle h, const HistoryEntry& entry, std::string answer) {
  auto send = [this, h, answer = std::move(answer)](bool recorded) {
    Instance* in = seats_.Seat(h);
    if (in == nullptr) return;
    if (!recorded) {
      log_.Line(h, in->name, "The history lost an entry before it could be written");
      in->peer->SendText(
          Dump({{"type", "error"}, {"message", "The history could not keep that, try again"}}));
      return;
    }
    in->peer->SendText(answer);
  };
  // The score file holds the balance: the next spin may be decided meanwhile, and its answer
  // follows this one, as the history keeps their order.
  if (Instance* in = seats_.Seat(h)) {
    in->credits = entry.credits;
    in->spinning = false;
  }
  if (history_ == nullptr) return send(true);
  history_->Record(entry, std::move(send));
}

bool Table::SaveBalance(HostHandle h, int32_t credits, int32_t kept) {
  Instance* in = seats_.Seat(h);
  if (in == nullptr) return false;
  in->scoreWriteFailed = false;
  seats_.ModuleCommand(h, SaveCreditsCommand{credits});
  in = seats_.Seat(h);
  if (in == nullptr) return false;
  if (!in->scoreWriteFailed) {
    in->credits = credits;
    return true;
  }
  // The module holds the unstored balance: it is told the one the file holds, which its
  // next write that goes through stores again.
  seats_.ModuleCommand(h, SaveCreditsCommand{kept});
  if (Instance* still = seats_.Seat(h)) {
    still->credits = kept;
    still->scoreWriteFailed = false;
  }
  return false;
}

bool Table::NextStops(Instance& in, game::Stops* stops, std::optional<uint64_t>* nonce) {
  if (accounts_ == nullptr) {
    *stops = game::Draw(*stops_);
    return true;
  }
  // The nonce is taken, and stored, before the module hears of the spin: a room that stops
  // in between skips a nonce but never derives two spins from one.
  const auto pair = accounts_->CurrentPair(in.accountId, *seeds_);
  if (!pair || !accounts_->TakeNonce(in.accountId, *pair)) {
    log_.Line(in.handle, in.name, "Cannot take the nonce of a spin: " + accounts_->lastError());
    return false;
  }
  *stops = game::FairStops(pair->serverSeed, pair->clientSeed, pair->nonce);
  *nonce = pair->nonce;
  return true;
}

void Table::RenewPair(HostHandle h, const std::optional<std::string>& clientSeed) {
  Instance* in = seats_.Seat(h);
  if (in == nullptr) return;
  if (in->view != View::kPlay) return SendError(h, "A scoreboard display does not play");
  if (in->spinning) return SendError(h, "The last spin is still being decided");
  if (accounts_ == nullptr) return SendError(h, "This room keeps no seed pairs");
  SeedPair next;
  const auto old = accounts_->RenewPair(in->accountId, *seeds_, clientSeed, Now(), &next);
  if (!old) {
    log_.Line(h, in->name, "Cannot renew the seed pair: " + accounts_->lastError());
    return SendError(h, "The seed pair could not be changed, try again");
  }
  log_.Line(h, in->name,
            "Revealed seed pair " + std::to_string(old->number) + " after " +
                std::to_string(old->nonce) + " spins");
  in->peer->SendText(Dump(RevealJson(*old)));
  Json fairness = CurrentPairJson(next);
  fairness["type"] = "fairness";
  in->peer->SendText(Dump(fairness));
}

std::optional<Json> Table::LastResults(const Instance& in) {
  if (accounts_ == nullptr) return std::nullopt;
  Json last = Json::object();
  if (history_ != nullptr) {
    // The entries written and those still pending, so a spin answered a moment ago is there.
    for (const HistoryEntry& e : history_->Recent(in.accountId, kLastLookedAt)) {
      if (e.kind == HistoryEntry::Kind::kSpin && !last.contains("spin")) {
        Json spin = {{"bet", e.bet}, {"stops", e.stops}, {"win", e.win}, {"jackpotWon", e.jackpotWon},
                     {"credits", e.credits}, {"time", IsoTimeMs(e.timeMs)}};
        if (e.nonce) spin["nonce"] = *e.nonce;
        last["spin"] = std::move(spin);
      } else if (e.kind == HistoryEntry::Kind::kRefill && !last.contains("refill")) {
        last["refill"] = {{"credits", e.credits}, {"time", IsoTimeMs(e.timeMs)}};
      }
    }
  }
  // When the account may ask for credits next: null when the room gives none, 0 now.
  Json nextAt = 0;
  if (game_.refill <= 0) {
    nextAt = nullptr;
  } else if (const auto at = accounts_->LastRefill(in.accountId)) {
    const int64_t next = *at + int64_t{game_.refillHours} * 3600;
    if (next > Now()) nextAt = next;
  }
  if (!last.contains("refill")) last["refill"] = Json::object();
  last["refill"]["nextAt"] = std::move(nextAt);
  return last;
}

void Table::Refill(HostHandle h) {
  Instance* in = seats_.Seat(h);
  if (in == nullptr) return;
  if (in->view != View::kPlay) return SendError(h, "A scoreboard display does not play");
  if (game_.refill <= 0 || accounts_ == nullptr) return SendError(h, "Refills are turned off");
  if (!in->credits || in->lastProcess == 2) return SendError(h, "The game has not started");
  if (in->spinning) return SendError(h, "The last spin is still being decided");
  if (*in->credits >= game::kMinBet) {
    return SendError(h, "A refill is only for a balance below the least bet");
  }
  if (history_ != nullptr && history_->failing()) {
    return SendError(h, "The refill could not be recorded, try again");
  }
  const int64_t now = Now();
  const std::optional<int64_t> last = accounts_->LastRefill(in->accountId);
  if (last) {
    const int64_t next = *last + int64_t{game_.refillHours} * 3600;
    if (now < next) {
      in->peer->SendText(Dump({{"type", "error"},
                               {"message", "The next refill is possible at " + UtcMinute(next)},
                               {"retryAt", next}}));
      return;
    }
  }
  // The time is kept first: a room that stops in between owes the player a refill rather
  // than granting a second one.
  if (!accounts_->SetLastRefill(in->accountId, now)) {
    log_.Line(h, in->name, "Cannot record a refill: " + accounts_->lastError());
    return SendError(h, "The refill could not be recorded, try again");
  }
  const std::string name = in->name;
  const int32_t before = *in->credits;
  const int32_t accountId = in->accountId;
  if (!SaveBalance(h, game_.refill, before)) {
    // The refill was not granted: its time goes back to the last one's (0: none), which a
    // failure here leaves as taken, a refill owed rather than two granted.
    accounts_->SetLastRefill(accountId, last.value_or(0));
    log_.Line(h, name, "The refill could not be stored in the score file");
    return SendError(h, "The refill could not be stored, try again later");
  }
  log_.Line(h, name, "Refilled to " + std::to_string(game_.refill) + " credits");
  HistoryEntry entry;
  entry.accountId = accountId;
  entry.kind = HistoryEntry::Kind::kRefill;
  entry.change = int64_t{game_.refill} - before;
  entry.credits = game_.refill;
  AnswerWhenRecorded(h, entry,
                     Dump({{"type", "refill"},
                           {"credits", game_.refill},
                           {"nextAt", now + int64_t{game_.refillHours} * 3600}}));
}

}  // namespace slothost::room
