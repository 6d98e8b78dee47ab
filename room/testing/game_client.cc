/*
 * Plays a player's side of a WebSocket connection to a room on the loopback address, with blocking
 * calls or with coroutines. Connect and AsyncOpen both set the upgrade headers before the
 * handshake, and open_ becomes true only when that succeeds. Reads share buffer_, and the
 * selective readers loop over frames until one of the wanted sort arrives or the connection ends.
 * A failed read clears open_, which ends those loops and turns later sends into no-ops.
 */
#include "room/testing/game_client.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace slothost::room::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Json = nlohmann::json;

namespace {

tcp::endpoint Loopback(uint16_t port) {
  return {net::ip::address_v4::loopback(), port};
}

}  // namespace

// own_ is declared before ws_, so the io_context exists when the socket takes its executor and
// outlives the stream on destruction. Keep that member order.
GameClient::GameClient(uint16_t port)
    : port_(port),
      own_(std::make_unique<net::io_context>()),
      ws_(MaybeTlsStream<tcp::socket>(tcp::socket(own_->get_executor()))) {}

GameClient::GameClient(uint16_t port, std::shared_ptr<net::ssl::context> tls)
    : port_(port),
      own_(std::make_unique<net::io_context>()),
      ws_(MaybeTlsStream<tcp::socket>(tcp::socket(own_->get_executor()), std::move(tls))) {}

// own_ stays null here: the caller's executor runs the socket, and its context must outlive this
// client.
GameClient::GameClient(const net::any_io_executor& executor, uint16_t port)
    : port_(port), ws_(MaybeTlsStream<tcp::socket>(tcp::socket(executor))) {}

void GameClient::Decorate(const std::string& cookie, const std::string& origin) {
  // The strings are captured by value because Beast calls the decorator later, while it builds the
  // upgrade request. It must therefore be installed before the handshake starts.
  ws_.set_option(websocket::stream_base::decorator([cookie, origin](websocket::request_type& req) {
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    if (!origin.empty()) req.set(http::field::origin, origin);
  }));
}

std::string GameClient::Host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

bool GameClient::Connect(const std::string& cookie, const std::string& origin,
                         const std::string& target, int receiveBuffer) {
  tcp::socket& socket = ws_.next_layer().next_layer();
  // connect() opens a closed socket by itself, but an option or a local address needs an open one
  // first.
  if (receiveBuffer != 0 || !source_.empty()) socket.open(tcp::v4());
  // Set before connecting, since TCP settles its window scaling while the connection is being set
  // up.
  if (receiveBuffer != 0) socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
  // Port 0 lets the system pick the local port, so only the source address is fixed.
  if (!source_.empty()) socket.bind(tcp::endpoint(net::ip::make_address(source_), 0));
  socket.connect(Loopback(port_));
  Decorate(cookie, origin);
  beast::error_code ec;
  // On a TLS stream the upgrade request travels inside the encrypted channel, so that handshake
  // has to finish first. When it fails, open_ stays false.
  if (auto* tls = ws_.next_layer().tls()) {
    tls->handshake(net::ssl::stream_base::client, ec);
    if (ec) return false;
  }
  ws_.handshake(Host(), target, ec);
  open_ = !ec;
  return open_;
}

Frame GameClient::Read() {
  if (!open_) return {};
  // Beast appends to the buffer, so without this the previous frame's bytes would precede the new
  // ones.
  buffer_.clear();
  beast::error_code ec;
  ws_.read(buffer_, ec);
  if (ec) {
    open_ = false;
    // This result looks the same as an empty text frame, so callers check open_ to tell them
    // apart.
    return {};
  }
  return {ws_.got_binary(), beast::buffers_to_string(buffer_.cdata())};
}

bool GameClient::IsRoomNote(const std::string& type) {
  return type == "presence" || type == "board" || type == "jackpotWon";
}

Json GameClient::ReadJson(bool notes) {
  for (;;) {
    Frame f = Read();
    // Checked before the frame is used: after a failed read there is no JSON to parse. The text
    // frames themselves must be JSON objects, as value() throws on other types.
    if (!open_) return Json();
    if (f.binary) continue;
    Json j = f.json();
    if (notes || !IsRoomNote(j.value("type", ""))) return j;
  }
}

std::string GameClient::ReadMessage() {
  for (;;) {
    Frame f = Read();
    if (!open_) return {};
    if (f.binary) return f.bytes;
  }
}

