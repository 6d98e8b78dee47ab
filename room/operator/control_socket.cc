/*
 * Accepts consoles on a Unix socket and turns their lines into commands run on the room thread. An
 * accepted connection is checked by its peer's uid and the number of sessions, then becomes a
 * Session held in `sessions_`, which reads lines, passes each to `run_` and sends back records.
 * While a command waits for an answer, the same session reads its socket synchronously into the
 * same `pending_` buffer, so the two ways of reading must not run at once. Closing a session takes
 * it out of the set, and Stop does so for all of them before it removes the socket file.
 */
#include "room/operator/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "room/base/oplog.h"
#include "room/operator/control_records.h"
#include "room/operator/stop_watch.h"

namespace slothost::room {

namespace net = boost::asio;
using Local = net::local::stream_protocol;

namespace {

// How long a console may leave the room's output unread before it is detached: the room
// thread waits for it meanwhile.
constexpr int kWriteWaitMs = 10000;

// Whether a console answers on the socket file `name`: a room is running there.
bool SomeoneListens(const char* name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and one byte is held back, so the name stays null-terminated.
  std::strncpy(address.sun_path, name, sizeof address.sun_path - 1);
  const bool answered =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answered;
}

}  // namespace

// One attached console, which is also the ConsoleIo its commands print to and ask on. The owner's
// set and the handler of a pending read both hold shared pointers to it, so it outlives its
// removal from the set until the code running on it returns.
class ControlSocket::Session : public ConsoleIo, public std::enable_shared_from_this<Session> {
 public:
  Session(ControlSocket& owner, Local::socket socket)
      : owner_(owner), socket_(std::move(socket)) {}

  void Start() {
    Send("welcome", "Attached to the room; \"help\" lists the commands, \"quit\" detaches.\n");
    Read();
  }

  // Ends the attachment with a last word.
  void Detach(std::string_view why) {
    // A console can be closed by a failed write in the middle of a command, so a later farewell
    // has to find nothing to do.
    if (!socket_.is_open()) return;
    Send("bye", why);
    Close();
  }

  void Print(std::string_view text) override { Send("text", text); }

  // Asks again until the answer is y, yes, n or no, so an empty line only repeats the question. A
  // stop signal counts as No, while input that ends gives no answer at all.
  std::optional<bool> AskYesNo(std::string_view caption, std::string_view text) override {
    StopWatch watch;
    for (;;) {
      Send("ask", EscapeControl(caption) + ": " + EscapeControl(text) + " (y/n) ");
      bool stopped = false;
      const std::optional<std::string> line = WaitForLine(watch.fd(), &stopped);
      if (stopped) return false;
      if (!line) return std::nullopt;
      std::string a;
      for (char c : *line) {
        // Blanks are dropped and setting bit 0x20 lowers ASCII letters: " YES " becomes "yes", as
        // 'Y' (0x59) turns into 'y' (0x79).
        if (c != ' ' && c != '\t') a += static_cast<char>(c | 0x20);
      }
      if (a == "y" || a == "yes") return true;
      if (a == "n" || a == "no") return false;
    }
  }

  std::optional<std::string> ReadSecret(std::string_view prompt) override {
    Send("secret", prompt);
    bool stopped = false;
    StopWatch watch;
    std::optional<std::string> line = WaitForLine(watch.fd(), &stopped);
    if (stopped) return std::nullopt;
    return line;
  }

  const char* QuitMeaning() const override { return "detach this console (the room plays on)"; }

 private:
  void Read() {
    if (!socket_.is_open()) return;
    // The next read starts only after RunLines has returned. A command that waits for an answer
    // calls recv itself, and a read pending beside it could take the answer first.
    socket_.async_read_some(net::buffer(buffer_),
                            [self = shared_from_this()](const boost::system::error_code& ec,
                                                        size_t n) {
                              if (ec) {
                                self->Close();
                                return;
                              }
                              self->pending_.append(self->buffer_, n);
                              self->RunLines();
                              self->Read();
                            });
  }

  void RunLines() {
    // One read can bring several lines, and a command can close the socket by a failed write, so
    // both are looked at again before each line.
    while (socket_.is_open()) {
      std::optional<std::string> line = PopLine();
      if (!line) return;
      bool leave = false;
      // `leave` only sets a flag: the command still uses this session as its `io`, so the
      // detaching waits until it has returned.
      const int status = owner_.run_(*line, *this, [&leave] { leave = true; });
      if (leave) {
        Detach("");
      } else {
        Send("done", std::to_string(status));
        // The console sent no answer and no more: its command has had its say.
        if (ended_) Close();
      }
    }
  }

