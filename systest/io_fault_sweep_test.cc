// File calls failing during an instance start, a credits save, a jackpot write, a scoreboard
// and a download: the k-th call through the platform's seam fails with EIO, with ENOSPC, or
// (the k-th write) writes only half its bytes, for k = 1, 2, … until a run makes fewer than
// k such calls. No run crashes; a fault that changes what the client receives, what the
// start returns or what the file holds is logged; the instance's descriptors are closed when
// it is destroyed; the score file passes the checker (a torn tail allowed), and after the
// next start, which repairs a torn tail, passes it whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "systest/module_fixture.h"
#include "systest/score_check.h"

namespace slothost::systest {
namespace {

using platform::Fault;
using platform::FsCall;

constexpr int kMaxRuns = 5000;
constexpr HostHandle kSwept = 1;
constexpr HostHandle kLater = 2;
constexpr int32_t kPlayerId = 7;  // among the records of the score file fixture
constexpr char kPlayerName[] = "Player7";
constexpr int32_t kNewPlayerId = 5150;
constexpr int32_t kLaterId = 6160;

const char* NameOf(Fault fault) {
  switch (fault) {
    case Fault::kEio:
      return "EIO";
    case Fault::kEnospc:
      return "ENOSPC";
    case Fault::kShortWrite:
      return "short write";
  }
  return "?";
}

// What one run gave: the operation's result, the messages sent, the log lines, the file.
struct Outcome {
  int result = 0;
  std::vector<Bytes> sent;
  std::vector<std::string> logs;
  std::string file;  // empty when there is none
  int injected = 0;  // faults the run met
};

class IoFaultSweepTest : public ModuleFixture<host::RecordingHost> {
 protected:
  struct Operation {
    const char* name;
    std::function<void()> prepare;  // with no fault armed
    std::function<int()> run;       // the swept calls; returns the result to compare
  };

  // Runs `op` without faults, then with the k-th call failing for k = 1, 2, … with `fault`,
  // that call alone failing or (`onward`) every call from it on (a disk that stays full or
  // broken), and judges every run against the one without faults.
  void Sweep(const Operation& op, Fault fault, bool onward) {
    SCOPED_TRACE(op.name);
    const Outcome reference = RunOnce(op, 0, Fault::kEio);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(CheckScoreFile(ScorePath()).sound);
    SweepFault(op, reference, fault, onward);
  }

  void SweepFault(const Operation& op, const Outcome& reference, Fault fault, bool onward) {
    const std::string what =
        std::string(NameOf(fault)) + (onward ? ", every call from the k-th on" : ", the k-th call");
    SCOPED_TRACE(what);
    int runs = 0;
    int injected = 0;
    for (int k = 1;; ++k) {
      ASSERT_LT(k, kMaxRuns);
      SCOPED_TRACE("call " + std::to_string(k));
      const Outcome outcome = RunOnce(op, k, fault, onward);
      if (HasFatalFailure()) return;
      if (outcome.injected == 0) break;
      ++runs;
      injected += outcome.injected;
      {
        if (outcome.result != reference.result || outcome.sent != reference.sent ||
            outcome.file != reference.file) {
          EXPECT_TRUE(LoggedBeyond(outcome.logs, reference.logs))
              << "a fault changed the outcome and nothing says so\n"
              << host_.Dump();
        }
        // A start that failed while it made the file may leave it missing or without its
        // header; the next start makes it anew.
        if (outcome.file.size() >= 4 || outcome.result == reference.result) {
          const ScoreCheck torn = CheckScoreFile(ScorePath(), TornTail::kAccepted);
          EXPECT_TRUE(torn.sound) << torn.report;
        }
        // The next start appends a record, over a torn tail if there is one.
        EXPECT_EQ(StoredCredits(kLater, kLaterId, "Later"), 5000);
        const ScoreCheck whole = CheckScoreFile(ScorePath());
        EXPECT_TRUE(whole.sound) << whole.report;
      }
    }
    std::printf("%s, %s: %d runs, %d faults injected\n", op.name, what.c_str(), runs, injected);
  }

  // One run of `op` with the k-th call failing (none for k = 0); the instances are gone and
  // the fault disarmed when it returns.
  Outcome RunOnce(const Operation& op, int k, Fault fault, bool onward = false) {
    ResetModule();
    PutScoreFile(150000, 20);
    host_.Clear();
    const size_t descriptors = OpenDescriptors();
    op.prepare();
    host_.Clear();
    Outcome outcome;
    faults_.FailNthCall(k, fault, FsCall::kAny, onward);
    outcome.result = op.run();
    outcome.injected = faults_.FaultsInjected();
    faults_.Clear();
    // Remembered before the cleanup below adds to them.
    outcome.sent = host_.Sent(kSwept);
    outcome.logs = host_.Logs(kSwept);
    while (!live_.empty()) Leave(live_.back());
    EXPECT_EQ(OpenDescriptors(), descriptors);
    outcome.file = Exists("screens/SLOTS.DAT") ? Get("screens/SLOTS.DAT") : "";
    return outcome;
  }

