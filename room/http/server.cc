#include "room/http/server.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "room/base/client_address.h"
#include "room/base/http_common.h"
#include "room/http/game_session.h"
#include "room/http/metrics.h"
#include "room/http/operator_feed.h"
#include "room/http/proxy_header.h"
#include "room/http/server_impl.h"
#include "room/http/static_files.h"
#include "room/http/tls_context.h"

namespace slothost::room {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Impl = Server::Impl;

constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr size_t kMaxBody = 16 * 1024;

// One HTTP connection: requests one after another (keep-alive), until it upgrades. Reading,
// routing and writing run on the connection's executor, and so do the static files and the
// account API's checks; what needs the room or the accounts database (the session of an
// upgrade or of /api/, logins and sign-ups, the operator's routes, /metrics, whether a client
// file is listed, the room's figures) is handed to the room's io_context, and its answer
// comes back to the connection's executor.
class HttpSession : public Impl::Connection,
                    public ApiExchange,
                    public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<Impl> server, RoomStream stream)
      : server_(std::move(server)),
        ex_(stream.get_executor()),
        stream_(std::move(stream)),
        tls_(stream_.is_tls()),
        delay_(ex_) {
    beast::error_code ec;
    const auto remote = tcp().socket().remote_endpoint(ec);
    address_ = ec ? std::string("unknown") : remote.address().to_string();
    loopback_ = !ec && IsLoopback(remote.address());
    if (!ec) hop_ = remote.address();
    hopTrusted_ = !ec && parts().settings.trustedProxies.Contains(remote.address());
    Connection::address = address_;
  }
  ~HttpSession() override { server_->Forget(this); }

  void Start() {
    net::dispatch(ex_, [self = shared_from_this()] {
      if (self->hopTrusted_ && self->parts().settings.proxyProtocol) {
        self->ReadProxyHeader();
      } else {
        self->Handshake();
      }
    });
  }

  void Abort() override {
    dead_ = true;
    net::post(ex_, [self = shared_from_this()] {
      self->delay_.cancel();
      beast::error_code ec;
      self->tcp().socket().close(ec);
    });
  }
  bool idle() const override { return reading_; }
  void Shed() override {
    server_->ToRoom([self = shared_from_this()] {
      ++self->parts().room.figures().slowClosed;
      self->parts().log.Room("Closed an HTTP connection from " + self->address_ +
                             ": too slow to keep up");
    });
    Abort();
  }

 private:
  const ServerParts& parts() const { return server_->parts; }
  beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream_); }

  // TLS's handshake, on this thread, over what the buffer holds already; then the requests.
  void Handshake() {
    if (dead_) return;
    if (!stream_.is_tls()) {
      Read();
      return;
    }
    tcp().expires_after(kRequestTimeout);
    stream_.tls()->async_handshake(
        net::ssl::stream_base::server, buffer_.data(),
        [self = shared_from_this()](beast::error_code ec, size_t used) {
          if (ec) {
            self->Shutdown();
            return;
          }
          self->buffer_.consume(used);
          self->Read();
        });
  }

  // The PROXY protocol header of a trusted proxy's connection, before anything else it sends;
  // what follows it stays in the buffer for the request.
  void ReadProxyHeader() {
    if (dead_) return;
    tcp().expires_after(kRequestTimeout);
    tcp().async_read_some(
        buffer_.prepare(kMaxProxyHeader - buffer_.size()),
        [self = shared_from_this()](beast::error_code ec, size_t n) {
          if (ec) {
            self->Shutdown();
            return;
          }
          self->buffer_.commit(n);
          const auto* bytes = static_cast<const uint8_t*>(self->buffer_.cdata().data());
          const ProxyHeader header = ParseProxyHeader(bytes, self->buffer_.size());
          if (header.state == ProxyHeader::State::kIncomplete) {
            self->ReadProxyHeader();
            return;
          }
          if (header.state == ProxyHeader::State::kBad) {
            self->server_->ToRoom([self] {
              self->parts().log.Room("Closed a connection from the proxy " + self->address_ +
                                     ": no PROXY protocol header (PROXYPROTOCOL=on)");
            });
            self->Shutdown();
            return;
          }
          self->buffer_.consume(header.length);
          if (header.source) {
            self->hop_ = *header.source;
            self->hopTrusted_ = self->parts().settings.trustedProxies.Contains(*header.source);
            self->SetClient(*header.source);
          }
          self->Handshake();
        });
  }

  // The client's address from here on, counted by it: the one a trusted proxy names.
  void SetClient(const net::ip::address& client) {
    address_ = client.to_string();
    loopback_ = IsLoopback(client);
    refusal_ = server_->Rekey(this, address_);
  }

  // On the connection's executor: what a trusted hop says of the request's client.
  void ReadForwardedHeaders(const Request& req) {
    if (!hopTrusted_ || !hop_) return;
    std::string forwarded, xff, proto;  // each header's instances joined by commas
    for (const auto& field : req) {
      const auto name = field.name_string();
      std::string* into = beast::iequals(name, "forwarded")           ? &forwarded
                          : beast::iequals(name, "x-forwarded-for")   ? &xff
                          : beast::iequals(name, "x-forwarded-proto") ? &proto
                                                                       : nullptr;
      if (into == nullptr) continue;
      if (!into->empty()) *into += ',';
      *into += field.value();
    }
    const Forwarding f =
        ReadForwarding(parts().settings.trustedProxies, forwarded, xff, proto);
    SetClient(f.client.value_or(*hop_));
    forwardedHttps_ = f.https;
  }

  void Read() {
    if (dead_) return;
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    tcp().expires_after(kRequestTimeout);
    reading_ = true;
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->reading_ = false;
                       self->OnRead(ec);
                     });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      if (ec == http::error::body_limit || ec == http::error::header_limit) {
        Request req;
        req.version(11);
        keepAlive_ = false;
        Send(ErrorResponse(req, http::status::payload_too_large, "Request too large"));
        return;
      }
      Shutdown();
      return;
    }
    ReadForwardedHeaders(parser_->get());
    if (refusal_) {
      Refused("per_address");
      keepAlive_ = false;
      Response res = ErrorResponse(parser_->get(), http::status::service_unavailable, refusal_);
      res.set(http::field::retry_after, "5");
      Send(std::move(res));
      return;
    }
    Route(parser_->release());
  }

  // Counts a refusal of `reason` in the room's figures.
  void Refused(const char* reason) {
    server_->ToRoom([self = shared_from_this(), reason] { ++self->parts().room.figures().refused[reason]; });
  }

  void Route(Request req) {
    host_ = std::string(req[http::field::host]);
    keepAlive_ = req.keep_alive();
    if (!server_->accepting) keepAlive_ = false;
    if (req.find(http::field::host) == req.end()) {
      keepAlive_ = false;
      Send(ErrorResponse(req, http::status::bad_request, "A request needs a Host header"));
      return;
    }
    if (!HostAllowed(host_, parts().settings.listenHost, parts().settings.origins)) {
      Refused("host");
      keepAlive_ = false;
      Send(ErrorResponse(req, http::status::misdirected_request,
                         "This room does not answer to that name"));
      return;
    }
    if (websocket::is_upgrade(req)) {
      Upgrade(std::move(req));
      return;
    }
    Handle(std::move(req));
  }

  void Upgrade(Request req) {
    keepAlive_ = false;
    if (PathOf(req.target()) == "/operator/live" && parts().operatorRoutes != nullptr) {
      // Whose session it is, the accounts database knows.
      server_->ToRoom([self = shared_from_this(), req = std::move(req)]() mutable {
        if (const auto refusal = self->parts().operatorRoutes->Refuse(req, self->secure())) {
          ++self->parts().room.figures().refused["operator"];
          self->Send(ErrorResponse(req, refusal->status, refusal->message));
          return;
        }
        net::post(self->ex_, [self, req = std::move(req)]() mutable {
          if (self->dead_) return;
          self->dead_ = true;
          StartOperatorFeed(self->server_, std::move(self->stream_), self->address_,
                            std::move(req));
        });
      });
      return;
    }
    if (PathOf(req.target()) != "/ws") {
      Send(ErrorResponse(req, http::status::not_found, "Not found"));
      return;
    }
    if (!OriginAllowed(req, parts().settings.origins, secure())) {
      server_->ToRoom([self = shared_from_this(), origin = std::string(req[http::field::origin])] {
        self->parts().log.Room("Refused a game connection from " + self->address_ +
                               ": foreign origin \"" + origin + "\"");
        ++self->parts().room.figures().refused["origin"];
      });
      Send(ErrorResponse(req, http::status::forbidden, "This origin may not connect"));
      return;
    }
    const Room::View view = HasQueryPair(QueryOf(req.target()), "view=scoreboard")
                                ? Room::View::kScoreboard
                                : Room::View::kPlay;
    // The session is in the accounts database.
    server_->ToRoom([self = shared_from_this(), view, req = std::move(req)]() mutable {
      const auto account = self->parts().accounts.SessionAccount(CookieValue(req, kCookieName));
      if (!account) {
        ++self->parts().room.figures().refused["not_logged_in"];
        self->Send(ErrorResponse(req, http::status::unauthorized, "Not logged in"));
        return;
      }
      if (self->server_->Count() > static_cast<size_t>(self->parts().settings.maxConnections)) {
        ++self->parts().room.figures().refused["full"];
        self->Send(ErrorResponse(req, http::status::service_unavailable, "The room is full"));
        return;
      }
      // The stream changes hands on its own executor, where nothing else is under way.
      net::post(self->ex_, [self, account = *account, view, req = std::move(req)]() mutable {
        if (self->dead_) return;
        self->dead_ = true;
        StartGameSession(self->server_, std::move(self->stream_), self->address_,
                         std::move(account), view, std::move(req));
      });
    });
  }

  void Handle(Request req) {
    const std::string path(PathOf(req.target()));
    // HEAD is GET without the body: the same routes and headers, Content-Length included.
    head_ = req.method() == http::verb::head;
    if (head_) req.method(http::verb::get);
    const bool get = req.method() == http::verb::get;
    OperatorRoutes* const operatorRoutes = parts().operatorRoutes;
    // The operator's routes ask the accounts database and the room: on the room thread.
    if (operatorRoutes != nullptr && path.rfind("/api/operator/", 0) == 0) {
      server_->ToRoom([self = shared_from_this(), operatorRoutes, req = std::move(req), path]() mutable {
        operatorRoutes->Handle(std::move(req), path, self);
      });
      return;
    }
    if (operatorRoutes != nullptr && (path == "/operator" || path.rfind("/operator/", 0) == 0)) {
      if (!get) {
        Send(ErrorResponse(req, http::status::method_not_allowed, "Method not allowed"));
        return;
      }
      server_->ToRoom([self = shared_from_this(), operatorRoutes, req = std::move(req)] {
        if (const auto refusal = operatorRoutes->Refuse(req, self->secure())) {
          ++self->parts().room.figures().refused["operator"];
          self->Send(ErrorResponse(req, refusal->status, refusal->message));
          return;
        }
        // The file is read on the connection's thread.
        net::post(self->ex_, [self, req] {
          self->Send(OperatorFileResponse(req, self->parts().webRoot));
        });
      });
      return;
    }
    if (path.rfind("/api/", 0) == 0) {
      server_->api.Handle(std::move(req), path, shared_from_this());
      return;
    }
    if (!get) {
      Send(ErrorResponse(req, http::status::method_not_allowed, "Method not allowed"));
      return;
    }
    if (path == "/healthz") {
      Send(TextResponse(req, http::status::ok, "text/plain; charset=utf-8", "ok\n"));
      return;
    }
    if (path == "/metrics") {
      if (!loopback_ && !parts().settings.metricsOpen) {
        Send(ErrorResponse(req, http::status::forbidden, "The metrics are for local clients only"));
        return;
      }
      server_->ToRoom([self = shared_from_this(), req = std::move(req)] {
        self->Send(TextResponse(
            req, http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
            MetricsText(self->parts().room, self->server_->tableSizes(), self->parts().play,
                        self->server_->Count()) +
                "# HELP slotroom_queued_bytes Bytes waiting to go out to the connections.\n"
                "# TYPE slotroom_queued_bytes gauge\nslotroom_queued_bytes " +
                std::to_string(self->server_->backlog()) + "\n"));
      });
      return;
    }
    if (path.rfind("/client/", 0) == 0) {
      // The room knows which files the module listed; the file is read here.
      server_->ToRoom([self = shared_from_this(), req = std::move(req), name = path.substr(8)] {
        const bool listed = self->parts().room.IsClientFile(name);
        net::post(self->ex_, [self, req, name, listed] {
          self->Send(ClientFileResponse(req, listed, self->parts().settings.dataDir, name));
        });
      });
      return;
    }
    Send(server_->files.Answer(req));
  }

  // ApiExchange
  bool gone() const override { return dead_; }
  void Respond(Response res) override { Send(std::move(res)); }
  void RespondAfter(std::chrono::milliseconds wait, Response res,
                    std::shared_ptr<void> hold) override {
    auto shared = std::make_shared<Response>(std::move(res));
    net::dispatch(ex_, [self = shared_from_this(), shared, wait, hold = std::move(hold)] {
      self->delay_.expires_after(wait);
      self->delay_.async_wait([self, shared, hold](beast::error_code ec) {
        if (ec || self->dead_) return;
        self->Send(std::move(*shared));
      });
    });
  }
  const std::string& address() const override { return address_; }
  bool secure() const override { return tls_ || forwardedHttps_; }

  // From any thread; the answer is finished and written on the connection's executor.
  void Send(Response res) {
    if (dead_) return;
    auto shared = std::make_shared<Response>(std::move(res));
    net::dispatch(ex_, [self = shared_from_this(), shared] { self->Write(shared); });
  }

  void Write(const std::shared_ptr<Response>& shared) {
    if (dead_) return;
    Response& res = *shared;
    res.set(http::field::server, "slotroom");
    res.set("X-Content-Type-Options", "nosniff");
    // The page's index.html comes with the policy that allows its import map.
    if (res.find("Content-Security-Policy") == res.end()) {
      res.set("Content-Security-Policy", ContentSecurityPolicy(host_));
    }
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "no-referrer");
    if (secure()) res.set(http::field::strict_transport_security, "max-age=31536000");
    res.keep_alive(keepAlive_);
    res.prepare_payload();
    if (std::exchange(head_, false)) res.body().clear();  // Content-Length stays the GET's
    // A 304 has no body, and its length would not be the file's.
    if (res.result() == http::status::not_modified) res.erase(http::field::content_length);
    tcp().expires_after(kRequestTimeout);
    server_->Queued(this, res.body().size());
    http::async_write(stream_, res, [self = shared_from_this(), shared](beast::error_code ec, size_t) {
      self->server_->Queued(self.get(), 0);
      if (ec || !self->keepAlive_) {
        self->Shutdown();
        return;
      }
      self->Read();
    });
  }

  void Shutdown() {
    dead_ = true;
    delay_.cancel();
    beast::error_code ec;
    tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
    tcp().socket().close(ec);
  }

  std::shared_ptr<Impl> server_;
  const net::any_io_executor ex_;
  RoomStream stream_;
  const bool tls_;  // the stream is TLS
  net::steady_timer delay_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string address_;    // the client's: the peer's, or the one a trusted proxy names
  bool loopback_ = false;  // the client connects from a loopback address
  std::optional<net::ip::address> hop_;  // the peer, or the client a PROXY header names
  bool hopTrusted_ = false;               // `hop_` is one of TRUSTEDPROXIES
  bool forwardedHttps_ = false;  // a trusted proxy says the request came over https
  const char* refusal_ = nullptr;  // why the client named is turned away
  // Of the request being answered, on the connection's executor: its Host header, whether
  // it is a HEAD, whether the connection is kept for another.
  std::string host_;
  bool head_ = false;
  bool keepAlive_ = true;
  std::atomic<bool> reading_{false};
  std::atomic<bool> dead_{false};
};

