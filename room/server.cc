/*
 * Serves the slot room over HTTP and WebSocket. Each accepted socket gets an HttpSession, which
 * answers one request at a time: account API, metrics, game files or web page. An upgrade on /ws
 * moves the socket into a GameSession, which joins the room, passes on the client's messages and
 * queues what the room sends. Sessions register in a shared Impl and hold it by shared_ptr, so it
 * can outlive the Server. For a shutdown, StopAccepting ends idle sessions, WhenAllClosed reports
 * an empty set and AbortAll cuts what is left.
 */
#include "room/server.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace slothost::room {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kIdleTimeout = std::chrono::minutes(5);
constexpr auto kCloseTimeout = std::chrono::seconds(5);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr size_t kMaxBody = 16 * 1024;
constexpr size_t kMaxModuleMessage = 256;   // one binary frame, one module message
constexpr size_t kMaxTextMessage = 4096;    // the room's own JSON from the client
constexpr size_t kMaxFrameRead = 64 * 1024;  // longer messages are cut off unread
constexpr size_t kMaxQueued = 1024 * 1024;  // undelivered bytes of one connection
constexpr size_t kMaxFileSize = 64 * 1024 * 1024;
constexpr int kMaxLoginDelayMs = 8000;
constexpr auto kFailureMemory = std::chrono::minutes(15);
// Bounds each of the two failure maps, so failures under ever new names cannot grow them without
// end.
constexpr size_t kMaxFailureEntries = 100000;
constexpr char kCookieName[] = "slotroom_session";
// 2,592,000 seconds, or 30 days, sent as the cookie's Max-Age.
constexpr int kSessionMaxAge = 30 * 24 * 3600;

// Invalid UTF-8 is replaced while dumping; the default error handler would throw out of a
// connection's handler.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is defined for unsigned char values and EOF, so a char that may be negative is
  // converted first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Like QueryOf, returns a view into target, valid as long as the request's text is.
// "/ws?view=scoreboard" splits into "/ws" and "view=scoreboard"; without a question mark the path
// is the whole target and the query is empty.
std::string_view PathOf(std::string_view target) {
  const size_t q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

std::string_view QueryOf(std::string_view target) {
  const size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// Compares whole pairs as sent, without decoding. In "a=1&view=scoreboard" the first round takes
// "a=1" and the second matches the rest, while "view=scoreboard2" would not match. At the last
// pair amp is npos, which makes substr take all that remains.
bool HasQueryPair(std::string_view query, std::string_view pair) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    if (query.substr(0, amp) == pair) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

// Beast keeps repeated headers of one name next to each other, so stepping on from the first
// Cookie header reaches the others. In "a=1; slotroom_session=xyz" the second part loses its
// leading blank and splits at its first equals sign, so a value may contain more of them. The
// first match wins, and a missing cookie gives the same empty string as an empty one.
std::string CookieValue(const Request& req, std::string_view name) {
  for (auto it = req.find(http::field::cookie); it != req.end() && it->name() == http::field::cookie;
       ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      const size_t eq = part.find('=');
      if (eq != std::string_view::npos && part.substr(0, eq) == name) {
        return std::string(part.substr(eq + 1));
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return {};
}

// The content of *out counts only when this returns true. A file that shrinks between the size
// query and the read fails the final comparison; an empty file succeeds. Directories and files
// over 64 MiB are turned away before memory is set aside for them.
bool ReadWholeFile(const fs::path& path, std::string* out) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxFileSize) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->resize(static_cast<size_t>(size));
  in.read(out->data(), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

const char kNoClientPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Slot room</title></head>
<body>
<h1>Slot room</h1>
<p>The room is running, but its web client is not installed here.</p>
<p>A client connects like this:</p>
<ol>
<li><code>POST /api/signup</code> (or <code>/api/login</code>) with
<code>{"name": "...", "password": "..."}</code>; the answer sets the session cookie.</li>
<li>Open a WebSocket on <code>/ws</code> (or <code>/ws?view=scoreboard</code>) with that
cookie, from a page of this address.</li>
<li>The first text frame is the welcome; binary frames carry the game's messages.</li>
</ol>
<p>The room's operator can install the web client in the directory named by the setting
WEBROOT (see <code>slotroom --help</code>).</p>
</body></html>
)";

// What the page is made of: its top-level files and the folders of its scripts and
// pictures. The rest of a web root (the client's tests, their packages, build files) is not
// served, so a room run from a build tree shows nothing more than an installed one.
bool IsPageFile(const fs::path& rel) {
  static const std::vector<std::string> kFiles = {"index.html", "styles.css", "favicon.svg",
                                                   "favicon.ico"};
  static const std::vector<std::string> kFolders = {"js", "assets", "images"};
  // One component means a top-level file; with more, the first must be a listed folder.
  // "js/app.js" passes through "js", while plain "js" is looked for among the files and refused.
  // rel must not be empty, as its first component is dereferenced; WebFile fills in index.html
  // before calling.
  const bool nested = std::next(rel.begin()) != rel.end();
  const auto& names = nested ? kFolders : kFiles;
  return std::find(names.begin(), names.end(), rel.begin()->string()) != names.end();
}

}  // namespace

// The extension is compared in lower case, so "Logo.PNG" becomes image/png. An unknown or missing
// extension gives the generic binary type.
std::string ContentTypeOf(const std::string& fileName) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".json", "application/json"},
      {".ico", "image/x-icon"},              {".wav", "audio/wav"},
  };
  const std::string ext = Lower(fs::path(fileName).extension().string());
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

