#include "lease/player_lease.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace slothost::lease {
namespace {

class LeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "lease-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    score_ = dir_ / "SLOTS.DAT";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::unique_ptr<LeaseFile> Open() {
    std::string error;
    auto file = LeaseFile::Open(score_, &error);
    EXPECT_NE(file, nullptr) << error;
    return file;
  }

  // Runs a child that opens the lease file itself, takes `id`, says so through a pipe and
  // waits to be killed. Returns its pid once the lease is held.
  pid_t ChildHolding(int32_t id) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      std::string error;
      auto file = LeaseFile::Open(score_, &error);
      PlayerLease lease;
      const char ok = file && file->Take(id, &lease) == LeaseFile::Result::kTaken ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, 'y');
    return pid;
  }

  std::filesystem::path dir_;
  std::filesystem::path score_;
};

TEST_F(LeaseTest, LivesBesideTheScoreFile) {
  EXPECT_EQ(LeaseFilePath("screens/SLOTS.DAT"), std::filesystem::path("screens/SLOTS.LCK"));
  auto file = Open();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "SLOTS.LCK"));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "SLOTS.LCK"), 0u);
}

// Every id has a byte of its own, negative and extreme ids included, and each is refused
// to a second taker, through the same file or another, until it is given back.
TEST_F(LeaseTest, OneHolderPerId) {
  auto first = Open();
  auto second = Open();
  for (const int32_t id : {1, 2, 0, -1, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(id);
    PlayerLease held;
    ASSERT_EQ(first->Take(id, &held), LeaseFile::Result::kTaken);
    PlayerLease again;
    EXPECT_EQ(first->Take(id, &again), LeaseFile::Result::kHeld);
    EXPECT_EQ(second->Take(id, &again), LeaseFile::Result::kHeld);
    EXPECT_TRUE(second->IsHeld(id));
    EXPECT_FALSE(again.held());
    // The neighbours stay free.
    PlayerLease neighbour;
    EXPECT_EQ(second->Take(static_cast<int32_t>(static_cast<uint32_t>(id) + 1), &neighbour),
              LeaseFile::Result::kTaken);
    held.Release();
    EXPECT_FALSE(second->IsHeld(id));
    EXPECT_EQ(second->Take(id, &again), LeaseFile::Result::kTaken);
  }
  EXPECT_EQ(first->held(), 0u);
}

// A lease moved keeps its byte; one destroyed, or its file closed, gives it back.
TEST_F(LeaseTest, GivenBackWithTheLeaseOrItsFile) {
  auto other = Open();
  {
    auto file = Open();
    PlayerLease a;
    ASSERT_EQ(file->Take(7, &a), LeaseFile::Result::kTaken);
    PlayerLease b = std::move(a);
    EXPECT_FALSE(a.held());
    EXPECT_TRUE(other->IsHeld(7));
    b = PlayerLease();
    EXPECT_FALSE(other->IsHeld(7));
    PlayerLease kept;
    ASSERT_EQ(file->Take(8, &kept), LeaseFile::Result::kTaken);
    kept.Release();
    ASSERT_EQ(file->Take(9, &kept), LeaseFile::Result::kTaken);
    EXPECT_TRUE(other->IsHeld(9));
    kept = PlayerLease();
  }
  EXPECT_FALSE(other->IsHeld(9));
}

// Another process's lease is refused here, and the kernel gives it back when that process
// is killed: no stale lease outlives a crash.
TEST_F(LeaseTest, AnotherProcessHoldsUntilItDies) {
  const pid_t child = ChildHolding(42);
  auto file = Open();
  PlayerLease lease;
  EXPECT_EQ(file->Take(42, &lease), LeaseFile::Result::kHeld);
  EXPECT_EQ(file->Take(43, &lease), LeaseFile::Result::kTaken);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  PlayerLease after;
  EXPECT_EQ(file->Take(42, &after), LeaseFile::Result::kTaken);
}

// A file reopened while no lease is held takes leases through its new description, and
// one that holds a lease keeps its description (and the lease).
TEST_F(LeaseTest, ReopenedOnlyWhileNothingIsHeld) {
  auto file = Open();
  auto other = Open();
  std::string error;
  {
    PlayerLease held;
    ASSERT_EQ(file->Take(5, &held), LeaseFile::Result::kTaken);
    EXPECT_FALSE(file->Reopen(&error));
    EXPECT_NE(error.find("1 leases are held"), std::string::npos) << error;
    EXPECT_TRUE(other->IsHeld(5));
  }
  ASSERT_TRUE(file->Reopen(&error)) << error;
  PlayerLease again;
  ASSERT_EQ(file->Take(5, &again), LeaseFile::Result::kTaken);
  EXPECT_TRUE(other->IsHeld(5));
  again.Release();
  EXPECT_FALSE(other->IsHeld(5));
}

TEST_F(LeaseTest, AnUnopenableFileIsAnError) {
  std::string error;
  EXPECT_EQ(LeaseFile::Open(dir_ / "missing" / "SLOTS.DAT", &error), nullptr);
  EXPECT_NE(error.find("SLOTS.LCK"), std::string::npos) << error;
}

}  // namespace
}  // namespace slothost::lease
