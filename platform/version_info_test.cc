/*
 * Checks the version reader on executables built in memory, on files written to a temporary
 * directory and on real DLLs where these are installed. Build makes an image of a version tree,
 * Read runs the reader on it and Query looks up one path, so the same expectations can run over
 * the three formats. The damage and truncation tests spoil an image that is readable when whole
 * and expect an empty result. The byte sweep accepts either outcome but ties each answer to the
 * block and the image. The file tests change the working directory of the whole process, so they
 * can't run beside other tests on threads of one process.
 */
#include "platform/version_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/exe_builder.h"
#include "util/coding.h"

namespace slothost::platform {
namespace {

namespace fs = std::filesystem;
using testing::BuildNe;
using testing::BuildPe;
using testing::EncodeBlock16;
using testing::EncodeBlock32;
using testing::Image;
using testing::MakeVersionTree;
using testing::VersionBlock;
using testing::VersionFixture;

enum class Format { kNe, kPe32, kPe64 };
constexpr Format kFormats[] = {Format::kNe, Format::kPe32, Format::kPe64};

const char* Name(Format format) {
  switch (format) {
    case Format::kNe:
      return "NE";
    case Format::kPe32:
      return "PE32";
    case Format::kPe64:
      return "PE32+";
  }
  return "?";
}

// The container decides the block layout: NE images carry 16-bit blocks and PE images 32-bit ones.
// One tree can thus be expected to give the same answers in each format.
Image Build(Format format, const VersionBlock& tree) {
  if (format == Format::kNe) return BuildNe(EncodeBlock16(tree));
  return BuildPe(EncodeBlock32(tree), format == Format::kPe64);
}

std::vector<uint8_t> Read(const Image& image) {
  return VersionInfoFromImage(image.bytes.data(), image.bytes.size());
}

// The value at `path` as bytes, or "<none>".
std::string Query(const std::vector<uint8_t>& block, const char* path) {
  const void* value = nullptr;
  uint32_t length = 0;
  if (block.empty() || !VerQueryValue(block.data(), path, &value, &length)) return "<none>";
  return std::string(static_cast<const char*>(value), length);
}

std::string Bytes(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}
// Keeps the terminator, since a text's length counts it: Text("SLOTS") has 6 bytes.
std::string Text(const char* s) {
  return std::string(s, strlen(s) + 1);
}

TEST(VersionInfoTest, ReadsEveryFormat) {
  VersionFixture fixture;
  // The four version words all differ (1, 3, 2, 4), so swapped halves or swapped fields would show
  // in the comparison.
  fixture.fileVersionMS = 0x00010003;
  fixture.fileVersionLS = 0x00020004;
  // The translation value holds the words 0x0409 and 0x04E4 with their low bytes first, which
  // gives the expected bytes 09 04 E4 04.
  fixture.codePage = 0x04E4;
  const std::string fixed = Bytes(testing::FixedFileInfo(0x00010003, 0x00020004));
  const struct {
    const char* path;
    std::string expected;
  } kCases[] = {
      {"\\", fixed},
      {"", fixed},
      {"\\VarFileInfo\\Translation", std::string("\x09\x04\xE4\x04", 4)},
      {"\\StringFileInfo\\040904E4\\CompanyName", Text("Halverin Games")},
      {"\\stringfileinfo\\040904e4\\COMPANYNAME", Text("Halverin Games")},
      {"StringFileInfo\\040904e4\\InternalName", Text("SLOTS")},
      {"\\\\StringFileInfo\\\\040904e4\\FileVersion\\", Text("1.3.0.0")},
      {"\\StringFileInfo\\040904e4\\FileDescription", Text("Slots client")},
      // A part matches a whole key only.
      {"\\StringFileInfo\\040904E\\CompanyName", "<none>"},
      {"\\StringFileInfo\\040904E4\\Company", "<none>"},
      {"\\StringFileInfo\\040904E4\\CompanyNames", "<none>"},
      {"\\StringFileInfo\\040904E4\\ProductName", "<none>"},
      {"\\VarFileInfo\\Translation\\X", "<none>"},
      {"/VarFileInfo/Translation", "<none>"},
  };
  // One table serves the three formats because the reader hands a PE tree back in the 16-bit
  // layout, with its texts converted and its binary values unchanged.
  for (Format format : kFormats) {
    const std::vector<uint8_t> block = Read(Build(format, MakeVersionTree(fixture)));
    ASSERT_FALSE(block.empty()) << Name(format);
    for (const auto& c : kCases) {
      EXPECT_EQ(Query(block, c.path), c.expected) << Name(format) << " " << c.path;
    }
  }
}

TEST(VersionInfoTest, ConvertsPeTextsToWindows1252) {
  VersionFixture fixture;
  // U+00E9 keeps its number, U+20AC, U+2122 and U+0178 become 0x80, 0x99 and 0x9F, and U+4E2D has
  // no counterpart and becomes '?'. The last character is a surrogate pair and must give one '?',
  // not two.
  fixture.strings = {{u"CompanyName", u"Caf\u00e9 \u20ac\u2122\u0178 \u4e2d \U0001F600!"},
                     {u"Empty", u""},
                     {u"N\u00e4me", u"key"}};
  // NE is left out because its keys and texts are 8-bit already and pass through without
  // conversion.
  for (Format format : {Format::kPe32, Format::kPe64}) {
    const std::vector<uint8_t> block = Read(Build(format, MakeVersionTree(fixture)));
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904E4\\CompanyName"),
              Text("Caf\xe9 \x80\x99\x9f ? ?!"))
        << Name(format);
    // An empty text is still a value, made of its terminator alone, and must not look like a
    // missing key.
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904E4\\Empty"), std::string(1, '\0'));
    // Keys are converted like texts, so the path has to spell the letter as the byte 0xE4.
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904E4\\N\xe4me"), Text("key"));
  }
}

TEST(VersionInfoTest, PrefersNameOneAndFallsBackToTheFirst) {
  const std::vector<uint8_t> block32 = EncodeBlock32(MakeVersionTree({}));
  // With 1 the lookup matches the wanted id. With 7 no entry matches, and the reader has to take
  // the first one.
  for (uint32_t nameId : {1u, 7u}) {
    const std::vector<uint8_t> block = Read(BuildPe(block32, false, nameId));
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904E4\\InternalName"), Text("SLOTS")) << nameId;
  }
}

TEST(VersionInfoTest, ReadsNeWithOtherAlignments) {
  const std::vector<uint8_t> block16 = EncodeBlock16(MakeVersionTree({}));
  // The shift sets the unit of offsets and lengths: 0 means single bytes and 12 means 4096 bytes.
  // With large units the stated length can exceed the block, so the reader has to go by the
  // block's own length word.
  for (uint16_t shift : {0, 1, 4, 9, 12}) {
    const std::vector<uint8_t> block = Read(BuildNe(block16, shift));
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904E4\\InternalName"), Text("SLOTS")) << shift;
  }
}

// Gives each test a directory of its own and a working directory below it, and undoes both
// afterwards.
class VersionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run at the same time out of each
    // other's directories.
    dir_ = fs::temp_directory_path() /
           ("version_info_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The working directory is a subdirectory, so files written to `dir_` are not in the current
    // directory and a bare name does not find them there.
    fs::create_directories(dir_ / "cwd");
    oldCwd_ = fs::current_path();
    fs::current_path(dir_ / "cwd");
  }
  void TearDown() override {
    // Must come before remove_all, which would otherwise delete the directory that the process is
    // standing in.
    fs::current_path(oldCwd_);
    // The variable belongs to the process and would change how later tests find files. Removing it
    // is harmless for tests that did not set it.
    unsetenv("SLOTHOST_WINDIR");
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const Image& image) {
    const std::string path = (dir_ / name).string();
    // A non-fatal check, because the fatal ASSERT macros can't be used in a function that returns
    // a value.
    EXPECT_TRUE(testing::WriteBytes(path, image.bytes));
    return path;
  }

