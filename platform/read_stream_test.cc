/*
 * Tests the read stream on files in a scratch directory: reads in various chunk sizes, seeks,
 * writes through another handle, paths that do not open, adopted descriptors and an injected read
 * fault. File contents that depend on the offset let a comparison reveal bytes taken from the
 * wrong place.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/testing/scratch_dir.h"

namespace slothost::platform {
namespace {

class ReadStreamTest : public ScratchDirTest {
 protected:
  // The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, byte 256 is 1.
  static std::string Pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return text;
  }

  // Stops at the first short read. When the size is a multiple of `chunk`, that is one further
  // read that returns 0.
  static std::string ReadAll(ReadStream* stream, size_t chunk) {
    std::string text;
    std::string buffer(chunk, '\0');
    for (;;) {
      size_t n = stream->Read(buffer.data(), chunk);
      text.append(buffer, 0, n);
      if (n < chunk) return text;
    }
  }
};

TEST_F(ReadStreamTest, ReadsTheWholeFileInAnyChunking) {
  const std::string contents = Pattern(40000);
  Put("Down/Big.Bin", contents);
  // Chunks below 16384 go through the stream's buffer, larger ones and 16384 itself straight to
  // the caller. A chunk of 252 crosses a refill, since 65 reads end at 16380; 20000 divides the
  // file evenly, and 50000 exceeds it.
  for (size_t chunk : {1u, 252u, 16384u, 20000u, 50000u}) {
    std::unique_ptr<ReadStream> stream = OpenReadStream("down\\BIG.BIN");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream.get(), chunk), contents) << "chunk " << chunk;
    EXPECT_EQ(stream->Tell(), 40000) << "chunk " << chunk;
  }
}

TEST_F(ReadStreamTest, SeeksAsADownloadDoes) {
  const std::string contents = Pattern(30000);
  Put("f.bin", contents);
  std::unique_ptr<ReadStream> stream = OpenReadStream("f.bin");
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->Seek(0, SEEK_END));
  EXPECT_EQ(stream->Tell(), 30000);
  ASSERT_TRUE(stream->Seek(0, SEEK_SET));
  char buffer[252];
  ASSERT_EQ(stream->Read(buffer, sizeof buffer), sizeof buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), contents.substr(0, 252));
  // From 252 back to 250, which is still inside the buffered bytes.
  ASSERT_TRUE(stream->Seek(-2, SEEK_CUR));
  ASSERT_EQ(stream->Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), contents.substr(250, 4));
  ASSERT_TRUE(stream->Seek(20000, SEEK_SET));
  ASSERT_EQ(stream->Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), contents.substr(20000, 4));
  EXPECT_FALSE(stream->Seek(-1, SEEK_SET));
  // 30000 - 30001 gives -1, refused just like the plain -1 above.
  EXPECT_FALSE(stream->Seek(-30001, SEEK_END));
  EXPECT_EQ(stream->Tell(), 20004) << "a failed seek leaves the position";
  ASSERT_TRUE(stream->Seek(5, SEEK_END));
  EXPECT_EQ(stream->Read(buffer, 4), 0u);
}

TEST_F(ReadStreamTest, SeesWritesMadeThroughOtherHandles) {
  Put("f.bin", "0123456789");
  std::unique_ptr<ReadStream> stream = OpenReadStream("f.bin");
  ASSERT_NE(stream, nullptr);
  HFILE writer = _lopen("f.bin", OF_WRITE | OF_SHARE_DENY_NONE);
  ASSERT_NE(writer, HFILE_ERROR) << "the stream shares the file";
  // Opening reads no data, so nothing is buffered yet and the stream's first read fetches the new
  // bytes.
  ASSERT_EQ(_lwrite(writer, "ab", 2), 2);
  _lclose(writer);
  char buffer[4];
  ASSERT_EQ(stream->Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "ab23");
}

TEST_F(ReadStreamTest, MissingFilesAndDirectoriesDoNotOpen) {
  MakeDir("dir");
  EXPECT_EQ(OpenReadStream("missing.bin"), nullptr);
  EXPECT_EQ(LastError(), kErrorFileNotFound);
  EXPECT_EQ(OpenReadStream("dir"), nullptr);
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  EXPECT_EQ(OpenReadStream(""), nullptr);
  EXPECT_EQ(OpenReadStream(nullptr), nullptr);
}

TEST_F(ReadStreamTest, StreamFromAnOpenDescriptorStartsAtItsOffset) {
  Put("f.bin", "0123456789");
  // The stream takes over this descriptor and closes it, so the test must not.
  int fd = ::open("f.bin", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
  std::unique_ptr<ReadStream> stream = ReadStreamFromFd(fd);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Tell(), 3);
  char buffer[16];
  ASSERT_EQ(stream->Read(buffer, sizeof buffer), 7u);
  EXPECT_EQ(std::string(buffer, 7), "3456789");
  EXPECT_EQ(ReadStreamFromFd(-1), nullptr);
}

TEST_F(ReadStreamTest, ReadFaultEndsTheReadShort) {
  Put("f.bin", Pattern(1000));
  FaultInjectingFileSystem faults(DefaultFileSystem());
  // Installed before the file is opened, so that the stream's calls pass through the fault
  // injector.
  ScopedFileSystem use(&faults);
  std::unique_ptr<ReadStream> stream = OpenReadStream("f.bin");
  ASSERT_NE(stream, nullptr);
  faults.FailNthCall(1, Fault::kEio, FsCall::kReadAt);
  char buffer[100];
  EXPECT_EQ(stream->Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(LastError(), kErrorReadFault);
  // The fault left the position at 0 and the buffer empty, so this read fetches again from the
  // start.
  EXPECT_EQ(stream->Read(buffer, sizeof buffer), sizeof buffer) << "the next read works";
  int closes = faults.CallCount(FsCall::kClose);
  stream.reset();
  EXPECT_EQ(faults.CallCount(FsCall::kClose), closes + 1) << "the stream closes its file";
}

}  // namespace
}  // namespace slothost::platform
