// Running out of memory anywhere in Start, in Process in state 2 and in every command: the
// k-th allocation of the call fails, for k = 1, 2, … until a run makes fewer than k
// allocations; each sweep runs once with only the k-th failing and once with every
// allocation from the k-th on failing. After every run the instance is in a defined state
// (the failure handling of Start and Process, or the entry point's catch with its log line),
// its descriptors are closed once it is destroyed, the score file passes the checker, and the
// instance still keeps the player's credits. LeakSanitizer (asan preset) checks every run for
// leaks when the binary ends.
//
// This binary replaces the global allocation functions (platform/testing/failing_allocation.h),
// so it holds these tests alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>

#include "platform/testing/failing_allocation.h"
#include "systest/module_fixture.h"
#include "systest/score_check.h"

namespace {

// The sweep's allocation counter. While a guard is armed, the allocations made outside the
// host are numbered 1, 2, …; number `failAt` throws std::bad_alloc, and with `failOnward`
// every later one throws too.
std::atomic<long> counted{0};
std::atomic<long> failAt{0};
std::atomic<bool> failOnward{false};
std::atomic<long> thrown{0};
// The host's own allocations (the recording host's) belong to the host program, not to the
// module, and never fail.
thread_local int insideHost = 0;

// The rule installed while a guard is armed.
bool FailsHere() noexcept {
  if (insideHost != 0) return false;
  const long n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n == failAt.load(std::memory_order_relaxed) ||
      (n > failAt.load(std::memory_order_relaxed) && failOnward.load())) {
    thrown.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

}  // namespace

namespace slothost::systest {
namespace {

using host::RecordingHost;

constexpr long kMaxRuns = 5000;
constexpr HostHandle kSwept = 1;
constexpr HostHandle kOther = 2;
constexpr HostHandle kLater = 3;
constexpr int32_t kPlayerId = 7;  // among the records of the score file fixture
constexpr char kPlayerName[] = "Player7";
constexpr int32_t kNewPlayerId = 5150;

// The recording host, its every service run with the sweep's failures held off.
class HostOutsideSweep : public RecordingHost {
 public:
  struct Scope {
    Scope() { ++insideHost; }
    ~Scope() { --insideHost; }
  };
  int32_t PlayerId(HostHandle h) override {
    Scope s;
    return RecordingHost::PlayerId(h);
  }
  uint16_t PlayerByte(HostHandle h) override {
    Scope s;
    return RecordingHost::PlayerByte(h);
  }
  std::string PlayerName(HostHandle h) override {
    Scope s;
    return RecordingHost::PlayerName(h);
  }
  std::string InstanceText(HostHandle h) override {
    Scope s;
    return RecordingHost::InstanceText(h);
  }
  std::string InfoText(HostHandle h) override {
    Scope s;
    return RecordingHost::InfoText(h);
  }
  void SetStatus(HostHandle h, std::string_view text) override {
    Scope s;
    RecordingHost::SetStatus(h, text);
  }
  void Log(HostHandle h, std::string_view text) override {
    Scope s;
    RecordingHost::Log(h, text);
  }
  void Send(HostHandle h, const uint8_t* bytes, uint16_t length) override {
    Scope s;
    RecordingHost::Send(h, bytes, length);
  }
  uintptr_t Window(HostHandle h) override {
    Scope s;
    return RecordingHost::Window(h);
  }
  int16_t MessageBox(uintptr_t parent, std::string_view text, std::string_view caption,
                     uint16_t style) override {
    Scope s;
    return RecordingHost::MessageBox(parent, text, caption, style);
  }
  void Registered(HostHandle h, void* instance) override {
    Scope s;
    RecordingHost::Registered(h, instance);
  }
  void Released(HostHandle h) override {
    Scope s;
    RecordingHost::Released(h);
  }
};

enum class Failing { kOnlyKth, kFromKthOn };

const char* NameOf(Failing failing) {
  return failing == Failing::kOnlyKth ? "only the k-th allocation fails"
                                      : "every allocation from the k-th on fails";
}

// Arms the counter for the life of the guard.
class FailAllocations {
 public:
  FailAllocations(long k, Failing failing) {
    counted = 0;
    thrown = 0;
    failAt = k;
    failOnward = failing == Failing::kFromKthOn;
    platform::testing::SetAllocationFailureRule(FailsHere);
  }
  ~FailAllocations() { platform::testing::SetAllocationFailureRule(nullptr); }
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
};

class AllocSweepTest : public ModuleFixture<HostOutsideSweep> {
 protected:
  // Runs `run` with allocation k failing for k = 1, 2, … until a run throws nothing;
  // `prepare` runs before each, unarmed, and `verify` after each, unarmed, with whether an
  // allocation failed. Prints how many runs and failures the sweep made.
  void Sweep(const char* what, Failing failing, const std::function<void()>& prepare,
             const std::function<void()>& run, const std::function<void(bool)>& verify) {
    SCOPED_TRACE(NameOf(failing));
    long failures = 0;
    long k = 1;
    for (;; ++k) {
      ASSERT_LT(k, kMaxRuns);
      SCOPED_TRACE("allocation " + std::to_string(k));
      prepare();
      bool failed;
      {
        FailAllocations fail(k, failing);
        run();
        failed = thrown.load() > 0;
        failures += thrown.load();
      }
      verify(failed);
      if (HasFatalFailure()) return;
      if (!failed) break;
    }
    std::printf("%s, %s: %ld runs, %ld allocations failed\n", what, NameOf(failing), k, failures);
  }