  std::optional<std::string> PopLine() {
    // With "who\r\nquit\n" pending this returns "who" and leaves "quit\n" for the next call. The
    // length limit is applied to text that has no newline yet.
    const size_t nl = pending_.find('\n');
    if (nl == std::string::npos) {
      if (pending_.size() > kMaxControlLine) Detach("A line is too long\n");
      return std::nullopt;
    }
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // Waits (holding the room thread) for the console's next line; nullopt when its input
  // ends first (it may still read the answer), or with `stopped` set when a stop signal
  // comes first.
  std::optional<std::string> WaitForLine(int stopFd, bool* stopped) {
    for (;;) {
      if (!socket_.is_open() || ended_) return std::nullopt;
      // Lines that came along with the command are taken before polling, so a client may send its
      // answers ahead.
      if (std::optional<std::string> line = PopLine()) return line;
      pollfd p[2] = {{socket_.native_handle(), POLLIN, 0}, {stopFd, POLLIN, 0}};
      // Without a stop descriptor only the first entry is polled, and the second is then not
      // looked at either.
      if (poll(p, stopFd >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        Close();
        return std::nullopt;
      }
      // The stop signal is checked before the console's data, so it wins when both are ready.
      if (stopFd >= 0 && (p[1].revents & POLLIN) != 0) {
        *stopped = true;
        return std::nullopt;
      }
      char chunk[1024];
      const ssize_t n = recv(socket_.native_handle(), chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        Close();
        return std::nullopt;
      }
      if (n == 0) {
        // The end of input leaves the socket open, because the peer may have shut down only its
        // sending side. RunLines closes it after the command's "done" record.
        ended_ = true;
        return std::nullopt;
      }
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Writes one record whole, waiting for a console that reads slowly; one that does not read
  // for kWriteWaitMs is detached.
  void Send(std::string_view kind, std::string_view text) {
    if (!socket_.is_open()) return;
    const std::string record = ControlRecord(kind, text);
    size_t sent = 0;
    while (sent < record.size()) {
      // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end the
      // process. MSG_DONTWAIT hands the waiting to the poll below, which has a time limit.
      const ssize_t n = send(socket_.native_handle(), record.data() + sent, record.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      pollfd p{socket_.native_handle(), POLLOUT, 0};
      // The limit starts anew with each wait, so a large record may take longer than kWriteWaitMs
      // in all as long as the console keeps reading.
      if (n < 0 && errno == EAGAIN && poll(&p, 1, kWriteWaitMs) > 0) continue;
      Close();
      return;
    }
  }

  // Erasing may drop the set's reference, perhaps the last but the caller's, so whoever gets here
  // must hold a shared pointer of its own: the read handler, Admit and Stop do. A second call
  // finds nothing left to close or erase.
  void Close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    owner_.sessions_.erase(shared_from_this());
  }

  ControlSocket& owner_;
  Local::socket socket_;
  std::string pending_;
  char buffer_[1024];
  bool ended_ = false;  // the console's input has ended
};

ControlSocket::ControlSocket(net::io_context& ioc, OperatorLog& log, Runner run)
    : ioc_(ioc), log_(log), run_(std::move(run)), acceptor_(ioc) {}

ControlSocket::~ControlSocket() { Stop(); }

bool ControlSocket::Listen(std::string* error) {
  const char* name = kControlSocketName;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link under this name is refused as not being a
  // socket.
  if (lstat(name, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = std::string(name) + " is in the data directory and is not a socket";
      return false;
    }
    if (SomeoneListens(name)) {
      *error = "another room answers on " + std::string(name);
      return false;
    }
    unlink(name);  // left by a room that is gone
  }
  boost::system::error_code ec;
  acceptor_.open(Local(), ec);
  if (!ec) {
    // Created owner-only: nobody else may even try before the mode is set.
    const mode_t before = umask(0177);
    // The mask leaves 0777 & ~0177 = 0600 for the new file. It belongs to the whole process, so it
    // is put back right after the bind.
    acceptor_.bind(Local::endpoint(name), ec);
    umask(before);
  }
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec || chmod(name, 0600) != 0 || lstat(name, &st) != 0) {
    *error = "cannot listen on " + std::string(name) + ": " +
             (ec ? ec.message() : std::string(std::strerror(errno)));
    acceptor_.close(ec);
    return false;
  }
  // Remembered so that Stop removes the file only while it is still the one made here.
  inode_ = st.st_ino;
  Accept();
  return true;
}

void ControlSocket::Accept() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, Local::socket socket) {
    if (stopped_ || ec == net::error::operation_aborted) return;
    if (!ec) Admit(std::move(socket));
    Accept();
  });
}

void ControlSocket::Admit(Local::socket socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  const bool known =
      getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
  std::string refusal;
  if (!known) {
    refusal = "The room cannot tell who you are";
  } else if (peer.uid != geteuid() && peer.uid != 0) {
    refusal = "Only the room's own user (uid " + std::to_string(geteuid()) +
              ") or root may attach a console";
    log_.Room("Refused a console of uid " + std::to_string(peer.uid) + " (process " +
              std::to_string(peer.pid) + ")");
  } else if (sessions_.size() >= kMaxSessions) {
    refusal = "Too many consoles are attached";
  }
  if (!refusal.empty()) {
    const std::string record = ControlRecord("refused", refusal + "\n");
    // A single attempt that does not block: a refused peer must not hold up the room thread, and
    // whether it reads the reason does not matter.
    [[maybe_unused]] const ssize_t n =
        send(socket.native_handle(), record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return;  // the socket closes here
  }
  auto session = std::make_shared<Session>(*this, std::move(socket));
  // The session joins the set before Start, whose greeting can fail and close it. Inserted
  // afterwards, a closed session would stay and count towards kMaxSessions.
  sessions_.insert(session);
  session->Start();
}

void ControlSocket::Stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  // Detach erases the session from the set.
  while (!sessions_.empty()) {
    // A copy, not a reference: Detach erases this element, and the session must live until the
    // call returns.
    const auto session = *sessions_.begin();
    session->Detach("The room is closing\n");
    // Detach does nothing on a socket already closed, so this erase makes sure the loop moves on.
    sessions_.erase(session);
  }
  struct stat st {};
  // If another room has replaced the socket file in the meantime, the inode differs and its file
  // stays.
  if (inode_ != 0 && lstat(kControlSocketName, &st) == 0 && st.st_ino == inode_) {
    unlink(kControlSocketName);
  }
}

}  // namespace slothost::room
