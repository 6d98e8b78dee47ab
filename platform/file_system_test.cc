/*
 * Drives the handle functions with a fault injector installed, then checks the returned value, the
 * thread's recorded error and, where data is written, the bytes left on disk. The injector
 * forwards to the default file system, so calls it does not hit do real work on a scratch file.
 * FailNthCall restarts its count, so a test arms it just before the calls it is about. The
 * ScopedFileSystem guard in a test body takes the injector out again when its block ends.
 */
#include "platform/file_system.h"

#include <string>

#include "platform/platform.h"
#include "platform/testing/scratch_dir.h"

namespace slothost::platform {
namespace {

class FaultSeamTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Each byte is the digit of its own offset, so a string read back shows where it came from.
    Put("f.dat", "0123456789");
  }

  // Held by the fixture so that it outlives the guards in the test bodies, which install it
  // without owning it.
  FaultInjectingFileSystem faults_{DefaultFileSystem()};
};

TEST_F(FaultSeamTest, FailsOnlyTheNthCallOfTheChosenKind) {
  ScopedFileSystem use(&faults_);
  HFILE file = _lopen("f.dat", OF_READ);
  ASSERT_NE(file, HFILE_ERROR);
  faults_.FailNthCall(2, Fault::kEio, FsCall::kRead);
  char buffer[2];
  EXPECT_EQ(_lread(file, buffer, 2), 2);
  EXPECT_EQ(_llseek(file, 0, 1), 2) << "a seek is not a read";
  EXPECT_EQ(_lread(file, buffer, 2), 0xFFFF);
  EXPECT_EQ(LastError(), kErrorReadFault);
  EXPECT_EQ(_lread(file, buffer, 2), 2) << "only the second read fails";
  // The failed read never reached the file, so the position stayed at 2 and this read gets bytes 2
  // and 3.
  EXPECT_EQ(std::string(buffer, 2), "23");
  EXPECT_EQ(faults_.FaultsInjected(), 1);
  _lclose(file);
}

TEST_F(FaultSeamTest, WriteFaultsReachTheCaller) {
  struct {
    Fault fault;
    uint16_t lwriteResult;  // of writing "abcd"
    uint16_t error;
    const char* contents;
  } const cases[] = {
      {Fault::kEio, 0xFFFF, kErrorWriteFault, "0123456789"},
      {Fault::kEnospc, 0xFFFF, kErrorDiskFull, "0123456789"},
      {Fault::kShortWrite, 2, kErrorDiskFull, "ab23456789"},
  };
  for (const auto& c : cases) {
    Put("f.dat", "0123456789");
    HFILE file = _lopen("f.dat", OF_READWRITE);
    ASSERT_NE(file, HFILE_ERROR);
    {
      ScopedFileSystem use(&faults_);
      // Armed for a call of any kind, so this also relies on _lwrite making its write before any
      // other call to the file system.
      faults_.FailNthCall(1, c.fault);
      EXPECT_EQ(_lwrite(file, "abcd", 4), c.lwriteResult) << static_cast<int>(c.fault);
      EXPECT_EQ(LastError(), c.error) << static_cast<int>(c.fault);
      faults_.FailNthCall(1, c.fault, FsCall::kWriteAt);
      EXPECT_FALSE(WriteAt(file, 8, "xy", 2)) << static_cast<int>(c.fault);
      EXPECT_EQ(LastError(), c.error) << static_cast<int>(c.fault);
    }
    _lclose(file);
    std::string expected = c.contents;
    // Half of "xy" is one byte, so only offset 8 changes and the 9 stays; the table's contents
    // cover the _lwrite alone.
    if (c.fault == Fault::kShortWrite) expected[8] = 'x';
    EXPECT_EQ(Get("f.dat"), expected) << static_cast<int>(c.fault);
  }
}

TEST_F(FaultSeamTest, OpenFaultsGiveAFailedOpen) {
  ScopedFileSystem use(&faults_);
  faults_.FailNthCall(1, Fault::kEio, FsCall::kOpen);
  OFSTRUCT of;
  EXPECT_EQ(OpenFile("f.dat", &of, OF_READ), HFILE_ERROR);
  EXPECT_NE(of.nErrCode, 0);
  faults_.FailNthCall(1, Fault::kEnospc, FsCall::kOpen);
  EXPECT_EQ(OpenFile("new.dat", &of, OF_CREATE), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, kErrorDiskFull);
  // The fault comes before the file is made, so the failed create must leave nothing behind.
  EXPECT_FALSE(Exists("new.dat"));
  faults_.FailNthCall(1, Fault::kEio, FsCall::kOpen);
  EXPECT_EQ(OpenReadStream("f.dat"), nullptr);
  HFILE file = OpenFile("f.dat", &of, OF_READ);
  EXPECT_NE(file, HFILE_ERROR) << "the fault hit once";
  _lclose(file);
}

TEST_F(FaultSeamTest, PersistentFaultHitsEveryCallFromTheNth) {
  ScopedFileSystem use(&faults_);
  HFILE file = _lopen("f.dat", OF_READWRITE);
  faults_.FailNthCall(2, Fault::kEnospc, FsCall::kWrite, /*persistent=*/true);
  EXPECT_EQ(_lwrite(file, "a", 1), 1);
  EXPECT_EQ(_lwrite(file, "b", 1), 0xFFFF);
  EXPECT_EQ(_lwrite(file, "c", 1), 0xFFFF);
  EXPECT_EQ(faults_.FaultsInjected(), 2);
  faults_.Clear();
  EXPECT_EQ(_lwrite(file, "d", 1), 1);
  _lclose(file);
  // The two failed writes did not move the position from 1, so "d" lands right after "a".
  EXPECT_EQ(Get("f.dat"), "ad23456789");
}

TEST_F(FaultSeamTest, AnyKindCountsEveryCall) {
  ScopedFileSystem use(&faults_);
  HFILE file = _lopen("f.dat", OF_READ);
  int before = faults_.CallCount(FsCall::kAny);
  faults_.FailNthCall(1, Fault::kEio);
  // A seek from the end asks for the size first; that call takes the fault and _llseek gives up
  // before seeking, so the count rises by exactly one.
  EXPECT_EQ(_llseek(file, 0, 2), HFILE_ERROR) << "the next call of any kind fails";
  EXPECT_EQ(faults_.CallCount(FsCall::kAny), before + 1);
  EXPECT_EQ(_llseek(file, 0, 2), 10);
  _lclose(file);
}

TEST_F(FaultSeamTest, ScopedGuardPutsThePreviousBack) {
  EXPECT_EQ(GetFileSystem(), DefaultFileSystem());
  {
    ScopedFileSystem outer(&faults_);
    // Declared before its guard, so it is still alive when the guard puts the outer injector back.
    FaultInjectingFileSystem inner(&faults_);
    {
      ScopedFileSystem use(&inner);
      EXPECT_EQ(GetFileSystem(), &inner);
    }
    EXPECT_EQ(GetFileSystem(), &faults_);
  }
  EXPECT_EQ(GetFileSystem(), DefaultFileSystem());
}

}  // namespace
}  // namespace slothost::platform