  // The score file passes the checker.
  void ExpectSoundScoreFile() {
    const ScoreCheck check = CheckScoreFile(ScorePath());
    EXPECT_TRUE(check.sound) << check.report;
  }

  bool Logged(HostHandle h, const std::string& line) const {
    for (const std::string& l : host_.Logs(h)) {
      if (l == line) return true;
    }
    return false;
  }

  // A failed instance still takes every command: a download outside its directory is not
  // served however early the start failed, and a contribution adds to the stored jackpot,
  // never to a total the start had not read yet (`stored`: the score file held 150000).
  void ExpectFailedInstanceKeepsItsBounds(bool stored) {
    host_.Clear();
    Command(kSwept, EncodeCommand(OpenFileCommand{"halverin.ini"}));
    ASSERT_EQ(host_.Sent(kSwept).size(), 1u) << host_.Dump();
    EXPECT_EQ(host_.Sent(kSwept)[0].size(), 6u) << "a file outside the download directory";
    EXPECT_FALSE(Logged(kSwept, "Downloading File: halverin.ini")) << host_.Dump();
    Command(kSwept, EncodeCommand(JackpotCommand{10}));
    if (!stored) return;
    const std::string file = Get("screens/SLOTS.DAT");
    ASSERT_GE(file.size(), 4u);
    const int32_t header = DecodeSigned32(reinterpret_cast<const uint8_t*>(file.data()));
    EXPECT_TRUE(header == 150000 || header == 150010) << "header " << header;
  }