// Maps a request target to a path inside root. Percent signs are refused instead of decoded, so
// the name checked here is the name opened later. "/" becomes "index.html"; "//x" leaves the
// absolute path "/x", whose first component "/" is not a listed folder. A result does not mean
// that the file exists: weakly_canonical accepts missing ends, and ReadWholeFile finds out.
std::optional<fs::path> WebFile(const fs::path& root, std::string_view target) {
  std::string_view path = PathOf(target);
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos ||
      path.find('%') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string relative(path.substr(1));
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  fs::path rel(relative);
  for (const auto& part : rel) {
    if (part == ".." || part == ".") return std::nullopt;
  }
  if (!IsPageFile(rel)) return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::weakly_canonical(base / rel, ec);
  if (ec) return std::nullopt;
  // The resolved file (symbolic links followed) must lie inside the resolved root.
  auto b = base.begin();
  auto f = file.begin();
  // Compared by component and not as text: with the root /srv/web, a link that resolves to
  // /srv/webold/a.js fails at "webold", although the strings share a prefix.
  for (; b != base.end(); ++b, ++f) {
    if (f == file.end() || *b != *f) return std::nullopt;
  }
  return file;
}

// Renders the room's current figures in the Prometheus text format. The two lambdas differ in the
// declared type: a gauge may fall again, a counter is expected to rise until the process restarts.
std::string MetricsText(const Room& room) {
  const RoomFigures& f = room.figures();
  std::ostringstream out;
  auto gauge = [&](const char* name, const char* help, auto value) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n"
        << name << ' ' << value << '\n';
  };
  auto counter = [&](const char* name, const char* help, uint64_t value) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " counter\n"
        << name << ' ' << value << '\n';
  };
  gauge("slotroom_players_online", "Players in the game room.", room.players());
  // Instances include the scoreboard displays: with 5 instances and 3 players, 2 scoreboards are
  // reported.
  gauge("slotroom_scoreboards_open", "Scoreboard displays connected.",
        room.instances() - room.players());
  // Left out while the room has no jackpot to report, so an unknown value does not appear as 0.
  if (const auto jackpot = room.jackpot()) {
    gauge("slotroom_jackpot", "The progressive jackpot.", *jackpot);
  }
  out << "# HELP slotroom_commands_total Client messages passed to the module, by kind.\n"
         "# TYPE slotroom_commands_total counter\n";
  // The array index is the label. Kinds that have not occurred get no line, which keeps the output
  // short.
  for (int kind = 0; kind < 256; ++kind) {
    if (f.commands[kind] != 0) {
      out << "slotroom_commands_total{kind=\"" << kind << "\"} " << f.commands[kind] << '\n';
    }
  }
  counter("slotroom_instance_starts_total", "Instances created (PLUGTYPE).", f.instanceStarts);
  counter("slotroom_instance_failures_total", "Instances that could not start.",
          f.instanceFailures);
  counter("slotroom_oversized_frames_total", "Connections closed for a message over its limit.",
          f.oversizedFrames);
  counter("slotroom_slow_clients_closed_total", "Connections closed for falling behind.",
          f.slowClosed);
  return out.str();
}

// ---------------------------------------------------------------------------------------