// A plain HTTP connection of REDIRECTHTTP's listener: one request, answered 308 with the same
// path over HTTPS on the room's port.
class RedirectSession : public Impl::Connection,
                        public std::enable_shared_from_this<RedirectSession> {
 public:
  RedirectSession(std::shared_ptr<Impl> server, tcp::socket socket, uint16_t httpsPort)
      : server_(std::move(server)), stream_(std::move(socket)), httpsPort_(httpsPort) {}
  ~RedirectSession() override { server_->Forget(this); }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->stream_.expires_after(kRequestTimeout);
      http::async_read(self->stream_, self->buffer_, self->req_,
                       [self](beast::error_code ec, size_t) { self->OnRead(ec); });
    });
  }
  void Abort() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->stream_.socket().close(ec);
    });
  }
  // Its one answer is small and needs no backlog of its own.
  void Shed() override { Abort(); }
  bool idle() const override { return true; }

 private:
  void OnRead(beast::error_code ec) {
    if (ec) return;
    const Settings& settings = server_->parts.settings;
    std::string host(req_[http::field::host]);
    Response res;
    if (host.empty() || !HostAllowed(host, settings.listenHost, settings.origins)) {
      res = ErrorResponse(req_, http::status::misdirected_request,
                          "This room does not answer to that name");
    } else {
      // The name without its port (a bracketed IPv6 address keeps its brackets).
      const size_t colon = host.rfind(':');
      if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        host.resize(colon);
      }
      if (httpsPort_ != 443) host += ":" + std::to_string(httpsPort_);
      res = TextResponse(req_, http::status::permanent_redirect, "text/plain; charset=utf-8",
                         "This room speaks HTTPS only\n");
      res.set(http::field::location, "https://" + host + std::string(req_.target()));
    }
    res.set(http::field::server, "slotroom");
    res.keep_alive(false);
    res.prepare_payload();
    auto shared = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *shared, [self = shared_from_this(), shared](beast::error_code,
                                                                             size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->stream_.socket().close(ignored);
    });
  }

  std::shared_ptr<Impl> server_;
  beast::tcp_stream stream_;
  const uint16_t httpsPort_;
  beast::flat_buffer buffer_;
  Request req_;
};

