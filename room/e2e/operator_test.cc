// The operator's API: who may use it (an operator made on the command line, on the room's
// own origin), what it answers, and the audit log of the operators' actions.
#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

// Olga is refused, made an operator by the command-line tool while the room runs, tried against a
// table of requests, and removed again. She keeps one session cookie throughout, so each change of
// right shows up without a new login.
TEST_F(SlotroomTest, OnlyOperatorsOnTheRoomsOwnOriginReachTheOperatorsApi) {
  StartRoom();
  const std::string olga = SignUp("Olga");
  const std::string pim = SignUp("Pim");
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  const std::string credit = Json{{"name", "Pim"}, {"amount", 50}, {"reason", "refund"}}.dump();
  EXPECT_EQ(Call(http::verb::get, "/api/operator/who", "", olga).status, 403);

  // The tool takes "olga" and answers with the account's own spelling, "Olga". A second run finds
  // her an operator already, and a name without an account exits with 1.
  auto r = RunToEnd(SLOTROOM_PATH, Args({"operator", "olga"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Olga is now an operator\n");
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"operator", "Olga"})).out, "Olga is an operator already\n");
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"operator", "nobody"})).status, 1);

  struct Case {
    const char* label;
    http::verb verb;
    const char* target;
    std::string body;
    std::string cookie;
    std::string origin;
    int status;
  } cases[] = {
      {"who, the operator", http::verb::get, "/api/operator/who", "", olga, "", 200},
      {"who, the operator's page", http::verb::get, "/api/operator/who", "", olga, own, 200},
      {"who, a player", http::verb::get, "/api/operator/who", "", pim, own, 403},
      {"who, nobody", http::verb::get, "/api/operator/who", "", "", "", 403},
      {"who, another site", http::verb::get, "/api/operator/who", "", olga, "http://evil.example", 403},
      {"credit, a player", http::verb::post, "/api/operator/credit", credit, pim, own, 403},
      {"credit, another site", http::verb::post, "/api/operator/credit", credit, olga,
       "http://evil.example", 403},
      {"credit, no origin", http::verb::post, "/api/operator/credit", credit, olga, "", 403},
      // Pim has no record in the score file yet: the credit is refused, and audited.
      {"credit, the operator", http::verb::post, "/api/operator/credit", credit, olga, own, 409},
      {"the page, a player", http::verb::get, "/operator", "", pim, "", 403},
      {"the feed, a player", http::verb::get, "/operator/live", "", pim, own, 403},
  };
  for (const Case& c : cases) {
    // The feed is asked for as an upgrade, so its 403 is an answer to that kind of request.
    const bool upgrade = std::string(c.target) == "/operator/live";
    EXPECT_EQ(Call(c.verb, c.target, c.body, c.cookie, c.origin, upgrade).status, c.status)
        << c.label;
  }

  const Answer audit = Call(http::verb::get, "/api/operator/audit", "", olga);
  ASSERT_EQ(audit.status, 200) << audit.body;
  // The entries come newest first: the credit is at 0, though the operator was added before it.
  // The refusals with 403 left no entry, while the credit refused with 409 did, which makes two.
  const Json& entries = audit.json["entries"];
  ASSERT_EQ(entries.size(), 2u) << audit.body;
  EXPECT_EQ(entries[0]["action"], "credit");
  EXPECT_EQ(entries[0]["operator"], "Olga");
  EXPECT_EQ(entries[0]["target"], "Pim");
  EXPECT_EQ(entries[0]["address"], "127.0.0.1");
  EXPECT_NE(entries[0]["detail"].get<std::string>().find("+50 (refund)"), std::string::npos);
  EXPECT_EQ(entries[1]["action"], "operator added");
  EXPECT_EQ(entries[1]["address"], "command line");

  const Answer metrics = Call(http::verb::get, "/metrics");
  // Three rows count as refused for their origin: who from another site, credit from another site,
  // and credit without an origin. Pim's refusals are not among them. A row added to the table with
  // a wrong origin changes this number.
  EXPECT_NE(metrics.body.find("slotroom_refused_total{reason=\"origin\"} 3"), std::string::npos)
      << metrics.body;
  EXPECT_NE(metrics.body.find("slotroom_spins_total{bet=\"10\"} 0"), std::string::npos);

  // The removal reaches the running room too: the cookie that got 200 above gets 403 next.
  r = RunToEnd(SLOTROOM_PATH, Args({"operator", "--remove", "Olga"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Olga is no longer an operator\n");
  EXPECT_EQ(Call(http::verb::get, "/api/operator/who", "", olga).status, 403);
  EXPECT_EQ(StopRoom(), 0);
}

}  // namespace
}  // namespace slothost::room::testing