// What every connection shares with the server; held by the connections too, so that one
// whose last handler is destroyed late still finds it.
struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  // What the server needs from either kind of session. The set holds raw pointers: a session
  // inserts itself in its constructor and goes through Forget in its destructor, so an entry does
  // not outlast its session.
  struct Connection {
    virtual ~Connection() = default;
    // Closes the socket without a farewell. Pending operations then finish with an error and
    // release their hold on the session.
    virtual void Abort() = 0;
    // True where ending the connection loses no answer that is still being prepared.
    virtual bool idle() const = 0;
  };
  struct Failures {
    int count = 0;
    Clock::time_point last;
  };

  Impl(net::io_context& context, ServerParts p)
      : ioc(context), parts(std::move(p)), acceptor(context), acceptRetry(context) {}

  net::io_context& ioc;
  ServerParts parts;
  tcp::acceptor acceptor;
  net::steady_timer acceptRetry;
  // Asked in the handlers as well, because a completed accept or retry may already be queued when
  // StopAccepting runs.
  bool accepting = false;
  // Neither this set nor the failure maps are locked, so code that touches them must not run
  // concurrently.
  std::unordered_set<Connection*> connections;
  std::string dummyHash;  // checked when a login names no account, so both take as long
  std::unordered_map<std::string, Failures> failuresByName;
  std::unordered_map<std::string, Failures> failuresByAddress;

  std::function<void()> whenAllClosed;

  // Runs inside a session's destructor, so the callback is posted instead of called on the spot.
  // exchange empties it, which keeps it from running a second time.
  void Forget(Connection* c) {
    connections.erase(c);
    if (connections.empty() && whenAllClosed) net::post(ioc, std::exchange(whenAllClosed, nullptr));
  }
  void Accept();
  bool OriginAllowed(const Request& req) const;
  std::chrono::milliseconds FailedLoginDelay(const std::string& name, const std::string& address);
  void RecordFailure(const std::string& name, const std::string& address);
  void ForgetFailures(const std::string& name);
};

