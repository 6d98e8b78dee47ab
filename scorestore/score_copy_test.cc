/*
 * Checks the operators' copy and the credits change by hand against exact file bytes. The copy is
 * watched from inside its own write callback, where a second handle tries to take the append lock.
 * The credits tests store two records of one id behind a record of another, so that a change in
 * the wrong place shows up.
 */
#include "scorestore/score_copy.h"

#include <gtest/gtest.h>

#include <limits>

#include "scorestore/testing/score_test_file.h"

namespace slothost {
namespace {

using ScoreCopyTest = ScoreFileTest;

TEST_F(ScoreCopyTest, CopiesHeaderAndWholeRecordsWhileHoldingTheAppendLock) {
  const Bytes whole = HeaderBytes(123) + RecordBytes(1, 10, "Ann") + RecordBytes(2, 20, "Bob");
  WriteFile(whole + Bytes{1, 2, 3});  // a torn tail
  const platform::HFILE file = Open();
  const platform::HFILE other = Open();
  Bytes copy;
  bool lockedMeanwhile = true;
  ASSERT_TRUE(CopyScoreFile(file, [&](const uint8_t* bytes, size_t count) {
    copy.insert(copy.end(), bytes, bytes + count);
    // One granted try in any block turns the flag false for good, and && then makes no further
    // try.
    lockedMeanwhile = lockedMeanwhile && !platform::TryLockRange(other, kScoreAppendLockOffset, 0);
    return true;
  }));
  EXPECT_EQ(copy, whole);
  EXPECT_TRUE(lockedMeanwhile) << "an append could have run during the copy";
  EXPECT_TRUE(platform::TryLockRange(other, kScoreAppendLockOffset, 0)) << "lock left held";
}

TEST_F(ScoreCopyTest, AFailingWriterStopsTheCopy) {
  WriteFile(HeaderBytes(1) + RecordBytes(1, 10, "Ann"));
  EXPECT_FALSE(CopyScoreFile(Open(), [](const uint8_t*, size_t) { return false; }));
}

TEST_F(ScoreCopyTest, CreditsAreBoundedToZeroAndTheLargestLong) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // Amounts of 2^62 are first cut to 2^40 and the sum is then bounded: 0 + 2^40 becomes 2^31 − 1,
  // and 5 − 2^40 becomes 0. A stored -20 plus 5 is -15, which also becomes 0.
  struct Case {
    int32_t stored;
    int64_t amount;
    int32_t after;
  } cases[] = {
      {100, 50, 150},       {100, -100, 0},   {100, -500, 0},
      {kMax - 1, 10, kMax}, {-20, 5, 0},      {0, int64_t{1} << 62, kMax},
      {5, -(int64_t{1} << 62), 0},
  };
  for (const Case& c : cases) {
    // The other player's record comes first, so the wanted one starts at 4 + 49 = 53.
    WriteFile(HeaderBytes(1) + RecordBytes(7, 1, "Other") + RecordBytes(9, c.stored, "Ann") +
              RecordBytes(9, 555, "Ann"));
    const platform::HFILE file = Open();
    CreditChange change;
    ASSERT_EQ(CreditScoreRecord(file, 9, c.amount, &change), CreditResult::kChanged);
    EXPECT_EQ(change.before, c.stored);
    EXPECT_EQ(change.after, c.after) << c.stored << " + " << c.amount;
    EXPECT_EQ(change.recordOffset, ScoreRecordOffset(1));
    // Only the first record of the id changes.
    EXPECT_EQ(ReadFile(), HeaderBytes(1) + RecordBytes(7, 1, "Other") +
                              RecordBytes(9, c.after, "Ann") + RecordBytes(9, 555, "Ann"));
  }
}

TEST_F(ScoreCopyTest, AnAbsentPlayerIsNoRecordAndChangesNothing) {
  const Bytes bytes = HeaderBytes(1) + RecordBytes(7, 1, "Other");
  WriteFile(bytes);
  CreditChange change;
  EXPECT_EQ(CreditScoreRecord(Open(), 8, 10, &change), CreditResult::kNoRecord);
  EXPECT_EQ(ReadFile(), bytes);
}

}  // namespace
}  // namespace slothost
