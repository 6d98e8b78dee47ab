/*
 * Calls DllVerifyDefault by path on small module files built in NE, PE32 and PE32+ form, and on a
 * few real DLLs where those are installed. A test describes version information in a
 * VersionFixture; Write encodes it for the chosen format and stores it in the test's own
 * directory, while Record makes the caller's side of the comparison. The call then gets a fresh
 * Buffers, since the company text is input and output at once, and the filler left in it shows
 * what was written. Codes and buffers are checked together because one code can have several
 * causes.
 */
#include "framework/dll_verify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/testing/exe_builder.h"

namespace slothost {
namespace {

namespace fs = std::filesystem;
using platform::testing::VersionFixture;

// NE takes the 16-bit encoding of the version tree; the two PE kinds share the 32-bit one and
// differ in the flag given to BuildPe.
enum class Format { kNe, kPe32, kPe64 };

const char* Name(Format format) {
  return format == Format::kNe ? "NE" : format == Format::kPe32 ? "PE32" : "PE32+";
}

// Packs two parts as dwFileVersionMS holds them: Ms(1, 3) is 0x00010003. Widening before the shift
// keeps a major part such as 0x8001 out of the sign bit of an int.
constexpr uint32_t Ms(uint16_t major, uint16_t minor) { return uint32_t{major} << 16 | minor; }

constexpr size_t kBufferSize = 300;  // larger than the 256 the module may write
// Not zero, so that even a lone terminator written into a buffer shows.
constexpr char kUntouched = 'Z';

// The four buffers of a call, filled with kUntouched beyond the company text on entry.
struct Buffers {
  char company[kBufferSize];
  char internalName[kBufferSize];
  char fileVersion[kBufferSize];
  char description[kBufferSize];

  explicit Buffers(const char* callerCompany) {
    for (char* b : {company, internalName, fileVersion, description})
      std::memset(b, kUntouched, kBufferSize);
    // Copied after the fill, so the bytes behind the terminator keep the filler and a longer text
    // written later can be told from it.
    std::strcpy(company, callerCompany);
  }
  // Rebuilds the state on entry and compares all bytes, so it needs the same company text the
  // object was made with. Four char arrays leave no padding that could differ by chance.
  bool Untouched(const char* callerCompany) const {
    Buffers fresh(callerCompany);
    return std::memcmp(this, &fresh, sizeof fresh) == 0;
  }
};

// Gives a test its own directory. The process id and the test name in the path keep test processes
// running side by side from overwriting or removing one another's files.
class DllVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dll_verify_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the path of the stored module. The name depends on the format alone, so a second
  // fixture of the same format goes to the same path: make the call under test before the next
  // Write.
  std::string Write(Format format, const VersionFixture& fixture) {
    const platform::testing::VersionBlock tree = platform::testing::MakeVersionTree(fixture);
    const platform::testing::Image image =
        format == Format::kNe ? platform::testing::BuildNe(platform::testing::EncodeBlock16(tree))
                              : platform::testing::BuildPe(platform::testing::EncodeBlock32(tree),
                                                           format == Format::kPe64);
    const std::string path = (dir_ / (std::string(Name(format)) + ".dll")).string();
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return a path.
    EXPECT_TRUE(platform::testing::WriteBytes(path, image.bytes));
    return path;
  }

