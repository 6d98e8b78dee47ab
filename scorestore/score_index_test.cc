// The score index shared by the trees of one process, and the bounded append lock.
#include "scorestore/score_index.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/testing/open_descriptors.h"
#include "scorestore/btree_score.h"
#include "scorestore/score_handle.h"
#include "scorestore/testing/score_test_file.h"

namespace slothost {
namespace {

class ScoreIndexTest : public ScoreFileTest {
 protected:
  std::unique_ptr<BTreeScore> LoadedTree() {
    auto tree = std::make_unique<BTreeScore>(OpenOwned());
    EXPECT_TRUE(tree->Load(1));
    return tree;
  }
  // A header and `count` records of ids 1..count with credits 10 * id.
  static Bytes Records(int count) {
    Bytes bytes = HeaderBytes(100000);
    for (int id = 1; id <= count; ++id) bytes = bytes + RecordBytes(id, 10 * id, "p");
    return bytes;
  }
  void Append(const Bytes& bytes) {
    FILE* out = std::fopen(path_.c_str(), "ab");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
  }
  const Name41 name_{"Player"};
};

TEST_F(ScoreIndexTest, TreesOfOneProcessShareOneIndexAndReadOnlyWhatIsNew) {
  WriteFile(Records(3000));
  auto first = LoadedTree();
  EXPECT_EQ(ScoreIndex::Count(), 1u);

  platform::FaultInjectingFileSystem counting(platform::DefaultFileSystem());
  std::unique_ptr<BTreeScore> second;
  {
    platform::ScopedFileSystem use(&counting);
    second = LoadedTree();
  }
  EXPECT_EQ(ScoreIndex::Count(), 1u);
  EXPECT_EQ(second->FindValue(2999), 29990);
  EXPECT_EQ(counting.CallCount(platform::FsCall::kReadAt), 1) << "only the last record again";

  // Records appended by another writer are read at the next load, and only they.
  Append(RecordBytes(5000, 1, "late") + RecordBytes(5001, 2, "later"));
  {
    platform::FaultInjectingFileSystem again(platform::DefaultFileSystem());
    platform::ScopedFileSystem use(&again);
    auto third = LoadedTree();
    EXPECT_EQ(again.CallCount(platform::FsCall::kReadAt), 1);
  }
  EXPECT_EQ(first->FindValue(5001), 2);
  EXPECT_EQ(first->size(), 3002u);

  first.reset();
  second.reset();
  EXPECT_EQ(ScoreIndex::Count(), 0u) << "released with the last tree";
}

// The trees of one process on one file work through one handle of it, whoever opened it
// first and whichever tree goes first; FreeNodes lets go of the index, never of the handle.
TEST_F(ScoreIndexTest, TreesOfOneProcessShareOneHandleUntilTheLastGoes) {
  using platform::testing::DescriptorsOf;
  WriteFile(Records(3));
  auto first = LoadedTree();
  auto second = LoadedTree();
  auto third = std::make_unique<BTreeScore>(OpenOwned());
  EXPECT_EQ(second->file(), first->file());
  EXPECT_EQ(third->file(), first->file()) << "shared from the construction on";
  EXPECT_EQ(ScoreHandle::Count(), 1u);
  EXPECT_EQ(DescriptorsOf(path_), 1u);

  first.reset();  // the tree whose handle became the shared one
  second->FreeNodes();
  EXPECT_EQ(DescriptorsOf(path_), 1u);
  ASSERT_TRUE(second->Load(1));
  EXPECT_EQ(second->Insert(4, 40, name_.bytes), ScoreRecordOffset(3));
  EXPECT_TRUE(second->Update(2, 222, name_.bytes));
  ASSERT_TRUE(third->Load(1));
  EXPECT_EQ(third->FindValue(4), 40);
  int32_t value = 0;
  ASSERT_TRUE(third->ReadValue(2, &value));
  EXPECT_EQ(value, 222);
  EXPECT_EQ(ReadFile(), Records(1) + RecordBytes(2, 222, "p") + RecordBytes(3, 30, "p") +
                            RecordBytes(4, 40, "Player"));

  second.reset();
  third.reset();
  EXPECT_EQ(ScoreHandle::Count(), 0u);
  EXPECT_EQ(DescriptorsOf(path_), 0u) << "closed with the last tree";
}

// A tree over a file that cannot be identified keeps its own handle; a lock held through
// another description of this process still holds off the trees that share a handle.
TEST_F(ScoreIndexTest, SharedHandleKeepsTheLocksOfOtherDescriptions) {
  WriteFile(Records(1));
  auto tree = LoadedTree();
  std::unique_ptr<BTreeScore> unidentified;
  const platform::HFILE own = OpenOwned();
  {
    platform::FaultInjectingFileSystem faults(platform::DefaultFileSystem());
    platform::ScopedFileSystem use(&faults);
    faults.FailNthCall(1, platform::Fault::kEio, platform::FsCall::kStat);
    unidentified = std::make_unique<BTreeScore>(own);
    EXPECT_EQ(faults.FaultsInjected(), 1);
  }
  EXPECT_NE(unidentified->file(), tree->file());
  ASSERT_TRUE(unidentified->Load(1)) << "the index looks again";
  EXPECT_EQ(platform::testing::DescriptorsOf(path_), 2u);

  auto sharing = LoadedTree();
  platform::HFILE holder = Open();
  ASSERT_TRUE(platform::LockRange(holder, kScoreAppendLockOffset, 0));
  SetScoreLockWait(std::chrono::milliseconds(20));
  for (BTreeScore* t : {tree.get(), sharing.get(), unidentified.get()}) {
    EXPECT_EQ(t->Insert(2, 20, name_.bytes), -1);
    EXPECT_EQ(platform::LastError(), platform::kErrorLockViolation);
  }
  SetScoreLockWait(kScoreLockWait);
  EXPECT_EQ(ReadFile(), Records(1));
  ASSERT_TRUE(platform::UnlockRange(holder, kScoreAppendLockOffset, 0));
  EXPECT_EQ(sharing->Insert(2, 20, name_.bytes), 53);
  unidentified.reset();
  EXPECT_EQ(tree->FindValue(2), 20) << "one index all the same";
}

// Records appended by another writer join the index, a few at a time (the small map) or many
// at once (merged into the sorted nodes): either way a key's first record in the file keeps
// its node, whether the key was held already or comes twice among the new records.
TEST_F(ScoreIndexTest, AppendedRecordsKeepTheFirstRecordOfEachKey) {
  WriteFile(Records(1000));
  auto holder = LoadedTree();
  int32_t next = 5000;
  for (const int fresh : {3, 40, 300}) {
    SCOPED_TRACE(fresh);
    const int32_t first = next;
    Bytes appended = RecordBytes(7, 1, "again") + RecordBytes(first, 1, "first");
    for (int i = 1; i < fresh; ++i) appended = appended + RecordBytes(next + i, 2, "new");
    appended = appended + RecordBytes(first, 3, "second");
    Append(appended);
    next += fresh;
    const size_t before = holder->size();
    auto tree = LoadedTree();
    EXPECT_EQ(tree->FindValue(7), 70) << "a held key keeps its earlier record";
    EXPECT_EQ(tree->FindValue(first), 1) << "the first of two new records of a key";
    EXPECT_EQ(tree->FindValue(next - 1), fresh > 1 ? 2 : 1);
    EXPECT_EQ(holder->size(), before + static_cast<size_t>(fresh));
  }
}

// Files large enough to be sorted by digits, with ids over a narrow, a middling and the whole
// range, each in shuffled order and each id written twice: every id finds its first record.
TEST_F(ScoreIndexTest, ShuffledIdsOfAnyRangeFindTheirFirstRecord) {
  struct Case {
    const char* what;
    int32_t lowest;
    uint32_t step;
  } cases[] = {
      {"ids close together", -150, 1},
      {"ids a few thousand apart", 1, 4099},
      {"ids over the whole range", INT32_MIN, 14'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> ids;
    for (int i = 0; i < 300; ++i) {
      ids.push_back(static_cast<int32_t>(static_cast<uint32_t>(c.lowest) + i * c.step));
    }
    if (c.lowest == INT32_MIN) ids.back() = INT32_MAX;
    std::vector<int32_t> order = ids;
    order.insert(order.end(), ids.begin(), ids.end());
    std::mt19937 random(9);
    std::shuffle(order.begin(), order.end(), random);
    Bytes bytes = HeaderBytes(0);
    std::map<int32_t, size_t> first;
    for (size_t i = 0; i < order.size(); ++i) {
      bytes = bytes + RecordBytes(order[i], static_cast<int32_t>(i), "p");
      first.emplace(order[i], i);
    }
    WriteFile(bytes);
    auto tree = LoadedTree();
    EXPECT_EQ(tree->size(), ids.size());
    for (const auto& [id, at] : first) {
      ASSERT_EQ(tree->FindValue(id), static_cast<int32_t>(at)) << id;
      ASSERT_EQ(tree->FindNode(id)->recordOffset, ScoreRecordOffset(static_cast<int64_t>(at)))
          << id;
    }
  }
}

TEST_F(ScoreIndexTest, ShrunkReplacedOrRewrittenFileIsReadAfresh) {
  struct Case {
    const char* what;
    Bytes after;
  } cases[] = {
      {"truncated and written anew", HeaderBytes(7) + RecordBytes(50, 5, "x")},
      {"rewritten in place, same length",
       HeaderBytes(7) + RecordBytes(50, 5, "x") + RecordBytes(51, 6, "y") +
           RecordBytes(52, 7, "z")},
      {"rewritten longer", Records(2) + RecordBytes(60, 6, "a") + RecordBytes(61, 6, "b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Records(3));
    auto running = LoadedTree();
    ASSERT_EQ(running->FindValue(3), 30);
    WriteFile(c.after);  // the same file, another content
    auto later = LoadedTree();
    std::map<int32_t, int32_t> stored;  // id -> credits of its first record
    for (size_t at = 4; at + kScoreRecordSize <= c.after.size(); at += kScoreRecordSize) {
      ScoreRecord r = DecodeScoreRecord(c.after.data() + at);
      stored.emplace(r.id, r.credits);
    }
    for (int32_t id : {1, 2, 3, 50, 51, 52, 60, 61}) {
      auto found = stored.find(id);
      EXPECT_EQ(later->FindValue(id), found == stored.end() ? -1 : found->second) << id;
      EXPECT_EQ(running->FindValue(id), later->FindValue(id)) << "one view: " << id;
    }
    EXPECT_EQ(later->size(), stored.size());
  }

  // A file replaced under its name is another file: new trees get an index of their own.
  WriteFile(Records(3));
  auto old = LoadedTree();
  const std::string replacement = path_ + ".new";
  {
    FILE* out = std::fopen(replacement.c_str(), "wb");
    Bytes bytes = HeaderBytes(1) + RecordBytes(70, 700, "n");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  ASSERT_EQ(std::rename(replacement.c_str(), path_.c_str()), 0);
  auto renewed = LoadedTree();
  EXPECT_EQ(ScoreIndex::Count(), 2u);
  EXPECT_EQ(ScoreHandle::Count(), 2u);
  EXPECT_NE(renewed->file(), old->file());
  EXPECT_EQ(renewed->FindValue(70), 700);
  EXPECT_EQ(renewed->FindValue(3), -1);
  EXPECT_EQ(old->FindValue(3), 30);
}

TEST_F(ScoreIndexTest, AppendOfAnotherProcessIsFoundNeverDuplicated) {
  WriteFile(Records(2));
  auto tree = LoadedTree();
  int32_t value = 0;
  ASSERT_TRUE(tree->ReadValue(77, &value));
  ASSERT_EQ(value, -1);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A process of its own: its own handle, its own index.
    BTreeScore other(OpenOwned());
    bool ok = other.Load(1) && other.Insert(77, 770, Name41("Other").bytes) == 102 &&
              other.Update(2, 222, name_.bytes);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // This process still believes 77 absent; its append finds the other's record under the
  // lock and takes it instead of writing a second one.
  EXPECT_EQ(tree->Insert(77, 5000, name_.bytes), 102);
  EXPECT_EQ(ReadFile().size(), 4u + 49u * 3);
  EXPECT_EQ(tree->FindValue(77), 770);
  // A start reads the credits as the other process left them.
  ASSERT_TRUE(tree->ReadValue(2, &value));
  EXPECT_EQ(value, 222);
  // An update of an id that is new to this process, stored by the other meanwhile, writes in
  // place.
  Append(RecordBytes(88, 1, "third"));
  ASSERT_TRUE(tree->Update(88, 9, name_.bytes));
  EXPECT_EQ(ReadFile(), Records(1) + RecordBytes(2, 222, "p") + RecordBytes(77, 770, "Other") +
                            RecordBytes(88, 9, "third"));
}

TEST_F(ScoreIndexTest, FailureOfOneTreeLeavesTheOthersView) {
  WriteFile(Records(5));
  auto healthy = LoadedTree();
  Append(RecordBytes(6, 60, "six"));
  auto failing = std::make_unique<BTreeScore>(OpenOwned());
  platform::FaultInjectingFileSystem faults(platform::DefaultFileSystem());
  for (platform::FsCall call : {platform::FsCall::kStat, platform::FsCall::kReadAt}) {
    platform::ScopedFileSystem use(&faults);
    faults.FailNthCall(1, platform::Fault::kEio, call);
    EXPECT_FALSE(failing->Load(1));
    EXPECT_EQ(faults.FaultsInjected(), 1);
  }
  // A failed catch-up under the lock appends nothing.
  {
    platform::ScopedFileSystem use(&faults);
    faults.FailNthCall(1, platform::Fault::kEio, platform::FsCall::kReadAt);
    EXPECT_EQ(failing->Insert(9, 90, name_.bytes), -1);
  }
  EXPECT_EQ(ReadFile().size(), 4u + 49u * 6);
  for (int32_t id = 1; id <= 5; ++id) EXPECT_EQ(healthy->FindValue(id), 10 * id) << id;
  EXPECT_EQ(healthy->FindNode(5)->recordOffset, ScoreRecordOffset(4));
  ASSERT_TRUE(failing->Load(1));
  EXPECT_EQ(healthy->FindValue(6), 60);
  EXPECT_EQ(healthy->size(), 6u);
}

TEST_F(ScoreIndexTest, HeldAppendLockFailsTheAppendAfterTheWait) {
  WriteFile(Records(1));
  auto tree = LoadedTree();
  platform::HFILE holder = Open();
  ASSERT_TRUE(platform::LockRange(holder, kScoreAppendLockOffset, 0));
  SetScoreLockWait(std::chrono::milliseconds(30));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(tree->Insert(2, 20, name_.bytes), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
  EXPECT_EQ(platform::LastError(), platform::kErrorLockViolation);
  EXPECT_EQ(ReadFile(), Records(1));
  EXPECT_EQ(tree->FindValue(2), -1);

  ASSERT_TRUE(platform::UnlockRange(holder, kScoreAppendLockOffset, 0));
  EXPECT_EQ(tree->Insert(2, 20, name_.bytes), 53);
  SetScoreLockWait(kScoreLockWait);
}

// Answers every lock request with one errno, as a file system without record locks does.
class LocklessFileSystem : public platform::FileSystemWrapper {
 public:
  explicit LocklessFileSystem(int error)
      : FileSystemWrapper(platform::DefaultFileSystem()), error_(error) {}
  int Lock(int, platform::LockRequest, int64_t, int64_t) override { return -error_; }

 private:
  int error_;
};

TEST_F(ScoreIndexTest, FileSystemWithoutLocksIsWrittenWithoutThemAndToldOnce) {
  int notices = 0;
  int32_t id = 10;
  for (int error : {EINVAL, ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(error);
    WriteFile({});
    LocklessFileSystem lockless(error);
    platform::ScopedFileSystem use(&lockless);
    BTreeScore tree(OpenOwned());
    ASSERT_TRUE(tree.Create(1, 5000, name_.bytes));
    ASSERT_TRUE(tree.Load(1));
    EXPECT_EQ(tree.Insert(id, 1, name_.bytes), 53);
    EXPECT_EQ(ReadFile(), HeaderBytes(100000) + RecordBytes(1, 5000, "Player") +
                              RecordBytes(id, 1, "Player"));
    notices += TakeUnlockedAppendNotice() ? 1 : 0;
    ++id;
  }
  EXPECT_EQ(notices, 1) << "once per process";
}

}  // namespace
}  // namespace slothost