// Answers a connection the room does not take 503 and closes it at once, so that it neither
// waits in the backlog nor ends without a word. What the client has sent by now is read
// first: closing over unread bytes would reset the connection and could lose the answer.
void TurnAway(tcp::socket& socket, const std::string& reason) {
  beast::error_code ec;
  socket.non_blocking(true, ec);
  char unread[4096];
  for (int i = 0; i < 4 && !ec; ++i) socket.read_some(net::buffer(unread), ec);
  Request req;
  req.version(11);
  Response res = ErrorResponse(req, http::status::service_unavailable, reason);
  res.set(http::field::retry_after, "5");
  res.keep_alive(false);
  res.prepare_payload();
  std::ostringstream text;
  text << res;
  const std::string answer = text.str();
  socket.write_some(net::buffer(answer), ec);  // a fresh socket's buffer takes it whole
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

}  // namespace

void Server::Impl::Accept() {
  // On the pool's first thread; each new socket is bound to the next thread of the pool.
  acceptor->async_accept(pool.Next(), [this, self = shared_from_this()](beast::error_code ec,
                                                                        tcp::socket socket) {
    if (!accepting) return;
    if (ec) {
      // Out of descriptors (or another passing failure): the pending connection stays in
      // the backlog, so accepting again at once would spin. Try again shortly.
      acceptRetry->expires_after(kAcceptRetry);
      acceptRetry->async_wait([this, self](beast::error_code e) {
        if (!e && accepting) Accept();
      });
      return;
    }
    beast::error_code remoteError;
    const auto remote = socket.remote_endpoint(remoteError);
    const std::string address = remoteError ? std::string("unknown") : remote.address().to_string();
    const bool proxy = !remoteError && parts.settings.trustedProxies.Contains(remote.address());
    auto context = Tls();
    if (const char* refusal = Refusal(address, !proxy)) {
      if (context) {
        // A plain answer means nothing to a TLS client: it is only closed.
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        TurnAway(socket, refusal);
      }
      const bool full = std::string_view(refusal) == "The room is full";
      ToRoom([self, full] { ++self->parts.room.figures().refused[full ? "full" : "per_address"]; });
    } else {
      // A spin answers with several frames at once; none may wait for the peer's delayed
      // acknowledgement of the one before.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      beast::tcp_stream transport(std::move(socket));
      auto session = std::make_shared<HttpSession>(
          self, context ? RoomStream(std::move(transport), std::move(context))
                        : RoomStream(std::move(transport)));
      Register(session);
      session->Start();
    }
    Accept();
  });
}

