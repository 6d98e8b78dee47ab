/*
 * Runs the confined open against a real directory tree that is built under /tmp for each test and
 * removed afterwards. The table tests go through their paths twice, once with the kernel's openat2
 * and once under a wrapper that answers -ENOSYS, so both ways of resolving a path are held to a
 * stated outcome. Wrappers are put in place with ScopedFileSystem, and the helpers read and close
 * through GetFileSystem as well. Several tests count the process's open descriptors before and
 * after, so a descriptor that a case receives has to be closed before the second count.
 */
#include "platform/confined_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace slothost::platform {
namespace {

namespace fs = std::filesystem;

// Stops at end of file and at a read error alike, so an error shows up as text that is too short.
// The descriptor stays open; closing it is left to the caller.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  for (int64_t n; (n = GetFileSystem()->Read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// The iterator holds a descriptor on /proc/self/fd while it counts, and that one is included. It
// is there in each count, so the difference between two counts is exact although a single count is
// one too high.
size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// A download directory "dl" with files, links and the score file inside, and files beside
// it that must stay out of reach. The drive Q: maps to the directory that holds it all.
class ConfinedOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/confined-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    dl_ = top_ + "/dl";
    fs::create_directories(dl_ + "/sub/deeper");
    fs::create_directories(top_ + "/outside");
    fs::create_directories(top_ + "/dl2");
    Write(dl_ + "/inside.txt", "inside");
    Write(dl_ + "/Mixed.TXT", "mixed");
    Write(dl_ + "/sub/deep.txt", "deep");
    Write(dl_ + "/sub/deeper/deepest.txt", "deepest");
    Write(dl_ + "/empty.bin", "");
    Write(dl_ + "/SLOTS.DAT", "score file");
    // The file really exists, so a refusal of this name comes from its control character and not
    // from a failed lookup.
    Write(dl_ + "/ctl\nname", "control");
    // One character over kMaxConfinedPath, while the last component stays below Linux's limit of
    // 255 bytes for a name, so the file can be created and the refusal is due to the length.
    Write(dl_ + "/sub/" + std::string(247, 'x'), "long name");  // "sub/" + 247 = 251
    Write(top_ + "/secret.txt", "secret");
    Write(top_ + "/outside/secret.txt", "secret");
    // "dl2" begins with the characters of "dl". A check that compared the absolute path as text
    // and not by components would let this file through.
    Write(top_ + "/dl2/inside.txt", "sibling");
    fs::create_symlink(top_ + "/secret.txt", dl_ + "/link_out");
    fs::create_symlink("../secret.txt", dl_ + "/rel_link_out");
    fs::create_symlink(top_ + "/outside", dl_ + "/dirlink_out");
    // Seen from dl/sub, "../.." is top_, so a path through this link first leaves the directory
    // even when its remaining part leads back into dl.
    fs::create_symlink("../..", dl_ + "/sub/link_up");
    fs::create_symlink("inside.txt", dl_ + "/link_in");
    fs::create_symlink("sub", dl_ + "/dirlink_in");
    // Climbs out of sub but not out of dl: the boundary is the confining directory, not the
    // directory that holds the link.
    fs::create_symlink("../inside.txt", dl_ + "/sub/link_back");
    fs::create_symlink("link_in", dl_ + "/link_to_link");
    fs::create_symlink(dl_ + "/inside.txt", dl_ + "/abs_link_in");
    fs::create_symlink("SLOTS.DAT", dl_ + "/link_score");
    // symlink does not look at its target, so this link may be made before the FIFO exists, and
    // the two loop links may name each other.
    fs::create_symlink("fifo", dl_ + "/link_fifo");
    fs::create_symlink("/proc/self/root" + dl_ + "/inside.txt", dl_ + "/magic_link");
    fs::create_symlink("loop_b", dl_ + "/loop_a");
    fs::create_symlink("loop_a", dl_ + "/loop_b");
    fs::create_symlink(dl_, top_ + "/dl_alias");
    fs::create_hard_link(dl_ + "/SLOTS.DAT", dl_ + "/hard_score");
    ASSERT_EQ(::mkfifo((dl_ + "/fifo").c_str(), 0600), 0);
    ::setenv("SLOTHOST_DRIVE_Q", top_.c_str(), 1);
    ::unsetenv("SLOTHOST_DRIVE_C");
  }
  void TearDown() override {
    ::unsetenv("SLOTHOST_DRIVE_Q");
    // remove_all deletes symbolic links themselves without following them, so the loops and the
    // link up to top_ do not disturb the cleanup.
    fs::remove_all(top_);
  }
  // The temporary stream is closed at the end of the statement, so the contents are in the file
  // before the next line of SetUp runs.
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // An empty `directory` stands for dl_, so this helper cannot be used to try an empty confining
  // directory. The excluded file is named through dl_ whichever directory is passed. A descriptor
  // in the result belongs to the caller.
  ConfinedOpen Open(const std::string& path, const std::string& directory = "") {
    const std::string dir = directory.empty() ? dl_ : directory;
    const std::string score = dl_ + "/SLOTS.DAT";
    return OpenConfined(dir.c_str(), path.c_str(), score.c_str());
  }

  std::string top_;
  std::string dl_;
};