std::string GameClient::ReadUntilClosed() {
  std::string reason;
  while (open_) {
    Frame f = Read();
    // The read that meets the end also returns a non-binary frame, so open_ is tested again before
    // parsing. With several "closing" messages the last reason wins; with none the result is
    // empty.
    if (!f.binary && open_) {
      Json j = f.json();
      if (j.value("type", "") == "closing") reason = j.value("reason", "");
    }
  }
  return reason;
}

void GameClient::SendBinary(std::string_view bytes) {
  if (!open_) return;
  // The mode sticks to the stream for later writes, so each send sets its own.
  ws_.binary(true);
  ws_.write(net::buffer(bytes));
}

void GameClient::SendText(std::string_view text) {
  if (!open_) return;
  ws_.text(true);
  ws_.write(net::buffer(text));
}

net::awaitable<bool> GameClient::AsyncOpen(const std::string& cookie) {
  beast::error_code ec;
  // redirect_error puts a failure into ec instead of throwing it from co_await.
  co_await ws_.next_layer().next_layer().async_connect(Loopback(port_),
                                          net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return false;
  Decorate(cookie, "http://" + Host());
  co_await ws_.async_handshake(Host(), "/ws", net::redirect_error(net::use_awaitable, ec));
  open_ = !ec;
  co_return open_;
}

// The read loops below each await Beast's read themselves: a shared coroutine that reads one
// frame, awaited from each of them, has been seen to crash GCC 12's code at run time.
net::awaitable<std::optional<std::vector<uint8_t>>> GameClient::AsyncNext() {
  while (open_) {
    buffer_.clear();
    beast::error_code ec;
    co_await ws_.async_read(buffer_, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      open_ = false;
      break;
    }
    if (!ws_.got_binary()) continue;
    const auto data = buffer_.cdata();
    const auto* bytes = static_cast<const uint8_t*>(data.data());
    // flat_buffer keeps its content in one contiguous block, so a single pointer range covers the
    // frame. The bytes are copied out because the next read reuses buffer_.
    co_return std::vector<uint8_t>(bytes, bytes + data.size());
  }
  co_return std::nullopt;
}

net::awaitable<std::optional<std::vector<uint8_t>>> GameClient::AsyncNextOf(ReplyKind kind) {
  for (;;) {
    std::optional<std::vector<uint8_t>> message = co_await AsyncNext();
    // The end of the connection has to leave the loop too, otherwise AsyncNext would return
    // nullopt here for ever.
    if (!message || KindByteOf(*message) == static_cast<uint8_t>(kind)) {
      co_return message;
    }
  }
}

net::awaitable<std::optional<std::string>> GameClient::AsyncNextText() {
  while (open_) {
    buffer_.clear();
    beast::error_code ec;
    co_await ws_.async_read(buffer_, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      open_ = false;
      break;
    }
    if (ws_.got_text()) co_return beast::buffers_to_string(buffer_.cdata());
  }
  co_return std::nullopt;
}

net::awaitable<bool> GameClient::AsyncSend(const std::vector<uint8_t>& message) {
  if (!open_) co_return false;
  ws_.binary(true);
  beast::error_code ec;
  // The message is held by reference, so the caller keeps it alive until this completes. Beast
  // allows one write at a time on a stream, so sends of one client are awaited in turn.
  co_await ws_.async_write(net::buffer(message), net::redirect_error(net::use_awaitable, ec));
  if (ec) open_ = false;
  co_return open_;
}

net::awaitable<bool> GameClient::AsyncSendText(const std::string& text) {
  if (!open_) co_return false;
  ws_.text(true);
  beast::error_code ec;
  co_await ws_.async_write(net::buffer(text), net::redirect_error(net::use_awaitable, ec));
  if (ec) open_ = false;
  co_return open_;
}

net::awaitable<void> GameClient::AsyncClose() {
  if (!open_) co_return;
  // Cleared before the first suspension, so a send begun while the close is under way returns
  // false instead of writing.
  open_ = false;
  beast::error_code ec;
  co_await ws_.async_close(websocket::close_code::normal,
                           net::redirect_error(net::use_awaitable, ec));
  // The room's own close frame and the end of the stream.
  while (!ec) {
    buffer_.clear();
    co_await ws_.async_read(buffer_, net::redirect_error(net::use_awaitable, ec));
  }
}

}  // namespace slothost::room::testing
