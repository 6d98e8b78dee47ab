// roomload: a load generator for the room host. It signs up and logs in K players over HTTP,
// opens their game sockets, and has every player send CmdJackpot with 1 and wait for
// ReplyJackpot, over and over, for a fixed time. It prints one JSON object: commands per
// second and the round trip's p50, p99 and maximum.
//
//   roomload --target 127.0.0.1:7717 --players 1000 --seconds 10
//   roomload --target 127.0.0.1:9000 --players 1000 --echo       (against echo_server)
//   roomload ... --scoreboard-every 250    (one more player asks for the scoreboard every
//                                           250 ms while the others play)
//   roomload ... --rejoin-every 250        (one more player leaves and enters the room again
//                                           every 250 ms while the others play)
//   roomload ... --spin [--bet 1]         (closed loop of the real spin: each player sends the
//                                           room's `spin` frame and waits for its answer, over
//                                           and over, as a player of the browser's page does)
//   roomload ... --spin-every 2 --server-pid PID
//                                          (open loop: each player sends the room's `spin`
//                                           with a bet of 1 at random times, one every 2 s on
//                                           average, whether or not the room keeps up; with
//                                           the room's process id the room's resident memory
//                                           and share of one processor are reported too)
//
// In the open loop the spins of a player come as a Poisson process: the pauses between
// their planned times are drawn from an exponential distribution. The latency of a spin runs
// from its planned time to its answer, so a room that falls behind shows it in full even
// when a player's next spin has to wait for the answer to its last one.
// With --echo the players skip the accounts and take any binary frame as the reply, so the
// same clients measure a bare WebSocket server for a baseline.
#include <utility>  // before asio: its awaitable needs std::exchange

#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "protocol/messages.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using net::awaitable;
using net::use_awaitable;

