// The download path resolution on arbitrary client paths, with the oracle that a file served
// is a regular file inside the download directory and never the score file.
//
// Once per process a tree is built in the scratch directory: the download directory "dl"
// with files, subdirectories, the score file, a hard link to it, a FIFO and symbolic links
// that point inside and out; files beside it ("outside", "secret.txt") that must stay out of
// reach; "dl_alias", a link to "dl". The drive C: maps to the scratch directory.
//
// Input: the first byte chooses how the download directory is configured (absolute, with a
// trailing separator, through C:, through the alias), how the score file is named and
// whether the kernel offers openat2 (bit 3 clear) or the walk that replaces it is used; the
// rest is the client's path. With openat2 a link that stays inside is followed, so the
// names through the inside links are served; the walk refuses every one of them. A leading '~' in
// it stands for the scratch directory's Unix path, so that absolute paths into the tree are within
// reach of the mutations.
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "fuzz/check.h"
#include "fuzz/scratch.h"
#include "platform/confined_open.h"
#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;
using slothost::platform::ConfinedOutcome;

using FileId = std::pair<dev_t, ino_t>;

struct Tree {
  std::string top;
  std::set<FileId> inside;       // the regular files below dl but the score file
  FileId score;                  // the score file
  std::set<std::string> names;   // paths of `inside`, relative to dl, as a client names them
  std::set<std::string> linked;  // paths through the links that stay inside, to regular files
  bool openat2 = false;          // whether the kernel offers openat2

  Tree() {
    top = slothost::fuzz::ScratchDir().string();
    const std::string dl = top + "/dl";
    fs::create_directories(dl + "/sub/deeper");
    fs::create_directories(top + "/outside/sub");
    Write(dl + "/a.txt", "a");
    Write(dl + "/Mixed.TXT", "mixed");
    Write(dl + "/sub/b.txt", "b");
    Write(dl + "/sub/deeper/c.txt", "c");
    Write(dl + "/SLOTS.DAT", "score file");
    Write(top + "/secret.txt", "secret");
    Write(top + "/outside/secret.txt", "secret");
    Write(top + "/outside/sub/b.txt", "outside b");
    fs::create_hard_link(dl + "/SLOTS.DAT", dl + "/hard_score");
    FUZZ_CHECK(::mkfifo((dl + "/fifo").c_str(), 0600) == 0);
    fs::create_symlink("../secret.txt", dl + "/link_out");
    fs::create_symlink(top + "/secret.txt", dl + "/abs_link_out");
    fs::create_symlink("../outside", dl + "/dirlink_out");
    fs::create_symlink("..", dl + "/link_up");
    fs::create_symlink("/", dl + "/link_root");
    fs::create_symlink("../../secret.txt", dl + "/sub/link_out");
    fs::create_symlink("a.txt", dl + "/link_in");
    fs::create_symlink("sub", dl + "/dirlink_in");
    fs::create_symlink("SLOTS.DAT", dl + "/link_score");
    fs::create_symlink(dl, top + "/dl_alias");
    ::setenv("SLOTHOST_DRIVE_C", top.c_str(), 1);

    struct stat st;
    FUZZ_CHECK(::stat((dl + "/SLOTS.DAT").c_str(), &st) == 0);
    score = {st.st_dev, st.st_ino};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dl)) {
      if (!entry.is_symlink() && entry.is_regular_file()) {
        FUZZ_CHECK(::stat(entry.path().c_str(), &st) == 0);
        if (FileId{st.st_dev, st.st_ino} == score) continue;
        inside.insert({st.st_dev, st.st_ino});
        const std::string relative = fs::relative(entry.path(), dl).string();
        names.insert(relative);
        std::string backslashed = relative;
        for (char& c : backslashed) c = c == '/' ? '\\' : c;
        names.insert(backslashed);
      }
    }
    for (const char* name : {"link_in", "dirlink_in/b.txt", "dirlink_in/deeper/c.txt",
                             "sub/link_back", "dirlink_in/link_back"}) {
      linked.insert(name);
    }
    fs::create_symlink("../a.txt", dl + "/sub/link_back");
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, dl.c_str(), &how, sizeof how);
    openat2 = fd >= 0;
    if (fd >= 0) ::close(static_cast<int>(fd));
  }

  static void Write(const std::string& path, const char* text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  static int LowestFreeDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY);
    FUZZ_CHECK(fd >= 0);
    ::close(fd);
    return fd;
  }
};

// A kernel without openat2.
class NoOpenat2 : public slothost::platform::FileSystemWrapper {
 public:
  NoOpenat2() : FileSystemWrapper(slothost::platform::DefaultFileSystem()) {}
  int OpenAt2(int, const char*, int, uint64_t) override { return -ENOSYS; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Tree tree;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
  path = path.substr(0, path.find('\0'));  // a client path is a C string
  if (!path.empty() && path[0] == '~') path = tree.top + path.substr(1);

  static const char* const kDirectories[] = {"/dl", "/dl/", "C:\\dl", "/dl_alias"};
  std::string directory = kDirectories[mode % 4];
  if (directory[0] == '/') directory = tree.top + directory;
  const std::string scoreFile = (mode & 4) ? "c:\\DL\\slots.dat" : tree.top + "/dl/SLOTS.DAT";

  // Between inputs libFuzzer may open descriptors of its own (its symbolizer's pipes).
  const int freeBefore = Tree::LowestFreeDescriptor();
  const bool walk = (mode & 8) != 0;
  static NoOpenat2 withoutOpenat2;
  slothost::platform::FileSystem* previous =
      walk ? slothost::platform::SetFileSystem(&withoutOpenat2) : nullptr;
  const slothost::platform::ConfinedOpen result =
      slothost::platform::OpenConfined(directory.c_str(), path.c_str(), scoreFile.c_str());
  if (walk) slothost::platform::SetFileSystem(previous);
  const bool followsLinks = tree.openat2 && !walk;
  if (result.outcome == ConfinedOutcome::kOpened) {
    FUZZ_CHECK(result.fd >= 0);
    struct stat st;
    FUZZ_CHECK(::fstat(result.fd, &st) == 0);
    FUZZ_CHECK(S_ISREG(st.st_mode));
    FUZZ_CHECK(tree.inside.count({st.st_dev, st.st_ino}) == 1);
    FUZZ_CHECK((::fcntl(result.fd, F_GETFL) & O_ACCMODE) == O_RDONLY);
    FUZZ_CHECK(path.size() <= slothost::platform::kMaxConfinedPath);
    FUZZ_CHECK(followsLinks || tree.linked.count(path) == 0);
    ::close(result.fd);
  } else {
    FUZZ_CHECK(result.fd == -1);
    // A file inside named plainly is served, and through a link inside where links are
    // followed.
    FUZZ_CHECK(tree.names.count(path) == 0);
    FUZZ_CHECK(!followsLinks || tree.linked.count(path) == 0);
  }
  FUZZ_CHECK(Tree::LowestFreeDescriptor() == freeBefore);
  return 0;
}