  fs::path dir_;
  fs::path oldCwd_;
};

TEST_F(VersionFileTest, ReadsTheFileAndCutsToTheGivenSize) {
  for (Format format : kFormats) {
    const Image image = Build(format, MakeVersionTree({}));
    const std::string path = Write("slots.dll", image);
    const std::vector<uint8_t> expected = Read(image);
    // Starts at a value other than 0, so that the reset by GetFileVersionInfoSize can be seen.
    uint32_t handle = 99;
    ASSERT_EQ(GetFileVersionInfoSize(path.c_str(), &handle), expected.size()) << Name(format);
    EXPECT_EQ(handle, 0u);
    std::vector<uint8_t> block(expected.size());
    ASSERT_TRUE(GetFileVersionInfo(path.c_str(), 0, block.size(), block.data()));
    EXPECT_EQ(block, expected);

    // A short buffer keeps the beginning; queries stay inside it (ASan checks the reads).
    std::vector<uint8_t> part(expected.size() - 8);
    // The call succeeds although 8 bytes are missing, and the copied root length is lowered to
    // match the smaller buffer.
    ASSERT_TRUE(GetFileVersionInfo(path.c_str(), 0, part.size(), part.data()));
    EXPECT_EQ(DecodeFixed16(part.data()), part.size());
    // The fixed record stands near the front, directly after the root's key, so the cut does not
    // touch it.
    EXPECT_EQ(Query(part, "\\").size(), 52u);
    // The cut falls into the last part of the tree. That child's length now reaches past the
    // shortened root, so the lookup fails and does not read beyond the buffer.
    EXPECT_EQ(Query(part, "\\VarFileInfo\\Translation"), "<none>");
    // One byte less than the root's 4-byte header, the smallest size that is accepted.
    std::vector<uint8_t> tiny(3);
    EXPECT_FALSE(GetFileVersionInfo(path.c_str(), 0, tiny.size(), tiny.data()));
  }
}

