// Players of the cluster test: each signs up through the balancer in front of the rooms (its
// cookies, the balancer's included, kept for the game connection), then spins until its
// count is done or its time is up. A player whose connection ends comes back through the
// balancer with the same cookies for up to RETURN seconds (0: it stops there), and its
// welcome must then hold the balance the last answer told. One line per player on
// standard output:
//   NAME ID BALANCE FED WINS JACKPOTS SPINS REFUSED AFRESH SPIN-MICROSECONDS...
// BALANCE is the last balance a spin answer acknowledged (the welcome's before any), FED what
// the acknowledged spins fed the jackpot (each answer's meter after less its meter before),
// WINS and JACKPOTS the count and the sum of the
// jackpots won, REFUSED the spins refused because the room could not reach its score file
// (each may have fed the jackpot), AFRESH the returns whose welcome held another balance:
// that of a spin refused, or of one under way when the connection ended unanswered, which
// the room stored all the same (BALANCE is then the welcome's). The spin times, in
// microseconds, follow for the figures.
//
// cluster_players PORT PREFIX PLAYERS SPINS SECONDS [RETURN]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>  // asio's awaitable uses std::exchange without including it
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "protocol/messages.h"
#include "systest/room_client.h"

namespace slothost::systest {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int32_t kBet = 10;

struct Player {
  std::string name;
  int32_t id = 0;
  int64_t balance = -1;
  int64_t fed = 0;
  int wins = 0;
  int64_t jackpots = 0;
  int refused = 0;
  int afresh = 0;
  bool unanswered = false;  // the last connection ended with a spin under way
  std::vector<int64_t> spinMicros;
  std::string trouble;
};

struct SignUpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
  std::string cookies;  // every Set-Cookie's name=value, the balancer's among them
};