  size_t descriptors_ = 0;
};

// Each sweep below runs in a test of its own once with only the k-th allocation failing and
// once with every allocation from the k-th on failing.
class AllocSweep : public AllocSweepTest, public testing::WithParamInterface<Failing> {};

std::string FailingName(Failing failing) {
  return failing == Failing::kOnlyKth ? "OnlyKth" : "FromKthOn";
}

INSTANTIATE_TEST_SUITE_P(Allocations, AllocSweep,
                         testing::Values(Failing::kOnlyKth, Failing::kFromKthOn),
                         [](const testing::TestParamInfo<Failing>& test) {
                           return FailingName(test.param);
                         });

// --- Start ---

struct StartCase {
  const char* name;
  const char* id;  // of the test
  int records;     // -1: no score file
  int32_t player;
};

const StartCase kStartCases[] = {
    {"no score file", "NoScoreFile", -1, kNewPlayerId},
    {"a stored player", "StoredPlayer", 20, kPlayerId},
    {"a new player appended", "NewPlayerAppended", 20, kNewPlayerId},
};

class StartAllocSweep : public AllocSweepTest,
                        public testing::WithParamInterface<std::tuple<StartCase, Failing>> {};

INSTANTIATE_TEST_SUITE_P(Allocations, StartAllocSweep,
                         testing::Combine(testing::ValuesIn(kStartCases),
                                          testing::Values(Failing::kOnlyKth, Failing::kFromKthOn)),
                         [](const testing::TestParamInfo<std::tuple<StartCase, Failing>>& test) {
                           return std::string(std::get<0>(test.param).id) +
                                  FailingName(std::get<1>(test.param));
                         });

TEST_P(StartAllocSweep, StartEndsStartedOrClosed) {
  const StartCase& c = std::get<0>(GetParam());
  const Failing failing = std::get<1>(GetParam());
  SCOPED_TRACE(c.name);
  int16_t result = 0;
  Sweep(
      c.name, failing,
      [&] {
        ResetModule();
        if (c.records < 0) {
          RemoveScoreFile();
        } else {
          PutScoreFile(150000, c.records);
        }
        host_.Clear();
        host_.SetPlayer(kSwept, c.player, "Zed");
        descriptors_ = OpenDescriptors();
      },
      [&] {
        char name[256];
        result = PLUGTYPE(kSwept, name);
      },
      [&](bool failed) {
        SlotHost* instance = Instance(kSwept);
        if (!failed) {
          EXPECT_EQ(result, kStarted);
        }
        if (result == kStarted) {
          // Started: registered in state 2, nothing logged.
          ASSERT_NE(instance, nullptr);
          EXPECT_EQ(SlotHostTestAccess(*instance).state(), kStateStarted);
          EXPECT_TRUE(host_.Logs(kSwept).empty()) << host_.Dump();
          EXPECT_EQ(PLUGPROCESS(kSwept), 1);
        } else if (instance != nullptr) {
          // Start's own failure handling: the log line, "Slots", state 5.
          EXPECT_EQ(result, kStartFailed);
          EXPECT_EQ(SlotHostTestAccess(*instance).state(), kStateClosed);
          EXPECT_TRUE(Logged(kSwept, kOutOfMemory)) << host_.Dump();
          ASSERT_FALSE(host_.Statuses(kSwept).empty());
          EXPECT_EQ(host_.Statuses(kSwept).back(), "Slots");
          EXPECT_EQ(PLUGPROCESS(kSwept), 2);
          ExpectFailedInstanceKeepsItsBounds(c.records >= 0);
        } else {
          // PLUGTYPE's catch: nothing registered, the failure logged.
          EXPECT_EQ(result, kStartFailed);
          EXPECT_TRUE(Logged(kSwept, "PLUGTYPE: std::bad_alloc")) << host_.Dump();
        }
        Leave(kSwept);
        EXPECT_EQ(OpenDescriptors(), descriptors_);
        // A start that failed may leave a file without its header; the next start
        // makes it whole.
        EXPECT_EQ(StoredCredits(kLater, c.player, "Zed"), c.player == kPlayerId ? 700 : 5000);
        ExpectSoundScoreFile();
      });
}

// --- Process in state 2 ---

TEST_P(AllocSweep, ProcessEndsRunningOrClosed) {
  const Failing failing = GetParam();
  int16_t result = 0;
  Sweep(
      "Process", failing,
      [&] {
        ResetModule();
        PutScoreFile(150000, 20);
        ASSERT_EQ(Arrive(kSwept, kPlayerId, kPlayerName, "scoreboard"), kStarted);
        host_.Clear();
      },
      [&] { result = PLUGPROCESS(kSwept); },
      [&](bool failed) {
        SlotHost* instance = Instance(kSwept);
        ASSERT_NE(instance, nullptr);
        const uint8_t state = SlotHostTestAccess(*instance).state();
        EXPECT_EQ(result, 1);
        if (!failed) {
          EXPECT_EQ(state, kStateRunning);
        }
        if (state == kStateRunning) {
          ASSERT_FALSE(host_.Sent(kSwept).empty());
          EXPECT_EQ(host_.Sent(kSwept).back().size(), kReplyPlayerScoreSize);
          EXPECT_EQ(PLUGPROCESS(kSwept), 0);
        } else {
          EXPECT_EQ(state, kStateClosed);
          EXPECT_EQ(PLUGPROCESS(kSwept), 2);
        }
        Leave(kSwept);
        ExpectSoundScoreFile();
      });
}

// --- Commands ---

TEST_P(AllocSweep, CommandsEndHandledOrCaught) {
  const std::string longName(40, 'W');  // past any short-string buffer
  struct Case {
    const char* name;
    std::function<void()> prepare;  // after the swept player's start
    Bytes command;
  };
  const Case cases[] = {
      {"CmdOpenFile", [] {}, EncodeCommand(OpenFileCommand{"reel.svg"})},
      {"CmdOpenFile of a missing file", [] {}, EncodeCommand(OpenFileCommand{"missing.svg"})},
      {"CmdSendFile", [&] { Command(kSwept, EncodeCommand(OpenFileCommand{"reel.svg"})); },
       EncodeCommand(SendFileCommand{})},
      {"CmdSaveCredits", [] {}, EncodeCommand(SaveCreditsCommand{777})},
      {"CmdJackpot", [] {}, EncodeCommand(JackpotCommand{25})},
      {"CmdJackpot after another player won",
       [&] {
         ASSERT_EQ(Arrive(kOther, 3, "Player3"), kStarted);
         Command(kOther, EncodeCommand(WinnerNameCommand{longName}));
         Command(kOther, EncodeCommand(JackpotCommand{-1}));
         Leave(kOther);
       },
       EncodeCommand(JackpotCommand{25})},
      {"CmdJackpot won by this player", [] {}, EncodeCommand(JackpotCommand{-1})},
      {"CmdScoreboard", [] {}, EncodeCommand(ScoreboardCommand{})},
      {"CmdWinnerName", [] {}, EncodeCommand(WinnerNameCommand{longName})},
  };
  const Failing failing = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The command in a buffer of its own length, made before the sweep counts.
    const auto length = static_cast<uint16_t>(c.command.size());
    auto message = std::make_unique<uint8_t[]>(length);
    std::memcpy(message.get(), c.command.data(), length);
    int16_t result = 0;
    Sweep(
        c.name, failing,
        [&] {
          ResetModule();
          PutScoreFile(150000, 20);
          descriptors_ = OpenDescriptors();
          ASSERT_EQ(Arrive(kSwept, kPlayerId, kPlayerName), kStarted);
          PLUGPROCESS(kSwept);
          c.prepare();
          host_.Clear();
        },
        [&] { result = PLUGCOMMAND(kSwept, message.get(), length); },
        [&](bool failed) {
          if (!failed || result == 1) {
            EXPECT_EQ(result, 1);
          } else {
            // The entry point's catch: the default answer and one log line.
            EXPECT_EQ(result, 2);
            EXPECT_TRUE(Logged(kSwept, "PLUGCOMMAND: std::bad_alloc")) << host_.Dump();
          }
          // The instance goes on: a save is written and a jackpot answered.
          host_.Clear();
          EXPECT_EQ(Command(kSwept, EncodeCommand(SaveCreditsCommand{4242})), 1);
          EXPECT_EQ(Command(kSwept, EncodeCommand(JackpotCommand{1})), 1);
          ASSERT_FALSE(host_.Sent(kSwept).empty()) << host_.Dump();
          EXPECT_EQ(host_.Sent(kSwept).back()[0], 5);  // ReplyJackpot
          Leave(kSwept);
          EXPECT_EQ(OpenDescriptors(), descriptors_);
          ExpectSoundScoreFile();
          EXPECT_EQ(StoredCredits(kLater, kPlayerId, kPlayerName), 4242);
        });
  }
}

}  // namespace
}  // namespace slothost::systest