void Server::Impl::Queued(Connection* c, size_t bytes) {
  std::vector<std::shared_ptr<Connection>> shed;
  {
    std::lock_guard lock(mutex);
    if (connections.count(c) == 0) return;
    const bool grew = !c->shed && bytes > c->queued;
    Count(c, bytes);
    if (!grew) return;
    const auto perAddress = static_cast<size_t>(parts.settings.queuedPerAddress);
    const auto total = static_cast<size_t>(parts.settings.queuedTotal);
    const std::string address = c->address;
    for (;;) {
      const auto from = queuedFrom.find(address);
      const bool addressOver = from != queuedFrom.end() && from->second > perAddress;
      if (!addressOver && queuedAll <= total) break;
      // The slowest: the most bytes waiting, of the address that is over or of all.
      Connection* slowest = nullptr;
      std::shared_ptr<Connection> alive;
      for (const auto& [other, weak] : connections) {
        if (other->shed || other->queued == 0) continue;
        if (addressOver && other->address != address) continue;
        if (slowest != nullptr && other->queued <= slowest->queued) continue;
        if (auto held = weak.lock()) {
          slowest = other;
          alive = std::move(held);
        }
      }
      if (slowest == nullptr) break;
      Count(slowest, 0);
      slowest->shed = true;
      shed.push_back(std::move(alive));
    }
  }
  for (const auto& slow : shed) slow->Shed();
}

