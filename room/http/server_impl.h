// What every connection of the server shares with it; held by the connections too, so that
// one whose last handler runs late still finds it. For the server's own files only.
//
// Threads: a connection's socket work runs on its own thread of the IoPool, and so do the
// routing of its requests, the static files and the account API's checks; whatever reads or
// changes the room's state (the Room, the accounts, the log, the figures, the account API's
// tables) is posted to `ioc`, the room's io_context, and the answers are posted back to the
// connection's executor. The registry of connections is the one thing both sides touch, under
// its mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "room/accounts/account_api.h"
#include "room/accounts/client_keys.h"
#include "room/http/io_pool.h"
#include "room/http/server.h"
#include "room/http/static_files.h"
#include "room/http/tls_stream.h"

namespace slothost::room {

// A connection's stream: plain, or TLS when the room has a certificate.
using RoomStream = MaybeTlsStream<boost::beast::tcp_stream>;

// The time a client has to send a request, or to finish a WebSocket handshake.
inline constexpr auto kRequestTimeout = std::chrono::seconds(30);

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  // An open connection, HTTP or game. Abort, Shed and idle may be called from any thread.
  struct Connection {
    virtual ~Connection() = default;
    virtual void Abort() = 0;
    // Closes the connection as too slow to keep up: what it has queued is dropped.
    virtual void Shed() = 0;
    virtual bool idle() const = 0;  // waiting for a request, nothing under way
    std::string address;  // the client's address, as counted in connectionsFrom
    size_t queued = 0;    // under the server's mutex: its bytes counted in the backlog
    bool shed = false;    // under the server's mutex: closed for the backlog, not counted
  };

  Impl(boost::asio::io_context& context, IoPool& threads, ServerParts p)
      : ioc(context),
        pool(threads),
        parts(std::move(p)),
        api(parts.settings, parts.accounts, parts.hashes, parts.room.operatorActions(), parts.log,
            [this](std::function<void()> job) { toRoom->Post(std::move(job)); }, parts.history),
        files(parts.webRoot),
        acceptor(std::in_place, pool.First()),
        acceptRetry(std::in_place, pool.First()),
        sweep(std::in_place, context),
        toRoom(std::make_shared<Mailbox>(context.get_executor(), true)) {}

  boost::asio::io_context& ioc;  // the room's
  IoPool& pool;
  ServerParts parts;
  AccountApi api;
  StaticFiles files;  // the web root's files, for every socket thread
  // On the pool's first thread; reset by ~Server, once the pool's threads have stopped.
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::optional<boost::asio::steady_timer> acceptRetry;
  // REDIRECTHTTP's listener, on the pool's first thread too.
  std::optional<boost::asio::ip::tcp::acceptor> redirectAcceptor;
  std::atomic<bool> accepting{false};
  // On the room's io_context, forgetting old failures; reset by ~Server, while that lives.
  std::optional<boost::asio::steady_timer> sweep;
  // The connections' work for the room; the replies it gives wake their threads per batch.
  const std::shared_ptr<Mailbox> toRoom;

  // Runs `f` on the room's io_context, after what was handed there before.
  template <typename F>
  void ToRoom(F&& f) {
    toRoom->Post(std::forward<F>(f));
  }

  // Why a new connection from `address` is turned away (the room is full, or the address
  // has its share), or nullptr when it is welcome.
  // A trusted proxy's connection is counted by the client it names once that is known
  // (Rekey), so `byAddress` false leaves the address's share out here.
  const char* Refusal(const std::string& address, bool byAddress = true) {
    std::lock_guard lock(mutex);
    if (connections.size() >= static_cast<size_t>(parts.settings.maxConnections)) {
      return "The room is full";
    }
    if (!byAddress) return nullptr;
    auto from = connectionsFrom.find(AddressGroup(address));
    if (from != connectionsFrom.end() && from->second >= parts.settings.connectionsPerAddress) {
      return "Too many connections from this address";
    }
    return nullptr;
  }

