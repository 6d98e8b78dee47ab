/*
 * Streams text notes to one WebSocket client. After the handshake the feed asks the room's thread
 * for a Watch; each note comes back through the connection's mailbox, joins a queue and goes out
 * one write at a time. Cut ends the feed after a read or write error, a write that takes too long,
 * an overfull queue or an Abort, and hops to the room again to Unwatch. Pending socket operations
 * own the feed, while the watch callback and the write timer hold it only weakly, so neither keeps
 * a finished feed alive.
 */
#include "room/http/operator_feed.h"

#include <deque>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "room/play/operator_routes.h"

namespace slothost::room {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

constexpr auto kWriteTimeout = std::chrono::seconds(30);
// Counts the bytes of the queued notes, the one being written included; exactly this many is still
// allowed.
constexpr size_t kMaxQueued = 1024 * 1024;
// A longer message from the client makes the read fail, which cuts the feed.
constexpr size_t kMaxFrameRead = 1024;

// The feed's WebSocket work runs on the connection's executor; Watch and Unwatch on the
// room's io_context, whose notes hop to the connection's executor through its mailbox.
class OperatorFeed : public Server::Impl::Connection,
                     public std::enable_shared_from_this<OperatorFeed> {
 public:
  // The executor is asked of `ws_` after the stream has moved into it, so `ws_` must stay declared
  // before `mailbox_` and `writeTimer_`. It must be one of the pool's: MailboxOf returns null for
  // others, and the mailbox is used unchecked.
  OperatorFeed(std::shared_ptr<Server::Impl> server, RoomStream stream, std::string from)
      : server_(std::move(server)),
        ws_(std::move(stream)),
        mailbox_(server_->pool.MailboxOf(ws_.get_executor())),
        writeTimer_(ws_.get_executor()) {
    address = std::move(from);
  }
  ~OperatorFeed() override { server_->Forget(this); }

  void Start(Request req) {
    // The deadline set for the HTTP request would otherwise still apply to the feed; the WebSocket
    // timeouts below take over.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = kRequestTimeout;
    t.idle_timeout = std::chrono::minutes(5);
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(kMaxFrameRead);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(http::field::server, "slotroom");
    }));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->dead_) return;
      self->accepted_ = true;
      // Handed over before the first Read, so that a Cut caused by a failed read asks for Unwatch
      // after this Watch.
      self->server_->ToRoom([self] {
        std::weak_ptr<OperatorFeed> weak = self;
        self->watcher_ = self->server_->parts.operatorRoutes->Watch(
            [weak](const std::string& note) {
              if (auto me = weak.lock()) {
                me->mailbox_->Post([me, note] { me->Push(note); });
              }
            });
      });
      self->Read();
    });
  }

  // Posted because the caller may be on another thread, while Cut touches state of the
  // connection's executor.
  void Abort() override {
    mailbox_->Post([self = shared_from_this()] { self->Cut(); });
  }
  // Never idle, so StopAccepting leaves the feed open and AbortAll ends it.
  bool idle() const override { return false; }
  // Its notes are not counted among the bytes waiting, so it is never the slowest.
  void Shed() override { Abort(); }

 private:
  // Incoming messages are discarded, but a read must always be pending: it is what handles pings,
  // pongs and the close frame, and notices that the client has gone.
  void Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->in_.consume(self->in_.size());
      if (ec) {
        self->Cut();
        return;
      }
      self->Read();
    });
  }

  // The note is counted before the check: with 1,048,000 bytes waiting, a note of 600 makes
  // 1,048,600, over the limit of 1,048,576, and the feed is cut.
  void Push(const std::string& note) {
    if (dead_) return;
    queued_ += note.size();
    queue_.push_back(note);
    if (queued_ > kMaxQueued) {
      Cut();
      return;
    }
    Flush();
  }

  // One write at a time, as the WebSocket stream requires. The front note stays queued until its
  // write completes because the buffer points into it; a deque does not move it when Push appends.
  void Flush() {
    if (writing_ || dead_ || !accepted_ || queue_.empty()) return;
    writing_ = true;
    ws_.text(true);
    writeTimer_.expires_after(kWriteTimeout);
    writeTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->Cut();
    });
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec,
                                                                             size_t) {
      self->writing_ = false;
      self->writeTimer_.cancel();
      self->queued_ -= self->queue_.front().size();
      self->queue_.pop_front();
      if (ec) {
        self->Cut();
        return;
      }
      self->Flush();
    });
  }

  // Ends the connection and stops watching.
  void Cut() {
    // Several paths can get here for one failure; only the first does the work.
    if (std::exchange(dead_, true)) return;
    writeTimer_.cancel();
    beast::error_code ec;
    // Closing the socket makes the pending read and write complete with errors, which releases
    // their hold on the feed.
    beast::get_lowest_layer(ws_).socket().close(ec);
    server_->ToRoom([self = shared_from_this()] {
      // 0 means no watch was made, as when the handshake never finished. `watcher_` is read inside
      // the job because only the room's thread may touch it.
      if (self->watcher_ != 0) self->server_->parts.operatorRoutes->Unwatch(self->watcher_);
      self->watcher_ = 0;
    });
  }

  std::shared_ptr<Server::Impl> server_;
  websocket::stream<RoomStream> ws_;
  const std::shared_ptr<Mailbox> mailbox_;
  net::steady_timer writeTimer_;
  beast::flat_buffer in_;
  std::deque<std::string> queue_;  // on the connection's executor, as the flags below
  size_t queued_ = 0;
  bool accepted_ = false;
  bool writing_ = false;
  bool dead_ = false;
  int watcher_ = 0;  // on the room's io_context only
};

}  // namespace

void StartOperatorFeed(std::shared_ptr<Server::Impl> server, RoomStream stream,
                       std::string address, Request req) {
  auto feed = std::make_shared<OperatorFeed>(server, std::move(stream), std::move(address));
  // Registered before Start, so that the server can abort the feed during its handshake too.
  server->Register(feed);
  feed->Start(std::move(req));
}

}  // namespace slothost::room