TEST_F(VersionFileTest, SearchesABareNameAsOpenFileDoes) {
  // Stored in capitals and asked for in lower case, so the search also has to match names without
  // regard to case.
  Write("SLOTS.DLL", Build(Format::kPe32, MakeVersionTree({})));
  // Nothing is found yet, as the file lies in the parent of the working directory. The same call
  // succeeds below once the variable names that directory.
  EXPECT_EQ(GetFileVersionInfoSize("slots.dll", nullptr), 0u);
  setenv("SLOTHOST_WINDIR", dir_.c_str(), 1);
  const uint32_t size = GetFileVersionInfoSize("slots.dll", nullptr);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfo("slots.dll", 0, size, block.data()));
  EXPECT_EQ(Query(block, "\\StringFileInfo\\040904e4\\InternalName"), Text("SLOTS"));
}

TEST_F(VersionFileTest, FilesWithoutVersionInformation) {
  // Large enough to pass the size check, so a refusal comes from the file and not from the buffer.
  std::vector<uint8_t> buffer(64, 0xAA);
  const std::string missing = (dir_ / "missing.dll").string();
  Image text;
  text.bytes.assign({'h', 'e', 'l', 'l', 'o'});
  Image empty;
  // Four ways to have no information: no file at all, content without the "MZ" magic, a file of
  // zero bytes, and a directory in place of a file.
  for (const std::string& path :
       {missing, Write("text.dll", text), Write("empty.dll", empty), dir_.string()}) {
    EXPECT_EQ(GetFileVersionInfoSize(path.c_str(), nullptr), 0u) << path;
    EXPECT_FALSE(GetFileVersionInfo(path.c_str(), 0, buffer.size(), buffer.data())) << path;
  }
  EXPECT_EQ(GetFileVersionInfoSize(nullptr, nullptr), 0u);
  // The null block is refused before the path is looked at, and null output pointers are allowed.
  EXPECT_FALSE(VerQueryValue(nullptr, "\\", nullptr, nullptr));
}

