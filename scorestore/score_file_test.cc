/*
 * Checks the score file's byte layout and its positioned reads and writes, comparing whole files
 * byte for byte. The first tests work in memory on encoding, name text and offset arithmetic. The
 * others write a file of known bytes, open it, run one or two operations through the handle, and
 * check the records visited or the file's content afterwards. Expected offsets are plain numbers
 * that follow from the 4-byte header and 49-byte records: 4, 53, 102, 151. A change to the layout
 * constants therefore fails here even if reader and writer still agree with each other.
 */
#include "scorestore/score_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "scorestore/testing/score_test_file.h"

namespace slothost {
namespace {

TEST(ScoreRecordTest, EncodesLittleEndianFieldsAndTheWholeNameBuffer) {
  // The explicit length of 30 keeps the embedded zero and the text behind it; built from the bare
  // literal, the string would end at "Ann".
  const Name41 name(std::string("Ann\0junk-after-the-terminator", 30));
  ScoreRecord record = MakeScoreRecord(-2, 0x01020304, name.bytes);
  uint8_t bytes[kScoreRecordSize];
  EncodeScoreRecord(record, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(std::memcmp(bytes + 8, record.name, kScoreNameSize), 0);
  // Name byte 4, the first after the terminator of "Ann", shows that encoding copies the whole
  // buffer and does not stop at the zero.
  EXPECT_EQ(bytes[8 + 4], 'j');

  ScoreRecord decoded = DecodeScoreRecord(bytes);
  EXPECT_EQ(decoded.id, -2);
  EXPECT_EQ(decoded.credits, 0x01020304);
  EXPECT_EQ(decoded.NameText(), "Ann");
  EXPECT_EQ(std::memcmp(decoded.name, record.name, kScoreNameSize), 0);
}

TEST(ScoreRecordTest, NameTextStopsAtTheTerminatorOrAfterFortyCharacters) {
  struct Case {
    std::string field;
    std::string text;
  } cases[] = {
      {"", ""},
      {"Bob", "Bob"},
      {std::string(40, 'x'), std::string(40, 'x')},
      {std::string(41, 'y'), std::string(40, 'y')},  // unterminated field
  };
  for (const Case& c : cases) {
    ScoreRecord record;
    // No terminator is copied. Shorter fields end at a zero because `name` starts zeroed, while
    // the 41-byte field fills the buffer and leaves no zero to find, so the 40-character limit has
    // to end the text.
    std::memcpy(record.name, c.field.data(), c.field.size());
    EXPECT_EQ(record.NameText(), c.text) << "field of " << c.field.size() << " characters";
  }
  EXPECT_EQ(MakeScoreRecord(1, 2, nullptr).NameText(), "");
}

TEST(ScoreRecordTest, OffsetsAndWholeRecordCounts) {
  EXPECT_EQ(ScoreRecordOffset(0), 4);
  EXPECT_EQ(ScoreRecordOffset(1), 53);
  EXPECT_EQ(ScoreRecordOffset(2), 102);
  // Each pair sits on or beside a boundary: 52 bytes is one short of the first record's end at 53,
  // and 101 one short of the second's at 102. The last size leaves 48 spare bytes, the longest
  // tail that still adds no record.
  std::pair<int64_t, int64_t> cases[] = {{0, 0},  {3, 0},   {4, 0},   {52, 0},
                                         {53, 1}, {101, 1}, {102, 2}, {4 + 49 * 1000 + 48, 1000}};
  for (auto [size, records] : cases) EXPECT_EQ(WholeScoreRecords(size), records) << size;
}

using ScoreFileIoTest = ScoreFileTest;

// Collects copies of the visited records with their offsets. `ok` receives the result of the
// visit, so callers check it to tell an empty file from a failed read.
std::vector<std::pair<int64_t, ScoreRecord>> ReadAll(platform::HFILE file, bool* ok) {
  std::vector<std::pair<int64_t, ScoreRecord>> records;
  *ok = ForEachRecord(
      file, [&](int64_t offset, const ScoreRecord& r) { records.emplace_back(offset, r); });
  return records;
}

// Id 5 occurs twice and ids are out of order, since the visit neither merges nor sorts: both
// records must come back where they stand.
TEST_F(ScoreFileIoTest, VisitsEveryRecordInFileOrder) {
  WriteFile(HeaderBytes(7) + RecordBytes(5, 50, "e") + RecordBytes(-1, 10, "a") +
            RecordBytes(5, 99, "second"));
  bool ok = false;
  auto records = ReadAll(Open(), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].first, 4);
  EXPECT_EQ(records[1].first, 53);
  EXPECT_EQ(records[2].first, 102);
  EXPECT_EQ(records[1].second.id, -1);
  EXPECT_EQ(records[2].second.credits, 99);
  EXPECT_EQ(records[2].second.NameText(), "second");
}

TEST_F(ScoreFileIoTest, HeaderOnlyAndShorterFilesHoldNoRecords) {
  // A file too short for its header counts as empty, not as a read failure, so `ok` must be true
  // at 0 and 2 bytes as well.
  for (size_t size : {0, 2, 4}) {
    WriteFile(Bytes(size, 0x11));
    bool ok = false;
    EXPECT_TRUE(ReadAll(Open(), &ok).empty()) << size;
    EXPECT_TRUE(ok) << size;
  }
}

TEST_F(ScoreFileIoTest, ReadsAcrossBlockBoundaries) {
  // Two full blocks and a remainder: 1048576 / 49 gives 21399 records a block, so 42801 records
  // need reads of 21399, 21399 and 3.
  const int count = static_cast<int>(2 * kScoreReadBlockRecords + 3);
  Bytes bytes = HeaderBytes(0);
  for (int i = 0; i < count; ++i) bytes = std::move(bytes) + RecordBytes(i, -i, "p");
  WriteFile(bytes);
  platform::HFILE file = Open();
  platform::FaultInjectingFileSystem counting(platform::DefaultFileSystem());
  // Declared after `counting`, so it is destroyed first and does not outlive the object it points
  // to.
  platform::ScopedFileSystem use(&counting);
  int seen = 0;
  // One flag gathers the checks of all records, so a fault gives one failure instead of thousands.
  bool orderly = true;
  ASSERT_TRUE(ForEachRecord(file, [&](int64_t offset, const ScoreRecord& r) {
    orderly = orderly && offset == ScoreRecordOffset(seen) && r.id == seen && r.credits == -seen;
    ++seen;
  }));
  EXPECT_EQ(seen, count);
  EXPECT_TRUE(orderly);
  EXPECT_EQ(counting.CallCount(platform::FsCall::kReadAt), 3) << "one read per block";
}

// A crash in the middle of an append leaves 1 to 48 bytes after the last whole record.
TEST_F(ScoreFileIoTest, TornTailIsIgnoredAndTheNextAppendOverwritesIt) {
  const Bytes good = HeaderBytes(100) + RecordBytes(1, 10, "one") + RecordBytes(2, 20, "two");
  const Bytes next = RecordBytes(3, 30, "three");
  for (int torn = 1; torn < kScoreRecordSize; ++torn) {
    SCOPED_TRACE("torn tail of " + std::to_string(torn) + " bytes");
    // The tail is the start of record 3, but the append below writes record 4, so leftover bytes
    // of the old tail would show in the comparison.
    WriteFile(good + Bytes(next.begin(), next.begin() + torn));
    platform::HFILE file = Open();
    bool ok = false;
    EXPECT_EQ(ReadAll(file, &ok).size(), 2u);
    EXPECT_TRUE(ok);

    EXPECT_EQ(AppendScoreRecord(file, MakeScoreRecord(4, 40, Name41("four").bytes)), 102);
    EXPECT_EQ(ReadFile(), good + RecordBytes(4, 40, "four"));
    // A second append lands at 4 + 49 * 3 = 151 only if the first left the file ending on a record
    // boundary.
    EXPECT_EQ(AppendScoreRecord(file, MakeScoreRecord(5, 50, Name41("five").bytes)), 151);
    EXPECT_EQ(ReadFile().size(), 4u + 49u * 4u);
  }
}

TEST_F(ScoreFileIoTest, AppendsAfterTheLastRecordAndKeepsTheFilePosition) {
  WriteFile(HeaderBytes(100000));
  platform::HFILE file = Open();
  // Position 2 lies inside the header, so a write that used the file position would damage the
  // jackpot, and one that moved it would show in the later query, which seeks by 0 from the
  // current position.
  ASSERT_EQ(platform::_llseek(file, 2, 0), 2);
  EXPECT_EQ(AppendScoreRecord(file, MakeScoreRecord(9, 5000, Name41("Nine").bytes)), 4);
  // The same id again gets a record of its own: appending does not look for an existing one.
  EXPECT_EQ(AppendScoreRecord(file, MakeScoreRecord(9, 1, Name41("Nine").bytes)), 53);
  EXPECT_EQ(platform::_llseek(file, 0, 1), 2);
  EXPECT_EQ(ReadFile(),
            HeaderBytes(100000) + RecordBytes(9, 5000, "Nine") + RecordBytes(9, 1, "Nine"));
}

TEST_F(ScoreFileIoTest, HeaderAndCreditsWritesChangeOnlyTheirFourBytes) {
  const Bytes original = HeaderBytes(100) + RecordBytes(1, 10, "one") + RecordBytes(2, 20, "two");
  WriteFile(original);
  platform::HFILE file = Open();
  int32_t jackpot = 0;
  ASSERT_TRUE(ReadScoreHeader(file, &jackpot));
  EXPECT_EQ(jackpot, 100);

  ASSERT_TRUE(WriteScoreCredits(file, 53, -7));
  ASSERT_TRUE(WriteScoreHeader(file, 123456));
  Bytes expected = original;
  EncodeSigned32(expected.data(), 123456);
  // Record 1 starts at 53 and its credits 4 bytes in, so only bytes 57 to 60 may differ there.
  EncodeSigned32(expected.data() + 53 + 4, -7);
  EXPECT_EQ(ReadFile(), expected);
}

TEST_F(ScoreFileIoTest, FileStartIsTheHeaderAndTheFirstRecord) {
  WriteFile({});
  ASSERT_TRUE(
      WriteScoreFileStart(Open(), kInitialJackpot, MakeScoreRecord(42, 5000, Name41("Zed").bytes)));
  EXPECT_EQ(ReadFile(), HeaderBytes(100000) + RecordBytes(42, 5000, "Zed"));
}

TEST_F(ScoreFileIoTest, HeaderOfAShortFileIsReportedMissing) {
  WriteFile({1, 2, 3});
  // A value the file does not hold, to show that a failed read leaves the output untouched.
  int32_t jackpot = 77;
  EXPECT_FALSE(ReadScoreHeader(Open(), &jackpot));
  EXPECT_EQ(jackpot, 77);
}

// Changing a single byte of a good file changes one field of one record and nothing else.
TEST_F(ScoreFileIoTest, CorruptedByteChangesOnlyItsOwnField) {
  const Bytes good = HeaderBytes(100) + RecordBytes(1, 10, "one") + RecordBytes(2, 20, "two") +
                     RecordBytes(3, 30, "three");
  struct Case {
    size_t at;
    uint8_t byte;
    int record;
    int32_t id, credits;
    std::string name;
  } cases[] = {
      {53 + 3, 0x80, 1, static_cast<int32_t>(0x80000002), 20, "two"},  // id turns negative
      {102 + 4, 0xFF, 2, 3, 255, "three"},                             // low credits byte
      {102 + 8 + 1, 0x00, 2, 3, 30, "t"},                              // name cut short
      {53 + 8 + 3, 'X', 1, 2, 20, "twoX"},                             // terminator overwritten
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("byte " + std::to_string(c.at));
    Bytes bytes = good;
    bytes[c.at] = c.byte;
    WriteFile(bytes);
    bool ok = false;
    auto records = ReadAll(Open(), &ok);
    ASSERT_TRUE(ok);
    // The format has no check on content, so a damaged record is still counted and visited.
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      const ScoreRecord& r = records[i].second;
      if (i == c.record) {
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.credits, c.credits);
        EXPECT_EQ(r.NameText(), c.name);
      } else {
        EXPECT_EQ(r.id, i + 1);
        EXPECT_EQ(r.credits, 10 * (i + 1));
      }
    }
  }
}

}  // namespace
}  // namespace slothost