namespace {

using slothost::InstanceReply;

// What ends a wait for the room's answer: any binary frame, or a reply of a kind.
using Awaited = bool (*)(const std::optional<InstanceReply>& reply);
bool AnyFrame(const std::optional<InstanceReply>&) {
  return true;
}
template <class R>
bool Holds(const std::optional<InstanceReply>& reply) {
  return reply && std::holds_alternative<R>(*reply);
}

struct Options {
  std::string host = "127.0.0.1";
  std::string port = "7717";
  int players = 100;
  double seconds = 10;
  int threads = 4;
  int connecting = 64;  // players signing up and connecting at once
  bool echo = false;
  int scoreboardEveryMs = 0;
  int rejoinEveryMs = 0;
  double spinEverySeconds = 0;  // 0: a closed loop
  bool spin = false;            // the closed loop of the room's `spin`, not of CmdJackpot
  int bet = 1;
  int serverPid = 0;
  std::string prefix = "load";
  std::string password = "load-password";
  std::string label;
};

[[noreturn]] void Usage(const char* message) {
  std::fprintf(stderr,
               "roomload: %s\n"
               "usage: roomload --target HOST:PORT [--players K] [--seconds S] [--threads N]\n"
               "                [--connecting N] [--echo] [--scoreboard-every MS]\n"
               "                [--rejoin-every MS] [--spin] [--spin-every S] [--bet B]\n"
               "                [--server-pid PID]\n"
               "                [--prefix NAME] [--label TEXT]\n",
               message);
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(("missing value of " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--target") {
      std::string target = value();
      size_t colon = target.rfind(':');
      if (colon == std::string::npos) Usage("--target needs HOST:PORT");
      o.host = target.substr(0, colon);
      o.port = target.substr(colon + 1);
    } else if (arg == "--players") {
      o.players = std::stoi(value());
    } else if (arg == "--seconds") {
      o.seconds = std::stod(value());
    } else if (arg == "--threads") {
      o.threads = std::stoi(value());
    } else if (arg == "--connecting") {
      o.connecting = std::stoi(value());
    } else if (arg == "--echo") {
      o.echo = true;
    } else if (arg == "--scoreboard-every") {
      o.scoreboardEveryMs = std::stoi(value());
    } else if (arg == "--rejoin-every") {
      o.rejoinEveryMs = std::stoi(value());
    } else if (arg == "--spin") {
      o.spin = true;
    } else if (arg == "--bet") {
      o.bet = std::stoi(value());
    } else if (arg == "--spin-every") {
      o.spinEverySeconds = std::stod(value());
    } else if (arg == "--server-pid") {
      o.serverPid = std::stoi(value());
    } else if (arg == "--prefix") {
      o.prefix = value();
    } else if (arg == "--label") {
      o.label = value();
    } else {
      Usage(("unknown argument " + arg).c_str());
    }
  }
  if (o.echo && o.rejoinEveryMs > 0) Usage("--rejoin-every needs the room");
  if (o.echo && o.spinEverySeconds > 0) Usage("--spin-every needs the room");
  if (o.echo && o.spin) Usage("--spin needs the room");
  if (o.spin && o.spinEverySeconds > 0) Usage("--spin and --spin-every exclude each other");
  if (o.bet < 1) Usage("--bet must be positive");
  if (o.spinEverySeconds < 0) Usage("--spin-every must be positive");
  if (o.players < 1 || o.threads < 1 || o.connecting < 1 || o.seconds <= 0) {
    Usage("counts and times must be positive");
  }
  return o;
}

// What the players of one thread measured; only that thread touches it.
struct Tally {
  std::vector<uint32_t> roundTripsUs;   // the players' CmdJackpot round trips, or spins
  std::vector<uint32_t> scoreboardsUs;  // the scoreboard player's requests
  std::vector<uint32_t> rejoinsUs;      // the rejoining player's entries, up to ReplyPlayerScore
  int64_t failures = 0;
  std::string firstFailure;
};

// One thread with its own io_context, the players placed on it and the gate they wait at
// until every player is connected.
struct Worker {
  net::io_context context{1};
  net::steady_timer gate{context, Clock::time_point::max()};
  Tally tally;
  std::thread thread;
};

// What a connected player does during the run.
enum class Role { kPlayer, kScoreboard, kRejoin };

struct Run {
  Options options;
  tcp::endpoint endpoint;
  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<int> nextPlayer{0};
  std::atomic<int> connected{0};
  std::atomic<int> settled{0};  // connected or given up
  std::atomic<int64_t> startNs{0};
  std::atomic<int64_t> endNs{0};
  std::string HostHeader() const { return options.host + ":" + options.port; }
  // The players, then the scoreboard player and the rejoining player when asked for.
  int Total() const {
    return options.players + (options.scoreboardEveryMs > 0 ? 1 : 0) +
           (options.rejoinEveryMs > 0 ? 1 : 0);
  }
  Role RoleOf(int index) const {
    if (index < options.players) return Role::kPlayer;
    if (index == options.players && options.scoreboardEveryMs > 0) return Role::kScoreboard;
    return Role::kRejoin;
  }
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

using Socket = websocket::stream<beast::tcp_stream>;

// POSTs the account body to `target` on `stream`; the session cookie from the answer, or
// nothing with the status in *status.
awaitable<std::optional<std::string>> PostAccount(beast::tcp_stream& stream, const Run& run,
                                                  const char* target, const std::string& name,
                                                  unsigned* status) {
  http::request<http::string_body> request{http::verb::post, target, 11};
  request.set(http::field::host, run.HostHeader());
  request.set(http::field::content_type, "application/json");
  request.keep_alive(true);
  request.body() = "{\"name\":\"" + name + "\",\"password\":\"" + run.options.password + "\"}";
  request.prepare_payload();
  stream.expires_after(std::chrono::seconds(60));
  co_await http::async_write(stream, request, use_awaitable);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  co_await http::async_read(stream, buffer, response, use_awaitable);
  *status = response.result_int();
  if (response.result() != http::status::ok) co_return std::nullopt;
  std::string cookie(response[http::field::set_cookie]);
  co_return cookie.substr(0, cookie.find(';'));
}

// Signs the player up (a name already taken is fine) and logs in; retries while the room is
// busy. Returns the session cookie.
awaitable<std::string> Account(beast::tcp_stream& stream, const Run& run, const std::string& name) {
  auto executor = co_await net::this_coro::executor;
  net::steady_timer wait(executor);
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (!stream.socket().is_open()) {
      stream.expires_after(std::chrono::seconds(30));
      co_await stream.async_connect(run.endpoint, use_awaitable);
    }
    unsigned status = 0;
    try {
      auto signedUp = co_await PostAccount(stream, run, "/api/signup", name, &status);
      if (signedUp || status == 409) {
        auto cookie = co_await PostAccount(stream, run, "/api/login", name, &status);
        if (cookie) co_return *cookie;
      }
    } catch (const boost::system::system_error&) {
      status = 0;  // the room closed the connection: connect again
    }
    if (status != 0 && status != 503 && status != 429) {
      throw std::runtime_error("account " + name + ": HTTP " + std::to_string(status));
    }
    beast::error_code ignored;
    stream.socket().close(ignored);
    wait.expires_after(std::chrono::milliseconds(100 + 50 * std::min(attempt, 20)));
    co_await wait.async_wait(use_awaitable);
  }
  throw std::runtime_error("account " + name + ": the room stayed busy");
}

// Reads frames until a binary one that `done` accepts.
awaitable<void> ReadUntil(Socket& socket, beast::flat_buffer& buffer, Awaited done) {
  for (;;) {
    buffer.clear();
    co_await socket.async_read(buffer, use_awaitable);
    if (!socket.got_binary()) continue;
    if (done == AnyFrame) co_return;
    auto data = static_cast<const uint8_t*>(buffer.data().data());
    if (done(slothost::DecodeReply(data, buffer.size()))) co_return;
  }
}

// Opens the game socket on `stream` (connecting it first when it is closed), with the
// session cookie (none for the echo server), and waits for the room's ReplyPlayerScore.
awaitable<std::unique_ptr<Socket>> OpenGame(Run& run, beast::tcp_stream stream,
                                            const std::string& cookie) {
  if (!stream.socket().is_open()) {
    stream.expires_after(std::chrono::seconds(30));
    co_await stream.async_connect(run.endpoint, use_awaitable);
  }
  stream.socket().set_option(tcp::no_delay(true));
  auto socket = std::make_unique<Socket>(std::move(stream));
  socket->set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
    if (!cookie.empty()) request.set(http::field::cookie, cookie);
    request.set(http::field::origin, "http://" + run.HostHeader());
  }));
  socket->binary(true);
  co_await socket->async_handshake(run.HostHeader(), "/ws", use_awaitable);
  beast::get_lowest_layer(*socket).expires_never();
  if (!run.options.echo) {
    beast::flat_buffer buffer;
    co_await ReadUntil(*socket, buffer, Holds<slothost::PlayerScoreReply>);
  }
  co_return socket;
}