  // The registry of open connections; `c->address` is set before, and counted by its
  // AddressGroup.
  void Register(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mutex);
    connections.emplace(c.get(), c);
    c->address = AddressGroup(c->address);
    ++connectionsFrom[c->address];
  }
  // Counts the registered `c` by `address` from now on (the client a proxy names); why it
  // is turned away when that address has more than its share, or nullptr.
  const char* Rekey(Connection* c, const std::string& address) {
    std::lock_guard lock(mutex);
    if (connections.count(c) == 0) return nullptr;
    std::string group = AddressGroup(address);
    if (group != c->address) {
      auto it = connectionsFrom.find(c->address);
      if (it != connectionsFrom.end() && --it->second <= 0) connectionsFrom.erase(it);
      // What it has waiting moves to the client's account too.
      const size_t queued = c->queued;
      Count(c, 0);
      c->address = std::move(group);
      ++connectionsFrom[c->address];
      Count(c, queued);
    }
    return connectionsFrom[c->address] > parts.settings.connectionsPerAddress
               ? "Too many connections from this address"
               : nullptr;
  }
  void Forget(Connection* c) {
    std::lock_guard lock(mutex);
    if (connections.erase(c) != 0) {
      auto it = connectionsFrom.find(c->address);
      if (it != connectionsFrom.end() && --it->second <= 0) connectionsFrom.erase(it);
      Count(c, 0);
    }
    if (connections.empty() && whenAllClosed) {
      boost::asio::post(ioc, std::exchange(whenAllClosed, nullptr));
    }
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return connections.size();
  }
  // The connections still alive.
  std::vector<std::shared_ptr<Connection>> Open() {
    std::vector<std::shared_ptr<Connection>> open;
    std::lock_guard lock(mutex);
    for (const auto& [c, weak] : connections) {
      if (auto alive = weak.lock()) open.push_back(std::move(alive));
    }
    return open;
  }
  // The bytes now waiting to go out to `c` (its send queue, or the answer being written).
  // When its address's bytes then exceed QUEUEDPERADDRESS, or all connections' exceed
  // QUEUEDTOTAL, the connections with the most waiting (of that address, or of all) are
  // shed until the backlog is within both again. From the connection's own thread.
  void Queued(Connection* c, size_t bytes);
  // What the connections of an address have waiting, and all of them (for /metrics).
  size_t backlog() {
    std::lock_guard lock(mutex);
    return queuedAll;
  }
  void Accept();
  void AcceptRedirect();
  // The TLS context for new connections (nullptr: plain HTTP); any thread.
  std::shared_ptr<boost::asio::ssl::context> Tls() {
    std::lock_guard lock(mutex);
    return tls;
  }
  // On the room's io_context: sweeps the account API's tables every tenth of FAILUREMEMORY
  // (at most a minute apart) while the server accepts.
  void SweepLater();
  // On the room's io_context: the sizes of the tables keyed by what clients send.
  std::vector<TableSize> tableSizes();

  std::mutex mutex;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;  // under mutex
  // The open connections of each client address (AddressGroup: an IPv6 address by its /64);
  // an address without any has no entry.
  std::unordered_map<std::string, int> connectionsFrom;  // under mutex
  std::function<void()> whenAllClosed;                   // under mutex
  // Replaced whole when the certificate is reloaded; open connections keep theirs.
  std::shared_ptr<boost::asio::ssl::context> tls;        // under mutex
  // The bytes waiting to go out, by address (as connectionsFrom) and in all.
  std::unordered_map<std::string, size_t> queuedFrom;  // under mutex
  size_t queuedAll = 0;                                 // under mutex

 private:
  // Sets what `c` counts in the backlog; the caller holds `mutex`.
  void Count(Connection* c, size_t bytes) {
    if (c->shed || bytes == c->queued) return;
    auto& from = queuedFrom[c->address];
    from = from + bytes - c->queued;
    queuedAll = queuedAll + bytes - c->queued;
    c->queued = bytes;
    if (from == 0) queuedFrom.erase(c->address);
  }
};

}  // namespace slothost::room
