// The room's control socket: a Unix stream socket in the data directory (kControlSocketName,
// mode 0600) through which `slotroom --data DIR console` attaches a console to the running
// room and `slotroom --data DIR COMMAND` runs one command. Only a peer of the room's own user
// or root is let in (SO_PEERCRED). Each attached console runs the terminal console's commands
// on the room thread, one line at a time; a question it causes (the module's message box) is
// asked on that console and its answer read there, holding the room thread meanwhile as the
// terminal console does. The framing is control_records.h.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "room/operator/console.h"

namespace slothost::room {

class OperatorLog;

class ControlSocket {
 public:
  // Runs one line of an attached console, printing and asking on `io`; `leave` detaches it.
  // Returns the command's status.
  using Runner =
      std::function<int(const std::string& line, ConsoleIo& io, const std::function<void()>& leave)>;
  // The most consoles attached at once.
  static constexpr size_t kMaxSessions = 16;

  ControlSocket(boost::asio::io_context& ioc, OperatorLog& log, Runner run);
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Listens on kControlSocketName in the current directory (the data directory). A socket
  // left there by a room that is gone is replaced; one that a running room answers on is
  // not (false, with the reason in `error`, as for any other failure).
  bool Listen(std::string* error);
  // Detaches every console ("bye"), stops listening and removes the socket.
  void Stop();

 private:
  class Session;
  void Accept();
  void Admit(boost::asio::local::stream_protocol::socket socket);

  boost::asio::io_context& ioc_;
  OperatorLog& log_;
  Runner run_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  std::set<std::shared_ptr<Session>> sessions_;
  ino_t inode_ = 0;  // the socket file this room made; 0 when it made none
  bool stopped_ = false;
};

}  // namespace slothost::room
