#include "platform/confined_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/platform.h"

namespace slothost::platform {

namespace {

using Components = std::vector<std::string>;

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// The components of `path` split at either separator, without empty and "." components.
Components Split(std::string_view path) {
  Components parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// A trusted Unix path as absolute components, ".." taken lexically.
Components AbsoluteComponents(const std::string& unixPath) {
  std::string full = unixPath;
  if (full.empty() || full[0] != '/') {
    std::string cwd;
    if (GetFileSystem()->ReadLink("/proc/self/cwd", &cwd) < 0 || cwd.empty() || cwd[0] != '/') {
      return {};
    }
    full = cwd + "/" + full;
  }
  Components out;
  for (std::string& part : Split(full)) {
    if (part == "..") {
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(std::move(part));
    }
  }
  return out;
}

// The path the kernel gives for an open descriptor; nothing when it gives none that is
// absolute (a deleted or unreachable file).
std::optional<std::string> DescriptorPath(int fd) {
  std::string target;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (GetFileSystem()->ReadLink(link.c_str(), &target) < 0) return std::nullopt;
  if (target.empty() || target[0] != '/') return std::nullopt;
  return target;
}

// The same as absolute components.
Components DescriptorComponents(int fd) {
  const std::optional<std::string> path = DescriptorPath(fd);
  return path ? Split(*path) : Components();
}

// When `path` starts with `prefix` (components compared without regard to ASCII case),
// the components after it.
std::optional<Components> Beneath(const Components& path, const Components& prefix) {
  if (prefix.empty() || path.size() < prefix.size()) return std::nullopt;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (!SameIgnoringAsciiCase(path[i], prefix[i])) return std::nullopt;
  }
  return Components(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()), path.end());
}

struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file that is never served: none when there is no such file; false
// when it cannot be told, and then nothing is served.
bool IdOfExcluded(const char* path, std::optional<FileId>* id) {
  if (path == nullptr || *path == '\0') return true;
  const std::optional<std::string> resolved = ResolvePath(path);
  if (!resolved) return true;  // on an unmapped drive: no such file
  FileStat st;
  const int result = GetFileSystem()->StatPath(resolved->c_str(), &st);
  if (result == -ENOENT || result == -ENOTDIR) return true;
  if (result < 0) return false;
  *id = FileId{st.device, st.inode};
  return true;
}

// The entry of directory `dirFd` that equals `name` but for ASCII letter case, the first in
// byte order.
std::optional<std::string> CaseVariant(int dirFd, const std::string& name) {
  std::vector<std::string> names;
  const std::string dir = "/proc/self/fd/" + std::to_string(dirFd);
  if (GetFileSystem()->ListDirectory(dir.c_str(), &names) < 0) return std::nullopt;
  std::sort(names.begin(), names.end());
  for (const std::string& entry : names) {
    if (SameIgnoringAsciiCase(entry, name)) return entry;
  }
  return std::nullopt;
}

// Every component is first opened as a path only (O_PATH), which runs no open of the file
// itself: a FIFO or device is refused on its type without ever being opened.
constexpr int kPathOnly = O_PATH | O_NOFOLLOW;
// The kernel's confinement: no step of the resolution, links included, leaves the
// directory, and no magic link of /proc is followed.
constexpr uint64_t kStayBeneath = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

// Closes a descriptor of the walk unless it is the confining directory's.
class Held {
 public:
  Held(int rootFd, int fd) : rootFd_(rootFd), fd_(fd) {}
  ~Held() { Reset(-1); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0 && fd_ != rootFd_) GetFileSystem()->Close(fd_);
    fd_ = fd;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int rootFd_;
  int fd_;
};

// Serves the file of the path-only descriptor `pathFd` (closed here) when it is a regular
// file other than the excluded one: it is opened for reading through the descriptor, so the
// file judged is the file opened.
ConfinedOpen ServeChecked(int pathFd, const std::optional<FileId>& excluded) {
  FileSystem* fs = GetFileSystem();
  Held held(-1, pathFd);
  FileStat st;
  if (fs->Stat(pathFd, &st) < 0) return {ConfinedOutcome::kUnavailable, -1};
  if (!st.isRegular || (excluded && *excluded == FileId{st.device, st.inode})) {
    return {ConfinedOutcome::kRefused, -1};
  }
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
  const int fd = fs->Open(self, O_RDONLY | O_NOCTTY, 0);
  if (fd < 0) return {ConfinedOutcome::kUnavailable, -1};
  return {ConfinedOutcome::kOpened, fd};
}

// What a failed open of a component means.
ConfinedOutcome OutcomeOfError(int error) {
  // EXDEV: the resolution would leave the directory; ELOOP: a magic link, or links in a loop.
  return error == -EXDEV || error == -ELOOP ? ConfinedOutcome::kRefused
                                            : ConfinedOutcome::kUnavailable;
}

// Opens `name` below `dirFd` through `open` (which opens one name below a directory); a name
// missing with its exact spelling is tried once more as the entry of `dirFd` that differs
// from it only in letter case. `*spelled` is the name that opened.
template <class OpenName>
int OpenWithCaseVariant(int dirFd, const std::string& name, OpenName open, std::string* spelled) {
  *spelled = name;
  int fd = open(name);
  if (fd == -ENOENT) {
    if (std::optional<std::string> variant = CaseVariant(dirFd, name)) {
      *spelled = *variant;
      fd = open(*variant);
    }
  }
  return fd;
}

// Where openat2 is missing: every component is opened by itself from the descriptor of the
// one before without following a link, so every link on the way is refused.
ConfinedOpen WalkRefusingLinks(int rootFd, const Components& rest,
                               const std::optional<FileId>& excluded) {
  FileSystem* fs = GetFileSystem();
  Held dir(rootFd, rootFd);
  for (size_t i = 0; i < rest.size(); ++i) {
    std::string spelled;
    const int fd = OpenWithCaseVariant(
        dir.get(), rest[i],
        [&](const std::string& n) { return fs->OpenAt(dir.get(), n.c_str(), kPathOnly, 0); },
        &spelled);
    dir.Reset(fd);
    if (fd < 0) return {OutcomeOfError(fd), -1};
    if (i + 1 == rest.size()) break;
    FileStat st;
    if (fs->Stat(fd, &st) < 0) return {ConfinedOutcome::kUnavailable, -1};
    if (st.isSymlink) return {ConfinedOutcome::kRefused, -1};
    if (!st.isDirectory) return {ConfinedOutcome::kUnavailable, -1};
  }
  // A link as the last component is judged by its own type: not a regular file.
  return ServeChecked(dir.Release(), excluded);
}

// With openat2: the kernel resolves the path beneath the directory, following the links that
// stay beneath and refusing those that leave. The path is resolved whole; only when a name
// is missing is it resolved again prefix by prefix, for names that differ in letter case.
// Nothing when the kernel has no openat2.
std::optional<ConfinedOpen> ResolveBeneath(int rootFd, const Components& rest,
                                           const std::optional<FileId>& excluded) {
  FileSystem* fs = GetFileSystem();
  std::string whole;
  for (const std::string& part : rest) whole += (whole.empty() ? "" : "/") + part;
  const int fd = fs->OpenAt2(rootFd, whole.c_str(), O_PATH, kStayBeneath);
  if (fd == -ENOSYS) return std::nullopt;
  if (fd >= 0) return ServeChecked(fd, excluded);
  if (fd != -ENOENT) return ConfinedOpen{OutcomeOfError(fd), -1};

  Held dir(rootFd, rootFd);
  std::string prefix;
  for (size_t i = 0; i < rest.size(); ++i) {
    std::string spelled;
    const int next = OpenWithCaseVariant(
        dir.get(), rest[i],
        [&](const std::string& n) {
          const std::string path = prefix.empty() ? n : prefix + "/" + n;
          return fs->OpenAt2(rootFd, path.c_str(), O_PATH, kStayBeneath);
        },
        &spelled);
    dir.Reset(next);
    if (next < 0) return ConfinedOpen{OutcomeOfError(next), -1};
    prefix += (prefix.empty() ? "" : "/") + spelled;
    if (i + 1 == rest.size()) break;
    FileStat st;
    if (fs->Stat(next, &st) < 0 || !st.isDirectory)
      return ConfinedOpen{ConfinedOutcome::kUnavailable, -1};
  }
  return ServeChecked(dir.Release(), excluded);
}

ConfinedOpen WalkBeneath(int rootFd, const Components& rest,
                         const std::optional<FileId>& excluded) {
  if (rest.empty()) return {ConfinedOutcome::kRefused, -1};  // the directory itself
  if (std::optional<ConfinedOpen> resolved = ResolveBeneath(rootFd, rest, excluded)) {
    return *resolved;
  }
  return WalkRefusingLinks(rootFd, rest, excluded);
}

}  // namespace