  fs::path dir_;
};

// A caller's record with its signature and file version set; the remaining fields stay zero.
VS_FIXEDFILEINFO Record(uint32_t ms, uint32_t ls) {
  VS_FIXEDFILEINFO info{};
  info.dwSignature = 0xFEEF04BD;
  info.dwFileVersionMS = ms;
  info.dwFileVersionLS = ls;
  return info;
}

// Besides the plain codes, the table fixes which check wins when several apply: a wrong request
// kind beats a null record, a null record beats a differing company, and a differing company beats
// an older caller.
TEST_F(DllVerifyTest, EveryResultCodeOnEveryFormat) {
  struct Case {
    const char* name;
    uint32_t fileMS, fileLS;
    uint32_t request;
    // An empty optional is passed as a null record.
    std::optional<VS_FIXEDFILEINFO> info;
    const char* callerCompany;
    int16_t expected;
    // True when the file's four texts must come back, false when the buffers must be unchanged.
    bool filled;
  };
  // For "same major, lower build" the caller's 1.3 exceeds the file's 1.2, so code 3 does not
  // apply, yet the low part 0 is below 0x00050000 and gives 2 despite the higher minor part.
  // Against major 1, a caller major of 0x7FFF gives 4 but 0x8001 gives 0: the top bit does not
  // count as higher, nor does it make the caller older.
  const Case kCases[] = {
      {"caller older", Ms(1, 3), 0, 1, Record(Ms(1, 2), 0), "Halverin Games", 3, true},
      {"caller major higher", Ms(1, 3), 0, 1, Record(Ms(2, 0), 0), "Halverin Games", 4, true},
      {"same version", Ms(1, 3), 0, 1, Record(Ms(1, 3), 0), "Halverin Games", 0, true},
      {"caller build higher", Ms(1, 3), 0, 1, Record(Ms(1, 3), 5), "Halverin Games", 0, true},
      {"caller minor higher", Ms(1, 3), 0, 1, Record(Ms(1, 4), 0), "Halverin Games", 0, true},
      {"same major, lower build", Ms(1, 2), 0x00050000, 1, Record(Ms(1, 3), 0),
       "Halverin Games", 2, true},
      {"caller major with top bit", Ms(1, 3), 0, 1, Record(Ms(0x8001, 0), 0), "Halverin Games",
       0, true},
      {"caller major 0x7FFF", Ms(1, 3), 0, 1, Record(Ms(0x7FFF, 0), 0), "Halverin Games", 4,
       true},
      {"company in other case", Ms(1, 3), 0, 1, Record(Ms(1, 3), 0), "hALVERIN gAMES", 0, true},
      {"company differs", Ms(1, 3), 0, 1, Record(Ms(1, 3), 0), "Halverin Game", 7, true},
      {"company differs, caller older", Ms(1, 3), 0, 1, Record(Ms(1, 2), 0), "Other", 7, true},
      {"info null", Ms(1, 3), 0, 1, std::nullopt, "Other", 1, true},
      {"request 0", Ms(1, 3), 0, 0, Record(Ms(1, 3), 0), "Halverin Games", 5, false},
      {"request 2", Ms(1, 3), 0, 2, std::nullopt, "Halverin Games", 5, false},
  };
  for (Format format : {Format::kNe, Format::kPe32, Format::kPe64}) {
    for (const Case& c : kCases) {
      VersionFixture fixture;
      fixture.fileVersionMS = c.fileMS;
      fixture.fileVersionLS = c.fileLS;
      const std::string path = Write(format, fixture);
      Buffers b(c.callerCompany);
      const int16_t result = DllVerifyDefault(path.c_str(), c.request, c.info ? &*c.info : nullptr,
                                              b.company, b.internalName, b.fileVersion,
                                              b.description);
      SCOPED_TRACE(std::string(Name(format)) + ": " + c.name);
      EXPECT_EQ(result, c.expected);
      if (c.filled) {
        // Even where the caller spelled it "hALVERIN gAMES", the buffer must now hold the file's
        // own spelling.
        EXPECT_STREQ(b.company, "Halverin Games");
        EXPECT_STREQ(b.internalName, "SLOTS");
        // This text is stored apart from the numeric version, so it stays the same in the case
        // whose file number is 1.2.
        EXPECT_STREQ(b.fileVersion, "1.3.0.0");
        EXPECT_STREQ(b.description, "Slots client");
      } else {
        EXPECT_TRUE(b.Untouched(c.callerCompany));
      }
    }
  }
}

TEST_F(DllVerifyTest, InformationMissingOrIncomplete) {
  const VS_FIXEDFILEINFO info = Record(Ms(1, 3), 0);
  struct Case {
    const char* name;
    bool withFixedInfo, withTranslation;
    int16_t expected;
  };
  const Case kCases[] = {
      {"no translation table", true, false, 0},
      {"no fixed version record", false, true, 1},
  };
  for (Format format : {Format::kNe, Format::kPe32, Format::kPe64}) {
    for (const Case& c : kCases) {
      VersionFixture fixture;
      fixture.withFixedInfo = c.withFixedInfo;
      fixture.withTranslation = c.withTranslation;
      const std::string path = Write(format, fixture);
      // The null record shows that missing information is decided first: without a translation
      // table the answer is 0 even then, not 1. The cast gives both list elements one pointer
      // type.
      for (const VS_FIXEDFILEINFO* record : {&info, static_cast<const VS_FIXEDFILEINFO*>(nullptr)}) {
        Buffers b("Halverin Games");
        EXPECT_EQ(DllVerifyDefault(path.c_str(), 1, record, b.company, b.internalName,
                                   b.fileVersion, b.description),
                  c.expected)
            << Name(format) << ": " << c.name;
        EXPECT_TRUE(b.Untouched("Halverin Games")) << Name(format) << ": " << c.name;
      }
    }
  }

  // No file, and a file without version information.
  const std::string plain = (dir_ / "plain.dll").string();
  // Without this file the second path below would merely repeat the missing-file case.
  ASSERT_TRUE(platform::testing::WriteBytes(plain, {'M', 'Z', 0, 0}));
  for (const std::string& path : {(dir_ / "missing.dll").string(), plain}) {
    Buffers b("Halverin Games");
    EXPECT_EQ(DllVerifyDefault(path.c_str(), 1, &info, b.company, b.internalName, b.fileVersion,
                               b.description),
              1)
        << path;
    EXPECT_TRUE(b.Untouched("Halverin Games")) << path;
  }
}

TEST_F(DllVerifyTest, MissingTextsAreEmptyAndLongTextsAreCut) {
  const std::u16string longText(300, u'x');
  VersionFixture fixture;
  // "CompanyName" and "FileDescription" are left out and "FileVersion" is present but empty; all
  // three must read back as empty texts.
  fixture.strings = {{u"InternalName", longText}, {u"FileVersion", u""}};
  for (Format format : {Format::kNe, Format::kPe32}) {
    const std::string path = Write(format, fixture);
    Buffers b("");
    const VS_FIXEDFILEINFO info = Record(Ms(1, 3), 0);
    // A file without "CompanyName" matches an empty company.
    EXPECT_EQ(DllVerifyDefault(path.c_str(), 1, &info, b.company, b.internalName, b.fileVersion,
                               b.description),
              0)
        << Name(format);
    EXPECT_STREQ(b.company, "");
    EXPECT_STREQ(b.fileVersion, "");
    EXPECT_STREQ(b.description, "");
    EXPECT_EQ(std::string(b.internalName), std::string(255, 'x'));
    // The 255 characters and their terminator fill indexes 0 to 255, so index 256 is the first
    // byte that must keep the filler.
    EXPECT_EQ(b.internalName[256], kUntouched) << "wrote past 256 bytes";
  }
}

// The table key ends in the code page as hex digits, here 04E4, and the file may spell those
// digits in either case. The null record answers 1 but still fills the texts, which shows that the
// table was found.
TEST_F(DllVerifyTest, TranslationMatchesTheTableKeyInAnyCase) {
  for (const char16_t* tableKey : {u"040904e4", u"040904E4"}) {
    VersionFixture fixture;
    fixture.tableKey = tableKey;
    fixture.codePage = 0x04E4;
    const std::string path = Write(Format::kPe32, fixture);
    Buffers b("Other");
    EXPECT_EQ(DllVerifyDefault(path.c_str(), 1, nullptr, b.company, b.internalName,
                               b.fileVersion, b.description),
              1);
    EXPECT_STREQ(b.company, "Halverin Games");
  }
  // A translation without its string table: every text is empty.
  VersionFixture fixture;
  // No translation in the fixture leads to this key, so the company reads as empty, differs from
  // the caller's and gives 7.
  fixture.tableKey = u"04070000";
  const std::string path = Write(Format::kNe, fixture);
  Buffers b("Halverin Games");
  const VS_FIXEDFILEINFO info = Record(Ms(1, 3), 0);
  EXPECT_EQ(DllVerifyDefault(path.c_str(), 1, &info, b.company, b.internalName, b.fileVersion,
                             b.description),
            7);
  for (const char* text : {b.company, b.internalName, b.fileVersion, b.description})
    EXPECT_STREQ(text, "");
}

TEST_F(DllVerifyTest, RealWindowsDlls) {
  struct RealDll {
    const char* path;
    const char* company;
    const char* internalName;
    const char* fileVersion;
    const char* description;
    // Chosen around the file's version: major 2 against 1 gives 4, and for zlib 1.2.13 a build of
    // 12 (0x000C) gives 2 while 14 (0x000E) gives 0.
    VS_FIXEDFILEINFO caller;
    int16_t expected;  // with `caller` and the file's company
  };
  const RealDll kDlls[] = {
      {"/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll",
       "MingW-W64 Project. All rights reserved.", "WinPthreadGC", "1, 0, 0, 0",
       "POSIX WinThreads for Windows", Record(Ms(2, 0), 0), 4},
      {"/usr/x86_64-w64-mingw32/lib/zlib1.dll", "", "zlib1.dll", "1.2.13",
       "zlib data compression library", Record(Ms(1, 2), 0x000C0000), 2},
      {"/usr/i686-w64-mingw32/lib/zlib1.dll", "", "zlib1.dll", "1.2.13",
       "zlib data compression library", Record(Ms(1, 2), 0x000E0000), 0},
  };
  int found = 0;
  for (const RealDll& dll : kDlls) {
    // A DLL that is not installed is passed over; the test counts as skipped when none was found.
    if (!fs::exists(dll.path)) continue;
    ++found;
    SCOPED_TRACE(dll.path);
    Buffers b("wrong company");
    EXPECT_EQ(DllVerifyDefault(dll.path, 1, nullptr, b.company, b.internalName, b.fileVersion,
                               b.description),
              1);
    EXPECT_STREQ(b.company, dll.company);
    EXPECT_STREQ(b.internalName, dll.internalName);
    EXPECT_STREQ(b.fileVersion, dll.fileVersion);
    EXPECT_STREQ(b.description, dll.description);

    const VS_FIXEDFILEINFO older = Record(Ms(0, 1), 0);
    // Starts from the file's own company, so the company check passes and the version comparison
    // decides the code.
    Buffers c(dll.company);
    EXPECT_EQ(DllVerifyDefault(dll.path, 1, &older, c.company, c.internalName, c.fileVersion,
                               c.description),
              3);
    Buffers d(dll.company);
    EXPECT_EQ(DllVerifyDefault(dll.path, 1, &dll.caller, d.company, d.internalName,
                               d.fileVersion, d.description),
              dll.expected);
  }
  if (found == 0) GTEST_SKIP() << "the mingw-w64 DLLs are not installed";
}

}  // namespace
}  // namespace slothost