  static bool LoggedBeyond(const std::vector<std::string>& logs,
                           const std::vector<std::string>& reference) {
    for (const std::string& line : logs) {
      if (std::find(reference.begin(), reference.end(), line) == reference.end()) return true;
    }
    return false;
  }

  void Start(int32_t id, const std::string& name) {
    ASSERT_EQ(Arrive(kSwept, id, name), kStarted);
    PLUGPROCESS(kSwept);
  }

  platform::FaultInjectingFileSystem faults_{platform::DefaultFileSystem()};
  platform::ScopedFileSystem use_{&faults_};
};

// Each sweep below runs once per kind of fault, the k-th call alone failing and every call
// from the k-th on failing, each in a test of its own.
struct FaultSweep {
  Fault fault;
  bool onward;
};

class IoFaultSweep : public IoFaultSweepTest, public testing::WithParamInterface<FaultSweep> {
 protected:
  void SweepAll(const std::initializer_list<Operation> ops) {
    for (const Operation& op : ops) Sweep(op, GetParam().fault, GetParam().onward);
  }
};

INSTANTIATE_TEST_SUITE_P(
    Faults, IoFaultSweep,
    testing::Values(FaultSweep{Fault::kEio, false}, FaultSweep{Fault::kEio, true},
                    FaultSweep{Fault::kEnospc, false}, FaultSweep{Fault::kEnospc, true},
                    FaultSweep{Fault::kShortWrite, false}, FaultSweep{Fault::kShortWrite, true}),
    [](const testing::TestParamInfo<FaultSweep>& test) {
      const char* fault = test.param.fault == Fault::kEio      ? "Eio"
                          : test.param.fault == Fault::kEnospc ? "Enospc"
                                                               : "ShortWrite";
      return std::string(fault) + (test.param.onward ? "FromKthOn" : "OnlyKth");
    });

TEST_P(IoFaultSweep, InstanceStart) {
  SweepAll({
      {"start without a score file", [&] { RemoveScoreFile(); },
       [&] { return Arrive(kSwept, kNewPlayerId, "Zed"); }},
      {"start of a stored player", [] {}, [&] { return Arrive(kSwept, kPlayerId, kPlayerName); }},
      {"start of a new player", [] {}, [&] { return Arrive(kSwept, kNewPlayerId, "Zed"); }},
  });
}

TEST_P(IoFaultSweep, CreditsAndJackpot) {
  SweepAll({
      {"credits save", [&] { Start(kPlayerId, kPlayerName); },
       [&] { return Command(kSwept, EncodeCommand(SaveCreditsCommand{777})); }},
      {"credits save of a new player", [&] { Start(kNewPlayerId, "Zed"); },
       [&] { return Command(kSwept, EncodeCommand(SaveCreditsCommand{777})); }},
      {"jackpot write", [&] { Start(kPlayerId, kPlayerName); },
       [&] { return Command(kSwept, EncodeCommand(JackpotCommand{25})); }},
      {"jackpot won", [&] { Start(kPlayerId, kPlayerName); },
       [&] { return Command(kSwept, EncodeCommand(JackpotCommand{-1})); }},
  });
}

TEST_P(IoFaultSweep, ScoreboardAndDownload) {
  SweepAll({
      {"scoreboard", [&] { Start(kPlayerId, kPlayerName); },
       [&] { return Command(kSwept, EncodeCommand(ScoreboardCommand{})); }},
      {"download", [&] { Start(kPlayerId, kPlayerName); },
       [&] {
         Command(kSwept, EncodeCommand(OpenFileCommand{"reel.svg"}));
         // Batches until ReplyFileDone; one suffices for this file, a second shows a stall.
         for (int batch = 0; batch < 2; ++batch) {
           Command(kSwept, EncodeCommand(SendFileCommand{}));
           const std::vector<Bytes> sent = host_.Sent(kSwept);
           if (!sent.empty() && sent.back() == Bytes{13}) break;
         }
         return 1;
       }},
  });
}

// A read that fails in a download costs the client that chunk alone: it arrives as zeros,
// the failure is logged, and the chunks after it hold the bytes of their own offsets.
TEST_F(IoFaultSweepTest, FailedDownloadReadCostsOneChunk) {
  Start(kPlayerId, kPlayerName);
  Command(kSwept, EncodeCommand(OpenFileCommand{"reel.svg"}));
  host_.Clear();
  faults_.FailNthCall(1, Fault::kEio, FsCall::kReadAt);
  Command(kSwept, EncodeCommand(SendFileCommand{}));
  faults_.Clear();
  std::string received;
  for (const Bytes& m : host_.Sent(kSwept)) {
    const auto reply = DecodeReply(m.data(), m.size());
    if (const auto* chunk = reply ? std::get_if<FileChunkReply>(&*reply) : nullptr) {
      received.append(chunk->data.begin(), chunk->data.end());
    }
  }
  std::string expected = Get("downloads/reel.svg");
  std::fill(expected.begin(), expected.begin() + kMaxFileChunk, '\0');
  EXPECT_EQ(received, expected);
  EXPECT_EQ(host_.Logs(kSwept), std::vector<std::string>{"Unable to read reel.svg"});
}

}  // namespace
}  // namespace slothost::systest