// Every damage below must read as "no version information".
struct Damage {
  const char* name;
  // Has to be the format whose fields `apply` changes, as the offsets in Image mean different
  // things for NE and PE.
  Format format;
  // Changes the image in place, at positions that the builder recorded in it.
  std::function<void(Image*)> apply;
};

// Makes no range check, so `at` and the byte after it must lie inside the image.
void Put16(Image* image, size_t at, uint16_t v) {
  EncodeFixed16(image->bytes.data() + at, v);
}
void Put32(Image* image, size_t at, uint32_t v) {
  EncodeFixed32(image->bytes.data() + at, v);
}
uint32_t Get32(const Image& image, size_t at) {
  return DecodeFixed32(image.bytes.data() + at);
}

// Many numbers sit just beyond a limit of the reader: shift 17 where 16 is the largest, 2
// directories where 3 are needed, and an optional header of 120 bytes where PE32+ needs 136. A
// root length of 12 leaves 8 bytes for the key and cuts it before its terminator. Offset 72 is the
// first child of a 16-bit root: 4 header bytes, 16 for "VS_VERSION_INFO" with its zero, and the
// 52-byte fixed record.
const Damage kDamages[] = {
    {"no MZ", Format::kNe, [](Image* i) { i->bytes[1] = 'X'; }},
    {"header offset past the end", Format::kNe, [](Image* i) { Put32(i, 0x3C, 0xFFFFFFF0); }},
    {"header offset at the last byte", Format::kNe,
     [](Image* i) { Put32(i, 0x3C, uint32_t(i->bytes.size() - 1)); }},
    {"neither NE nor PE", Format::kNe, [](Image* i) { i->bytes[i->header] = 'L'; }},
    {"NE resource table past the end", Format::kNe,
     [](Image* i) {
       // The end offset stays above the start offset, so the order check passes and the check
       // against the file's size has to refuse the table.
       Put16(i, i->header + 0x24, 0xFFF0);
       Put16(i, i->header + 0x26, 0xFFFF);
     }},
    {"NE resource table ends before it starts", Format::kNe,
     [](Image* i) { Put16(i, i->header + 0x26, 0x10); }},
    {"NE alignment shift 17", Format::kNe, [](Image* i) { Put16(i, i->resourceTable, 17); }},
    {"NE resource count past the table", Format::kNe,
     [](Image* i) { Put16(i, i->resourceTable + 4, 0xFFFF); }},
    {"NE no version type", Format::kNe, [](Image* i) { Put16(i, i->resourceTable + 2, 0x8006); }},
    {"NE resource past the end", Format::kNe, [](Image* i) { Put16(i, i->resourceEntry, 0xFFFF); }},
    {"NE resource shorter than its block", Format::kNe,
     [](Image* i) { Put16(i, i->resourceEntry + 2, 1); }},
    {"root length 0", Format::kNe, [](Image* i) { Put16(i, i->block, 0); }},
    {"root length 3", Format::kNe, [](Image* i) { Put16(i, i->block, 3); }},
    {"root key without its terminator", Format::kNe, [](Image* i) { Put16(i, i->block, 12); }},
    {"root value past the block", Format::kNe, [](Image* i) { Put16(i, i->block + 2, 0xFFF0); }},
    {"child longer than its parent", Format::kNe,
     [](Image* i) { Put16(i, i->block + 72, 0x7FFF); }},
    {"child length 0", Format::kNe, [](Image* i) { Put16(i, i->block + 72, 0); }},
    {"PE bad optional magic", Format::kPe32, [](Image* i) { Put16(i, i->optionalHeader, 0x107); }},
    {"PE too few data directories", Format::kPe32,
     [](Image* i) { Put32(i, i->optionalHeader + 92, 2); }},
    {"PE optional header too small", Format::kPe64,
     [](Image* i) { Put16(i, i->header + 20, 120); }},
    {"PE resource address in no section", Format::kPe32,
     [](Image* i) { Put32(i, i->optionalHeader + 96 + 16, 0x9000); }},
    {"PE section count past the end", Format::kPe64,
     [](Image* i) { Put16(i, i->header + 6, 0xFFFF); }},
    {"PE section data past the end", Format::kPe32,
     [](Image* i) { Put32(i, i->sectionTable + 20, 0x7FFFFFF0); }},
    {"PE section address wraps", Format::kPe32,
     [](Image* i) { Put32(i, i->sectionTable + 12, 0xFFFFFF00); }},
    {"PE directory entry count past the section", Format::kPe64,
     [](Image* i) { Put16(i, i->resourceTable + 14, 0xFFFF); }},
    {"PE no version type", Format::kPe32, [](Image* i) { Put32(i, i->resourceTable + 16, 6); }},
    {"PE type entry not a directory", Format::kPe32,
     [](Image* i) { Put32(i, i->resourceTable + 20, 0x48); }},
    {"PE name level loops to the root", Format::kPe32,
     [](Image* i) { Put32(i, i->resourceTable + 0x18 + 20, 0x80000000u); }},
    {"PE language level loops to itself", Format::kPe64,
     [](Image* i) { Put32(i, i->resourceTable + 0x30 + 20, 0x80000030u); }},
    {"PE subdirectory far outside", Format::kPe32,
     [](Image* i) { Put32(i, i->resourceTable + 20, 0xFFFFFFF0u); }},
    {"PE data address outside", Format::kPe32, [](Image* i) { Put32(i, i->resourceEntry, 0); }},
    {"PE data size past the section", Format::kPe64,
     [](Image* i) { Put32(i, i->resourceEntry + 4, Get32(*i, i->resourceEntry + 4) + 0x1000); }},
    {"PE data size shorter than the block", Format::kPe32,
     [](Image* i) { Put32(i, i->resourceEntry + 4, 16); }},
    {"PE key without its terminator", Format::kPe32, [](Image* i) { Put16(i, i->block, 20); }},
    {"PE binary value past the block", Format::kPe64,
     [](Image* i) { Put16(i, i->block + 2, 0x7000); }},
};