namespace {

using Impl = Server::Impl;

// no-store, because these answers can depend on the session cookie and must not be replayed from a
// cache.
Response JsonResponse(const Request& req, http::status status, const Json& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = Dump(body);
  return res;
}

Response ErrorResponse(const Request& req, http::status status, const std::string& message) {
  return JsonResponse(req, status, {{"error", message}});
}

// A maxAge of 0 makes the browser drop the cookie, which is how logout uses it. HttpOnly hides the
// token from scripts; SameSite=Strict keeps it off requests started by other sites.
std::string SessionCookie(const std::string& token, int maxAge) {
  return std::string(kCookieName) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" +
         std::to_string(maxAge);
}

// One player's game connection: the Peer the room sends through.
class GameSession : public Peer,
                    public Impl::Connection,
                    public std::enable_shared_from_this<GameSession> {
 public:
  // Registers while the HTTP session it came from is still in the set, so an upgrade of the last
  // connection does not look like the end of all of them.
  GameSession(std::shared_ptr<Impl> server, beast::tcp_stream stream, Account account,
              Room::View view)
      : server_(std::move(server)),
        ws_(std::move(stream)),
        account_(std::move(account)),
        view_(view),
        writeTimer_(server_->ioc) {
    server_->connections.insert(this);
  }
  ~GameSession() override { server_->Forget(this); }

  void Start(Request req) {
    // The WebSocket stream brings its own timeouts. The deadline left over from reading the HTTP
    // request has to go, or it could cut a running game.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = kRequestTimeout;
    t.idle_timeout = kIdleTimeout;
    // A quiet client is pinged, so a player who merely waits stays connected, while a peer that no
    // longer responds runs into the idle timeout.
    t.keep_alive_pings = true;
    ws_.set_option(t);
    // A longer message makes the read fail, which ends the session without a reason. Messages
    // between the limits in OnRead and this one still arrive whole, so the client can be told why
    // it is closed.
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
    // Copied into the queue, since the write may start after the caller's buffer is gone.
    Enqueue(true, std::string(reinterpret_cast<const char*>(bytes), length));
  }
  void SendText(std::string text) override { Enqueue(false, std::move(text)); }
  // Starts an orderly end: Enqueue accepts nothing more, the reason goes behind the frames already
  // queued, and Flush begins the close handshake once the queue is empty. With handle_ at 0, Gone
  // will not leave the room again. A repeated call has no effect.
  void Close(std::string reason) override {
    if (closing_ || dead_) return;
    handle_ = 0;  // the room has let go of the instance, or is about to
    closing_ = true;
    PushClosing(reason);
  }

  // Impl::Connection
  void Abort() override {
    // handle_ is left as it is: the pending read fails on the closed socket, and OnRead then calls
    // Gone, which tells the room.
    dead_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
    writeTimer_.cancel();
  }
  // StopAccepting therefore passes over games; they end through Close, the client or AbortAll.
  bool idle() const override { return false; }

 private:
  Room& room() { return server_->parts.room; }

  void OnAccept(beast::error_code ec) {
    if (ec || dead_) return;
    // Set before Join because the room already sends during the join, and Flush holds frames back
    // until this is true.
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
    // n is the size of the whole message: 256 binary bytes pass, 257 do not.
    if (n > (binary ? kMaxModuleMessage : kMaxTextMessage)) {
      ++room().figures().oversizedFrames;
      server_->parts.log.Line(handle_, account_.name,
                              binary ? "Closed: a message over 256 bytes"
                                     : "Closed: a text message over 4096 bytes");
      // Kept because Close sets handle_ to 0. Close goes before Leave, so whatever the departure
      // might still send is dropped by Enqueue and the reason stays the last message.
      const HostHandle h = handle_;
      Close("Message too long");
      room().Leave(h);
      in_.consume(in_.size());
      Read();
      return;
    }
    // Copied out before the buffer is emptied, because in_ is reused by the next read while the
    // room still works on the message.
    std::string bytes = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    // 0 means that there is no instance to address; the message is then read and dropped.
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
    // A failed read and a failed write can both lead here. The handle is zeroed before Leave, so
    // the room hears of the departure once, even if Leave calls back into this peer.
    dead_ = true;
    writeTimer_.cancel();
    queue_.clear();
    if (handle_ != 0) {
      const HostHandle h = handle_;
      handle_ = 0;
      room().Leave(h);
    }
  }

  // Goes around Enqueue, which refuses everything once closing_ is set.
  void PushClosing(const std::string& reason) {
    queue_.push_back({false, Dump({{"type", "closing"}, {"reason", reason}})});
    queued_ += queue_.back().bytes.size();
    Flush();
  }

  void Enqueue(bool binary, std::string bytes) {
    if (closing_ || dead_) return;
    // queued_ also counts the frame being written; OnWrite takes its bytes off again. The new
    // message is added before the check, so the one that exceeds 1 MiB is dropped with the others.
    queued_ += bytes.size();
    queue_.push_back({binary, std::move(bytes)});
    if (queued_ > kMaxQueued) {
      ++room().figures().slowClosed;
      server_->parts.log.Line(handle_, account_.name, "Closed: too slow to keep up");
      // What has not started to go out is dropped; the reason follows the frame in flight.
      while (queue_.size() > (writing_ ? 1u : 0u)) {
        queued_ -= queue_.back().bytes.size();
        queue_.pop_back();
      }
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
    // Beast allows one write at a time, so calls during a write return here, and OnWrite calls
    // Flush again for the next frame.
    if (writing_ || dead_ || !accepted_) return;
    if (queue_.empty()) {
      // With the queue empty, the reason has gone out and the close frame may follow. closeSent_
      // keeps a later Flush from starting a second handshake.
      if (closing_ && !closeSent_) {
        closeSent_ = true;
        ArmTimer(kCloseTimeout);
        ws_.async_close(websocket::close_code::normal,
                        [self = shared_from_this()](beast::error_code) { self->writeTimer_.cancel(); });
      }
      return;
    }
    writing_ = true;
    // The stream has one setting for the type of outgoing messages, and the queue mixes both
    // kinds, so it is set for each frame.
    ws_.binary(queue_.front().binary);
    ArmTimer(kWriteTimeout);
    ws_.async_write(net::buffer(queue_.front().bytes),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->OnWrite(ec);
                    });
  }

  void OnWrite(beast::error_code ec) {
    writing_ = false;
    writeTimer_.cancel();
    // Gone may have emptied the queue while the write was under way.
    if (!queue_.empty()) {
      queued_ -= queue_.front().bytes.size();
      queue_.pop_front();
    }
    if (ec) {
      // Abort closes the socket, so the pending read ends too; Gone then leaves the room at once
      // instead of waiting for that read.
      Abort();
      Gone();
      return;
    }
    Flush();
  }

  // A write (or the close handshake) that does not end in time cuts the connection.
  void ArmTimer(std::chrono::steady_clock::duration d) {
    // A new expiry cancels the previous wait, whose handler returns on its error code. The handler
    // holds a weak pointer, so a running timer does not keep a finished session alive.
    writeTimer_.expires_after(d);
    writeTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) {
        // False during the close handshake: a client that does not complete it is cut off as well,
        // but does not count as slow.
        if (self->writing_) {
          ++self->room().figures().slowClosed;
          self->server_->parts.log.Line(self->handle_, self->account_.name,
                                        "Closed: a message could not be delivered in time");
        }
        self->Abort();
      }
    });
  }

  struct Out {
    bool binary;
    std::string bytes;
  };

  // Declared before writeTimer_, which is initialised through it.
  std::shared_ptr<Impl> server_;
  websocket::stream<beast::tcp_stream> ws_;
  const Account account_;
  const Room::View view_;
  net::steady_timer writeTimer_;
  beast::flat_buffer in_;
  std::deque<Out> queue_;
  size_t queued_ = 0;
  // The room's handle for this player; 0 before joining and again after Close or Gone.
  HostHandle handle_ = 0;
  bool accepted_ = false;
  bool writing_ = false;
  // The gentle end: no new messages, but the queue and the close handshake are still carried out.
  // dead_ is the hard one, after which Flush starts nothing more.
  bool closing_ = false;
  bool closeSent_ = false;
  bool dead_ = false;
};

