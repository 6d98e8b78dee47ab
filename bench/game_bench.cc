// The game alone: 10^8 spins drawn from a seeded stream of stops and settled with the
// default share of the meter, and the return they measure against the published one.
//
// Over a run the player gets the fixed wins and the meter's wins; what the meter holds at the
// end beyond its start (and the carry) was fed and is still owed. Counting it, a spin at bet b
// returns b × ReturnAt(b).At(kJackpotReset) + b × share / 100 in expectation, so the whole run
// returns LongRunReturn(share) whatever the bets. The interval is the published figure ± 1.96
// standard deviations of the run's return, from the exact variance of one spin at each bet.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "game/draw.h"
#include "game/economy.h"
#include "game/rules.h"

namespace slothost::game {
namespace {

constexpr int64_t kSpins = 100'000'000;

// The variance of one spin's fixed win plus the house's reset value on a meter line, at
// `bet`, over every combination of stops (the feed is the same at every stop).
double SpinVariance(int32_t bet) {
  double sum = 0;
  double squares = 0;
  Stops stops{};
  for (stops[0] = 0; stops[0] < kStripLength; ++stops[0]) {
    for (stops[1] = 0; stops[1] < kStripLength; ++stops[1]) {
      for (stops[2] = 0; stops[2] < kStripLength; ++stops[2]) {
        const SpinOutcome o = Settle(stops, bet, 0, Meter{0, 0});
        const double y = static_cast<double>(o.fixedWin) +
                         (o.meterPaid ? static_cast<double>(kJackpotReset) : 0.0);
        sum += y;
        squares += y * y;
      }
    }
  }
  const double n = static_cast<double>(ReturnAt(bet).combinations);
  return squares / n - (sum / n) * (sum / n);
}

// range(0): the bet of every spin, or 0 for the bets 1 to 10 in turn.
void BM_Spins(benchmark::State& state) {
  const auto fixedBet = static_cast<int32_t>(state.range(0));
  const int32_t share = kDefaultJackpotShare;
  const auto betOf = [&](int64_t i) {
    return fixedBet != 0 ? fixedBet : static_cast<int32_t>(kMinBet + i % kMaxBet);
  };
  double variance = 0;
  for (int32_t bet = kMinBet; bet <= kMaxBet; ++bet) {
    const int64_t spinsAtBet = fixedBet != 0 ? (bet == fixedBet ? kSpins : 0) : kSpins / kMaxBet;
    variance += static_cast<double>(spinsAtBet) * SpinVariance(bet);
  }

  int64_t bets = 0;
  int64_t paid = 0;
  int64_t meterWins = 0;
  Meter meter;
  for (auto _ : state) {
    SeededStops draws(20240529 + static_cast<uint64_t>(fixedBet));  // runs of their own
    meter = Meter{};
    bets = paid = meterWins = 0;
    for (int64_t i = 0; i < kSpins; ++i) {
      const int32_t bet = betOf(i);
      const SpinOutcome o = Settle(Draw(draws), bet, share, meter);
      bets += bet;
      paid += o.win;
      meterWins += o.meterPaid ? 1 : 0;
      meter = o.after;
    }
    benchmark::DoNotOptimize(paid);
  }
  const double owed = static_cast<double>(meter.value - kJackpotReset) +
                      static_cast<double>(meter.carry) / kCarryUnit;
  const double measured = (static_cast<double>(paid) + owed) / static_cast<double>(bets);
  const double published = LongRunReturn(share).value();
  const double deviation = std::sqrt(variance) / static_cast<double>(bets);
  state.counters["return"] = measured;
  state.counters["published"] = published;
  state.counters["ci95_low"] = published - 1.96 * deviation;
  state.counters["ci95_high"] = published + 1.96 * deviation;
  state.counters["sigmas"] = (measured - published) / deviation;
  state.counters["meter_wins"] = static_cast<double>(meterWins);
  state.counters["spins"] = static_cast<double>(kSpins);
  state.SetItemsProcessed(state.iterations() * kSpins);
}
BENCHMARK(BM_Spins)->ArgName("bet")->Arg(0)->Arg(kMinBet)->Arg(kMaxBet)->Iterations(1)->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace slothost::game

BENCHMARK_MAIN();
