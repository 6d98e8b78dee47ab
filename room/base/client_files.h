// The client files the room installs in the data directory's system/ folder: small
// stand-ins for the files the module lists to the game client (the web client needs none
// of them; an old-style client would fetch them from /client/<name>).
#pragma once

#include <string>

namespace slothost::room {

// The bytes of the stand-in for the client file `name`.
std::string ClientFileBytes(const std::string& name);

}  // namespace slothost::room
