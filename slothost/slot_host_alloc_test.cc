// Running out of memory in Start and Process: the k-th allocation throws, for k = 1, 2, ...
// until a run makes fewer than k allocations. This binary replaces the global allocation
// functions (platform/testing/failing_allocation.h), so it holds these tests alone.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "hostlib/testing/recording_host.h"
#include "platform/testing/scratch_dir.h"
#include "platform/testing/failing_allocation.h"
#include "slothost/slot_host.h"
#include "slothost/testing/slot_host_test_access.h"

namespace {

// 0: disarmed. n > 0: the n-th allocation from now on throws, once.
std::atomic<long> allocationCountdown{0};

// The rule installed while a guard is armed.
bool CountdownReached() noexcept {
  return allocationCountdown.load(std::memory_order_relaxed) > 0 &&
         allocationCountdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

}  // namespace

namespace slothost {
namespace {

constexpr char kOutOfMemory[] = "An Error Occurred while loading SlotHost.DLL";
constexpr long kMaxRuns = 10000;

// Arms the countdown for the life of the guard.
class FailAllocation {
 public:
  explicit FailAllocation(long k) {
    allocationCountdown = k;
    platform::testing::SetAllocationFailureRule(CountdownReached);
  }
  ~FailAllocation() {
    platform::testing::SetAllocationFailureRule(nullptr);
    allocationCountdown = 0;
  }
  // True when the k-th allocation came and threw.
  static bool Happened() { return allocationCountdown.load() == 0; }
};

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

class SlotHostAllocTest : public platform::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    SetEnv("SLOTHOST_WINDIR", root_.string());
    MakeDir("screens");
    Put("halverin.ini", "[Config]\nSCREENPATH=" + Abs("screens") + "\n");
    host_.SetPlayer(1, 1234, "Ann");
    host_.SetInstanceText(1, "SCOREBOARD");
  }

  // A score file holding a few players, so that a start loads and appends.
  void PutScoreFile() {
    std::string file(4, '\0');
    file[0] = static_cast<char>(0xa0);
    file[1] = static_cast<char>(0x86);
    file[2] = 0x01;
    for (int id = 1; id <= 20; ++id) {
      std::string record(49, '\0');
      record[0] = static_cast<char>(id);
      record[4] = 10;
      record[8] = 'P';
      file += record;
    }
    Put("screens/SLOTS.DAT", file);
  }

  host::RecordingHost host_;
};

TEST_F(SlotHostAllocTest, StartEndsStartedOrClosed) {
  for (const bool fileExists : {false, true}) {
    SCOPED_TRACE(fileExists ? "score file present" : "score file absent");
    bool completed = false;
    for (long k = 1; !completed; ++k) {
      ASSERT_LT(k, kMaxRuns);
      SCOPED_TRACE("allocation " + std::to_string(k));
      std::filesystem::remove(Abs("screens/SLOTS.DAT"));
      if (fileExists) PutScoreFile();
      host_.Clear();
      const size_t descriptors = OpenDescriptors();
      Plugin* plugin = new SlotHost(1);
      SlotHostTestAccess access(*static_cast<SlotHost*>(plugin));
      int16_t result;
      {
        FailAllocation fail(k);
        result = access.Start();
        completed = !FailAllocation::Happened();
      }
      ASSERT_FALSE(host_.Statuses(1).empty());
      EXPECT_EQ(host_.Statuses(1).back(), "Slots");
      if (result == 0x1003) {
        EXPECT_EQ(access.state(), kStateStarted);
        EXPECT_TRUE(host_.Logs(1).empty());
      } else {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(access.state(), kStateClosed);
        ASSERT_FALSE(host_.Logs(1).empty());
        EXPECT_EQ(host_.Logs(1).back(), kOutOfMemory);
      }
      if (completed) {
        EXPECT_EQ(result, 0x1003);
      }
      delete plugin;
      // The score file handle is closed too, with or without a tree.
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
  }
}

TEST_F(SlotHostAllocTest, ProcessEndsRunningOrClosed) {
  bool completed = false;
  for (long k = 1; !completed; ++k) {
    ASSERT_LT(k, kMaxRuns);
    SCOPED_TRACE("allocation " + std::to_string(k));
    SlotHost* slotHost = new SlotHost(1);
    SlotHostTestAccess access(*slotHost);
    ASSERT_EQ(access.Start(), 0x1003);
    host_.Clear();
    int16_t result;
    {
      FailAllocation fail(k);
      result = access.Process();
      completed = !FailAllocation::Happened();
    }
    EXPECT_EQ(result, 1);
    if (access.state() == kStateRunning) {
      ASSERT_FALSE(host_.Sent(1).empty());
      EXPECT_EQ(host_.Sent(1).back().size(), kReplyPlayerScoreSize);
      EXPECT_EQ(host_.Statuses(1).back(), "Slots: Retrieving Score");
      EXPECT_EQ(access.Process(), 0);
    } else {
      EXPECT_EQ(access.state(), kStateClosed);
      EXPECT_EQ(access.Process(), 2);
    }
    EXPECT_TRUE(host_.Logs(1).empty());
    if (completed) {
      EXPECT_EQ(access.state(), kStateRunning);
    }
    delete slotHost;
  }
}

}  // namespace
}  // namespace slothost
