// The records of the control socket, from the room to an attached console. A console sends
// lines: a command, or the answer to the question the room last asked. The room answers with
// records, each a header line "KIND LENGTH" and LENGTH bytes of text:
//   welcome  the console is attached (the text greets it)
//   refused  it is not (the text says why); the room closes the connection
//   text     what the command prints
//   ask      a Yes/No question: the next line is its answer (y, yes, n, no)
//   secret   a prompt for a line that is not echoed (a password)
//   done     the command has ended; the text is its status (0, 1 or 2)
//   bye      the console is detached (quit, or the room closing); the connection ends
#pragma once

#include <string>
#include <string_view>

namespace slothost::room {

// The socket's name in the data directory.
inline constexpr char kControlSocketName[] = "slotroom.sock";
// The longest line either side sends before a newline.
inline constexpr size_t kMaxControlLine = 4096;
// The longest text of one record the console accepts.
inline constexpr size_t kMaxControlRecord = size_t{64} << 20;

inline std::string ControlRecord(std::string_view kind, std::string_view text) {
  std::string record(kind);
  record += ' ';
  record += std::to_string(text.size());
  record += '\n';
  record += text;
  return record;
}

}  // namespace slothost::room
