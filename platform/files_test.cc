/*
 * Exercises the platform layer's file calls on real files below a scratch directory that also
 * serves as the current directory. A test lays out files with Put, works on them through handles,
 * and where it writes, reads the result back with Get or Names, usually after the close. Failures
 * are checked through return values and, in many tests, through the DOS error code as well. The
 * search and drive tests steer path lookup with environment variables, which the layer reads at
 * each call. Tests that count or fail system calls put a wrapper in front of the default file
 * system for their own scope.
 */
#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/testing/scratch_dir.h"

namespace slothost::platform {
namespace {

class FilesTest : public ScratchDirTest {
 protected:
  // Opens `path` with OpenFile and `style`; fails the test when it does not open.
  HFILE Open(const char* path, uint16_t style) {
    OFSTRUCT of;
    HFILE file = OpenFile(path, &of, style);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failed open the test therefore carries on with HFILE_ERROR.
    EXPECT_NE(file, HFILE_ERROR) << path << ": error " << of.nErrCode;
    return file;
  }

  // Reads the whole of an open file from its current position.
  static std::string ReadRest(HFILE file) {
    std::string text;
    char buffer[64];
    for (;;) {
      uint16_t n = _lread(file, buffer, sizeof buffer);
      // 0xFFFF must be caught before the append, or 65535 bytes would be taken from a 64-byte
      // buffer. A read error ends the text just as the end of the file does, so it shows up only
      // as contents that are too short.
      if (n == 0 || n == 0xFFFF) break;
      text.append(buffer, n);
    }
    return text;
  }
};

// Each name exists in one place more than the one before it: sys.dll only in system, both.dll also
// in windir, all.dll in windir and the current directory. The contents that come back thus tell
// which directory won.
TEST_F(FilesTest, BareNameIsSearchedInCwdThenWindirThenSystem) {
  Put("win/system/sys.dll", "system copy");
  Put("win/system/both.dll", "system copy");
  Put("win/both.dll", "windir copy");
  Put("win/all.dll", "windir copy");
  Put("all.dll", "cwd copy");
  SetEnv("SLOTHOST_WINDIR", Abs("win"));
  struct {
    const char* name;
    const char* contents;
  } const cases[] = {
      {"all.dll", "cwd copy"},     {"ALL.DLL", "cwd copy"},    {"both.dll", "windir copy"},
      {"Both.Dll", "windir copy"}, {"sys.dll", "system copy"}, {"SYS.DLL", "system copy"},
  };
  for (const auto& c : cases) {
    HFILE file = Open(c.name, OF_READ | OF_SHARE_DENY_NONE);
    EXPECT_EQ(ReadRest(file), c.contents) << c.name;
    _lclose(file);
  }
  OFSTRUCT of;
  EXPECT_EQ(OpenFile("none.dll", &of, OF_READ), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, kErrorFileNotFound);
}

TEST_F(FilesTest, UnsetWindirMeansCwdAndPathsAreNotSearched) {
  Put("win/only.dll", "windir");
  Put("here.dll", "cwd");
  HFILE file = Open("here.dll", OF_READ);
  EXPECT_EQ(ReadRest(file), "cwd");
  _lclose(file);
  OFSTRUCT of;
  EXPECT_EQ(OpenFile("only.dll", &of, OF_READ), HFILE_ERROR);
  // Set only now, so that the same name fails before and is found after. The two calls that follow
  // must fail although a search would succeed.
  SetEnv("SLOTHOST_WINDIR", Abs("win"));
  EXPECT_EQ(OpenFile(".\\only.dll", &of, OF_READ), HFILE_ERROR) << "a path is not searched";
  EXPECT_EQ(_lopen("only.dll", OF_READ), HFILE_ERROR) << "_lopen does not search";
  file = Open("only.dll", OF_READ);
  EXPECT_EQ(ReadRest(file), "windir");
  _lclose(file);
}

TEST_F(FilesTest, FailedOpenReportsDosError) {
  Put("dir/file.dat", "x");
  // Maps C: to an existing directory, so that a missing file there gives "file not found", while
  // the unmapped Q: gives "path not found".
  SetEnv("SLOTHOST_DRIVE_C", Abs("dir"));
  struct {
    const char* path;
    uint16_t style;
    uint16_t error;
  } const cases[] = {
      {"dir/missing.dat", OF_READ, kErrorFileNotFound},
      {"nodir/file.dat", OF_READ, kErrorPathNotFound},
      {"dir/file.dat/x", OF_READ, kErrorPathNotFound},
      {"nodir/new.dat", OF_CREATE, kErrorPathNotFound},
      {"Q:\\file.dat", OF_READ, kErrorPathNotFound},
      {"dir", OF_READ, kErrorAccessDenied},
      {"dir", OF_READWRITE, kErrorAccessDenied},
      {"dir", OF_CREATE, kErrorAccessDenied},
      {"dir/missing.dat", OF_EXIST, kErrorFileNotFound},
      {"C:\\missing.dat", OF_EXIST | OF_SHARE_DENY_NONE, kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    OFSTRUCT of;
    EXPECT_EQ(OpenFile(c.path, &of, c.style), HFILE_ERROR) << c.path;
    EXPECT_EQ(of.nErrCode, c.error) << c.path;
    EXPECT_EQ(LastError(), c.error) << c.path;
  }
}

TEST_F(FilesTest, ExistReportsWithoutLeavingAnythingOpen) {
  Put("SLOTS.DAT", "1234");
  FaultInjectingFileSystem counting(DefaultFileSystem());
  // Declared after the wrapper it installs, so it is destroyed first and the wrapper outlives its
  // use.
  ScopedFileSystem use(&counting);
  OFSTRUCT of;
  EXPECT_GE(OpenFile("slots.dat", &of, OF_EXIST | OF_SHARE_DENY_NONE), 0);
  EXPECT_EQ(of.nErrCode, 0);
  // The reported name is the spelling on disk, not the one asked for.
  EXPECT_STREQ(of.szPathName, "SLOTS.DAT");
  EXPECT_EQ(counting.CallCount(FsCall::kOpen), counting.CallCount(FsCall::kClose));
  // Equal counts would also hold if nothing had been opened; this pins them to one open and one
  // close.
  EXPECT_EQ(counting.CallCount(FsCall::kOpen), 1);
}

TEST_F(FilesTest, CreateTruncatesAndKeepsTheGivenSpelling) {
  Put("sub/Old.Dat", "old contents");
  HFILE file = Open("sub\\OLD.DAT", OF_CREATE);
  EXPECT_EQ(FileSize(file), 0);
  EXPECT_EQ(_lwrite(file, "new", 3), 3) << "OF_CREATE opens for writing";
  _lclose(file);
  EXPECT_EQ(Names("sub"), "Old.Dat") << "an existing file is truncated, not doubled";
  EXPECT_EQ(Get("sub/Old.Dat"), "new");

  // The existing directory is matched whatever its case, while the new name is created exactly as
  // spelled.
  file = Open("SUB\\NewFile.Dat", OF_CREATE);
  _lclose(file);
  EXPECT_EQ(Names("sub"), "NewFile.Dat Old.Dat");
}

// A directory that cannot be read while a name is looked up says nothing about the name:
// the error is reported as it is, never as a missing file, which a caller would create.
TEST_F(FilesTest, ListingErrorIsNoMissingFile) {
  Put("sub/SLOTS.DAT", "1234");
  FaultInjectingFileSystem faults(DefaultFileSystem());
  ScopedFileSystem use(&faults);
  // The lower-case name has no exact match, so the lookup has to list the directory, and each
  // listing fails until Clear.
  faults.FailNthCall(1, Fault::kEio, FsCall::kListDirectory, /*persistent=*/true);
  OFSTRUCT of;
  EXPECT_EQ(OpenFile("sub\\slots.dat", &of, OF_EXIST), HFILE_ERROR);
  EXPECT_NE(of.nErrCode, kErrorFileNotFound);
  EXPECT_NE(of.nErrCode, kErrorPathNotFound);
  // Proves that the lookup really reached the failing listing, so the error above comes from it.
  EXPECT_GT(faults.FaultsInjected(), 0);
  faults.Clear();
  EXPECT_EQ(OpenFile("sub\\slots.dat", &of, OF_EXIST), 0);
}

TEST_F(FilesTest, OpenOrCreateKeepsAnExistingFileAndMakesAMissingOne) {
  Put("sub/Old.Dat", "old contents");
  OFSTRUCT of;
  HFILE file = OpenOrCreate("sub\\OLD.DAT", &of);
  ASSERT_NE(file, HFILE_ERROR);
  EXPECT_EQ(FileSize(file), 12) << "an existing file is not truncated";
  EXPECT_EQ(_lwrite(file, "new", 3), 3) << "opened for writing";
  _lclose(file);
  // The write starts at position 0 and replaces 3 of the 12 bytes: "old" becomes "new" and "
  // contents" stays.
  EXPECT_EQ(Get("sub/Old.Dat"), "new contents");

  file = OpenOrCreate("SUB\\NewFile.Dat", &of);
  ASSERT_NE(file, HFILE_ERROR);
  EXPECT_EQ(FileSize(file), 0);
  _lclose(file);
  EXPECT_EQ(Names("sub"), "NewFile.Dat Old.Dat");
  EXPECT_EQ(OpenOrCreate("nodir\\new.dat", &of), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, kErrorPathNotFound);
}

TEST_F(FilesTest, CreateIsRelativeToCwdWithoutSearching) {
  Put("win/SLOTS.DAT", "windir copy");
  SetEnv("SLOTHOST_WINDIR", Abs("win"));
  HFILE file = Open("slots.dat", OF_CREATE);
  _lclose(file);
  EXPECT_EQ(Get("slots.dat"), "");
  EXPECT_EQ(Get("win/SLOTS.DAT"), "windir copy");
}

TEST_F(FilesTest, HandlesKeepTheirOwnPositions) {
  Put("f.dat", "0123456789");
  HFILE a = Open("f.dat", OF_READWRITE | OF_SHARE_DENY_NONE);
  HFILE b = _lopen("F.DAT", OF_READ | OF_SHARE_DENY_NONE);
  ASSERT_NE(b, HFILE_ERROR);
  EXPECT_NE(a, b);
  char buffer[4] = {};
  EXPECT_EQ(_lread(a, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(_lread(b, buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "01");
  // After reading 4 bytes a stands at 4, so "xy" replaces bytes 4 and 5. b stands at 2 and next
  // reads bytes 2 to 5, "23xy".
  EXPECT_EQ(_lwrite(a, "xy", 2), 2);
  EXPECT_EQ(_lread(b, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "23xy") << "b sees a's write at its own position";
  // A seek by 0 from the current position only reports it: 4 + 2 for a, 2 + 4 for b.
  EXPECT_EQ(_llseek(a, 0, 1), 6);
  EXPECT_EQ(_llseek(b, 0, 1), 6);
  EXPECT_EQ(_lclose(a), 0);
  EXPECT_EQ(_lread(b, buffer, 4), 4) << "closing a leaves b open";
  EXPECT_EQ(_lclose(b), 0);
}

TEST_F(FilesTest, SeekReturnsTheNewPositionOrFails) {
  Put("f.dat", "0123456789");
  struct {
    int32_t offset;
    int origin;
    int32_t expected;  // from position 4
  } const cases[] = {
      {0, 0, 0},           {7, 0, 7},   {12, 0, 12}, {-1, 0, HFILE_ERROR},
      {0, 1, 4},           {-4, 1, 0},  {3, 1, 7},   {-5, 1, HFILE_ERROR},
      {0, 2, 10},          {-10, 2, 0}, {5, 2, 15},  {-11, 2, HFILE_ERROR},
      {0, 3, HFILE_ERROR},
  };
  HFILE file = Open("f.dat", OF_READ);
  for (const auto& c : cases) {
    // Puts each case at the same start. From 4, offset -4 gives 0 and is allowed, -5 would give -1
    // and fails. From the end of the 10 bytes, 5 gives 15, since a position past the end is valid.
    ASSERT_EQ(_llseek(file, 4, 0), 4);
    EXPECT_EQ(_llseek(file, c.offset, c.origin), c.expected)
        << "offset " << c.offset << " origin " << c.origin;
    if (c.expected == HFILE_ERROR) {
      EXPECT_EQ(_llseek(file, 0, 1), 4) << "a failed seek leaves the position";
    }
  }
  EXPECT_EQ(_llseek(file, -1, 0), HFILE_ERROR);
  EXPECT_EQ(LastError(), kErrorNegativeSeek);
  EXPECT_EQ(_llseek(file, 12, 0), 12);
  char c;
  EXPECT_EQ(_lread(file, &c, 1), 0) << "reading past the end gives 0";
  _lclose(file);
}

TEST_F(FilesTest, ZeroLengthWriteSetsTheSizeToThePosition) {
  Put("f.dat", "0123456789");
  HFILE file = Open("f.dat", OF_READWRITE);
  ASSERT_EQ(_llseek(file, 4, 0), 4);
  EXPECT_EQ(_lwrite(file, "", 0), 0);
  EXPECT_EQ(FileSize(file), 4);
  EXPECT_EQ(_llseek(file, 0, 1), 4);
  // Now the position lies beyond the 4 bytes left, so the empty write grows the file to 6, filling
  // the gap with zero bytes.
  ASSERT_EQ(_llseek(file, 6, 0), 6);
  EXPECT_EQ(_lwrite(file, "", 0), 0);
  _lclose(file);
  // The length is given because a string built from the literal alone would stop at the first zero
  // byte.
  EXPECT_EQ(Get("f.dat"), std::string("0123\0\0", 6));
}

TEST_F(FilesTest, AccessModesAreEnforced) {
  Put("f.dat", "0123456789");
  HFILE reader = Open("f.dat", OF_READ);
  EXPECT_EQ(_lwrite(reader, "x", 1), 0xFFFF);
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  HFILE writer = _lopen("f.dat", OF_WRITE | OF_SHARE_DENY_NONE);
  char c;
  EXPECT_EQ(_lread(writer, &c, 1), 0xFFFF);
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  EXPECT_EQ(_lwrite(writer, "ab", 2), 2);
  // The refused write did not move the reader, so it still reads from position 0 and sees the
  // writer's first byte.
  EXPECT_EQ(_lread(reader, &c, 1), 1);
  EXPECT_EQ(c, 'a');
  _lclose(reader);
  _lclose(writer);
  EXPECT_EQ(Get("f.dat"), "ab23456789") << "opening for writing does not truncate";
}

TEST_F(FilesTest, ClosedAndUnknownHandlesAreRejected) {
  Put("f.dat", "x");
  HFILE file = Open("f.dat", OF_READ);
  EXPECT_EQ(_lclose(file), 0);
  char c;
  // The first entry was valid until the close above. Opening another file before the loop could
  // give its number out again and make it valid.
  const HFILE bad[] = {file, 0, HFILE_ERROR, 9999};
  for (HFILE h : bad) {
    EXPECT_EQ(_lclose(h), HFILE_ERROR) << h;
    EXPECT_EQ(_lread(h, &c, 1), 0xFFFF) << h;
    EXPECT_EQ(LastError(), kErrorInvalidHandle) << h;
    EXPECT_EQ(_lwrite(h, "x", 1), 0xFFFF) << h;
    EXPECT_EQ(_llseek(h, 0, 0), HFILE_ERROR) << h;
    EXPECT_EQ(FileSize(h), -1) << h;
  }
}

TEST_F(FilesTest, PositionedIoLeavesThePosition) {
  Put("f.dat", "0123456789");
  HFILE file = Open("f.dat", OF_READWRITE);
  ASSERT_EQ(_llseek(file, 3, 0), 3);
  char buffer[8] = {};
  // Asks for 8 bytes at offset 6 of a 10-byte file, so 4 are left to read.
  EXPECT_EQ(ReadAt(file, 6, buffer, sizeof buffer), 4) << "short only at the end";
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_TRUE(WriteAt(file, 10, "ab", 2));
  EXPECT_EQ(FileSize(file), 12);
  EXPECT_EQ(_llseek(file, 0, 1), 3);
  EXPECT_EQ(ReadAt(file, 20, buffer, 1), 0);
  EXPECT_EQ(ReadAt(file, -1, buffer, 1), -1);
  _lclose(file);
  EXPECT_EQ(Get("f.dat"), "0123456789ab");
}

TEST_F(FilesTest, RangeLocksBelongToTheOpenFile) {
  Put("f.dat", "0123456789");
  HFILE a = Open("f.dat", OF_READWRITE | OF_SHARE_DENY_NONE);
  HFILE b = Open("f.dat", OF_READWRITE | OF_SHARE_DENY_NONE);
  // LockRange waits, so it is used only where the range is free. Waiting on b for a range held by
  // a would hang the test, as the same thread would have to release it.
  ASSERT_TRUE(LockRange(a, 0, 4));
  EXPECT_FALSE(TryLockRange(b, 2, 1));
  EXPECT_EQ(LastError(), kErrorLockViolation);
  // b now holds everything from byte 4 on, next to a's bytes 0 to 3.
  EXPECT_TRUE(TryLockRange(b, 4, 0)) << "the rest of the file is free";
  // A process-wide lock would go with the close of any handle of the file; this one stays.
  _lclose(Open("f.dat", OF_READ | OF_SHARE_DENY_NONE));
  EXPECT_FALSE(TryLockRange(b, 0, 1)) << "closing a third handle released a's lock";
  EXPECT_TRUE(UnlockRange(a, 0, 4));
  EXPECT_TRUE(TryLockRange(b, 0, 4));
  _lclose(b);
  // Length 0 from offset 0 covers the whole file, so this succeeds only if both of b's locks are
  // gone.
  EXPECT_TRUE(TryLockRange(a, 0, 0)) << "closing b released its locks";
  _lclose(a);
}

TEST_F(FilesTest, ErrorTextNamesTheCommonCodes) {
  EXPECT_STREQ(ErrorText(kErrorFileNotFound), "file not found");
  EXPECT_STREQ(ErrorText(kErrorPathNotFound), "path not found");
  EXPECT_STREQ(ErrorText(kErrorAccessDenied), "access denied");
  EXPECT_STREQ(ErrorText(kErrorDiskFull), "disk full");
  // A code without a text of its own still yields a printable string.
  EXPECT_STREQ(ErrorText(60000), "unknown error");
}

}  // namespace
}  // namespace slothost::platform