void Server::Impl::AcceptRedirect() {
  redirectAcceptor->async_accept(
      pool.Next(), [this, self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (!accepting) return;
        if (ec) {
          acceptRetry->expires_after(kAcceptRetry);
          acceptRetry->async_wait([this, self](beast::error_code e) {
            if (!e && accepting) AcceptRedirect();
          });
          return;
        }
        beast::error_code remoteError;
        const auto remote = socket.remote_endpoint(remoteError);
        const std::string address =
            remoteError ? std::string("unknown") : remote.address().to_string();
        if (const char* refusal = Refusal(address)) {
          TurnAway(socket, refusal);
        } else {
          auto session = std::make_shared<RedirectSession>(self, std::move(socket),
                                                           acceptor->local_endpoint().port());
          session->address = address;
          Register(session);
          session->Start();
        }
        AcceptRedirect();
      });
}

void Server::Impl::SweepLater() {
  const auto memory = std::chrono::seconds(parts.settings.failureMemorySeconds);
  sweep->expires_after(std::min<std::chrono::steady_clock::duration>(memory / 10, std::chrono::minutes(1)));
  sweep->async_wait([this, self = shared_from_this()](beast::error_code ec) {
    if (ec || !accepting) return;
    api.Sweep();
    SweepLater();
  });
}

