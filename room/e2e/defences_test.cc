// End to end: the accounts' defences against a hostile client. Sign-ups are bounded per
// address like logins, and the tables keyed by what clients send stay bounded and are swept,
// their sizes in /metrics.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

// A sign-up of `name` sent from `source` over a connection of its own, the answer unread.
std::unique_ptr<tcp::socket> SendSignUp(net::io_context& ioc, uint16_t port,
                                        const std::string& source, const std::string& name) {
  auto socket = std::make_unique<tcp::socket>(ioc);
  socket->open(tcp::v4());
  socket->bind(tcp::endpoint(net::ip::make_address(source), 0));
  socket->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::verb::post, "/api/signup", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::content_type, "application/json");
  req.body() = Json{{"name", name}, {"password", "whatever-password"}}.dump();
  req.prepare_payload();
  http::write(*socket, req);
  return socket;
}

// The values of slotroom_table_entries in the metrics `text`, by table.
std::map<std::string, long> TableEntries(const std::string& text) {
  std::map<std::string, long> entries;
  const std::string prefix = "slotroom_table_entries{table=\"";
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const size_t name = at + prefix.size();
    const size_t end = text.find('"', name);
    entries[text.substr(name, end - name)] = std::stol(text.substr(end + 3));
  }
  return entries;
}

