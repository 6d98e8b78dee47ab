#include "room/http/game_session.h"

#include <deque>
#include <memory>
#include <string>

#include <boost/asio/post.hpp>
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
// The kernel's send buffer of a game socket: fixed, so that a client that reads nothing
// holds this much of the system's memory, not the megabytes the buffer grows to on its own;
// what does not fit waits in the connection's queue, where the room counts it.
constexpr int kSendBuffer = 128 * 1024;

// One player's game connection: the Peer the room sends through. The WebSocket's work runs on
// the connection's executor; `handle_` and every call of the Room run on the room's
// io_context, and the Peer's calls come from there and hop to the connection's executor.
class GameSession : public Peer,
                    public Impl::Connection,
                    public std::enable_shared_from_this<GameSession> {
 public:
  GameSession(std::shared_ptr<Impl> server, RoomStream stream, std::string from,
              Account account, Room::View view)
      : server_(std::move(server)),
        ws_(std::move(stream)),
        mailbox_(server_->pool.MailboxOf(ws_.get_executor())),
        account_(std::move(account)),
        view_(view),
        writeTimer_(ws_.get_executor()) {
    address = std::move(from);
    clientAddress_ = address;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(
        net::socket_base::send_buffer_size(kSendBuffer), ignored);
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

  // Peer, called on the room's io_context.
  void SendBinary(const uint8_t* bytes, size_t length) override {
    Here([self = shared_from_this(),
          out = std::string(reinterpret_cast<const char*>(bytes), length)]() mutable {
      self->Enqueue(true, std::move(out));
    });
  }
  void SendText(std::string text) override {
    Here([self = shared_from_this(), out = std::move(text)]() mutable {
      self->Enqueue(false, std::move(out));
    });
  }
  void SendPresence(std::shared_ptr<const std::string> note) override {
    Here([self = shared_from_this(), note = std::move(note)]() mutable {
      self->PresenceHere(std::move(note));
    });
  }
  void Close(std::string reason) override {
    handle_ = 0;  // the room has let go of the instance, or is about to
    Here([self = shared_from_this(), reason = std::move(reason)] { self->CloseHere(reason); });
  }

  std::string clientAddress() const override { return clientAddress_; }

  // Impl::Connection
  void Abort() override {
    Here([self = shared_from_this()] { self->AbortHere(); });
  }
  void Shed() override {
    Here([self = shared_from_this()] { self->TooSlow(); });
  }
  bool idle() const override { return false; }

 private:
  struct Out {
    bool binary;
    std::string bytes;
    std::shared_ptr<const std::string> shared;  // a note shared with other connections

    const std::string& data() const { return shared ? *shared : bytes; }
    size_t size() const { return data().size(); }
  };

  Room& room() { return server_->parts.room; }

  // Runs `f` on the connection's executor, after what the room has handed it before.
  template <typename F>
  void Here(F&& f) {
    mailbox_->Post(std::forward<F>(f));
  }

  void PresenceHere(std::shared_ptr<const std::string> note) {
    if (closing_ || dead_) return;
    Out out{false, {}};
    out.shared = std::move(note);
    Push(std::move(out));
  }

  void CloseHere(const std::string& reason) {
    if (closing_ || dead_) return;
    closing_ = true;
    PushClosing(reason);
  }

  void AbortHere() {
    dead_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
    writeTimer_.cancel();
  }

  void OnAccept(beast::error_code ec) {
    if (ec || dead_) return;
    accepted_ = true;
    // The room learns of frames in the order they arrive: each is posted after this.
    server_->ToRoom([self = shared_from_this()] {
      self->handle_ = self->room().Join(self, self->account_.id, self->account_.name, self->view_,
                                        self->account_.session);
    });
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
      in_.consume(in_.size());
      server_->ToRoom([self = shared_from_this(), binary] {
        ++self->room().figures().oversizedFrames;
        self->server_->parts.log.Line(self->handle_, self->account_.name,
                                      binary ? "Closed: a message over 256 bytes"
                                             : "Closed: a text message over 4096 bytes");
        self->LeaveRoom();
      });
      CloseHere("Message too long");
      Read();
      return;
    }
    std::string bytes = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    server_->ToRoom([self = shared_from_this(), binary, bytes = std::move(bytes)] {
      const HostHandle h = self->handle_;
      if (h == 0) return;
      if (binary) {
        self->room().Command(h, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      } else {
        self->room().Text(h, bytes);
      }
    });
    Read();
  }

  // On the room's io_context: the instance goes, unless the room has let go of it already.
  void LeaveRoom() {
    if (handle_ == 0) return;
    const HostHandle h = handle_;
    handle_ = 0;
    room().Leave(h);
  }

  // The connection has ended from the client's side (or failed).
  void Gone() {
    dead_ = true;
    writeTimer_.cancel();
    queue_.clear();
    queued_ = 0;
    server_->Queued(this, 0);
    server_->ToRoom([self = shared_from_this()] { self->LeaveRoom(); });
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
      TooSlow();
      return;
    }
    // The server may shed this connection, or another of its address, for the backlog.
    server_->Queued(this, queued_);
    Flush();
  }

  // Closes the connection as too slow to keep up, for its own queue or for the backlog.
  void TooSlow() {
    if (closing_ || dead_) return;
    server_->ToRoom([self = shared_from_this()] {
      ++self->room().figures().slowClosed;
      self->server_->parts.log.Line(self->handle_, self->account_.name,
                                    "Closed: too slow to keep up");
      self->LeaveRoom();
    });
    // What has not started to go out is dropped; the reason follows the frame in flight.
    while (queue_.size() > (writing_ ? 1u : 0u)) {
      queued_ -= queue_.back().size();
      queue_.pop_back();
    }
    server_->Queued(this, queued_);
    CloseHere("Too slow to keep up");
  }

  void Flush() {
    if (writing_ || dead_ || !accepted_) return;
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
      AbortHere();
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
          self->server_->ToRoom([self] {
            ++self->room().figures().slowClosed;
            self->server_->parts.log.Line(self->handle_, self->account_.name,
                                          "Closed: a message could not be delivered in time");
          });
        }
        self->AbortHere();
      }
    });
  }

  void PopFront() {
    queued_ -= queue_.front().size();
    queue_.pop_front();
    server_->Queued(this, queued_);
  }

  std::shared_ptr<Impl> server_;
  websocket::stream<RoomStream> ws_;
  const std::shared_ptr<Mailbox> mailbox_;  // of the thread that runs ws_
  const Account account_;
  const Room::View view_;
  std::string clientAddress_;  // set at construction, read from the room's io_context
  net::steady_timer writeTimer_;
  beast::flat_buffer in_;
  std::deque<Out> queue_;
  size_t queued_ = 0;
  HostHandle handle_ = 0;  // on the room's io_context only
  bool accepted_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool dead_ = false;
};

}  // namespace

void StartGameSession(std::shared_ptr<Server::Impl> server, RoomStream stream,
                      std::string address, Account account, Room::View view, Request req) {
  auto game = std::make_shared<GameSession>(server, std::move(stream), std::move(address),
                                            std::move(account), view);
  server->Register(game);
  game->Start(std::move(req));
}

}  // namespace slothost::room