TEST(VersionInfoTest, DamagedFilesHaveNoVersionInformation) {
  for (const Damage& d : kDamages) {
    Image image = Build(d.format, MakeVersionTree({}));
    // Shows that the image is readable before the damage, so the empty result below can be put
    // down to the damage alone.
    ASSERT_FALSE(Read(image).empty()) << d.name;
    d.apply(&image);
    EXPECT_TRUE(Read(image).empty()) << d.name;
  }
}

TEST(VersionInfoTest, TruncatedFilesHaveNoVersionInformation) {
  for (Format format : kFormats) {
    const Image image = Build(format, MakeVersionTree({}));
    // The end of the root block by its own length word, which is the last byte the reader needs.
    const size_t blockEnd = image.block + DecodeFixed16(image.bytes.data() + image.block);
    // A cut one byte before the block's end must fail too, since the root is read as a whole. The
    // check after the loop shows that bytes behind the block are not needed.
    for (size_t size = 0; size < blockEnd; ++size) {
      ASSERT_TRUE(VersionInfoFromImage(image.bytes.data(), size).empty())
          << Name(format) << " cut at " << size;
    }
    EXPECT_FALSE(VersionInfoFromImage(image.bytes.data(), blockEnd).empty()) << Name(format);
  }
}

bool Contains(const std::vector<uint8_t>& bytes, std::string_view part) {
  // Plain char may be signed, in which case the byte 0xE9 would compare as -23 against 233. The
  // cast puts both sides into the same range.
  return std::search(bytes.begin(), bytes.end(), part.begin(), part.end(),
                     [](uint8_t b, char c) { return b == static_cast<uint8_t>(c); }) != bytes.end();
}

