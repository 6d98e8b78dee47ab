// The room's network side: HTTP and WebSocket on one port, with Boost.Beast, all on the
// room thread. HTTP serves the web client's files, the account API, the client files,
// /healthz and /metrics; a WebSocket upgrade with a valid session becomes one player's
// connection to the Room (docs/ROOM_PROTOCOL.md).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "room/accounts.h"
#include "room/hash_pool.h"
#include "room/oplog.h"
#include "room/room.h"
#include "room/settings.h"

namespace slothost::room {

struct ServerParts {
  const Settings& settings;
  Accounts& accounts;
  HashPool& hashes;
  Room& room;
  OperatorLog& log;
  std::filesystem::path webRoot;  // empty: no web client installed
};

class Server {
 public:
  Server(boost::asio::io_context& ioc, ServerParts parts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts accepting. False with a reason when the address cannot be used.
  bool Listen(std::string* error);
  // The bound port (the chosen one when the setting asked for port 0).
  uint16_t port() const { return port_; }
  // Stops accepting new connections and ends idle HTTP connections; game connections go on
  // until the room closes them.
  void StopAccepting();
  // Open connections of every kind.
  size_t connections() const;
  // Calls `done` (from the loop) once no connection is open any more; at once if none is.
  void WhenAllClosed(std::function<void()> done);
  // Cuts every connection that is still open (the last step of a shutdown).
  void AbortAll();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

// The Prometheus text of the room's figures.
std::string MetricsText(const Room& room);

// The content type the web root serves a file name with.
std::string ContentTypeOf(const std::string& fileName);

// The file of `root` that the request path `target` names (query removed, "/" meaning
// index.html), or nullopt when the path is malformed, leaves the root (.., backslashes,
// NUL bytes, symbolic links out) or names no part of the page (index.html, styles.css,
// favicon.svg or .ico at the top; anything under js/, assets/ or images/). The file need
// not exist.
std::optional<std::filesystem::path> WebFile(const std::filesystem::path& root,
                                             std::string_view target);

}  // namespace slothost::room
