// httpflood: a flood of static-file requests, for the room's load beside it. From each of
// `--sources` loopback addresses (127.0.3.1, 127.0.3.2, ...) it keeps `--connections`
// keep-alive connections, each sending `--pipeline` GETs of `--path` at once (gzip
// accepted) and reading their answers, over and over, for `--seconds`. It prints one JSON
// object: the answers per second and how many of them were not 200.
//
//   httpflood --target 127.0.0.1:7717 --sources 3 --connections 30 --seconds 10
#include <utility>  // before asio: its awaitable needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string host = "127.0.0.1";
  std::string port = "7717";
  int sources = 3;
  int connections = 30;
  int pipeline = 8;
  double seconds = 10;
  int threads = 2;
  std::string path = "/js/app.js";
};

[[noreturn]] void Usage(const char* message) {
  std::fprintf(stderr,
               "httpflood: %s\n"
               "usage: httpflood --target HOST:PORT [--sources N] [--connections N]\n"
               "                 [--pipeline N] [--seconds S] [--threads N] [--path PATH]\n",
               message);
  std::exit(2);
}

std::atomic<long long> answered{0};
std::atomic<long long> refused{0};

net::awaitable<void> Flood(const Options& o, std::string source, Clock::time_point end) {
  auto ex = co_await net::this_coro::executor;
  const tcp::endpoint target(net::ip::make_address(o.host),
                             static_cast<unsigned short>(std::stoi(o.port)));
  std::string requests;
  for (int i = 0; i < o.pipeline; ++i) {
    requests += "GET " + o.path + " HTTP/1.1\r\nHost: " + o.host + ":" + o.port +
                "\r\nAccept-Encoding: gzip\r\n\r\n";
  }
  while (Clock::now() < end) {
    beast::tcp_stream stream(ex);
    beast::error_code ec;
    stream.socket().open(tcp::v4(), ec);
    stream.socket().bind(tcp::endpoint(net::ip::make_address(source), 0), ec);
    co_await stream.async_connect(target, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      ++refused;
      net::steady_timer pause(ex, std::chrono::milliseconds(100));
      co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    beast::flat_buffer buffer;
    while (!ec && Clock::now() < end) {
      co_await net::async_write(stream, net::buffer(requests),
                                net::redirect_error(net::use_awaitable, ec));
      for (int i = 0; i < o.pipeline && !ec; ++i) {
        http::response<http::string_body> res;
        co_await http::async_read(stream, buffer, res, net::redirect_error(net::use_awaitable, ec));
        if (ec) break;
        if (res.result() == http::status::ok) {
          ++answered;
        } else {
          ++refused;
        }
        if (!res.keep_alive()) ec = net::error::eof;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(("missing value of " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--target") {
      const std::string t = value();
      const size_t colon = t.rfind(':');
      if (colon == std::string::npos) Usage("--target needs HOST:PORT");
      o.host = t.substr(0, colon);
      o.port = t.substr(colon + 1);
    } else if (arg == "--sources") {
      o.sources = std::stoi(value());
    } else if (arg == "--connections") {
      o.connections = std::stoi(value());
    } else if (arg == "--pipeline") {
      o.pipeline = std::stoi(value());
    } else if (arg == "--seconds") {
      o.seconds = std::stod(value());
    } else if (arg == "--threads") {
      o.threads = std::stoi(value());
    } else if (arg == "--path") {
      o.path = value();
    } else {
      Usage(("unknown argument " + arg).c_str());
    }
  }
  if (o.sources < 1 || o.sources > 250) Usage("--sources is 1 to 250");
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(o.seconds));
  std::vector<std::unique_ptr<net::io_context>> contexts;
  for (int t = 0; t < o.threads; ++t) contexts.push_back(std::make_unique<net::io_context>());
  int n = 0;
  for (int s = 0; s < o.sources; ++s) {
    for (int c = 0; c < o.connections; ++c, ++n) {
      net::co_spawn(*contexts[n % o.threads], Flood(o, "127.0.3." + std::to_string(s + 1), end),
                    net::detached);
    }
  }
  std::vector<std::thread> threads;
  for (auto& context : contexts) threads.emplace_back([&context] { context->run(); });
  for (auto& t : threads) t.join();
  std::printf("{\"label\":\"httpflood\",\"sources\":%d,\"connections\":%d,\"pipeline\":%d,"
              "\"answers_per_second\":%.1f,\"not_ok\":%lld}\n",
              o.sources, o.connections, o.pipeline, static_cast<double>(answered) / o.seconds,
              static_cast<long long>(refused));
  return 0;
}
