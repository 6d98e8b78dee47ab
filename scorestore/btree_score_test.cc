/*
 * Drives trees over score files with known bytes and compares lookups, returned offsets and file
 * contents with what the format demands. Expected offsets follow from a header of 4 bytes and
 * records of 49: the first record starts at 4, the second at 53, the third at 102. One test forks
 * two processes to make appends compete for the lock. The last group makes a chosen file call fail
 * and checks that the caller hears of it and that the tree keeps its earlier answers.
 */
#include "scorestore/btree_score.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "scorestore/testing/score_test_file.h"

namespace slothost {
namespace {

class BTreeScoreTest : public ScoreFileTest {
 protected:
  // A tree over the file as it is now, loaded as an instance start loads it.
  std::unique_ptr<BTreeScore> LoadedTree() {
    // The tree takes ownership of the handle, so the tests never close it themselves.
    auto tree = std::make_unique<BTreeScore>(OpenOwned());
    EXPECT_TRUE(tree->Load(1));
    return tree;
  }
  const Name41 name_{"Player"};
};

TEST_F(BTreeScoreTest, AbsentIdsGiveTheSentinelOnEmptyAndLoadedTrees) {
  WriteFile(HeaderBytes(100000) + RecordBytes(3, 30, "c") + RecordBytes(8, 80, "h"));
  // This tree is never loaded and has no index, so its misses take the null path; the loaded one
  // misses in a filled index.
  BTreeScore empty(OpenOwned());
  auto loaded = LoadedTree();
  for (BTreeScore* tree : {&empty, loaded.get()}) {
    // The keys lie below, between and above the stored 3 and 8, and include both ends of the
    // range.
    for (int32_t key : {0, 1, 5, 9, -3, INT32_MIN, INT32_MAX}) {
      EXPECT_EQ(tree->FindValue(key), -1) << key;
      const ScoreNode* node = tree->FindNode(key);
      EXPECT_EQ(node->recordOffset, -1) << key;
      EXPECT_EQ(node->value, -1) << key;
    }
  }
  EXPECT_EQ(loaded->FindValue(8), 80);
}

TEST_F(BTreeScoreTest, FindsEveryIdWhateverTheirOrder) {
  // Negative ids order below positive ones; the extremes of the range are ordinary ids.
  const std::vector<int32_t> ids = {3, -5, 0, INT32_MIN, 2, INT32_MAX, -1, 7, -6, 1};
  Bytes bytes = HeaderBytes(0);
  // Credits of 100 + i tell which record a lookup reached: INT32_MIN at i = 3 has credits 103 and
  // offset 4 + 49 * 3 = 151.
  for (size_t i = 0; i < ids.size(); ++i)
    bytes = bytes + RecordBytes(ids[i], static_cast<int32_t>(100 + i), "n");
  WriteFile(bytes);
  auto tree = LoadedTree();
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(tree->FindValue(ids[i]), static_cast<int32_t>(100 + i)) << ids[i];
    EXPECT_EQ(tree->FindNode(ids[i])->recordOffset, ScoreRecordOffset(i)) << ids[i];
  }
  // Each of these is next to a stored id, so a search that settles for the nearest node would be
  // caught.
  for (int32_t absent : {-4, 4, -2, INT32_MIN + 1, INT32_MAX - 1}) {
    EXPECT_EQ(tree->FindValue(absent), -1) << absent;
  }
}

TEST_F(BTreeScoreTest, FirstRecordInFileOrderWinsForRepeatedIds) {
  WriteFile(HeaderBytes(0) + RecordBytes(4, -20, "first") + RecordBytes(9, 9, "x") +
            RecordBytes(4, 500, "second") + RecordBytes(4, 600, "third"));
  auto tree = LoadedTree();
  EXPECT_EQ(tree->FindValue(4), -20);
  EXPECT_EQ(tree->FindNode(4)->recordOffset, 4);

  // A negative balance reads as absent, so the instance start appends a second record; the
  // first still answers and is the one updated.
  EXPECT_EQ(tree->Insert(4, 5000, name_.bytes), 4 + 49 * 4);
  EXPECT_EQ(tree->FindValue(4), -20);
  ASSERT_TRUE(tree->Update(4, 77, name_.bytes));
  Bytes file = ReadFile();
  ASSERT_EQ(file.size(), 4u + 49u * 5u);
  // The first record starts at 4 and its credits at 8. The appended fifth record starts at 200 and
  // its credits at 204.
  EXPECT_EQ(DecodeSigned32(file.data() + 4 + 4), 77);
  EXPECT_EQ(DecodeSigned32(file.data() + 4 + 49 * 4 + 4), 5000);
  EXPECT_EQ(LoadedTree()->FindValue(4), 77);
}

TEST_F(BTreeScoreTest, InsertedDuplicatesNeverTakeOverTheFirst) {
  WriteFile(HeaderBytes(0));
  BTreeScore tree(OpenOwned());
  ASSERT_EQ(tree.Insert(12, 1, name_.bytes), 4);
  // Odd rounds insert 12 again and even rounds a new id from 1000 to 1198. The first record of 12
  // is known before each call, so it does not stop the append. The 100 new ids and 12 make the 101
  // nodes expected below.
  for (int i = 0; i < 200; ++i) ASSERT_GT(tree.Insert(i % 2 ? 12 : 1000 + i, 2, name_.bytes), 4);
  EXPECT_EQ(tree.FindValue(12), 1);
  EXPECT_EQ(tree.FindNode(12)->recordOffset, 4);
  ASSERT_TRUE(tree.Load(1));  // reading the same records again changes nothing
  EXPECT_EQ(tree.FindValue(12), 1);
  EXPECT_EQ(tree.FindNode(12)->recordOffset, 4);
  EXPECT_EQ(tree.FindValue(1000), 2);
  EXPECT_EQ(tree.size(), 101u);
}

TEST_F(BTreeScoreTest, UpdateOfAnAbsentIdAppendsThenWritesFourBytesInPlace) {
  const Bytes start = HeaderBytes(100000) + RecordBytes(1, 10, "one");
  WriteFile(start);
  auto tree = LoadedTree();
  ASSERT_TRUE(tree->Update(-8, 250, Name41("Neg").bytes));
  Bytes appended = start + RecordBytes(-8, 250, "Neg");
  EXPECT_EQ(ReadFile(), appended);
  EXPECT_EQ(tree->FindValue(-8), 250);

  {
    platform::FaultInjectingFileSystem counting(platform::DefaultFileSystem());
    platform::ScopedFileSystem use(&counting);
    // The new credits differ from 250 in each of their four bytes, so each written byte shows in
    // the comparison below. The other name must not reach the file, because an update in place
    // writes credits only.
    ASSERT_TRUE(tree->Update(-8, 0x7F6E5D4C, Name41("Other name").bytes));
    // A single call rules out a lock, a length query or a read on this path.
    EXPECT_EQ(counting.CallCount(platform::FsCall::kAny), 1) << "one call in all";
    EXPECT_EQ(counting.CallCount(platform::FsCall::kWriteAt), 1) << "a positioned write";
  }
  Bytes after = ReadFile();
  ASSERT_EQ(after.size(), appended.size());
  std::vector<size_t> changed;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] != appended[i]) changed.push_back(i);
  }
  // The second record starts at 53 and its credits 4 bytes further on, so only bytes 57 to 60 may
  // differ.
  EXPECT_EQ(changed, (std::vector<size_t>{57, 58, 59, 60}));
  EXPECT_EQ(DecodeSigned32(after.data() + 57), 0x7F6E5D4C);
  EXPECT_EQ(tree->FindValue(-8), 0x7F6E5D4C);
}