// One HTTP connection: requests one after another (keep-alive), until it upgrades.
class HttpSession : public Impl::Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  // Handles one request at a time: Read, Handle, Send, and back to Read once the answer is out.
  // Pending operations hold a shared_ptr, so the session is destroyed when the last of them lets
  // go.
  HttpSession(std::shared_ptr<Impl> server, tcp::socket socket)
      : server_(std::move(server)), stream_(std::move(socket)), delay_(server_->ioc) {
    server_->connections.insert(this);
    beast::error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    // A client that has already gone has no endpoint; such connections share the key "unknown" in
    // the failure counts.
    address_ = ec ? std::string("unknown") : remote.address().to_string();
  }
  ~HttpSession() override { server_->Forget(this); }

  void Start() { Read(); }

  void Abort() override {
    dead_ = true;
    delay_.cancel();
    beast::error_code ec;
    stream_.socket().close(ec);
  }
  bool idle() const override { return reading_; }

 private:
  const ServerParts& parts() const { return server_->parts; }

  void Read() {
    if (dead_) return;
    // A parser serves a single message, so each request gets a new one. buffer_ is kept, because
    // it may already hold the beginning of the next request.
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    stream_.expires_after(kRequestTimeout);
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
        // No complete request exists here, so an empty one supplies the HTTP version for the
        // answer, 11 meaning 1.1. The unread rest of the message rules out a further request on
        // this connection.
        Request req;
        req.version(11);
        keepAlive_ = false;
        Send(ErrorResponse(req, http::status::payload_too_large, "Request too large"));
        return;
      }
      Shutdown();
      return;
    }
    Request req = parser_->release();
    keepAlive_ = req.keep_alive();
    // Once the server has stopped accepting, the answer to this request is the last on the
    // connection.
    if (!server_->accepting) keepAlive_ = false;
    if (websocket::is_upgrade(req)) {
      Upgrade(std::move(req));
      return;
    }
    Handle(std::move(req));
  }

  void Upgrade(Request req) {
    // A refused upgrade gets an ordinary HTTP answer, after which the connection ends.
    keepAlive_ = false;
    if (PathOf(req.target()) != "/ws") {
      Send(ErrorResponse(req, http::status::not_found, "Not found"));
      return;
    }
    // Browsers let a page open WebSockets to other hosts, so the server has to compare the origin
    // itself. A request without an Origin header is refused here, while Api lets it pass.
    if (!server_->OriginAllowed(req)) {
      parts().log.Room("Refused a game connection from " + address_ + ": foreign origin \"" +
                       std::string(req[http::field::origin]) + "\"");
      Send(ErrorResponse(req, http::status::forbidden, "This origin may not connect"));
      return;
    }
    const auto account = parts().accounts.SessionAccount(CookieValue(req, kCookieName));
    if (!account) {
      Send(ErrorResponse(req, http::status::unauthorized, "Not logged in"));
      return;
    }
    // The count includes this HTTP session, whose place the game session takes, so a count equal
    // to the maximum is still allowed.
    if (server_->connections.size() > static_cast<size_t>(parts().settings.maxConnections)) {
      Send(ErrorResponse(req, http::status::service_unavailable, "The room is full"));
      return;
    }
    const Room::View view = HasQueryPair(QueryOf(req.target()), "view=scoreboard")
                                ? Room::View::kScoreboard
                                : Room::View::kPlay;
    auto game = std::make_shared<GameSession>(server_, std::move(stream_), *account, view);
    // The stream has moved to the game session. From here on this session must not use it, and it
    // is destroyed when the running handler returns.
    dead_ = true;
    game->Start(std::move(req));
  }

  void Handle(Request req) {
    const std::string path(PathOf(req.target()));
    const bool get = req.method() == http::verb::get;
    // Comes before the check for GET, as the API decides on methods itself.
    if (path.rfind("/api/", 0) == 0) {
      Api(std::move(req), path);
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
      Send(TextResponse(req, http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
                        MetricsText(parts().room)));
      return;
    }
    if (path.rfind("/client/", 0) == 0) {
      ClientFile(req, path.substr(8));
      return;
    }
    StaticFile(req);
  }

  static Response TextResponse(const Request& req, http::status status, const char* type,
                               std::string body) {
    Response res{status, req.version()};
    res.set(http::field::content_type, type);
    res.body() = std::move(body);
    return res;
  }

  void ClientFile(const Request& req, const std::string& name) {
    std::string bytes;
    const fs::path dir = parts().settings.dataDir;
    // The room is asked first, so a name it does not list is not looked for on disk. A file in the
    // data directory takes precedence over one in its system folder.
    if (parts().room.IsClientFile(name) &&
        (ReadWholeFile(dir / name, &bytes) || ReadWholeFile(dir / "system" / name, &bytes))) {
      Send(TextResponse(req, http::status::ok, "application/octet-stream", std::move(bytes)));
      return;
    }
    Send(ErrorResponse(req, http::status::not_found, "Not found"));
  }

  void StaticFile(const Request& req) {
    const fs::path& root = server_->parts.webRoot;
    std::string bytes;
    if (!root.empty()) {
      if (auto file = WebFile(root, req.target()); file && ReadWholeFile(*file, &bytes)) {
        Send(TextResponse(req, http::status::ok, ContentTypeOf(file->filename().string()).c_str(),
                          std::move(bytes)));
        return;
      }
    }
    // Reached without a web root, and also when the root has no readable index.html.
    if (PathOf(req.target()) == "/") {
      Send(TextResponse(req, http::status::ok, "text/html; charset=utf-8", kNoClientPage));
      return;
    }
    Send(ErrorResponse(req, http::status::not_found, "Not found"));
  }

  // The account API (JSON in, JSON out).
  void Api(Request req, const std::string& path) {
    // The API's one GET, which tells a page whom its cookie belongs to. What follows requires
    // POST, so a POST to /api/me ends as not found.
    if (path == "/api/me" && req.method() == http::verb::get) {
      const auto account = parts().accounts.SessionAccount(CookieValue(req, kCookieName));
      if (!account) {
        Send(ErrorResponse(req, http::status::unauthorized, "Not logged in"));
        return;
      }
      Send(JsonResponse(req, http::status::ok, {{"id", account->id}, {"name", account->name}}));
      return;
    }
    if (req.method() != http::verb::post) {
      Send(ErrorResponse(req, http::status::method_not_allowed, "Method not allowed"));
      return;
    }
    // A browser names the page that sends a POST; another site's page may not act here.
    if (req.find(http::field::origin) != req.end() && !server_->OriginAllowed(req)) {
      Send(ErrorResponse(req, http::status::forbidden, "This origin may not act here"));
      return;
    }
    if (path == "/api/logout") {
      const std::string token = CookieValue(req, kCookieName);
      // Logging out without a session is no error: the cookie is cleared and the answer is ok
      // either way.
      if (!token.empty()) parts().accounts.EndSession(token);
      Response res = JsonResponse(req, http::status::ok, Json::object());
      res.set(http::field::set_cookie, SessionCookie("", 0));
      Send(std::move(res));
      return;
    }
    if (path != "/api/signup" && path != "/api/login") {
      Send(ErrorResponse(req, http::status::not_found, "Not found"));
      return;
    }
    // With exceptions turned off, malformed text yields a discarded value. contains must be asked
    // before the subscripts, since operator[] on a const object may not be used with a missing
    // key.
    const Json body = Json::parse(req.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("name") ||
        !body.contains("password") || !body["name"].is_string() ||
        !body["password"].is_string()) {
      Send(ErrorResponse(req, http::status::bad_request,
                         "Expected {\"name\": \"...\", \"password\": \"...\"}"));
      return;
    }
    std::string name = body["name"].get<std::string>();
    std::string password = body["password"].get<std::string>();
    if (path == "/api/signup") {
      Signup(std::move(req), std::move(name), std::move(password));
    } else {
      Login(std::move(req), std::move(name), std::move(password));
    }
  }

  void Signup(Request req, std::string name, std::string password) {
    if (!parts().settings.signup) {
      Send(ErrorResponse(req, http::status::forbidden, "Sign-up is closed"));
      return;
    }
    if (!Accounts::ValidName(name)) {
      Send(ErrorResponse(req, http::status::bad_request,
                         "A name has 1 to 40 printable characters and no blanks at its ends"));
      return;
    }
    if (!Accounts::ValidPassword(password)) {
      Send(ErrorResponse(req, http::status::bad_request, "A password has 6 to 1024 characters"));
      return;
    }
    // Spares the hashing when the name is already taken. It does not settle the matter: another
    // sign-up can take the name while the hash is computed, so SignupHashed still handles kTaken.
    if (parts().accounts.Find(name, nullptr)) {
      Send(ErrorResponse(req, http::status::conflict, "That name is taken"));
      return;
    }
    // Shared, because both the callback and the refusal below need the request. The captured self
    // keeps the session alive until the hash is done.
    auto shared = std::make_shared<Request>(std::move(req));
    const bool queued = parts().hashes.Hash(
        std::move(password),
        [self = shared_from_this(), shared, name](std::optional<std::string> hash) {
          self->SignupHashed(*shared, name, hash);
        });
    if (!queued) Send(ErrorResponse(*shared, http::status::service_unavailable,
                                    "The room is busy, try again"));
  }

  void SignupHashed(const Request& req, const std::string& name,
                    const std::optional<std::string>& hash) {
    // The connection may have been cut while the hash was computed; no account is added then.
    if (dead_) return;
    if (!hash) {
      Send(ErrorResponse(req, http::status::service_unavailable, "The room is busy, try again"));
      return;
    }
    Account added;
    switch (parts().accounts.Add(name, *hash, &added)) {
      case Accounts::AddResult::kTaken:
        Send(ErrorResponse(req, http::status::conflict, "That name is taken"));
        return;
      case Accounts::AddResult::kFailed:
        parts().log.Room("Cannot add the account " + name + ": " + parts().accounts.lastError());
        Send(ErrorResponse(req, http::status::internal_server_error, "The account was not saved"));
        return;
      case Accounts::AddResult::kAdded:
        break;
    }
    parts().log.Room("New account " + added.name + " (id " + std::to_string(added.id) +
                     ") from " + address_);
    LoggedIn(req, added);
  }

  void Login(Request req, std::string name, std::string password) {
    std::string hash;
    auto account = parts().accounts.Find(name, &hash);
    // The check runs against a hash even for an unknown name. A match would change nothing,
    // because account is empty and LoginChecked goes by the account it is given.
    if (!account) hash = server_->dummyHash;
    auto shared = std::make_shared<Request>(std::move(req));
    const bool queued = parts().hashes.Verify(
        hash, std::move(password),
        [self = shared_from_this(), shared, name, account](bool ok) {
          self->LoginChecked(*shared, name, ok ? account : std::nullopt);
        });
    if (!queued) Send(ErrorResponse(*shared, http::status::service_unavailable,
                                    "The room is busy, try again"));
  }

  void LoginChecked(const Request& req, const std::string& name,
                    const std::optional<Account>& account) {
    if (dead_) return;
    if (account) {
      server_->ForgetFailures(name);
      LoggedIn(req, *account);
      return;
    }
    // Read before this failure is recorded. In the other order the entry's time would be renewed
    // first, so an old count could not lapse, and the first mistake would already double the wait.
    const auto wait = server_->FailedLoginDelay(name, address_);
    server_->RecordFailure(name, address_);
    parts().log.Room("Failed login for \"" + name + "\" from " + address_);
    auto shared = std::make_shared<Request>(req);
    // No read is pending during the wait, so the connection takes no further attempt until this
    // answer is out.
    delay_.expires_after(wait);
    delay_.async_wait([self = shared_from_this(), shared](beast::error_code ec) {
      if (ec || self->dead_) return;
      self->Send(ErrorResponse(*shared, http::status::unauthorized, "Wrong name or password"));
    });
  }

  // Shared by login and sign-up, so a new player has a session cookie without a second request.
  void LoggedIn(const Request& req, const Account& account) {
    const std::string token = parts().accounts.NewSession(account.id);
    Response res = JsonResponse(req, http::status::ok, {{"id", account.id}, {"name", account.name}});
    res.set(http::field::set_cookie, SessionCookie(token, kSessionMaxAge));
    Send(std::move(res));
  }

  void Send(Response res) {
    if (dead_) return;
    res.set(http::field::server, "slotroom");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(keepAlive_);
    // Derives the length header from the body, so the body must be final by now. The response is
    // then held by a shared_ptr, because the write outlasts this call.
    res.prepare_payload();
    auto shared = std::make_shared<Response>(std::move(res));
    stream_.expires_after(kRequestTimeout);
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared](beast::error_code ec, size_t) {
                        if (ec || !self->keepAlive_) {
                          self->Shutdown();
                          return;
                        }
                        self->Read();
                      });
  }

  // Error codes are ignored, as the client may have closed first. Setting dead_ and cancelling the
  // delay keep a waiting login answer from being sent.
  void Shutdown() {
    dead_ = true;
    delay_.cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  std::shared_ptr<Impl> server_;
  beast::tcp_stream stream_;
  net::steady_timer delay_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string address_;
  bool keepAlive_ = true;
  bool reading_ = false;
  bool dead_ = false;
};

}  // namespace