struct Connection {
  std::unique_ptr<Socket> socket;
  std::string cookie;
  int index = 0;
};

awaitable<Connection> Connect(Run& run, int index) {
  auto executor = co_await net::this_coro::executor;
  beast::tcp_stream stream(executor);
  Connection c;
  c.index = index;
  if (!run.options.echo) {
    c.cookie = co_await Account(stream, run, run.options.prefix + std::to_string(index));
  }
  c.socket = co_await OpenGame(run, std::move(stream), c.cookie);
  co_return c;
}

uint32_t ElapsedUs(Clock::time_point since) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count());
}

// Reads frames until the room's answer to a spin, a text frame of type "spin"; an "error"
// answer is a failure.
awaitable<void> ReadSpinAnswer(Socket& socket, beast::flat_buffer& buffer) {
  for (;;) {
    buffer.clear();
    co_await socket.async_read(buffer, use_awaitable);
    if (socket.got_binary()) continue;
    const std::string text = beast::buffers_to_string(buffer.data());
    if (text.find("\"type\":\"spin\"") != std::string::npos) co_return;
    if (text.find("\"type\":\"error\"") != std::string::npos) {
      throw std::runtime_error("the room refused a spin: " + text);
    }
  }
}

std::string SpinFrame(int bet) {
  return "{\"type\":\"spin\",\"bet\":" + std::to_string(bet) + "}";
}