std::vector<TableSize> Server::Impl::tableSizes() {
  std::vector<TableSize> sizes = api.tableSizes();
  std::lock_guard lock(mutex);
  size_t bytes = connectionsFrom.bucket_count() * sizeof(void*);
  for (const auto& [address, count] : connectionsFrom) {
    bytes += sizeof(std::pair<const std::string, int>) + sizeof(void*) +
             (address.capacity() > std::string().capacity() ? address.capacity() + 1 : 0);
  }
  sizes.push_back({"connections_by_address", connectionsFrom.size(), bytes});
  return sizes;
}

Server::Server(net::io_context& ioc, IoPool& pool, ServerParts parts)
    : impl_(std::make_shared<Impl>(ioc, pool, std::move(parts))) {}

Server::~Server() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->whenAllClosed = nullptr;  // connections that end from here on tell no one
  }
  StopAccepting();
  AbortAll();
  // The pool's threads have stopped: nothing runs on the acceptor's executor any more, and
  // nothing hands the room more work; what it was handed and will not run goes now (it holds
  // connections, which hold the server).
  impl_->acceptRetry.reset();
  impl_->acceptor.reset();
  impl_->redirectAcceptor.reset();
  impl_->sweep.reset();
  impl_->toRoom->Discard();
}

bool Server::LoadCertificate(std::string* error) {
  const Settings& settings = impl_->parts.settings;
  if (settings.tlsCert.empty()) return true;
  auto context = LoadTlsContext(settings.tlsCert, settings.tlsKey, error);
  if (!context) return false;
  std::lock_guard lock(impl_->mutex);
  impl_->tls = std::move(context);
  return true;
}