bool Server::Impl::OriginAllowed(const Request& req) const {
  const auto origin = req.find(http::field::origin);
  if (origin == req.end()) return false;
  const std::string o = Lower(origin->value());
  if (o == "http://" + Lower(req[http::field::host])) return true;
  const auto& extra = parts.settings.origins;
  return std::find(extra.begin(), extra.end(), o) != extra.end();
}

// The worse of the two counts decides, so changing the name or the address alone does not shorten
// the wait. Entries without a failure in the last 15 minutes are erased here and count as 0.
std::chrono::milliseconds Server::Impl::FailedLoginDelay(const std::string& name,
                                                          const std::string& address) {
  const auto now = Clock::now();
  auto count = [&](std::unordered_map<std::string, Failures>& map, const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return 0;
    if (now - it->second.last > kFailureMemory) {
      map.erase(it);
      return 0;
    }
    return it->second.count;
  };
  const int n = std::max(count(failuresByName, Lower(name)), count(failuresByAddress, address));
  long long ms = parts.settings.loginDelayMs;
  // Doubles once per earlier failure up to the cap: a base of 500 ms gives 500, 1000, 2000, 4000
  // and then 8000. Stopping at the cap also keeps ms from overflowing on large counts.
  for (int i = 0; i < n && ms < kMaxLoginDelayMs; ++i) ms *= 2;
  return std::chrono::milliseconds(std::min<long long>(ms, kMaxLoginDelayMs));
}