ConfinedOpen OpenConfined(const char* directory, const char* path, const char* excludedFile) {
  const std::string_view request = path == nullptr ? std::string_view() : path;
  if (request.empty()) return {ConfinedOutcome::kUnavailable, -1};
  if (request.size() > kMaxConfinedPath || HasControlCharacter(request)) {
    return {ConfinedOutcome::kRefused, -1};
  }

  // The client's path by the syntax of the path rules. Only the client's own components may
  // not climb; a drive's mapping is the operator's.
  bool absolute = false;
  Components parts;
  std::string_view own = request;
  if (request.size() >= 2 && request[1] == ':' &&
      ((request[0] >= 'A' && request[0] <= 'Z') || (request[0] >= 'a' && request[0] <= 'z'))) {
    const char letter = static_cast<char>(request[0] & ~0x20);
    const std::string variable = std::string("SLOTHOST_DRIVE_") + letter;
    const char* drive = std::getenv(variable.c_str());
    if (drive == nullptr || *drive == '\0') return {ConfinedOutcome::kUnavailable, -1};
    absolute = true;
    parts = AbsoluteComponents(drive);
    own = request.substr(2);
  } else {
    absolute = IsSeparator(request[0]);
  }
  for (std::string& part : Split(own)) {
    if (part == "..") return {ConfinedOutcome::kRefused, -1};
    parts.push_back(std::move(part));
  }

  // No directory confines nothing: it would resolve to the current directory.
  if (directory == nullptr || *directory == '\0') return {ConfinedOutcome::kRefused, -1};
  const std::optional<std::string> rootPath = ResolvePath(directory);
  if (!rootPath) return {ConfinedOutcome::kUnavailable, -1};
  FileSystem* fs = GetFileSystem();
  const int rootFd = fs->Open(rootPath->c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (rootFd < 0) return {ConfinedOutcome::kUnavailable, -1};

  ConfinedOpen result{ConfinedOutcome::kRefused, -1};
  try {
    std::optional<Components> rest;
    if (!absolute) {
      rest = std::move(parts);
    } else {
      rest = Beneath(parts, AbsoluteComponents(*rootPath));
      if (!rest) rest = Beneath(parts, DescriptorComponents(rootFd));
    }
    std::optional<FileId> excluded;
    if (!IdOfExcluded(excludedFile, &excluded)) {
      result.outcome = ConfinedOutcome::kUnavailable;
    } else if (rest) {
      result = WalkBeneath(rootFd, *rest, excluded);
    }
  } catch (...) {  // memory ran out: the directory is closed all the same
    fs->Close(rootFd);
    throw;
  }
  fs->Close(rootFd);
  return result;
}

std::optional<std::string> ConfinedServedFile(const char* directory, const char* path,
                                              const char* excludedFile) {
  const ConfinedOpen opened = OpenConfined(directory, path, excludedFile);
  if (opened.outcome != ConfinedOutcome::kOpened) return std::nullopt;
  std::optional<std::string> served = DescriptorPath(opened.fd);
  GetFileSystem()->Close(opened.fd);
  return served;
}

}  // namespace slothost::platform