TEST_F(BTreeScoreTest, CreateWritesTheStartWithoutTouchingTheTreeAndLoadAddsIt) {
  WriteFile({});
  BTreeScore tree(OpenOwned());
  ASSERT_TRUE(tree.Create(42, 5000, Name41("Zed").bytes));
  EXPECT_EQ(ReadFile(), HeaderBytes(100000) + RecordBytes(42, 5000, "Zed"));
  // Create goes to the file alone, and this tree has no index until Load attaches one.
  EXPECT_EQ(tree.FindValue(42), -1);
  EXPECT_EQ(tree.size(), 0u);

  ASSERT_TRUE(tree.Load(1));
  EXPECT_EQ(tree.FindValue(42), 5000);
  EXPECT_EQ(tree.FindNode(42)->recordOffset, 4);
  EXPECT_EQ(tree.size(), 1u);
}

TEST_F(BTreeScoreTest, HeaderOnlyFileLoadsNothingAndTakesTheFirstRecordAtFour) {
  // A header other than the initial 100000 shows that the append leaves the jackpot alone.
  WriteFile(HeaderBytes(31337));
  auto tree = LoadedTree();
  EXPECT_EQ(tree->size(), 0u);
  EXPECT_EQ(tree->Insert(6, 5000, name_.bytes), 4);
  EXPECT_EQ(ReadFile(), HeaderBytes(31337) + RecordBytes(6, 5000, "Player"));
}