// The closed loop of the real spin: sends the room's `spin` and waits for its answer, over
// and over until the end of the run. A round trip runs from the sending to the answer.
awaitable<void> SpinInTurn(Run& run, Worker& worker, Socket& socket) {
  beast::flat_buffer buffer;
  const std::string spin = SpinFrame(run.options.bet);
  const int64_t end = run.endNs.load();
  socket.text(true);
  while (NowNs() < end) {
    const auto sent = Clock::now();
    co_await socket.async_write(net::buffer(spin), use_awaitable);
    co_await ReadSpinAnswer(socket, buffer);
    if (NowNs() <= end) worker.tally.roundTripsUs.push_back(ElapsedUs(sent));
  }
  socket.binary(true);
}

// The open loop: spins at the planned times of a Poisson process until the end of the run,
// then waits for the end.
awaitable<void> SpinAtRandom(Run& run, Worker& worker, Socket& socket, std::mt19937_64& random) {
  auto executor = co_await net::this_coro::executor;
  net::steady_timer pause(executor);
  beast::flat_buffer buffer;
  const std::string spin = SpinFrame(run.options.bet);
  std::exponential_distribution<double> gap(1.0 / run.options.spinEverySeconds);
  const auto end = Clock::time_point(std::chrono::nanoseconds(run.endNs.load()));
  auto planned = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(gap(random)));
  while (planned < end) {
    pause.expires_at(planned);
    co_await pause.async_wait(use_awaitable);
    socket.text(true);
    co_await socket.async_write(net::buffer(spin), use_awaitable);
    co_await ReadSpinAnswer(socket, buffer);
    worker.tally.roundTripsUs.push_back(ElapsedUs(planned));
    planned += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(gap(random)));
  }
  // Every player stays to the end of the run: the run measures the spins of all of them, not
  // the departures of those whose next spin would have fallen after the end, which would
  // otherwise crowd its last seconds (each departure is told to every instance).
  pause.expires_at(end);
  co_await pause.async_wait(use_awaitable);
  socket.binary(true);
}

