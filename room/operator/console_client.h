// The other end of the control socket (control_socket.h): `slotroom --data DIR console`, a
// console attached to the running room with line editing and history on a terminal, and
// `slotroom --data DIR COMMAND ...`, one command whose answer is printed for scripts.
#pragma once

#include <filesystem>
#include <string>

namespace slothost::room {

// Connects to the control socket of the room on `dataDir`: the descriptor, or -1 with the
// reason in `error`, `noRoom` then telling whether simply no room runs there (no socket, or
// nothing accepts on it) rather than one that cannot be reached.
int ConnectToRoom(const std::filesystem::path& dataDir, bool* noRoom, std::string* error);

// The attached console on `fd`: lines from the terminal, edited and remembered in
// ~/.slotroom_history, or from standard input when it is no terminal. Returns the exit
// status: 0 once the operator or the room ends it.
int AttachConsole(int fd);

// Runs `line` on `fd` and prints its answer: on standard output when the command was done,
// else as "slotroom: ..." on standard error. A question is answered from a line of standard
// input (none: not answered). Returns the command's status.
int RunRoomCommand(int fd, const std::string& line);

}  // namespace slothost::room