TEST_F(BTreeScoreTest, LoadModesOtherThanOneAndTwoAddNothing) {
  WriteFile(HeaderBytes(0) + RecordBytes(5, 55, "five"));
  for (int16_t mode : {0, 3, -1}) {
    BTreeScore tree(OpenOwned());
    // The result is true although nothing is added, because the records could be read.
    EXPECT_TRUE(tree.Load(mode)) << mode;
    EXPECT_EQ(tree.FindValue(5), -1) << mode;
  }
  BTreeScore tree(OpenOwned());
  EXPECT_TRUE(tree.Load(2));
  EXPECT_EQ(tree.FindValue(5), 55);
}

TEST_F(BTreeScoreTest, TornTailIsIgnoredAndTheNextInsertRealignsTheFile) {
  const Bytes good = HeaderBytes(9) + RecordBytes(1, 10, "one");
  const Bytes torn = RecordBytes(2, 20, "lost");
  // Runs through the incomplete lengths from 1 to 48 bytes.
  for (int length = 1; length < kScoreRecordSize; ++length) {
    SCOPED_TRACE("torn tail of " + std::to_string(length) + " bytes");
    WriteFile(good + Bytes(torn.begin(), torn.begin() + length));
    auto tree = LoadedTree();
    EXPECT_EQ(tree->size(), 1u);
    EXPECT_EQ(tree->FindValue(2), -1);
    // One whole record puts the next slot at 4 + 49 = 53, where the torn piece begins. The piece
    // is shorter than a record, so the new one covers it completely.
    EXPECT_EQ(tree->Insert(3, 30, name_.bytes), 53);
    EXPECT_EQ(ReadFile(), good + RecordBytes(3, 30, "Player"));
    EXPECT_EQ(tree->FindValue(3), 30);
  }
}

TEST_F(BTreeScoreTest, ManyInsertsStayFoundAcrossMerges) {
  WriteFile(HeaderBytes(0) + RecordBytes(502, 1, "a") + RecordBytes(-502, 2, "b"));
  auto tree = LoadedTree();
  // Descending and alternating-sign ids, so merged nodes land on both sides of loaded ones.
  for (int32_t i = 1000; i > 0; --i) {
    // Even i give positive ids and odd i negative ones: 1000 becomes 4000 and 999 becomes -3996.
    // Multiples of 4 never meet the loaded 502 and -502, and they make id + 1 an absent id in the
    // second loop.
    int32_t id = (i % 2 ? -i : i) * 4;
    ASSERT_GE(tree->Insert(id, id, name_.bytes), 0) << id;
  }
  for (int32_t i = 1000; i > 0; --i) {
    int32_t id = (i % 2 ? -i : i) * 4;
    ASSERT_EQ(tree->FindValue(id), id) << id;
    ASSERT_EQ(tree->FindValue(id + 1), -1) << id + 1;
  }
  EXPECT_EQ(tree->FindValue(502), 1);
  EXPECT_EQ(tree->FindValue(-502), 2);
  // The 1000 inserted ids and the two loaded ones each have one node.
  EXPECT_EQ(tree->size(), 1002u);
}

TEST_F(BTreeScoreTest, FreeNodesEmptiesTheTree) {
  WriteFile(HeaderBytes(0) + RecordBytes(5, 55, "five"));
  auto tree = LoadedTree();
  tree->FreeNodes();
  // The tree has let go of its index, so this lookup ends at the null check instead of searching.
  EXPECT_EQ(tree->FindValue(5), -1);
  EXPECT_EQ(tree->size(), 0u);
}

