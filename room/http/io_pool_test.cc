#include "room/http/io_pool.h"

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace slothost::room {
namespace {

namespace net = boost::asio;

TEST(Mailbox, RunsEveryJobOfEverySenderInTheOrderEachGaveThem) {
  constexpr int kSenders = 4;
  constexpr int kJobs = 20000;  // many batches, and many races for the one Run on its way
  net::io_context context(1);
  auto guard = net::make_work_guard(context);
  auto mailbox = std::make_shared<Mailbox>(context.get_executor());
  std::thread runner([&] { context.run(); });

  std::vector<int> last(kSenders, -1);  // touched on the runner's thread only
  int outOfOrder = 0;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kJobs; ++i) {
        mailbox->Post([&, s, i] {
          if (i != last[s] + 1) ++outOfOrder;
          last[s] = i;
        });
      }
    });
  }
  for (std::thread& t : senders) t.join();
  mailbox->Post([&] { guard.reset(); });
  runner.join();

  EXPECT_EQ(outOfOrder, 0);
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(last[s], kJobs - 1) << "sender " << s;
}

TEST(Mailbox, AHoldingMailboxWakesTheOthersAtTheEndOfItsBatchAndLetsOtherWorkIn) {
  net::io_context context(1);
  auto room = std::make_shared<Mailbox>(context.get_executor(), /*holdsOthers=*/true);
  auto socket = std::make_shared<Mailbox>(context.get_executor());
  std::string seen;
  // Two batches' worth of room jobs, each giving the socket thread one reply; a handler
  // posted behind the first batch runs before the second.
  const size_t jobs = Mailbox::kBatch + 1;
  for (size_t i = 0; i < jobs; ++i) {
    room->Post([&] {
      seen += 'r';
      socket->Post([&] { seen += 's'; });
    });
  }
  net::post(context, [&] { seen += 'o'; });
  context.run();

  const std::string batch(Mailbox::kBatch, 'r');
  const std::string replies(Mailbox::kBatch, 's');
  EXPECT_EQ(seen, batch + "o" + replies + "rs");
}

}  // namespace
}  // namespace slothost::room