// A kernel without openat2.
class NoOpenat2 : public FileSystemWrapper {
 public:
  // The target can be another wrapper, so calls other than OpenAt2 still pass through that one.
  explicit NoOpenat2(FileSystem* target = DefaultFileSystem()) : FileSystemWrapper(target) {}
  int OpenAt2(int, const char*, int, uint64_t) override { return -ENOSYS; }
};

// Runs `body` once with the kernel's openat2 and once with the walk that replaces it.
template <class Body>
void WithAndWithoutOpenat2(Body body) {
  body(true);
  // Declared before `use` and therefore destroyed after it, so the wrapper outlives the scope that
  // installs it.
  NoOpenat2 without;
  ScopedFileSystem use(&without);
  body(false);
}

TEST_F(ConfinedOpenTest, ServesRegularFilesInsideInEveryForm) {
  struct Case {
    std::string path;
    std::string content;
  };
  // Q: maps to top_, so "Q:\dl\inside.txt" stands for top_ + "/dl/inside.txt", whose leading
  // components match the directory; "inside.txt" is then looked up inside it. The entries with DL
  // show that those leading components are compared without regard to case too.
  const std::vector<Case> cases = {
      {"inside.txt", "inside"},
      {"./inside.txt", "inside"},
      {"sub/deep.txt", "deep"},
      {"sub\\deep.txt", "deep"},
      {"sub//deeper\\deepest.txt", "deepest"},
      {"INSIDE.TXT", "inside"},
      {"mixed.txt", "mixed"},
      {"SUB\\Deep.Txt", "deep"},
      {"empty.bin", ""},
      {dl_ + "/inside.txt", "inside"},
      {dl_ + "/sub/deeper/deepest.txt", "deepest"},
      {dl_ + "\\sub\\deep.txt", "deep"},
      {top_ + "/DL/sub/deep.txt", "deep"},
      {"Q:\\dl\\inside.txt", "inside"},
      {"q:/DL/sub/deep.txt", "deep"},
  };
  const size_t before = OpenDescriptors();
  WithAndWithoutOpenat2([&](bool openat2) {
    for (const Case& c : cases) {
      ConfinedOpen opened = Open(c.path);
      // A failed ASSERT returns from the lambda alone: the remaining paths of this run are
      // skipped, but the other run and the descriptor count still take place.
      ASSERT_EQ(opened.outcome, ConfinedOutcome::kOpened) << c.path << " openat2 " << openat2;
      EXPECT_EQ(ReadAll(opened.fd), c.content) << c.path;
      GetFileSystem()->Close(opened.fd);
    }
  });
  EXPECT_EQ(OpenDescriptors(), before);
}

