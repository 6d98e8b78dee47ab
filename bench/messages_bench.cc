// The client message protocol: decoding each command and encoding each reply.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/messages.h"

namespace slothost::bench {
namespace {

// Passing the input pointer to DoNotOptimize makes the compiler assume the bytes may have changed,
// so the decoding cannot be moved out of the loop; passing the result keeps it from being dropped.
void BM_DecodeCommand(benchmark::State& state, std::vector<uint8_t> bytes) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    auto command = DecodeCommand(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(command);
  }
}
// Read low byte first, the four bytes after the kind are 0x2710, or 10000.
BENCHMARK_CAPTURE(BM_DecodeCommand, CmdSaveCredits, std::vector<uint8_t>{5, 0x10, 0x27, 0, 0});
BENCHMARK_CAPTURE(BM_DecodeCommand, CmdJackpot, std::vector<uint8_t>{6, 1, 0, 0, 0});
BENCHMARK_CAPTURE(BM_DecodeCommand, CmdSendFile, std::vector<uint8_t>{2});
BENCHMARK_CAPTURE(BM_DecodeCommand, CmdScoreboard, std::vector<uint8_t>{8});
// The lambda runs once, at registration, so building the message is not timed: the kind, 23 path
// characters and a closing zero make 25 bytes.
BENCHMARK_CAPTURE(BM_DecodeCommand, CmdOpenFile, [] {
  std::string path = "SCREENS\\SLOTS\\REELS.BMP";
  std::vector<uint8_t> bytes{1};
  bytes.insert(bytes.end(), path.begin(), path.end());
  bytes.push_back(0);
  return bytes;
}());
BENCHMARK_CAPTURE(BM_DecodeCommand, CmdWinnerName, [] {
  std::vector<uint8_t> bytes{10, 'L', 'u', 'c', 'k', 'y', 0};
  return bytes;
}());
BENCHMARK_CAPTURE(BM_DecodeCommand, unknown_kind, std::vector<uint8_t>{42, 0, 0, 0, 0});

void BM_EncodeJackpot(benchmark::State& state) {
  MessageBuffer out;
  // Incremented before each call, so the first total encoded is 100001 and no encoding can be
  // reused for the next.
  int32_t total = 100000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeJackpot(out, ++total));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EncodeJackpot);

void BM_EncodePlayerScore(benchmark::State& state) {
  MessageBuffer out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodePlayerScore(out, 5000, "Player123456", 1));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EncodePlayerScore);

void BM_EncodeScoreboardLine(benchmark::State& state) {
  MessageBuffer out;
  uint8_t line = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeScoreboardLine(out, line, 999999, "Player123456"));
    line = static_cast<uint8_t>((line + 1) % 10);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EncodeScoreboardLine);

void BM_EncodeJackpotWon(benchmark::State& state) {
  MessageBuffer out;
  // Built outside the loop so that only the encoding is timed, not the string's allocation.
  const std::string text = "Lucky has won the jackpot of 123456 credits!";
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeJackpotWon(out, text));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EncodeJackpotWon);

void BM_EncodeFileChunk(benchmark::State& state) {
  MessageBuffer out;
  // A chunk of the largest size, so the fixed cost per message weighs least in the byte rate.
  std::vector<uint8_t> data(kMaxFileChunk, 0x5A);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeFileChunk(out, data));
    benchmark::ClobberMemory();
  }
  // Counts the chunk's data only, without whatever the encoding adds around it.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_EncodeFileChunk);

}  // namespace
}  // namespace slothost::bench

// Defines main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
