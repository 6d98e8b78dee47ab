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
#include "room/play/rules_json.h"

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

void Table::ClientSaved(HostHandle h, std::optional<int32_t> stored) {
  Instance* in = seats_.Seat(h);
  if (in == nullptr || !in->scoreWriteFailed) return;
  in->scoreWriteFailed = false;
  log_.Line(h, in->name, "The client's balance could not be stored: it is refused");
  if (stored) {
    // The module holds the unstored balance until it is told the file's.
    seats_.ModuleCommand(h, SaveCreditsCommand{*stored});
    in = seats_.Seat(h);
    if (in == nullptr) return;
    in->scoreWriteFailed = false;
  }
  in->credits = stored;
  in->peer->SendText(
      Dump({{"type", "error"}, {"message", "The balance could not be stored, try again later"}}));
}

std::optional<nlohmann::json> Table::CurrentFairness(const Instance& in) {
  if (accounts_ == nullptr) return std::nullopt;
  if (const auto pair = accounts_->CurrentPair(in.accountId, *seeds_, game_.jackpotShare)) {
    return CurrentPairJson(*pair);
  }
  log_.Line(in.handle, in.name, "Cannot read the seed pair: " + accounts_->lastError());
  return std::nullopt;
}

nlohmann::json Table::Rules() const {
  return RulesJson(game_.jackpotShare, seats_.lastJackpot().value_or(game::kJackpotReset));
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

void Table::SendStoreError(HostHandle h, std::string_view message) {
  const bool down = accounts_ != nullptr && !accounts_->available();
  SendError(h, down ? std::string_view(kStoreUnavailable) : message);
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
  if (seats_.fenced()) return SendError(h, kScoreFileUnreachable);

  // A spin is answered once the history holds it: while the history cannot be written, no
  // new one starts.
  if (history_ != nullptr && history_->failing()) {
    return SendStoreError(h, "The spin could not be recorded, try again");
  }
  const auto taken = TakeStops(*in, static_cast<int32_t>(bet));
  if (!taken) return SendStoreError(h, "The spin could not be recorded, try again");
  in->spinning = true;
  const std::string name = in->name;
  const int32_t accountId = in->accountId;
  const int32_t before = *in->credits;

  // The outcome, in one place: the module has heard the feed and told the meter.
  int64_t meterBefore = 0;
  const game::SpinOutcome o = Settle(h, *taken, static_cast<int32_t>(bet), &meterBefore);
  if (seats_.fenced()) {
    // The jackpot could not be written: the spin stops before the file is touched again.
    // What it fed stays with the module, which adds it at its next write that goes through.
    log_.Line(h, name, "The spin is refused: the score file cannot be written");
    if (Instance* still = seats_.Seat(h)) still->spinning = false;
    return SendError(h, kScoreFileUnreachable);
  }
  int64_t win = o.win;
  int64_t after = int64_t{before} - bet + win;
  if (after > kMostCredits) {
    log_.Line(h, name, "The balance " + std::to_string(after) + " is capped at " +
                           std::to_string(kMostCredits));
    after = kMostCredits;
    win = after - (int64_t{before} - bet);
  }

  // Then the module hears the rest as from a client: a meter won names the winner and resets
  // the meter, then the balance is saved. Its replies reach the page before the answer.
  if (o.meterPaid) {
    // The module knows its players' names in its own code page.
    seats_.ModuleCommand(h, WinnerNameCommand{ToWindows1252(name)});
    seats_.ModuleCommand(h, JackpotCommand{kJackpotWon});
    log_.Line(h, name, "Won the jackpot of " + std::to_string(o.meterWon) + " credits");
  }
  if (seats_.Seat(h) == nullptr) return;  // gone during the module's commands
  if (!SaveBalance(h, static_cast<int32_t>(after), before)) {
    // What the spin gave the jackpot stays there; the balance is the file's.
    log_.Line(h, name, "The spin's balance could not be stored: the spin is refused");
    if (Instance* still = seats_.Seat(h)) still->spinning = false;
    return SendError(h, seats_.fenced() ? kScoreFileUnreachable
                                        : "The spin could not be stored, try again later");
  }
  Json lineNames = Json::array();
  for (game::Symbol s : o.line) lineNames.push_back(game::SymbolName(s));
  Json answer = {{"type", "spin"},       {"bet", bet},
                 {"stops", taken->stops}, {"line", lineNames},
                 {"win", win},           {"jackpotWon", o.meterPaid},
                 {"credits", after},     {"meterBefore", meterBefore},
                 {"meterAfter", o.after.value}};
  if (taken->nonce) answer["nonce"] = *taken->nonce;
  if (taken->pair) answer["pair"] = *taken->pair;
  if (taken->nextServerSeed) answer["nextCommitment"] = game::Commitment(*taken->nextServerSeed);
  HistoryEntry entry;
  entry.accountId = accountId;
  entry.bet = static_cast<int32_t>(bet);
  entry.stops = taken->stops;
  entry.win = win;
  entry.jackpotWon = o.meterPaid;
  entry.credits = static_cast<int32_t>(after);
  entry.nonce = taken->nonce;
  entry.pair = taken->pair;
  entry.meterBefore = meterBefore;
  entry.meterAfter = o.after.value;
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
  if (in == nullptr || seats_.fenced()) return false;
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

game::SpinOutcome Table::Settle(HostHandle h, const Taken& taken, int32_t bet,
                                int64_t* meterBefore) {
  Instance* in = seats_.Seat(h);
  if (in != nullptr) in->lastJackpot.reset();
  seats_.ModuleCommand(h, JackpotCommand{taken.feed.credits});
  // The module answers the contribution with the meter after it; one that has not answered
  // yet is taken at the meter the room last heard of, or its reset value.
  in = seats_.Seat(h);
  const int64_t fed = in && in->lastJackpot ? *in->lastJackpot
                                            : seats_.lastJackpot().value_or(game::kJackpotReset);
  const game::Meter before{fed - taken.feed.credits, taken.carryBefore};
  *meterBefore = before.value;
  return game::Settle(taken.stops, bet, taken.share, before);
}

std::optional<Table::Taken> Table::TakeStops(Instance& in, int32_t bet) {
  Taken taken;
  taken.share = game_.jackpotShare;
  if (accounts_ == nullptr) {
    taken.stops = game::Draw(*stops_);
    taken.carryBefore = carry_;
    taken.feed = game::FeedOf(bet, taken.share, carry_);
    carry_ = taken.feed.carry;
    return taken;
  }
  // The nonce is taken from a block stored ahead before the module hears of the spin: a room
  // that stops skips the block's rest but never derives two spins from one. The carry is
  // this room's, stored with the history.
  const auto pair = accounts_->CurrentPair(in.accountId, *seeds_, game_.jackpotShare);
  // A pair plays by the rules it was committed with.
  if (pair && pair->share) taken.share = *pair->share;
  const auto spin = pair ? accounts_->TakeSpin(in.accountId, *pair, bet, taken.share)
                         : std::nullopt;
  if (!spin) {
    log_.Line(in.handle, in.name, "Cannot take the nonce of a spin: " + accounts_->lastError());
    return std::nullopt;
  }
  taken.stops = game::FairStops(pair->serverSeed, pair->clientSeed, spin->nonce);
  taken.nonce = spin->nonce;
  taken.pair = pair->number;
  taken.nextServerSeed = pair->nextServerSeed;
  taken.carryBefore = spin->carryBefore;
  taken.feed = spin->feed;
  return taken;
}

void Table::RenewPair(HostHandle h, const std::optional<std::string>& clientSeed) {
  Instance* in = seats_.Seat(h);
  if (in == nullptr) return;
  if (in->view != View::kPlay) return SendError(h, "A scoreboard display does not play");
  if (in->spinning) return SendError(h, "The last spin is still being decided");
  if (accounts_ == nullptr) return SendError(h, "This room keeps no seed pairs");
  // The account has its pair and its committed next seed before a client seed applies.
  if (!accounts_->CurrentPair(in->accountId, *seeds_, game_.jackpotShare)) {
    log_.Line(h, in->name, "Cannot read the seed pair: " + accounts_->lastError());
    return SendStoreError(h, "The seed pair could not be changed, try again");
  }
  SeedPair next;
  RenewRefusal refusal = RenewRefusal::kFailed;
  int64_t retryAt = 0;
  const auto old = accounts_->RenewPair(in->accountId, *seeds_, clientSeed, Now(),
                                        game_.jackpotShare, &next, &refusal, &retryAt);
  if (!old && refusal == RenewRefusal::kTooMany) {
    in->peer->SendText(Dump(
        {{"type", "error"},
         {"message", "At most " + std::to_string(Accounts::kMostRenewalsPerDay) +
                         " new seed pairs a day; the next is possible at " + UtcMinute(retryAt)},
         {"retryAt", retryAt}}));
    return;
  }
  if (!old) {
    log_.Line(h, in->name, "Cannot renew the seed pair: " + accounts_->lastError());
    return SendStoreError(h, "The seed pair could not be changed, try again");
  }
  log_.Line(h, in->name,
            "Revealed seed pair " + std::to_string(old->number) + " after " +
                std::to_string(old->nonce) + " spins");
  in->peer->SendText(Dump(RevealJson(*old, next)));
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
  if (seats_.fenced()) return SendError(h, kScoreFileUnreachable);
  if (history_ != nullptr && history_->failing()) {
    return SendStoreError(h, "The refill could not be recorded, try again");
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
    return SendStoreError(h, "The refill could not be recorded, try again");
  }
  const std::string name = in->name;
  const int32_t before = *in->credits;
  const int32_t accountId = in->accountId;
  if (!SaveBalance(h, game_.refill, before)) {
    // The refill was not granted: its time goes back to the last one's (0: none), which a
    // failure here leaves as taken, a refill owed rather than two granted.
    accounts_->SetLastRefill(accountId, last.value_or(0));
    log_.Line(h, name, "The refill could not be stored in the score file");
    return SendError(h, seats_.fenced() ? kScoreFileUnreachable
                                        : "The refill could not be stored, try again later");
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
