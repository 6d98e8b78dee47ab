// The path rules: separators, drive letters, case-insensitive components.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace slothost::platform {
namespace internal {

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string Join(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

// The entry of `dir` that names `component`: the exact spelling when it exists, else the
// first in byte order of those differing only in ASCII case. Empty when there is none;
// *listed is then 0 when `dir` was listed, -ENOTDIR when it is no directory there, or the
// error that kept it from being listed (an I/O error is not taken for a missing name).
std::string FindEntry(FileSystem* fs, const std::string& dir, const std::string& component,
                      int* listed) {
  *listed = 0;
  FileStat st;
  if (fs->StatPath(Join(dir, component).c_str(), &st) == 0) return component;
  std::vector<std::string> names;
  const int result = fs->ListDirectory(dir.empty() ? "." : dir.c_str(), &names);
  if (result < 0) {
    *listed = result == -ENOENT ? -ENOTDIR : result;
    return {};
  }
  std::string best;
  for (const std::string& name : names) {
    // std::string compares as unsigned bytes, which is byte order.
    if (EqualIgnoringAsciiCase(name, component) && (best.empty() || name < best)) best = name;
  }
  return best;
}

}  // namespace

bool IsBareName(const char* path) {
  for (const char* p = path; *p != '\0'; ++p) {
    if (IsSeparator(*p)) return false;
  }
  return !(IsAsciiLetter(path[0]) && path[1] == ':');
}

std::string WindowsDirectory() {
  const char* dir = std::getenv("SLOTHOST_WINDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string(".");
}

Resolved Resolve(const char* path) {
  Resolved result;
  std::string base;
  const char* rest = path;
  if (IsAsciiLetter(path[0]) && path[1] == ':') {
    char drive = static_cast<char>(path[0] & ~0x20);
    std::string name = std::string("SLOTHOST_DRIVE_") + drive;
    const char* root = std::getenv(name.c_str());
    if (root == nullptr || *root == '\0') {
      result.path = path;
      result.error = -ENXIO;
      return result;
    }
    base = root;
    rest = path + 2;
  } else if (IsSeparator(path[0])) {
    base = "/";
  }

  std::vector<std::string> components;
  for (const char* p = rest; *p != '\0';) {
    if (IsSeparator(*p)) {
      ++p;
      continue;
    }
    const char* start = p;
    while (*p != '\0' && !IsSeparator(*p)) ++p;
    components.emplace_back(start, p);
  }

  FileSystem* fs = GetFileSystem();
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    int listed = 0;
    std::string entry =
        component == "." || component == ".." ? component : FindEntry(fs, base, component, &listed);
    if (entry.empty()) {
      // The rest keeps the spelling it was given.
      result.error = listed != 0 ? listed : i + 1 == components.size() ? -ENOENT : -ENOTDIR;
      for (size_t j = i; j < components.size(); ++j) base = Join(base, components[j]);
      result.path = base;
      return result;
    }
    base = Join(base, entry);
  }
  if (base.empty()) {
    // Only an empty path gets here: it names no file.
    result.error = -ENOENT;
    base = ".";
  }
  result.path = base;
  return result;
}

}  // namespace internal

std::optional<std::string> ResolvePath(const char* path) {
  if (path == nullptr) return std::nullopt;
  internal::Resolved resolved = internal::Resolve(path);
  if (resolved.error == -ENXIO) return std::nullopt;
  return resolved.path;
}

}  // namespace slothost::platform