// A link whose target stays beneath the directory is followed where the kernel confines the
// resolution; without openat2 every link is refused.
TEST_F(ConfinedOpenTest, LinksThatStayBeneathAreFollowed) {
  struct Case {
    std::string path;
    std::string content;  // what openat2 serves; empty: refused with it too
  };
  const std::vector<Case> cases = {
      {"link_in", "inside"},
      {"LINK_IN", "inside"},
      {"link_to_link", "inside"},
      {"dirlink_in/deep.txt", "deep"},
      {"DirLink_In/DEEP.TXT", "deep"},
      {"dirlink_in/deeper/deepest.txt", "deepest"},
      {"sub/link_back", "inside"},
      {"dirlink_in/link_back", "inside"},
      {dl_ + "/link_in", "inside"},
      {"Q:\\dl\\dirlink_in\\deep.txt", "deep"},
      // an absolute target leaves the directory's own tree of names, even back into it
      {"abs_link_in", ""},
      // refused whatever the link: the score file, a FIFO, a magic link, a loop
      {"link_score", ""},
      {"link_fifo", ""},
      {"magic_link", ""},
      {"loop_a", ""},
  };
  const size_t before = OpenDescriptors();
  WithAndWithoutOpenat2([&](bool openat2) {
    for (const Case& c : cases) {
      ConfinedOpen opened = Open(c.path);
      // For "link_in" this is true with openat2 and false without it, so the same entry expects
      // kOpened and then kRefused. For "link_score" it is false in both runs.
      const bool served = openat2 && !c.content.empty();
      EXPECT_EQ(opened.outcome, served ? ConfinedOutcome::kOpened : ConfinedOutcome::kRefused)
          << c.path << " openat2 " << openat2;
      if (opened.fd < 0) continue;
      EXPECT_EQ(ReadAll(opened.fd), c.content) << c.path;
      GetFileSystem()->Close(opened.fd);
    }
  });
  EXPECT_EQ(OpenDescriptors(), before);
}

// The type is judged before the file is opened: a FIFO opened for reading without a writer
// would be opened, and a device would run its open.
TEST_F(ConfinedOpenTest, NoFileIsOpenedForReadingBeforeItsTypeIsKnown) {
  // Notes each open that lacks O_PATH, which is one that would really open the file, and then
  // passes the call on unchanged. Path-only opens are not recorded because they do not run a
  // device's or FIFO's open.
  class RecordingOpens : public FileSystemWrapper {
   public:
    RecordingOpens() : FileSystemWrapper(DefaultFileSystem()) {}
    int OpenAt(int dirFd, const char* path, int flags, uint32_t mode) override {
      if ((flags & O_PATH) == 0) readOpens.push_back(path);
      return FileSystemWrapper::OpenAt(dirFd, path, flags, mode);
    }
    int OpenAt2(int dirFd, const char* path, int flags, uint64_t resolve) override {
      if ((flags & O_PATH) == 0) readOpens.push_back(path);
      return FileSystemWrapper::OpenAt2(dirFd, path, flags, resolve);
    }
    std::vector<std::string> readOpens;
  };
  for (const bool openat2 : {true, false}) {
    RecordingOpens recording;
    // Stacked on the recorder: in the second pass OpenAt2 is answered here with -ENOSYS, while
    // OpenAt goes on to `recording` and from there to the default file system.
    NoOpenat2 without(&recording);
    ScopedFileSystem use(&recording);
    // Filled in the second pass alone. Being declared last it is destroyed first, so the two
    // installations are undone in the reverse of their order.
    std::optional<ScopedFileSystem> walk;
    if (!openat2) walk.emplace(&without);
    for (const char* path : {"fifo", "FIFO", "sub", "link_fifo"}) {
      EXPECT_EQ(Open(path).outcome, ConfinedOutcome::kRefused) << path;
    }
    // The streamed message is evaluated when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(recording.readOpens.empty()) << recording.readOpens.front();
  }
}

// The confining directory is itself named through a link here. Absolute paths have to be accepted
// both with the configured prefix and with the one the link resolves to, and the rule against
// leaving links applies below the directory, not to it.
TEST_F(ConfinedOpenTest, DirectoryReachedThroughALinkServesBothSpellings) {
  const std::string alias = top_ + "/dl_alias";
  for (const std::string& path :
       {alias + "/inside.txt", dl_ + "/inside.txt", std::string("inside.txt")}) {
    ConfinedOpen opened = Open(path, alias);
    ASSERT_EQ(opened.outcome, ConfinedOutcome::kOpened) << path;
    EXPECT_EQ(ReadAll(opened.fd), "inside") << path;
    GetFileSystem()->Close(opened.fd);
  }
}