// Whether `value`, an answer of VerQueryValue, comes from the file `image`: a binary value
// and the text of a 16-bit file as they stand in it; the text of a 32-bit file, its
// terminator aside, as UTF-16 when it is plain ASCII (other characters are converted).
bool ComesFromTheFile(const std::vector<uint8_t>& image, Format format, const std::string& value,
                      bool text) {
  if (!text || format == Format::kNe) return Contains(image, value);
  std::string_view chars(value);
  if (chars.empty() || chars.back() != '\0') return false;  // a text ends in its zero byte
  chars.remove_suffix(1);
  std::string wide;
  for (char c : chars) {
    // A '?' may stand for a character that had no counterpart, and a byte from 0x80 up may come
    // from a different code unit, so such a text is accepted without a search.
    if (static_cast<unsigned char>(c) >= 0x80 || c == '?') return true;  // not told apart
    // Each ASCII character becomes its UTF-16 unit with the low byte first: "A" is searched as 41
    // 00.
    wide += c;
    wide += '\0';
  }
  return Contains(image, wide);
}

// Any single changed byte gives a readable result or none, and a readable result answers
// only what the reader documents: every value lies inside the information and comes from
// the file. ASan and UBSan watch the reads too.
TEST(VersionInfoTest, SurvivesEveryChangedByte) {
  const struct {
    const char* path;
    bool text;
  } kQueries[] = {
      {"\\", false},
      {"\\VarFileInfo\\Translation", false},
      {"\\StringFileInfo\\040904e4\\CompanyName", true},
  };
  for (Format format : kFormats) {
    const Image good = Build(format, MakeVersionTree({}));
    // Counts the trials that still give a result. Four values are tried at each byte, so the check
    // at the end asks that more than a quarter of the trials stay readable; without it, a reader
    // that refused everything would pass.
    size_t readable = 0;
    for (size_t at = 0; at < good.bytes.size(); ++at) {
      // The lowest and highest values of a byte and the two around its sign bit, which make a
      // length or offset byte as small or as large as it can be.
      for (uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
        // Starts again from the good image, so that one byte at most differs in each trial.
        Image image = good;
        image.bytes[at] = value;
        const std::vector<uint8_t> block = Read(image);
        if (block.empty()) continue;
        ++readable;
        SCOPED_TRACE(std::string(Name(format)) + " byte " + std::to_string(at) + " = " +
                     std::to_string(value));
        ASSERT_GE(block.size(), 4u);
        // Checked before the queries because VerQueryValue takes this word as the end of the block
        // and has no other way to know the buffer's size.
        const size_t rootLength = DecodeFixed16(block.data());
        ASSERT_LE(rootLength, block.size());
        for (const auto& q : kQueries) {
          const void* found = nullptr;
          uint32_t length = 0;
          if (!VerQueryValue(block.data(), q.path, &found, &length)) continue;
          const auto offset =
              static_cast<size_t>(static_cast<const uint8_t*>(found) - block.data());
          // Comes before the length check, where rootLength - offset would wrap if the offset were
          // larger. Both are fatal, so the bytes are copied only from a range that was found to be
          // inside.
          ASSERT_LE(offset, rootLength) << q.path;
          ASSERT_LE(length, rootLength - offset) << q.path;
          const std::string answer(static_cast<const char*>(found), length);
          EXPECT_TRUE(ComesFromTheFile(image.bytes, format, answer, q.text))
              << q.path << ": " << ::testing::PrintToString(answer);
        }
      }
    }
    // Most single changes leave the information readable, so the oracle has work.
    EXPECT_GT(readable, good.bytes.size()) << Name(format);
  }
}

// Builds a chain with one child at each level: depth 3 gives the root, an "x" and another "x"
// inside it.
VersionBlock Nested(int depth) {
  VersionBlock node{u"VS_VERSION_INFO"};
  VersionBlock* at = &node;
  for (int i = 1; i < depth; ++i) {
    at->children.push_back(VersionBlock{u"x"});
    // The pointer stays valid because each `children` vector receives just this one element and so
    // does not move it later.
    at = &at->children.back();
  }
  return node;
}