bool Server::tls() const { return impl_->Tls() != nullptr; }

bool Server::Listen(std::string* error) {
  beast::error_code ec;
  const auto address = net::ip::make_address(impl_->parts.settings.listenHost, ec);
  if (ec) {
    *error = "cannot listen on " + impl_->parts.settings.listenHost + ": not an address";
    return false;
  }
  const tcp::endpoint endpoint(address, impl_->parts.settings.listenPort);
  tcp::acceptor& a = *impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + impl_->parts.settings.listenHost + ":" +
             std::to_string(impl_->parts.settings.listenPort) + ": " + ec.message();
    return false;
  }
  port_ = a.local_endpoint().port();
  const Settings& settings = impl_->parts.settings;
  if (settings.redirectHttp) {
    const auto redirectAddress = net::ip::make_address(settings.redirectHost, ec);
    if (ec) {
      *error = "cannot listen on " + settings.redirectHost + ": not an address";
      return false;
    }
    const tcp::endpoint redirectEndpoint(redirectAddress, settings.redirectPort);
    tcp::acceptor& r = impl_->redirectAcceptor.emplace(impl_->pool.First());
    r.open(redirectEndpoint.protocol(), ec);
    if (!ec) r.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) r.bind(redirectEndpoint, ec);
    if (!ec) r.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      *error = "cannot listen on " + settings.redirectHost + ":" +
               std::to_string(settings.redirectPort) + " (REDIRECTHTTP): " + ec.message();
      return false;
    }
    redirectPort_ = r.local_endpoint().port();
  }
  impl_->accepting = true;
  net::post(impl_->pool.First(), [impl = impl_] {
    impl->Accept();
    if (impl->redirectAcceptor) impl->AcceptRedirect();
  });
  impl_->SweepLater();
  return true;
}

void Server::StopAccepting() {
  if (!impl_) return;
  impl_->accepting = false;
  if (impl_->sweep) impl_->sweep->cancel();
  net::post(impl_->pool.First(), [impl = impl_] {
    if (impl->acceptRetry) impl->acceptRetry->cancel();
    beast::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
    if (impl->redirectAcceptor) impl->redirectAcceptor->close(ec);
  });
  for (const auto& c : impl_->Open()) {
    if (c->idle()) c->Abort();
  }
}

void Server::WhenAllClosed(std::function<void()> done) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->connections.empty()) {
    net::post(impl_->ioc, std::move(done));
  } else {
    impl_->whenAllClosed = std::move(done);
  }
}

size_t Server::connections() const { return impl_->Count(); }

void Server::AbortAll() {
  for (const auto& c : impl_->Open()) c->Abort();
}

}  // namespace slothost::room
