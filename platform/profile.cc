// GetPrivateProfileString: reads one key of an INI file as Windows does.
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace slothost::platform {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (internal::FoldCase(static_cast<unsigned char>(a[i])) !=
        internal::FoldCase(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A text at least 2 characters long that starts and ends with the same quote loses it.
std::string_view Unquote(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// The whole file through the seam, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const char* fileName) {
  std::string place = internal::IsBareName(fileName) ? internal::WindowsDirectory() + "/" + fileName
                                                     : std::string(fileName);
  internal::Resolved resolved = internal::Resolve(place.c_str());
  if (resolved.error != 0) return std::nullopt;
  FileSystem* fs = GetFileSystem();
  int fd = fs->Open(resolved.path.c_str(), O_RDONLY, 0);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor however the read ends, running out of memory included.
  struct CloseOnExit {
    FileSystem* fs;
    int fd;
    ~CloseOnExit() { fs->Close(fd); }
  } closer{fs, fd};
  std::string text;
  char chunk[8192];
  bool ok = true;
  for (;;) {
    int64_t n = fs->Read(fd, chunk, sizeof chunk);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  if (!ok) return std::nullopt;
  return text;
}

// The value of `key` in the first section named `section`; nothing when the section or key
// is missing or the key has no '='.
std::optional<std::string> FindValue(std::string_view text, std::string_view section,
                                     std::string_view key) {
  // A byte order mark, as current editors save the file, opens no name; a Ctrl-Z ends the
  // text, as DOS editors wrote it.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  text = text.substr(0, text.find('\x1A'));
  bool inSection = false;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    // A '[' without a ']' opens no section: the line is one of the section it stands in.
    const size_t close = line.front() == '[' ? line.rfind(']') : std::string_view::npos;
    if (close != std::string_view::npos) {
      if (inSection) return std::nullopt;  // only the first matching section is searched
      inSection = SameName(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection || line.front() == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      if (SameName(line, key)) return std::nullopt;  // a key without value
      continue;
    }
    if (SameName(Trim(line.substr(0, eq)), key)) {
      return std::string(Unquote(Trim(line.substr(eq + 1))));
    }
  }
  return std::nullopt;
}

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                 char* out, uint32_t size, const char* fileName) {
  std::optional<std::string> value;
  if (section != nullptr && key != nullptr && fileName != nullptr) {
    if (std::optional<std::string> text = ReadWholeFile(fileName)) {
      value = FindValue(*text, Trim(section), Trim(key));
    }
  }
  if (!value) {
    std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
    value = std::string(Unquote(fallback));
  }
  // A zero byte in the file ends the value there, so that the count is the text's length.
  value->resize(std::min(value->size(), value->find('\0')));
  if (out == nullptr || size == 0) return 0;
  size_t n = std::min<size_t>(value->size(), size - 1);
  std::memcpy(out, value->data(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

}  // namespace slothost::platform