TEST(VersionInfoTest, LimitsTheDepth) {
  for (Format format : kFormats) {
    // The root counts as level 1, so a chain of exactly kMaxVersionDepth blocks is accepted and
    // one more is refused.
    EXPECT_FALSE(Read(Build(format, Nested(kMaxVersionDepth))).empty()) << Name(format);
    EXPECT_TRUE(Read(Build(format, Nested(kMaxVersionDepth + 1))).empty()) << Name(format);
    // The lengths still fit into 16 bits: a level takes 8 bytes in the 16-bit layout and 12 in the
    // 32-bit one, about 16000 and 24000 in all. It is therefore the depth limit that refuses the
    // tree, and it does so before the recursion gets deep.
    EXPECT_TRUE(Read(Build(format, Nested(2000))).empty()) << Name(format);
  }
}

// Windows DLLs that Debian ships, with the texts and versions they hold.
struct RealDll {
  const char* path;
  // Two 16-bit numbers each, the higher part first: 0x00010002 and 0x000D0000 stand for 1.2.13.0.
  uint32_t fileVersionMS, fileVersionLS;
  // Begins with its own backslash, because it is appended directly to "\StringFileInfo" to form
  // the path.
  const char* translation;
  const char* company;  // null: the file has none
  const char* internalName;
  const char* fileVersion;
  const char* description;
};

const RealDll kRealDlls[] = {
    {"/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll", 0x00010000, 0, "\\040904b0",
     "MingW-W64 Project. All rights reserved.", "WinPthreadGC", "1, 0, 0, 0",
     "POSIX WinThreads for Windows"},
    {"/usr/x86_64-w64-mingw32/lib/zlib1.dll", 0x00010002, 0x000D0000, "\\040904e4", nullptr,
     "zlib1.dll", "1.2.13", "zlib data compression library"},
    {"/usr/i686-w64-mingw32/lib/zlib1.dll", 0x00010002, 0x000D0000, "\\040904e4", nullptr,
     "zlib1.dll", "1.2.13", "zlib data compression library"},
};

TEST(VersionInfoTest, ReadsRealWindowsDlls) {
  int found = 0;
  for (const RealDll& dll : kRealDlls) {
    // A DLL that is not installed is passed over. The test counts as skipped only if none of them
    // was there.
    if (!fs::exists(dll.path)) continue;
    ++found;
    const uint32_t size = GetFileVersionInfoSize(dll.path, nullptr);
    ASSERT_GT(size, 0u) << dll.path;
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfo(dll.path, 0, size, block.data())) << dll.path;
    const std::string fixed = Query(block, "\\");
    // Fatal, because the reads at offsets 0, 8 and 12 below need the whole record.
    ASSERT_EQ(fixed.size(), 52u) << dll.path;
    const auto* f = reinterpret_cast<const uint8_t*>(fixed.data());
    // The fixed record opens with this signature. The file version follows at offset 8 with its
    // high half and at offset 12 with its low half.
    EXPECT_EQ(DecodeFixed32(f), 0xFEEF04BDu) << dll.path;
    EXPECT_EQ(DecodeFixed32(f + 8), dll.fileVersionMS) << dll.path;
    EXPECT_EQ(DecodeFixed32(f + 12), dll.fileVersionLS) << dll.path;
    const std::string table = std::string("\\StringFileInfo") + dll.translation + "\\";
    // The joined path is a temporary that lives until Query returns, so passing its c_str() is
    // valid here.
    auto text = [&](const char* name) { return Query(block, (table + name).c_str()); };
    // A null company means that the key must be absent, which is not the same as an empty text.
    EXPECT_EQ(text("CompanyName"), dll.company ? Text(dll.company) : "<none>") << dll.path;
    EXPECT_EQ(text("InternalName"), Text(dll.internalName)) << dll.path;
    EXPECT_EQ(text("FileVersion"), Text(dll.fileVersion)) << dll.path;
    EXPECT_EQ(text("FileDescription"), Text(dll.description)) << dll.path;
  }
  if (found == 0) GTEST_SKIP() << "the mingw-w64 DLLs are not installed";
}

}  // namespace
}  // namespace slothost::platform