// One sign-up through the balancer.
net::awaitable<SignUpAnswer> PostSignUp(uint16_t port, std::string name) {
  SignUpAnswer answer;
  tcp::socket socket(co_await net::this_coro::executor);
  beast::error_code ec;
  co_await socket.async_connect({net::ip::address_v4::loopback(), port},
                                net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return answer;
  http::request<http::string_body> req{http::verb::post, "/api/signup", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::content_type, "application/json");
  req.body() = nlohmann::json{{"name", name}, {"password", "secret" + name}}.dump();
  req.prepare_payload();
  co_await http::async_write(socket, req, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return answer;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  co_await http::async_read(socket, buffer, res, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return answer;
  answer.status = static_cast<int>(res.result_int());
  answer.body = res.body();
  for (const auto& field : res) {
    if (field.name() != http::field::set_cookie) continue;
    const std::string value(field.value());
    if (!answer.cookies.empty()) answer.cookies += "; ";
    answer.cookies += value.substr(0, value.find(';'));
  }
  co_return answer;
}

// The sign-up, asked again while the room is busy; the account's id and the cookies.
net::awaitable<std::optional<std::pair<int32_t, std::string>>> SignUp(uint16_t port,
                                                                       const std::string& name,
                                                                       std::string* why) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const SignUpAnswer answer = co_await PostSignUp(port, name);
    if (answer.status == 503 || answer.status == 429) {
      net::steady_timer pause(co_await net::this_coro::executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(net::use_awaitable);
      continue;
    }
    const auto json = nlohmann::json::parse(answer.body, nullptr, false);
    if (answer.status != 200 || !json.is_object() || !json.contains("id")) {
      *why = "HTTP " + std::to_string(answer.status) + " " + answer.body;
      co_return std::nullopt;
    }
    co_return std::make_pair(json["id"].get<int32_t>(), answer.cookies);
  }
  *why = "the room stayed busy";
  co_return std::nullopt;
}

net::awaitable<void> Pause(std::chrono::milliseconds length) {
  net::steady_timer pause(co_await net::this_coro::executor, length);
  co_await pause.async_wait(net::use_awaitable);
}

// The game connection and its welcome's balance; nothing when the room refused or is gone.
net::awaitable<std::optional<int64_t>> Open(GameClient& socket, const std::string& cookies) {
  if (!co_await socket.AsyncOpen(cookies)) co_return std::nullopt;
  const auto score = co_await socket.AsyncNextOf(ReplyKind::ReplyPlayerScore);
  if (!score) co_return std::nullopt;
  if (const auto reply = DecodeReply(score->data(), score->size())) {
    if (const auto* s = std::get_if<PlayerScoreReply>(&*reply)) co_return int64_t{s->credits};
  }
  co_return std::nullopt;
}

net::awaitable<void> Play(uint16_t port, Player* p, int spins, Clock::time_point deadline,
                          std::chrono::seconds returnFor) {
  std::string why;
  const auto account = co_await SignUp(port, p->name, &why);
  if (!account) {
    p->trouble = why;
    co_return;
  }
  p->id = account->first;
  const auto executor = co_await net::this_coro::executor;
  int done = 0;
  for (bool first = true;; first = false) {
    auto socket = std::make_unique<GameClient>(executor, port);
    std::optional<int64_t> welcome = co_await Open(*socket, account->second);
    if (first && !welcome) {
      p->trouble = "no game started";
      co_return;
    }
    if (!first) {
      // Back through the balancer: to the room once it is up and plays again.
      const auto until = Clock::now() + returnFor;
      while (!welcome && Clock::now() < until) {
        co_await Pause(std::chrono::milliseconds(300));
        socket = std::make_unique<GameClient>(executor, port);
        welcome = co_await Open(*socket, account->second);
      }
      if (!welcome) {
        p->trouble = "did not come back within " + std::to_string(returnFor.count()) + "s";
        co_return;
      }
      if (*welcome != p->balance) {
        if (p->refused == 0 && !p->unanswered) {
          p->trouble = "came back to " + std::to_string(*welcome) + ", told " +
                       std::to_string(p->balance);
          co_return;
        }
        ++p->afresh;
      }
    }
    p->balance = *welcome;
    p->unanswered = false;
    bool gone = false;
    while (done < spins && Clock::now() < deadline) {
      const auto start = Clock::now();
      if (!co_await socket->AsyncSendText(R"({"type":"spin","bet":10})")) {
        gone = true;
        break;
      }
      nlohmann::json answer;
      for (;;) {
        const std::optional<std::string> text = co_await socket->AsyncNextText();
        if (!text) break;
        answer = nlohmann::json::parse(*text, nullptr, false);
        if (answer.is_object() && (answer["type"] == "spin" || answer["type"] == "error")) break;
      }
      if (!answer.is_object() || answer["type"] != "spin") {
        if (answer.is_object() && answer["type"] == "error") {
          // Refused: nothing acknowledged; a pause and on.
          if (answer["message"] == "The room cannot reach its score file, try again shortly") {
            ++p->refused;
          }
          co_await Pause(std::chrono::milliseconds(100));
          continue;
        }
        gone = true;  // the connection ended, the spin unanswered
        p->unanswered = true;
        break;
      }
      ++done;
      p->spinMicros.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
      p->fed += answer["meterAfter"].get<int64_t>() - answer["meterBefore"].get<int64_t>();
      p->balance = answer["credits"].get<int64_t>();
      if (answer["jackpotWon"] == true) {
        ++p->wins;
        p->jackpots += answer["win"].get<int64_t>();  // the jackpot line pays nothing else
      }
    }
    if (!gone) {
      co_await socket->AsyncClose();
      co_return;
    }
    if (returnFor.count() == 0 || Clock::now() >= deadline) co_return;
  }
}

}  // namespace
}  // namespace slothost::systest

int main(int argc, char** argv) {
  using namespace slothost::systest;
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: cluster_players PORT PREFIX PLAYERS SPINS SECONDS [RETURN]\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const std::string prefix = argv[2];
  const int players = std::atoi(argv[3]);
  const int spins = std::atoi(argv[4]);
  const auto deadline = Clock::now() + std::chrono::seconds(std::atoi(argv[5]));
  const std::chrono::seconds returnFor(argc == 7 ? std::atoi(argv[6]) : 0);
  std::vector<Player> all(static_cast<size_t>(players));
  net::io_context ioc(1);
  for (int i = 0; i < players; ++i) {
    all[static_cast<size_t>(i)].name = prefix + std::to_string(i);
    net::co_spawn(ioc, Play(port, &all[static_cast<size_t>(i)], spins, deadline, returnFor), net::detached);
  }
  ioc.run();
  int troubled = 0;
  for (const Player& p : all) {
    if (!p.trouble.empty()) {
      std::fprintf(stderr, "%s: %s\n", p.name.c_str(), p.trouble.c_str());
      ++troubled;
      continue;
    }
    std::printf("%s %d %lld %lld %d %lld %zu %d %d", p.name.c_str(), p.id,
                static_cast<long long>(p.balance), static_cast<long long>(p.fed), p.wins,
                static_cast<long long>(p.jackpots), p.spinMicros.size(), p.refused, p.afresh);
    for (int64_t us : p.spinMicros) std::printf(" %lld", static_cast<long long>(us));
    std::printf("\n");
  }
  return troubled == 0 ? 0 : 1;
}
