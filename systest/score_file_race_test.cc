// Two processes starting on a missing score file at the same moment: whichever creates it
// and writes its start first, the other keeps that player's record and appends its own. The
// other process is played by a wrapper of the file layer that does its part just before one
// call of this process: the creating open, or the append lock around the start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "scorestore/testing/score_records.h"
#include "systest/module_fixture.h"
#include "systest/score_check.h"

namespace slothost::systest {
namespace {

constexpr HostHandle kHandle = 1;

using scorestore::testing::Le32;
using scorestore::testing::Record;

enum class Moment { kBeforeTheCreatingOpen, kBeforeTheStartIsWritten };

// Before the chosen call of this process, creates the score file as another process does
// and writes that process's start: the jackpot 100000 and its player's record.
class OtherProcessFirst : public platform::FileSystemWrapper {
 public:
  OtherProcessFirst(Moment moment, std::string start)
      : FileSystemWrapper(platform::DefaultFileSystem()),
        moment_(moment),
        start_(std::move(start)) {}

  int Open(const char* path, int flags, uint32_t mode) override {
    if (moment_ == Moment::kBeforeTheCreatingOpen && (flags & O_CREAT) != 0 &&
        std::string_view(path).ends_with("SLOTS.DAT")) {
      WriteStart(path);
    }
    return FileSystemWrapper::Open(path, flags, mode);
  }
  int Lock(int fd, platform::LockRequest request, int64_t offset, int64_t length) override {
    if (moment_ == Moment::kBeforeTheStartIsWritten && request != platform::LockRequest::kUnlock) {
      WriteStart(("/proc/self/fd/" + std::to_string(fd)).c_str());
    }
    return FileSystemWrapper::Lock(fd, request, offset, length);
  }
  bool done() const { return done_; }

 private:
  void WriteStart(const char* path) {
    if (done_) return;
    done_ = true;
    const int fd = ::open(path, O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, start_.data(), start_.size(), 0), static_cast<ssize_t>(start_.size()));
    ::close(fd);
  }

  Moment moment_;
  std::string start_;
  bool done_ = false;
};

class ScoreFileRaceTest : public ModuleFixture<host::RecordingHost> {};

TEST_F(ScoreFileRaceTest, BothPlayersOfTwoFirstStartsAreKept) {
  const std::string other = Le32(100000) + Record(99, 5000, "Other");
  for (const Moment moment : {Moment::kBeforeTheCreatingOpen, Moment::kBeforeTheStartIsWritten}) {
    SCOPED_TRACE(moment == Moment::kBeforeTheCreatingOpen ? "created before this start's open"
                                                          : "started before this start's write");
    RemoveScoreFile();
    ResetModule();
    host_.Clear();
    OtherProcessFirst otherProcess(moment, other);
    {
      platform::ScopedFileSystem use(&otherProcess);
      ASSERT_EQ(Arrive(kHandle, 1234, "Ann"), kStarted);
    }
    ASSERT_TRUE(otherProcess.done());
    EXPECT_EQ(Get("screens/SLOTS.DAT"), other + Record(1234, 5000, "Ann"));
    EXPECT_EQ(JackpotTotal, 100000);
    EXPECT_EQ(PLUGPROCESS(kHandle), 1);
    PlayerScore score;
    ASSERT_FALSE(host_.Sent(kHandle).empty());
    ASSERT_TRUE(DecodePlayerScore(host_.Sent(kHandle).back(), &score));
    EXPECT_EQ(score.credits, 5000);
    EXPECT_TRUE(score.newPlayer);
    // The balance is saved into this player's record, not into the other's.
    EXPECT_EQ(Command(kHandle, EncodeCommand(SaveCreditsCommand{321})), 1);
    EXPECT_EQ(Get("screens/SLOTS.DAT"), other + Record(1234, 321, "Ann"));
    Leave(kHandle);
    const ScoreCheck check = CheckScoreFile(ScorePath());
    EXPECT_TRUE(check.sound) << check.report;
  }
}

}  // namespace
}  // namespace slothost::systest