TEST_F(BTreeScoreTest, DestructorClosesTheHandle) {
  WriteFile(HeaderBytes(0));
  platform::HFILE file = OpenOwned();
  { BTreeScore tree(file); }
  // Closing the handle again fails because the destructor has already closed it; no other tree
  // holds the file here.
  EXPECT_EQ(platform::_lclose(file), platform::HFILE_ERROR);
}

// Two processes append at once, each through two handles of its own: every record arrives
// whole, in a slot of its own. The lock wait is raised beyond any run of the test, so that
// however the machine's load schedules them, one process waits for the other's appends to
// end rather than giving up (the bounded wait has a test of its own in score_index_test).
TEST_F(BTreeScoreTest, TwoProcessesAppendingAtOnceNeverTearOrInterleave) {
  constexpr int kPerProcess = 5000;
  WriteFile(HeaderBytes(100000));
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      // The child drops its copy of the write end. The read below sees end of file only when no
      // process holds that end open any more, so a copy kept here would block it forever.
      close(gate[1]);
      char go;
      bool ok = read(gate[0], &go, 1) == 0;  // released when the parent closes its end
      SetScoreLockWait(std::chrono::minutes(10));
      BTreeScore first(OpenOwned());
      BTreeScore second(OpenOwned());
      for (int i = 0; i < kPerProcess && ok; ++i) {
        // Process 0 takes ids 0 to 4999 and process 1 ids 5000 to 9999. Credits and name are both
        // derived from the id, so a record mixed from two writes contradicts itself.
        int32_t id = p * kPerProcess + i;
        Name41 name("process " + std::to_string(p) + " record " + std::to_string(i));
        ok = (i % 2 ? first : second).Insert(id, ~id, name.bytes) >= 0;
      }
      // _exit ends the child without the exit handlers and the buffered output it inherited from
      // the parent, which would otherwise run or appear twice.
      _exit(ok ? 0 : 1);
    }
  }
  close(gate[0]);
  // This closes the parent's write end and lets both children start appending.
  close(gate[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  Bytes file = ReadFile();
  // Two appends that chose the same slot would leave the file short of its 10000 records.
  ASSERT_EQ(file.size(), 4u + 49u * 2 * kPerProcess);
  std::set<int32_t> seen;
  int bad = 0;
  for (size_t at = 4; at < file.size(); at += kScoreRecordSize) {
    ScoreRecord r = DecodeScoreRecord(file.data() + at);
    int p = r.id / kPerProcess, i = r.id % kPerProcess;
    std::string name = "process " + std::to_string(p) + " record " + std::to_string(i);
    // The bytes behind the name must be zero too, or the end of another, longer name would go
    // unnoticed.
    bool whole =
        r.id >= 0 && r.id < 2 * kPerProcess && r.credits == ~r.id && r.NameText() == name &&
        std::all_of(r.name + name.size(), r.name + kScoreNameSize, [](char c) { return c == 0; });
    // Each mixed record is counted, but only the first five are reported one by one.
    if (!whole && ++bad <= 5) ADD_FAILURE() << "record at " << at << " is mixed: id " << r.id;
    seen.insert(r.id);
  }
  EXPECT_EQ(bad, 0);
  // With 10000 slots and 10000 distinct ids, no record is lost and none is stored twice.
  EXPECT_EQ(seen.size(), 2u * kPerProcess);
}

// Failed reads and writes come back to the caller, and the tree keeps mirroring the file.
class BTreeScoreFaultTest : public BTreeScoreTest {
 protected:
  void SetUp() override {
    BTreeScoreTest::SetUp();
    WriteFile(start_);
  }
  // Runs `operation` with the nth call of kind `call` failing with `fault`.
  template <typename Operation>
  void WithFault(platform::FsCall call, platform::Fault fault, Operation operation) {
    platform::ScopedFileSystem use(&faults_);
    faults_.FailNthCall(1, fault, call);
    operation();
    // The count proves that the operation reached the call that was to fail; otherwise a test
    // could pass for some other cause.
    EXPECT_EQ(faults_.FaultsInjected(), 1);
    EXPECT_NE(platform::LastError(), 0);
  }

  const Bytes start_ = HeaderBytes(100000) + RecordBytes(1, 10, "one");
  platform::FaultInjectingFileSystem faults_{platform::DefaultFileSystem()};
};

TEST_F(BTreeScoreFaultTest, FailedAppendReturnsMinusOneAndAddsNoNode) {
  using platform::Fault;
  using platform::FsCall;
  struct Case {
    const char* what;
    FsCall call;
    Fault fault;
    size_t tornBytes;  // what the failed append leaves at the end
  } cases[] = {
      {"lock fails", FsCall::kLock, Fault::kEio, 0},
      {"length fails", FsCall::kStat, Fault::kEio, 0},
      {"disk full", FsCall::kWriteAt, Fault::kEnospc, 0},
      {"short write", FsCall::kWriteAt, Fault::kShortWrite, kScoreRecordSize / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(start_);
    auto tree = LoadedTree();
    WithFault(c.call, c.fault, [&] { EXPECT_EQ(tree->Insert(7, 70, name_.bytes), -1); });
    EXPECT_EQ(tree->FindValue(7), -1);
    Bytes seven = RecordBytes(7, 70, "Player");
    // The short write leaves the first 49 / 2 = 24 bytes of the record at the end; in the other
    // cases the file is as it was.
    EXPECT_EQ(ReadFile(), start_ + Bytes(seven.begin(), seven.begin() + c.tornBytes));

    // Id 8 is absent, so Update goes through Insert and meets the same failure.
    WithFault(c.call, c.fault, [&] { EXPECT_FALSE(tree->Update(8, 80, name_.bytes)); });
    EXPECT_EQ(tree->FindValue(8), -1);

    // The lock was given back and a torn piece is overwritten by the next append.
    EXPECT_EQ(tree->Insert(9, 90, name_.bytes), 53);
    EXPECT_EQ(ReadFile(), start_ + RecordBytes(9, 90, "Player"));
  }
}

TEST_F(BTreeScoreFaultTest, FailedUpdateInPlaceKeepsTheValue) {
  using platform::Fault;
  for (Fault fault : {Fault::kEio, Fault::kShortWrite}) {
    WriteFile(start_);
    auto tree = LoadedTree();
    WithFault(platform::FsCall::kWriteAt, fault,
              [&] { EXPECT_FALSE(tree->Update(1, 11, name_.bytes)); });
    EXPECT_EQ(tree->FindValue(1), 10);
    // A short write may have changed part of the four credits bytes, so the file is compared only
    // when the call wrote nothing.
    if (fault == Fault::kEio) {
      EXPECT_EQ(ReadFile(), start_);
    }
    // The next update writes all four bytes again and so replaces whatever the short write left.
    EXPECT_TRUE(tree->Update(1, 12, name_.bytes));
    EXPECT_EQ(LoadedTree()->FindValue(1), 12);
  }
}

TEST_F(BTreeScoreFaultTest, FailedLoadLeavesTheTreeAsItWas) {
  using platform::FsCall;
  WriteFile(start_ + RecordBytes(2, 20, "two"));
  auto tree = std::make_unique<BTreeScore>(OpenOwned());
  // Nothing is loaded yet, so a failure of either call must leave the tree empty instead of partly
  // filled.
  for (FsCall call : {FsCall::kStat, FsCall::kReadAt}) {
    WithFault(call, platform::Fault::kEio, [&] { EXPECT_FALSE(tree->Load(1)); });
    EXPECT_EQ(tree->size(), 0u);
  }
  ASSERT_TRUE(tree->Load(1));
  // Now the tree holds nodes, and a failed Load must not cost it any of them. Load reads even
  // though nothing was appended, or the fault would not be met.
  WithFault(FsCall::kReadAt, platform::Fault::kEio, [&] { EXPECT_FALSE(tree->Load(1)); });
  EXPECT_EQ(tree->FindValue(2), 20);
  EXPECT_EQ(tree->size(), 2u);
}

TEST_F(BTreeScoreFaultTest, FailedCreateIsReported) {
  WriteFile({});
  BTreeScore tree(OpenOwned());
  // Header and first record go out in one write, so when that call fails no header is left without
  // its record.
  WithFault(platform::FsCall::kWriteAt, platform::Fault::kEnospc,
            [&] { EXPECT_FALSE(tree.Create(42, 5000, name_.bytes)); });
  EXPECT_TRUE(ReadFile().empty());
}

}  // namespace
}  // namespace slothost
