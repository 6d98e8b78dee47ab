// echo_server: a bare WebSocket server for the baseline of the room load. It accepts the
// upgrade on any path, without accounts, and sends every message back as it came. It prints
// its bound address on the first line of its output. With --threads N it runs N threads,
// each with an io_context of its own and a connection bound to one of them for its life, as
// the room's socket threads are.
//
//   echo_server [--listen 127.0.0.1:0] [--threads N]
#include <utility>  // before asio: its awaitable needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using net::awaitable;
using net::use_awaitable;

namespace {

awaitable<void> Echo(tcp::socket socket) {
  try {
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    co_await ws.async_accept(use_awaitable);
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      co_await ws.async_read(buffer, use_awaitable);
      ws.binary(ws.got_binary());
      co_await ws.async_write(buffer.data(), use_awaitable);
    }
  } catch (const std::exception&) {
    // The client went away.
  }
}

using Contexts = std::vector<std::unique_ptr<net::io_context>>;

// Each new connection goes to the next context, in turn.
awaitable<void> Listen(tcp::acceptor& acceptor, const Contexts& contexts) {
  for (size_t next = 0;; ++next) {
    tcp::socket socket = co_await acceptor.async_accept(
        contexts[next % contexts.size()]->get_executor(), use_awaitable);
    socket.set_option(tcp::no_delay(true));
    const auto executor = socket.get_executor();
    net::co_spawn(executor, Echo(std::move(socket)), net::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:0";
  int threads = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--listen") {
      listen = argv[i + 1];
    } else if (arg == "--threads") {
      threads = std::max(1, std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: echo_server [--listen HOST:PORT] [--threads N]\n");
      return 2;
    }
  }
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "echo_server: --listen needs HOST:PORT\n");
    return 2;
  }
  Contexts contexts;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> busy;
  for (int i = 0; i < threads; ++i) {
    contexts.push_back(std::make_unique<net::io_context>(1));
    busy.push_back(net::make_work_guard(*contexts.back()));
  }
  net::io_context& context = *contexts.front();
  tcp::endpoint endpoint(net::ip::make_address(listen.substr(0, colon)),
                         static_cast<unsigned short>(std::atoi(listen.c_str() + colon + 1)));
  tcp::acceptor acceptor(context, endpoint);
  acceptor.listen(net::socket_base::max_listen_connections);
  const tcp::endpoint bound = acceptor.local_endpoint();
  std::printf("%s:%u\n", bound.address().to_string().c_str(), bound.port());
  std::fflush(stdout);

  net::co_spawn(context, Listen(acceptor, contexts), net::detached);
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([c = contexts[i].get()] { c->run(); });
  context.run();
  for (std::thread& t : pool) t.join();
}
