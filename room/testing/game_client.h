// The tests' client of the room's game connection, speaking as the browser client does: a
// WebSocket upgrade with the session cookie and the room's origin, binary frames that are
// the module's messages and text frames that are the room's own JSON.
//
// One connection, driven one of two ways, never both:
//   1. Blocking calls (Connect, Read..., Send...): a test that plays a few players from its
//      own thread. The client then runs on an io_context of its own.
//   2. Coroutines (Async...): thousands of players on the one thread of an io_context. Each
//      read loop is a coroutine of its own, awaiting Beast's operations directly.
// Once the room closes the connection, or a read or write fails, the client is closed:
// reads give nothing and sends are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // asio's awaitable uses std::exchange without including it
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include "protocol/messages.h"
#include "room/http/tls_stream.h"

namespace slothost::room::testing {

// One frame as it came: a module message (binary) or a room message (text).
struct Frame {
  bool binary = false;
  std::string bytes;
  nlohmann::json json() const { return nlohmann::json::parse(bytes, nullptr, false); }
};

class GameClient {
 public:
  // For the blocking calls: a connection to the room at 127.0.0.1:`port`.
  explicit GameClient(uint16_t port);
  // For the blocking calls: over TLS with `tls`'s trust (wss://).
  GameClient(uint16_t port, std::shared_ptr<boost::asio::ssl::context> tls);
  // For the coroutines: a connection to the room at 127.0.0.1:`port`, run on `executor`.
  GameClient(const boost::asio::any_io_executor& executor, uint16_t port);
  GameClient(const GameClient&) = delete;
  GameClient& operator=(const GameClient&) = delete;

  // The upgrade to `target` with `cookie` and `origin` (each left out when empty); false
  // when the room declines it or is gone. A `receiveBuffer` other than 0 sets the socket's
  // receive buffer (in bytes) before it connects.
  bool Connect(const std::string& cookie, const std::string& origin,
               const std::string& target = "/ws", int receiveBuffer = 0);
  // The next frame; an empty text frame once the connection is closed.
  Frame Read();
  // The next text frame's JSON, skipping binary frames and, unless `notes`, the room's notes
  // to every page (who plays, the board, a jackpot won), which come whenever someone arrives
  // or leaves or the numbers change; null once closed.
  nlohmann::json ReadJson(bool notes = false);
  // Whether a note of `type` is one the room sends to every page on its own.
  static bool IsRoomNote(const std::string& type);
  // The next binary frame (a module message), skipping text frames; empty when the
  // connection closes first.
  std::string ReadMessage();
  // Reads until the room closes the connection; the reason of its "closing" message.
  std::string ReadUntilClosed();
  void SendBinary(std::string_view bytes);
  void SendText(std::string_view text);
  bool closed() const { return !open_; }
  // Later connections of the blocking calls come from `source` (an address of this machine).
  void BindTo(const std::string& source) { source_ = source; }

  // The upgrade to /ws with the session `cookie` from the room's own origin; false when the
  // room refuses it or is gone.
  boost::asio::awaitable<bool> AsyncOpen(const std::string& cookie);
  // The next module message, text frames skipped; nothing once the connection has ended.
  boost::asio::awaitable<std::optional<std::vector<uint8_t>>> AsyncNext();
  // The next module message of `kind`, the others skipped.
  boost::asio::awaitable<std::optional<std::vector<uint8_t>>> AsyncNextOf(ReplyKind kind);
  // The next room message (text frame), module messages skipped; nothing once the
  // connection has ended.
  boost::asio::awaitable<std::optional<std::string>> AsyncNextText();
  // A module message as a binary frame; false when the connection has ended.
  boost::asio::awaitable<bool> AsyncSend(const std::vector<uint8_t>& message);
  // A room message as a text frame; false when the connection has ended.
  boost::asio::awaitable<bool> AsyncSendText(const std::string& text);
  // Closes the connection politely; a connection already gone is left as it is.
  boost::asio::awaitable<void> AsyncClose();

 private:
  // The upgrade request's Cookie and Origin headers, each left out when empty.
  void Decorate(const std::string& cookie, const std::string& origin);
  std::string Host() const;

  uint16_t port_;
  std::unique_ptr<boost::asio::io_context> own_;  // the blocking calls' io_context
  boost::beast::websocket::stream<MaybeTlsStream<boost::asio::ip::tcp::socket>> ws_;
  boost::beast::flat_buffer buffer_;
  bool open_ = false;
  std::string source_;  // empty: any
};

}  // namespace slothost::room::testing