TEST_F(ConfinedOpenTest, ServesNothingOutsideOrForbidden) {
  struct Case {
    std::string path;
    ConfinedOutcome expected;
  };
  const auto kRefused = ConfinedOutcome::kRefused;
  const auto kUnavailable = ConfinedOutcome::kUnavailable;
  // kUnavailable marks what is merely not there: a missing name, a file used as a directory, the
  // unmapped drive C:, or "....", which is an ordinary name and not a "..". Paths such as
  // "sub/../inside.txt" would end inside, yet are expected to be refused because the client's own
  // ".." is never resolved.
  const std::vector<Case> cases = {
      // ".." in every position
      {"..", kRefused},
      {"../", kRefused},
      {"../secret.txt", kRefused},
      {"..\\secret.txt", kRefused},
      {"./../secret.txt", kRefused},
      {"sub/../../secret.txt", kRefused},
      {"sub\\..\\..\\outside\\secret.txt", kRefused},
      {"sub/..", kRefused},
      {"sub/../inside.txt", kRefused},
      {"inside.txt/..", kRefused},
      {"sub/deeper/../../../secret.txt", kRefused},
      {"..\\dl\\inside.txt", kRefused},
      {"....//secret.txt", kUnavailable},
      // absolute paths outside
      {top_ + "/secret.txt", kRefused},
      {top_ + "/outside/secret.txt", kRefused},
      {top_ + "/dl2/inside.txt", kRefused},
      {top_ + "/dl/../secret.txt", kRefused},
      {dl_ + "/sub/../../secret.txt", kRefused},
      {"/etc/passwd", kRefused},
      {"\\etc\\passwd", kRefused},
      {"//etc/passwd", kRefused},
      {"/proc/self/root" + top_ + "/secret.txt", kRefused},
      {"/", kRefused},
      {dl_, kRefused},
      // symbolic links out, and in
      {"link_out", kRefused},
      {"rel_link_out", kRefused},
      {"dirlink_out/secret.txt", kRefused},
      {"sub/link_up/secret.txt", kRefused},
      {"sub/link_up/dl/inside.txt", kRefused},
      {"link_score", kRefused},
      {"dirlink_in/../inside.txt", kRefused},
      {dl_ + "/link_out", kRefused},
      {"Q:\\dl\\dirlink_out\\secret.txt", kRefused},
      // the score file under any name
      {"SLOTS.DAT", kRefused},
      {"slots.dat", kRefused},
      {"hard_score", kRefused},
      {dl_ + "/SLOTS.DAT", kRefused},
      {"Q:\\dl\\slots.dat", kRefused},
      {".\\SLOTS.DAT", kRefused},
      // not regular files
      {"sub", kRefused},
      {"sub/", kRefused},
      {".", kRefused},
      {"fifo", kRefused},
      // overlong paths, even to a file that exists
      {"sub/" + std::string(247, 'x'), kRefused},
      {std::string(251, 'a'), kRefused},
      {std::string(300, '/'), kRefused},
      // control characters
      {"ctl\nname", kRefused},
      {"inside.txt\n", kRefused},
      {"in\rside.txt", kRefused},
      {"\x1b[31minside.txt", kRefused},
      {"sub/\tdeep.txt", kRefused},
      {"inside.txt\x7f", kRefused},
      // drive letters
      {"C:\\Windows\\win.ini", kUnavailable},
      {"c:inside.txt", kUnavailable},
      {"Q:\\secret.txt", kRefused},
      {"Q:secret.txt", kRefused},
      {"q:\\outside\\secret.txt", kRefused},
      {"Q:\\dl\\..\\secret.txt", kRefused},
      {"Q:..\\secret.txt", kRefused},
      {"Q:\\dl2\\inside.txt", kRefused},
      // backslashes and odd spellings
      {"\\\\server\\share\\inside.txt", kRefused},
      {"\\secret.txt", kRefused},
      {"sub\\..\\..\\secret.txt", kRefused},
      {"missing.txt", kUnavailable},
      {"inside.txt/more", kUnavailable},
      {"", kUnavailable},
  };
  // Keeps the test from passing quietly after its table has been cut down.
  ASSERT_GE(cases.size(), 40u);
  const size_t before = OpenDescriptors();
  WithAndWithoutOpenat2([&](bool openat2) {
    for (const Case& c : cases) {
      const ConfinedOpen opened = Open(c.path);
      EXPECT_EQ(opened.outcome, c.expected) << "path: " << c.path << " openat2 " << openat2;
      EXPECT_EQ(opened.fd, -1) << "path: " << c.path;
      // Reached with a descriptor only after an expectation has failed; closing it keeps that one
      // failure from upsetting the descriptor count as well.
      if (opened.fd >= 0) GetFileSystem()->Close(opened.fd);
    }
  });
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ConfinedOpenTest, ServedFileNamesWhatWouldBeServed) {
  const std::string dir = dl_;
  const std::string score = dl_ + "/SLOTS.DAT";
  // The result is the kernel's own path, so the expected prefix must be free of links too, for
  // example where /tmp is a link. The names below it come back as spelled on disk: "SUB\Deep.Txt"
  // gives "/sub/deep.txt".
  const std::string real = fs::canonical(dl_).string();
  EXPECT_EQ(ConfinedServedFile(dir.c_str(), "SUB\\Deep.Txt", score.c_str()),
            real + "/sub/deep.txt");
  EXPECT_EQ(ConfinedServedFile(dir.c_str(), "Q:\\dl\\inside.txt", score.c_str()),
            real + "/inside.txt");
  // A refused path and an unavailable one look the same here, since both yield nothing.
  for (const char* refused : {"../secret.txt", "link_out", "slots.dat", "missing.txt", ""}) {
    EXPECT_EQ(ConfinedServedFile(dir.c_str(), refused, score.c_str()), std::nullopt) << refused;
  }
}