// A full map is first cleared of lapsed entries. If it is still full, new keys are not recorded,
// but keys already in it go on counting.
void Server::Impl::RecordFailure(const std::string& name, const std::string& address) {
  const auto now = Clock::now();
  for (auto* map : {&failuresByName, &failuresByAddress}) {
    if (map->size() >= kMaxFailureEntries) {
      for (auto it = map->begin(); it != map->end();) {
        it = now - it->second.last > kFailureMemory ? map->erase(it) : std::next(it);
      }
    }
  }
  for (auto [map, key] : {std::pair{&failuresByName, Lower(name)}, std::pair{&failuresByAddress, address}}) {
    if (map->size() >= kMaxFailureEntries && map->find(key) == map->end()) continue;
    Failures& f = (*map)[key];
    ++f.count;
    f.last = now;
  }
}

// A successful login clears the name's count alone; the address keeps its own until it lapses.
void Server::Impl::ForgetFailures(const std::string& name) { failuresByName.erase(Lower(name)); }

void Server::Impl::Accept() {
  // Holding self keeps Impl alive while an accept is pending, even if the Server has been
  // destroyed.
  acceptor.async_accept([this, self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (!accepting) return;
    if (ec) {
      // Out of descriptors (or another passing failure): the pending connection stays in
      // the backlog, so accepting again at once would spin. Try again shortly.
      acceptRetry.expires_after(kAcceptRetry);
      acceptRetry.async_wait([this, self](beast::error_code e) {
        if (!e && accepting) Accept();
      });
      return;
    }
    // A full server closes the socket without an answer but goes on accepting, so a place that
    // becomes free can be taken.
    if (connections.size() >= static_cast<size_t>(parts.settings.maxConnections)) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      std::make_shared<HttpSession>(self, std::move(socket))->Start();
    }
    Accept();
  });
}

