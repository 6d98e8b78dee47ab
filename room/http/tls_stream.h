// A stream that is plain or TLS, chosen when the connection is made: the room's sessions
// and the tests' clients speak through it either way. `Next` is the transport
// (beast::tcp_stream in the room, a socket in the tests); with TLS, OpenSSL through Beast's
// ssl_stream runs over it, and the context is held for as long as the stream lives.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace slothost::room {

template <class Next>
class MaybeTlsStream {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;
  using tls_type = boost::beast::ssl_stream<Next>;

  explicit MaybeTlsStream(Next next) : plain_(std::move(next)) {}
  MaybeTlsStream(Next next, std::shared_ptr<boost::asio::ssl::context> context)
      : context_(std::move(context)),
        tls_(std::make_unique<tls_type>(std::move(next), *context_)) {}
  MaybeTlsStream(MaybeTlsStream&&) = default;
  MaybeTlsStream& operator=(MaybeTlsStream&&) = default;

  executor_type get_executor() { return next_layer().get_executor(); }
  Next& next_layer() { return tls_ ? tls_->next_layer() : *plain_; }
  const Next& next_layer() const { return tls_ ? tls_->next_layer() : *plain_; }
  // The TLS layer, for its handshake; nullptr for a plain stream.
  tls_type* tls() { return tls_.get(); }
  bool is_tls() const { return tls_ != nullptr; }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    if (tls_) return tls_->async_read_some(buffers, std::forward<Handler>(handler));
    return plain_->async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    if (tls_) return tls_->async_write_some(buffers, std::forward<Handler>(handler));
    return plain_->async_write_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
    return tls_ ? tls_->read_some(buffers, ec) : plain_->read_some(buffers, ec);
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    return tls_ ? tls_->read_some(buffers) : plain_->read_some(buffers);
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
    return tls_ ? tls_->write_some(buffers, ec) : plain_->write_some(buffers, ec);
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    return tls_ ? tls_->write_some(buffers) : plain_->write_some(buffers);
  }

  // A WebSocket's closing: TLS's close_notify, or the transport's own.
  friend void teardown(boost::beast::role_type role, MaybeTlsStream& s,
                       boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    if (s.tls_) {
      teardown(role, *s.tls_, ec);
    } else {
      teardown(role, *s.plain_, ec);
    }
  }
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, MaybeTlsStream& s,
                             Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    if (s.tls_) {
      async_teardown(role, *s.tls_, std::forward<Handler>(handler));
    } else {
      async_teardown(role, *s.plain_, std::forward<Handler>(handler));
    }
  }

 private:
  std::optional<Next> plain_;
  std::shared_ptr<boost::asio::ssl::context> context_;
  std::unique_ptr<tls_type> tls_;
};

}  // namespace slothost::room
