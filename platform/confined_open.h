// Opening a file that a client names, confined to one directory.
//
// A client path follows the platform's path rules for its syntax (both separators, "X:" a
// drive mapped through SLOTHOST_DRIVE_<X>, a leading separator an absolute Unix path,
// anything else relative) and is served only when it names a regular file beneath the
// confining directory:
//  1. A relative path is taken inside the directory; an absolute one only when its
//     components begin with the directory's (as configured or as the kernel resolves it;
//     ASCII letter case aside), the rest then being taken inside it.
//  2. Below the directory the kernel resolves the rest with openat2 and RESOLVE_BENEATH |
//     RESOLVE_NO_MAGICLINKS: a symbolic link whose target stays beneath the directory is
//     followed, one that would leave it is refused, and a ".." of the client's own is
//     refused outright. Where the kernel has no openat2, every component is opened by
//     itself with O_NOFOLLOW from the descriptor of the one before, and every link is
//     refused. Either way a component missing with its exact spelling may match an entry
//     that differs only in ASCII letter case, the first in byte order.
//  3. Only a regular file is served, and never the excluded file (compared by device and
//     inode after every link, so no other name, link or hard link of it gets through). The
//     type is judged on a path-only (O_PATH) descriptor before the file is opened for
//     reading through it, so a FIFO or device is never opened.
//  4. A path longer than kMaxConfinedPath characters, or one holding a control character,
//     is refused before the file system is asked anything.
// Every call goes through the FileSystem seam (file_system.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace slothost::platform {

// The longest client path that is looked up: what a ReplyFileInfo can echo.
inline constexpr size_t kMaxConfinedPath = 250;

enum class ConfinedOutcome {
  kOpened,       // fd is an open read-only descriptor of a regular file inside
  kUnavailable,  // the file, a directory on the way or the confining directory cannot be opened
  kRefused,      // the path leads outside (through a link that leaves, or through any link
                 // where openat2 is missing), to no regular file or to the excluded file, or
                 // is too long or holds a control character
};

struct ConfinedOpen {
  ConfinedOutcome outcome = ConfinedOutcome::kUnavailable;
  int fd = -1;  // owned by the caller when opened (close it, or hand it to ReadStreamFromFd)
};

// Opens `path`, as a client names it, for reading inside `directory` (a configured
// directory, resolved by the path rules and trusted, links included; an empty or null one
// refuses every path). `excludedFile`
// (path rules; may be null) is never served.
ConfinedOpen OpenConfined(const char* directory, const char* path, const char* excludedFile);

// The file OpenConfined would serve for `path`, as the absolute path the kernel gives for the
// opened descriptor; nothing when it serves none. Opens and closes the file to find out.
std::optional<std::string> ConfinedServedFile(const char* directory, const char* path,
                                              const char* excludedFile);

}  // namespace slothost::platform
