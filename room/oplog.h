// The operator's log: one line per event, to a file in the data directory and to standard
// error. Each line carries the time, the instance's handle and player; control characters
// of every text are escaped, so no player's text can forge or break a line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace slothost::room {

class OperatorLog {
 public:
  OperatorLog() = default;
  ~OperatorLog();
  OperatorLog(const OperatorLog&) = delete;
  OperatorLog& operator=(const OperatorLog&) = delete;

  // Appends to `path` from now on (besides standard error). False when it cannot be opened.
  bool Open(const std::filesystem::path& path);
  // Standard error gets no copy of the lines (the file still does).
  void SetQuiet(bool quiet) { quiet_ = quiet; }

  // A line about instance `handle` of `player`; handle 0 is the room itself.
  void Line(uint32_t handle, std::string_view player, std::string_view text);
  void Room(std::string_view text) { Line(0, {}, text); }

 private:
  std::FILE* file_ = nullptr;
  bool quiet_ = false;
};

// `text` with bytes below 0x20, 0x7f and backslashes written as \xNN (backslash as \\).
std::string EscapeControl(std::string_view text);

}  // namespace slothost::room