// Waits at the gate, then plays until the end of the run.
awaitable<void> Play(Run& run, Worker& worker, Connection connection, Role role) {
  std::unique_ptr<Socket>& socket = connection.socket;
  if (run.startNs.load() == 0) {
    boost::system::error_code opened;
    co_await worker.gate.async_wait(net::redirect_error(use_awaitable, opened));
  }
  const int64_t start = run.startNs.load();
  const int64_t end = run.endNs.load();
  auto executor = co_await net::this_coro::executor;
  net::steady_timer pause(executor);
  beast::flat_buffer buffer;
  const std::vector<uint8_t> jackpot = slothost::EncodeCommand(slothost::JackpotCommand{1});
  const std::vector<uint8_t> board = slothost::EncodeCommand(slothost::ScoreboardCommand{});
  const bool echo = run.options.echo;
  try {
    // Every player waits for the common start, so that the run measures them all at once.
    pause.expires_at(Clock::time_point(std::chrono::nanoseconds(start)));
    co_await pause.async_wait(use_awaitable);
    const bool spins = role == Role::kPlayer && (run.options.spinEverySeconds > 0 || run.options.spin);
    if (role == Role::kPlayer && run.options.spinEverySeconds > 0) {
      std::mt19937_64 random(0x5107'0000u + static_cast<uint64_t>(connection.index));
      co_await SpinAtRandom(run, worker, *socket, random);
    } else if (role == Role::kPlayer && run.options.spin) {
      co_await SpinInTurn(run, worker, *socket);
    }
    while (NowNs() < end && !spins) {
      const auto sent = Clock::now();
      if (role == Role::kRejoin) {
        co_await socket->async_close(websocket::close_code::normal, use_awaitable);
        socket = co_await OpenGame(run, beast::tcp_stream(executor), connection.cookie);
        worker.tally.rejoinsUs.push_back(ElapsedUs(sent));
        pause.expires_at(sent + std::chrono::milliseconds(run.options.rejoinEveryMs));
        co_await pause.async_wait(use_awaitable);
      } else if (role == Role::kScoreboard) {
        co_await socket->async_write(net::buffer(board), use_awaitable);
        co_await ReadUntil(*socket, buffer,
                           echo ? AnyFrame : Holds<slothost::ScoreboardClosingReply>);
        worker.tally.scoreboardsUs.push_back(ElapsedUs(sent));
        pause.expires_at(sent + std::chrono::milliseconds(run.options.scoreboardEveryMs));
        co_await pause.async_wait(use_awaitable);
      } else {
        co_await socket->async_write(net::buffer(jackpot), use_awaitable);
        co_await ReadUntil(*socket, buffer, echo ? AnyFrame : Holds<slothost::JackpotReply>);
        if (NowNs() <= end) worker.tally.roundTripsUs.push_back(ElapsedUs(sent));
      }
    }
    co_await socket->async_close(websocket::close_code::normal, use_awaitable);
  } catch (const std::exception& e) {
    if (worker.tally.failures++ == 0) worker.tally.firstFailure = e.what();
  }
}

// Takes the next player to connect until every player has been taken.
awaitable<void> Connector(Run& run, Worker& worker) {
  const int total = run.Total();
  for (;;) {
    const int index = run.nextPlayer.fetch_add(1);
    if (index >= total) co_return;
    try {
      Connection connection = co_await Connect(run, index);
      ++run.connected;
      net::co_spawn(worker.context, Play(run, worker, std::move(connection), run.RoleOf(index)),
                    net::detached);
    } catch (const std::exception& e) {
      if (worker.tally.failures++ == 0) worker.tally.firstFailure = e.what();
    }
    ++run.settled;
  }
}

// The processor time (user and system, in seconds) and resident memory (KiB) of process `pid`
// from /proc; -1 each when it cannot be read.
struct ProcessUse {
  double cpuSeconds = -1;
  long rssKib = -1;
};
ProcessUse UseOf(int pid) {
  ProcessUse use;
  if (pid <= 0) return use;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (std::getline(stat, line)) {
    // The fields after the command name, which is in parentheses and may hold spaces: the
    // 14th and 15th fields of the line are utime and stime, in clock ticks.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    use.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) use.rssKib = std::stol(line.substr(6));
  }
  return use;
}

double Percentile(std::vector<uint32_t>& us, double p) {
  if (us.empty()) return 0;
  size_t rank = static_cast<size_t>(p * static_cast<double>(us.size() - 1) + 0.5);
  std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(rank), us.end());
  return us[rank] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  run.options = ParseOptions(argc, argv);
  const Options& o = run.options;
  {
    net::io_context resolving;
    tcp::resolver resolver(resolving);
    run.endpoint = *resolver.resolve(o.host, o.port).begin();
  }
  for (int i = 0; i < o.threads; ++i) run.workers.push_back(std::make_unique<Worker>());
  // Work guards keep the contexts running while the players wait at their gates.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  for (auto& worker : run.workers) guards.push_back(net::make_work_guard(worker->context));

  const auto setupStart = Clock::now();
  for (int i = 0; i < o.connecting; ++i) {
    Worker& worker = *run.workers[static_cast<size_t>(i % o.threads)];
    net::co_spawn(worker.context, Connector(run, worker), net::detached);
  }
  for (auto& worker : run.workers) {
    worker->thread = std::thread([&context = worker->context] { context.run(); });
  }
  const int total = run.Total();
  while (run.settled.load() < total) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double setupSeconds = std::chrono::duration<double>(Clock::now() - setupStart).count();

  const int64_t start = NowNs() + 200'000'000;
  run.startNs = start;
  run.endNs = start + static_cast<int64_t>(o.seconds * 1e9);
  const ProcessUse entered = UseOf(o.serverPid);
  const auto playStart = Clock::now();
  for (auto& worker : run.workers) {
    net::post(worker->context, [&worker] { worker->gate.cancel(); });
  }
  // The room's use while the players play, taken at the end of the planned time, before the
  // players leave.
  std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(run.endNs.load())));
  const ProcessUse played = UseOf(o.serverPid);
  const double playSeconds = std::chrono::duration<double>(Clock::now() - playStart).count();
  guards.clear();
  for (auto& worker : run.workers) worker->thread.join();

  Tally all;
  for (auto& worker : run.workers) {
    Tally& t = worker->tally;
    all.roundTripsUs.insert(all.roundTripsUs.end(), t.roundTripsUs.begin(), t.roundTripsUs.end());
    all.scoreboardsUs.insert(all.scoreboardsUs.end(), t.scoreboardsUs.begin(),
                             t.scoreboardsUs.end());
    all.rejoinsUs.insert(all.rejoinsUs.end(), t.rejoinsUs.begin(), t.rejoinsUs.end());
    all.failures += t.failures;
    if (all.firstFailure.empty()) all.firstFailure = t.firstFailure;
  }
  const double commands = static_cast<double>(all.roundTripsUs.size());
  const double maxMs =
      all.roundTripsUs.empty()
          ? 0
          : *std::max_element(all.roundTripsUs.begin(), all.roundTripsUs.end()) / 1000.0;
  const double p50 = Percentile(all.roundTripsUs, 0.50);
  const double p99 = Percentile(all.roundTripsUs, 0.99);
  std::printf(
      "{\"server\":\"%s\",\"clients\":%d,\"connected\":%d,\"seconds\":%g,\"setup_seconds\":%.3f,"
      "\"commands\":%.0f,\"commands_per_second\":%.1f,\"p50_ms\":%.3f,\"p99_ms\":%.3f,"
      "\"max_ms\":%.3f,\"scoreboard\":%s,\"rejoin\":%s",
      o.label.empty() ? (o.echo ? "echo" : "slotroom") : o.label.c_str(), o.players,
      std::min(run.connected.load(), o.players), o.seconds, setupSeconds, commands,
      commands / o.seconds, p50, p99, maxMs, o.scoreboardEveryMs > 0 ? "true" : "false",
      o.rejoinEveryMs > 0 ? "true" : "false");
  if (o.scoreboardEveryMs > 0) {
    const double boardMax =
        all.scoreboardsUs.empty()
            ? 0
            : *std::max_element(all.scoreboardsUs.begin(), all.scoreboardsUs.end()) / 1000.0;
    std::printf(",\"scoreboards\":%zu,\"scoreboard_p50_ms\":%.3f,\"scoreboard_max_ms\":%.3f",
                all.scoreboardsUs.size(), Percentile(all.scoreboardsUs, 0.5), boardMax);
  }
  if (o.rejoinEveryMs > 0) {
    const double rejoinMax =
        all.rejoinsUs.empty()
            ? 0
            : *std::max_element(all.rejoinsUs.begin(), all.rejoinsUs.end()) / 1000.0;
    std::printf(",\"rejoins\":%zu,\"rejoin_p50_ms\":%.3f,\"rejoin_max_ms\":%.3f",
                all.rejoinsUs.size(), Percentile(all.rejoinsUs, 0.5), rejoinMax);
  }
  if (o.spinEverySeconds > 0) std::printf(",\"spin_every_seconds\":%g", o.spinEverySeconds);
  if (o.spin) std::printf(",\"spin_closed\":true,\"bet\":%d", o.bet);
  if (played.rssKib >= 0) {
    std::printf(",\"server_rss_entered_kib\":%ld,\"server_rss_played_kib\":%ld", entered.rssKib,
                played.rssKib);
  }
  if (entered.cpuSeconds >= 0 && played.cpuSeconds >= 0 && playSeconds > 0) {
    std::printf(",\"server_cpu_share\":%.3f", (played.cpuSeconds - entered.cpuSeconds) / playSeconds);
  }
  std::printf(",\"failures\":%lld", static_cast<long long>(all.failures));
  if (!all.firstFailure.empty()) {
    std::string text;
    for (char c : all.firstFailure) text += (c == '"' || c == '\\') ? ' ' : c;
    std::printf(",\"first_failure\":\"%s\"", text.c_str());
  }
  std::printf("}\n");
  return all.failures == 0 ? 0 : 1;
}
