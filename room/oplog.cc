/*
 * Writes the operator's log and holds the escaping that keeps one event on one line. Each line is
 * built whole in memory, then goes to the file if one is open and to standard error unless quiet.
 */
#include "room/oplog.h"

#include <chrono>
#include <ctime>

namespace slothost::room {

std::string EscapeControl(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Doubling the backslash keeps the result unambiguous: a typed \x0a comes out as \\x0a, unlike
    // an escaped newline.
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

OperatorLog::~OperatorLog() {
  if (file_ != nullptr) std::fclose(file_);
}

// The previous file is closed first, so after a failed open no file is left and lines go to
// standard error alone.
bool OperatorLog::Open(const std::filesystem::path& path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void OperatorLog::Line(uint32_t handle, std::string_view player, std::string_view text) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  std::string line = stamp;
  if (handle == 0) {
    line += " [room] ";
  } else {
    line += " [" + std::to_string(handle) + " " + EscapeControl(player) + "] ";
  }
  line += EscapeControl(text);
  line += '\n';
  if (file_ != nullptr) {
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }
  if (!quiet_) std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace slothost::room
