#include "room/game_session.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "protocol/messages.h"

namespace slothost::room {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Impl = Server::Impl;

constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kIdleTimeout = std::chrono::minutes(5);
constexpr auto kCloseTimeout = std::chrono::seconds(5);
constexpr size_t kMaxModuleMessage = kMaxMessageSize;  // one binary frame, one module message
constexpr size_t kMaxTextMessage = 4096;    // the room's own JSON from the client
constexpr size_t kMaxFrameRead = 64 * 1024;  // longer messages are cut off unread
constexpr size_t kMaxQueued = 1024 * 1024;  // undelivered bytes of one connection

// One player's game connection: the Peer the room sends through.
class GameSession : public Peer,
                    public Impl::Connection,
                    public std::enable_shared_from_this<GameSession> {
 public:
  GameSession(std::shared_ptr<Impl> server, beast::tcp_stream stream, Account account,
              Room::View view)
      : server_(std::move(server)),
        ws_(std::move(stream)),
        account_(std::move(account)),
        view_(view),
        writeTimer_(server_->ioc) {
    beast::error_code ec;
    const auto remote = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    server_->Add(this, ec ? std::string("unknown") : remote.address().to_string());
  }
  ~GameSession() override { server_->Forget(this); }

  void Start(Request req) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = kRequestTimeout;
    t.idle_timeout = kIdleTimeout;
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(kMaxFrameRead);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(http::field::server, "slotroom");
    }));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      self->OnAccept(ec);
    });
  }

  // Peer
  void SendBinary(const uint8_t* bytes, size_t length) override {
    Enqueue(true, std::string(reinterpret_cast<const char*>(bytes), length));
  }
  void SendText(std::string text) override { Enqueue(false, std::move(text)); }
  void SendPresence(std::shared_ptr<const std::string> note) override {
    if (closing_ || dead_) return;
    // The older note that has not started to go out is emptied where it stands and the new
    // one queued last, so the list still follows every frame that went before it.
    if (pendingPresence_) {
      Out& old = queue_[*pendingPresence_ - popped_];
      queued_ -= old.size();
      old.shared.reset();
      old.skip = true;
    }
    pendingPresence_ = popped_ + queue_.size();
    Out out{false, {}};
    out.shared = std::move(note);
    Push(std::move(out));
  }
  void Close(std::string reason) override {
    if (closing_ || dead_) return;
    handle_ = 0;  // the room has let go of the instance, or is about to
    closing_ = true;
    PushClosing(reason);
  }

  // Impl::Connection
  void Abort() override {
    dead_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
    writeTimer_.cancel();
  }
  bool idle() const override { return false; }

 private:
  struct Out {
    bool binary;
    std::string bytes;
    std::shared_ptr<const std::string> shared;  // a note shared with other connections
    bool skip = false;                          // replaced by a newer presence note

    const std::string& data() const { return shared ? *shared : bytes; }
    size_t size() const { return skip ? 0 : data().size(); }
  };

  Room& room() { return server_->parts.room; }

  void OnAccept(beast::error_code ec) {
    if (ec || dead_) return;
    accepted_ = true;
    handle_ = room().Join(shared_from_this(), account_.id, account_.name, view_);
    Read();
    Flush();
  }

  void Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->OnRead(ec, n);
    });
  }

  void OnRead(beast::error_code ec, size_t n) {
    if (ec) {
      Gone();
      return;
    }
    if (closing_ || dead_) {
      in_.consume(in_.size());
      Read();  // until the close handshake ends
      return;
    }
    const bool binary = ws_.got_binary();
    if (n > (binary ? kMaxModuleMessage : kMaxTextMessage)) {
      ++room().figures().oversizedFrames;
      server_->parts.log.Line(handle_, account_.name,
                              binary ? "Closed: a message over 256 bytes"
                                     : "Closed: a text message over 4096 bytes");
      const HostHandle h = handle_;
      Close("Message too long");
      room().Leave(h);
      in_.consume(in_.size());
      Read();
      return;
    }
    std::string bytes = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    if (handle_ != 0) {
      if (binary) {
        room().Command(handle_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      } else {
        room().Text(handle_, bytes);
      }
    }
    Read();
  }

  // The connection has ended from the client's side (or failed).
  void Gone() {
    dead_ = true;
    writeTimer_.cancel();
    popped_ += queue_.size();
    queue_.clear();
    pendingPresence_.reset();
    if (handle_ != 0) {
      const HostHandle h = handle_;
      handle_ = 0;
      room().Leave(h);
    }
  }

  void PushClosing(const std::string& reason) {
    queue_.push_back({false, Dump({{"type", "closing"}, {"reason", reason}})});
    queued_ += queue_.back().size();
    Flush();
  }

  void Enqueue(bool binary, std::string bytes) {
    if (closing_ || dead_) return;
    Push({binary, std::move(bytes)});
  }

  void Push(Out out) {
    queued_ += out.size();
    queue_.push_back(std::move(out));
    if (queued_ > kMaxQueued) {
      ++room().figures().slowClosed;
      server_->parts.log.Line(handle_, account_.name, "Closed: too slow to keep up");
      // What has not started to go out is dropped; the reason follows the frame in flight.
      while (queue_.size() > (writing_ ? 1u : 0u)) {
        queued_ -= queue_.back().size();
        queue_.pop_back();
      }
      pendingPresence_.reset();
      const HostHandle h = handle_;
      Close("Too slow to keep up");
      // Leaving runs the module's destroy; the room is in the middle of a call for this
      // instance, so the departure waits for the next turn of the loop.
      net::post(server_->ioc, [self = shared_from_this(), h] { self->room().Leave(h); });
      return;
    }
    Flush();
  }

  void Flush() {
    if (writing_ || dead_ || !accepted_) return;
    while (!queue_.empty() && queue_.front().skip) PopFront();
    if (queue_.empty()) {
      if (closing_ && !closeSent_) {
        closeSent_ = true;
        ArmTimer(kCloseTimeout);
        ws_.async_close(websocket::close_code::normal,
                        [self = shared_from_this()](beast::error_code) { self->writeTimer_.cancel(); });
      }
      return;
    }
    writing_ = true;
    if (pendingPresence_ == popped_) pendingPresence_.reset();  // it goes out now
    ws_.binary(queue_.front().binary);
    ArmTimer(kWriteTimeout);
    ws_.async_write(net::buffer(queue_.front().data()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->OnWrite(ec);
                    });
  }

  void OnWrite(beast::error_code ec) {
    writing_ = false;
    writeTimer_.cancel();
    if (!queue_.empty()) PopFront();
    if (ec) {
      Abort();
      Gone();
      return;
    }
    Flush();
  }

  // A write (or the close handshake) that does not end in time cuts the connection.
  void ArmTimer(std::chrono::steady_clock::duration d) {
    writeTimer_.expires_after(d);
    writeTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) {
        if (self->writing_) {
          ++self->room().figures().slowClosed;
          self->server_->parts.log.Line(self->handle_, self->account_.name,
                                        "Closed: a message could not be delivered in time");
        }
        self->Abort();
      }
    });
  }

  void PopFront() {
    queued_ -= queue_.front().size();
    queue_.pop_front();
    ++popped_;
  }

  std::shared_ptr<Impl> server_;
  websocket::stream<beast::tcp_stream> ws_;
  const Account account_;
  const Room::View view_;
  net::steady_timer writeTimer_;
  beast::flat_buffer in_;
  std::deque<Out> queue_;
  size_t queued_ = 0;
  uint64_t popped_ = 0;  // frames taken off the front of queue_ since the start
  // Where (counted like popped_) the presence note waits that has not started to go out.
  std::optional<uint64_t> pendingPresence_;
  HostHandle handle_ = 0;
  bool accepted_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool dead_ = false;
};

}  // namespace

void StartGameSession(std::shared_ptr<Server::Impl> server, beast::tcp_stream stream,
                      Account account, Room::View view, Request req) {
  auto game = std::make_shared<GameSession>(std::move(server), std::move(stream),
                                            std::move(account), view);
  game->Start(std::move(req));
}

}  // namespace slothost::room
