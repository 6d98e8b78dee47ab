// The operator page's live feed: a WebSocket (/operator/live) that carries the room's
// figures as text notes, the kept ones first, then one every second (docs/OPERATE.md). The
// client sends nothing but the WebSocket's own control frames; a watcher that falls behind
// by more than kMaxQueued bytes, or whose write takes over 30 seconds, is cut.
#pragma once

#include <memory>


#include "room/base/http_common.h"
#include "room/http/server_impl.h"

namespace slothost::room {

// Answers the upgrade `req` on `stream` and, once the handshake is done, watches the figures
// of the server's OperatorRoutes.
// `address` is the client's (the one a trusted proxy names).
void StartOperatorFeed(std::shared_ptr<Server::Impl> server, RoomStream stream,
                       std::string address, Request req);

}  // namespace slothost::room
