// The operator's log: one line per event, to a file in the data directory and to standard
// error. Each line carries the time, the instance's handle and player; every text is
// escaped once (EscapeControl), so no player's text can forge or break a line or steer the
// operator's terminal.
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
  // The lines go to standard error without their time, for a journal that stamps each line
  // itself (systemd's); a file opened as well still gets them whole.
  void SetJournal(bool journal) { journal_ = journal; }

  // A line about instance `handle` of `player`; handle 0 is the room itself.
  void Line(uint32_t handle, std::string_view player, std::string_view text);
  // The same for a text of the module's own (HostLog), under the same rule: the module's
  // own escapes and the backslashes of its paths are escaped again.
  void ModuleLine(uint32_t handle, std::string_view player, std::string_view text);
  void Room(std::string_view text) { Line(0, {}, text); }

 private:
  void Write(uint32_t handle, std::string_view player, const std::string& escaped);

  std::FILE* file_ = nullptr;
  bool quiet_ = false;
  bool journal_ = false;
};

// The one escape rule for every text the room writes to its log or to the console.
// Printable ASCII and well-formed UTF-8 pass unchanged, except:
//   - bytes below 0x20 and 0x7f become \xNN (two lower-case hex digits);
//   - each byte of a malformed UTF-8 sequence (a lone 0x9b, a cut-off, overlong or
//     surrogate form, a byte that never begins one) becomes \xNN;
//   - the C1 controls U+0080..U+009F, the separators U+2028 and U+2029, the bidirectional
//     controls (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) and the characters
//     that render as nothing (U+00AD, U+180E, U+200B..U+200D, U+2060..U+2064, U+FEFF,
//     U+FFF9..U+FFFB, the tags U+E0000..U+E007F) become \uNNNN (\UNNNNNNNN above U+FFFF);
//   - a backslash becomes \\, so that no text can pass for an escape.
// Module texts included: what the module escaped itself is escaped again. Each escaped
// text is one line and reads back as exactly one text.
std::string EscapeControl(std::string_view text);

}  // namespace slothost::room