TEST_F(SlotroomTest, AFloodOfSignUpsFromOneAddressIsRefusedWhileAnotherAddressSignsUp) {
  StartRoom({"--set", "LOGINDELAY=250"});
  ASSERT_EQ(Account("signup", "Taken", "secret-Taken").status, 200);
  // Sixteen sign-ups from one address at once, all of names in use: each asks whether the
  // name is free. The address has 4 tries under way at most, each answered late.
  net::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> flood;
  for (int i = 0; i < 16; ++i) {
    flood.push_back(SendSignUp(ioc, port_, "127.0.0.5", i % 2 ? "Taken" : "TAKEN"));
  }
  // Meanwhile a player from another address signs up and logs in at once.
  source_ = "127.0.0.6";
  EXPECT_EQ(Account("signup", "Newcomer", "secret-Newcomer").status, 200);
  EXPECT_EQ(Account("login", "Newcomer", "secret-Newcomer").status, 200);
  std::map<int, int> statuses;
  for (auto& socket : flood) {
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(*socket, buffer, res);
    ++statuses[res.result_int()];
    if (res.result() == http::status::too_many_requests) {
      EXPECT_GE(std::stoi(std::string(res[http::field::retry_after])), 1) << res.body();
    }
  }
  // Four answered "taken", late; the rest refused unasked, but for any whose turn came
  // after an earlier answer was out.
  EXPECT_GE(statuses[409], 4) << ::testing::PrintToString(statuses);
  EXPECT_GE(statuses[429], 8) << ::testing::PrintToString(statuses);
  EXPECT_EQ(statuses[409] + statuses[429], 16) << ::testing::PrintToString(statuses);
  // The address has room again once the answers are out; a free name is still signed up.
  source_ = "127.0.0.5";
  EXPECT_EQ(Account("signup", "Latecomer", "secret-Latecomer").status, 200);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, AnAddressSignsUpAtItsRateAndAFloodOfSignUpsLeavesLoginsTheirChecks) {
  // Real password hashes: the flood below is more work than the pool can do at once.
  StartRoom({"--set", "PWHASH=interactive", "--set", "SIGNUPSPERADDRESS=3"});
  ASSERT_EQ(Account("signup", "Honest", "secret-Honest").status, 200);
  // Twenty addresses, four sign-ups each at once: more than the checks that may wait.
  net::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> flood;
  for (int a = 0; a < 20; ++a) {
    for (int i = 0; i < 4; ++i) {
      flood.push_back(SendSignUp(ioc, port_, "127.0.2." + std::to_string(a + 1),
                                 "Flood" + std::to_string(a) + "x" + std::to_string(i)));
    }
  }
  // Meanwhile a player logs in, and is not told the room is busy.
  source_ = "127.0.0.9";
  for (int i = 0; i < 3; ++i) {
    const Answer login = Account("login", "Honest", "secret-Honest");
    EXPECT_EQ(login.status, 200) << login.body;
  }
  std::map<int, int> statuses;
  for (auto& socket : flood) {
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(*socket, buffer, res);
    ++statuses[res.result_int()];
  }
  // Each address has 3 an hour: the fourth is refused, unless the pool refused it first.
  EXPECT_LE(statuses[200], 20 * 3) << ::testing::PrintToString(statuses);
  EXPECT_GE(statuses[429] + statuses[503], 20) << ::testing::PrintToString(statuses);
  // One address's share of the hour: three, then a wait of a third of the hour.
  source_ = "127.0.0.8";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Account("signup", "Rate" + std::to_string(i), "secret-rate").status, 200) << i;
  }
  const Answer refused = Account("signup", "Rate3", "secret-rate");
  EXPECT_EQ(refused.status, 429) << refused.body;
  EXPECT_EQ(refused.json.value("error", ""), "Too many sign-ups from here, try again later");
  EXPECT_GT(std::stoi(refused.retryAfter), 1100) << refused.retryAfter;
  EXPECT_LE(std::stoi(refused.retryAfter), 1200) << refused.retryAfter;
  // Logins from the address are not counted.
  EXPECT_EQ(Account("login", "Rate0", "secret-rate").status, 200);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, TheTablesOfNamesAndAddressesStayBoundedAndAreSweptOnATimer) {
  StartRoom({"--set", "LOGINDELAY=0", "--set", "FAILUREMEMORY=2"});
  // Failed logins of many names from many addresses, each name long and of many bytes.
  constexpr int kAddresses = 20;
  constexpr int kNamesEach = 10;
  for (int a = 0; a < kAddresses; ++a) {
    source_ = "127.0.1." + std::to_string(a + 1);
    for (int n = 0; n < kNamesEach; ++n) {
      // 40 characters, most of them of two bytes.
      std::string name = std::to_string(a * kNamesEach + n) + "-";
      for (size_t chars = name.size(); chars < 40; ++chars) name += "\xc3\xa9";  // é
      const Answer failed = Account("login", name, "not-the-password");
      EXPECT_EQ(failed.status, 401) << failed.body;
    }
  }
  source_ = "127.0.0.1";
  std::map<std::string, long> full = TableEntries(Call(http::verb::get, "/metrics").body);
  // Some may be swept already: the sweep runs all along.
  EXPECT_LE(full["login_failures_by_name"], kAddresses * kNamesEach);
  EXPECT_LE(full["login_failures_by_address"], kAddresses);
  EXPECT_GT(full["login_failures_by_name"], 0);
  for (const char* table :
       {"tries_by_address", "tries_by_name", "connections_by_address", "signups_by_address"}) {
    EXPECT_EQ(full.count(table), 1u) << table;
  }
  // Two seconds after the last failure, at the next sweep, every failure is forgotten.
  std::map<std::string, long> swept;
  for (int i = 0; i < 300; ++i) {
    swept = TableEntries(Call(http::verb::get, "/metrics").body);
    if (swept["login_failures_by_name"] == 0 && swept["login_failures_by_address"] == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(swept["login_failures_by_name"], 0) << ::testing::PrintToString(swept);
  EXPECT_EQ(swept["login_failures_by_address"], 0) << ::testing::PrintToString(swept);
  EXPECT_EQ(swept["tries_by_address"], 0);
  EXPECT_EQ(swept["tries_by_name"], 0);
  // Only the connection asking for the metrics is open.
  EXPECT_EQ(swept["connections_by_address"], 1);
  EXPECT_EQ(StopRoom(), 0);
}

}  // namespace
}  // namespace slothost::room::testing