Server::Server(net::io_context& ioc, ServerParts parts)
    : impl_(std::make_shared<Impl>(ioc, std::move(parts))) {
  // A fixed password no account has: its hash costs what a real check costs.
  impl_->dummyHash = HashPool::HashNow("no account has this password", impl_->parts.settings.pwHash)
                         .value_or(std::string());
}

Server::~Server() {
  impl_->whenAllClosed = nullptr;  // connections that end from here on tell no one
  // Comes before AbortAll, so no new session can enter the set after AbortAll has copied it.
  StopAccepting();
  AbortAll();
}

bool Server::Listen(std::string* error) {
  beast::error_code ec;
  const auto address = net::ip::make_address(impl_->parts.settings.listenHost, ec);
  if (ec) {
    *error = "cannot listen on " + impl_->parts.settings.listenHost + ": not an address";
    return false;
  }
  const tcp::endpoint endpoint(address, impl_->parts.settings.listenPort);
  tcp::acceptor& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  // Must be set before bind; it lets a restarted server take the port while old connections still
  // linger. Each step runs only if the one before succeeded, so ec keeps the first failure.
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + impl_->parts.settings.listenHost + ":" +
             std::to_string(impl_->parts.settings.listenPort) + ": " + ec.message();
    return false;
  }
  // Asked of the socket, because with a configured port of 0 the system picks the number.
  port_ = a.local_endpoint().port();
  impl_->accepting = true;
  impl_->Accept();
  return true;
}

void Server::StopAccepting() {
  if (!impl_) return;
  impl_->accepting = false;
  impl_->acceptRetry.cancel();
  beast::error_code ec;
  impl_->acceptor.close(ec);
  // Collected first, so the set is not being walked while sessions are cut; a session's destructor
  // erases from it.
  std::vector<Impl::Connection*> idle;
  for (Impl::Connection* c : impl_->connections) {
    if (c->idle()) idle.push_back(c);
  }
  for (Impl::Connection* c : idle) c->Abort();
}

// done runs from the event loop and not inside this call, even when nothing is open. There is one
// slot: a second call while connections remain replaces the first callback.
void Server::WhenAllClosed(std::function<void()> done) {
  if (impl_->connections.empty()) {
    net::post(impl_->ioc, std::move(done));
  } else {
    impl_->whenAllClosed = std::move(done);
  }
}

size_t Server::connections() const { return impl_->connections.size(); }

void Server::AbortAll() {
  // Works on a copy for the same reason as StopAccepting. The set empties later, as the cancelled
  // operations finish and release their sessions.
  std::vector<Impl::Connection*> all(impl_->connections.begin(), impl_->connections.end());
  for (Impl::Connection* c : all) c->Abort();
}

}  // namespace slothost::room
