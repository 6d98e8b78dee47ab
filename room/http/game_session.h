// One player's game connection: the WebSocket the Room sends through (a Peer), with its
// limits: one module message per binary frame (at most 256 bytes), texts of at most 4096
// bytes, at most 1 MiB waiting to go out, each write done within 30 seconds.
#pragma once

#include <memory>

#include "room/accounts/accounts.h"
#include "room/base/http_common.h"
#include "room/http/server_impl.h"
#include "room/play/room.h"

namespace slothost::room {

// Answers the upgrade `req` on `stream` and, once the handshake is done, joins `account`
// to the room in `view`. `address` is the client's (the one a trusted proxy names).
void StartGameSession(std::shared_ptr<Server::Impl> server, RoomStream stream,
                      std::string address, Account account, Room::View view, Request req);

}  // namespace slothost::room