TEST_F(ConfinedOpenTest, MissingDirectoryServesNothing) {
  EXPECT_EQ(Open("inside.txt", top_ + "/nowhere").outcome, ConfinedOutcome::kUnavailable);
  // SetUp unsets the variable for drive C:, so this directory maps to no path at all, whereas the
  // one above maps to a path that does not exist.
  EXPECT_EQ(Open("inside.txt", "C:\\unmapped\\").outcome, ConfinedOutcome::kUnavailable);
}

TEST_F(ConfinedOpenTest, EveryCallGoesThroughTheSeam) {
  FaultInjectingFileSystem faults(DefaultFileSystem());
  ScopedFileSystem use(&faults);
  // Counted through std::filesystem and not through the seam, so it neither adds to the call
  // counts nor meets an injected fault.
  const size_t before = OpenDescriptors();
  // Fail each call of a successful open in turn: nothing is served, nothing leaks.
  const int calls = [&] {
    // The injector's counters are not reset between opens, so the calls of one open are the
    // difference of two readings. A reading of 0 before and 12 after the Close would give 11.
    const int start = faults.CallCount(FsCall::kAny);
    // "SUB" is misspelled in case on purpose, so the calls that get failed in turn include those
    // that search for a matching entry.
    ConfinedOpen opened = Open("SUB/deeper/deepest.txt");
    EXPECT_EQ(opened.outcome, ConfinedOutcome::kOpened);
    GetFileSystem()->Close(opened.fd);
    return faults.CallCount(FsCall::kAny) - start - 1;  // the Close above
  }();
  // If the open went past the seam, few or no calls would be counted and the loop below would
  // prove nothing.
  ASSERT_GT(calls, 5);
  for (int k = 1; k <= calls; ++k) {
    // Arming also sets the match count and the injected count back to zero, so k counts from the
    // first call of the next open.
    faults.FailNthCall(k, Fault::kEio);
    const ConfinedOpen opened = Open("SUB/deeper/deepest.txt");
    if (opened.fd >= 0) GetFileSystem()->Close(opened.fd);
    // Exactly one shows that call k was reached and that the fault did not repeat, even though the
    // Close above passes through the same injector.
    EXPECT_EQ(faults.FaultsInjected(), 1) << "call " << k;
    // A failed Close or StatPath of the score file may still leave a sound answer.
    EXPECT_NE(opened.outcome, ConfinedOutcome::kRefused) << "call " << k;
  }
  // Nor is the score file served when it cannot be told apart.
  faults.FailNthCall(1, Fault::kEio, FsCall::kStatPath);
  // Checks the descriptor and not the outcome, so refused and unavailable are both accepted.
  EXPECT_EQ(Open("SLOTS.DAT").fd, -1);
  EXPECT_EQ(faults.FaultsInjected(), 1);
  faults.Clear();
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace slothost::platform
