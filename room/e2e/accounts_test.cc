// Accounts over HTTP: sign-up, login, logout, the session cookie and the login throttle.
#include <algorithm>
#include <fstream>

#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

TEST_F(SlotroomTest, SignUpLogInAndWrongPassword) {
  StartRoom();
  const Answer signup = Account("signup", "Alice", "correct horse");
  ASSERT_EQ(signup.status, 200) << signup.body;
  EXPECT_EQ(signup.json["name"], "Alice");
  const int id = signup.json["id"].get<int>();
  EXPECT_GT(id, 0);
  EXPECT_NE(signup.setCookie.find("slotroom_session="), std::string::npos);
  EXPECT_NE(signup.setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(signup.setCookie.find("SameSite=Strict"), std::string::npos);

  struct Case {
    const char* what;
    std::string name, password;
    int status;
  } cases[] = {
      {"signup", "alice", "another pass", 409},   // names are unique without regard to case
      {"signup", "", "long enough", 400},
      {"signup", std::string(41, 'x'), "long enough", 400},
      {"signup", "Tab\tName", "long enough", 400},
      {"signup", "Bob", "short", 400},
      {"login", "Alice", "wrong password", 401},
      {"login", "Nobody", "correct horse", 401},
      {"login", "ALICE", "correct horse", 200},
  };
  // The rows run in order against the account made above. A wrong password and an unknown name
  // both answer 401, so the status does not tell a caller which names exist.
  for (const Case& c : cases) {
    const Answer a = Account(c.what, c.name, c.password);
    EXPECT_EQ(a.status, c.status) << c.what << " " << c.name << " / " << c.password << ": " << a.body;
    EXPECT_EQ(a.contentType, "application/json");
    // The one row with status 200 logs in as ALICE and must get back the id that sign-up gave
    // Alice.
    if (c.status == 200) {
      EXPECT_EQ(a.json["id"], id);
    }
  }
  EXPECT_EQ(Call(http::verb::post, "/api/login", "not json").status, 400);
  // Another site's page cannot log its visitor in (or out).
  const std::string body = Json{{"name", "Alice"}, {"password", "correct horse"}}.dump();
  // Both calls send the same valid body and differ only in origin, so the 403 comes from the
  // origin and not from the password.
  EXPECT_EQ(Call(http::verb::post, "/api/login", body, "", "http://evil.example").status, 403);
  EXPECT_EQ(Call(http::verb::post, "/api/login", body, "", origin_).status, 200);

  const std::string cookie = CookiePair(Account("login", "alice", "correct horse").setCookie);
  const Answer me = Call(http::verb::get, "/api/me", "", cookie);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.json["name"], "Alice");
  EXPECT_EQ(Call(http::verb::get, "/api/me").status, 401);
  // The cookie was accepted just above, so the 401 that follows shows that logout ends the session
  // in the room and does not merely ask the browser to forget the cookie.
  EXPECT_EQ(Call(http::verb::post, "/api/logout", "", cookie).status, 200);
  EXPECT_EQ(Call(http::verb::get, "/api/me", "", cookie).status, 401);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, AFloodOfLoginsFromOneAddressLeavesOthersIn) {
  // The real hash cost, so that checks take long enough to pile up.
  StartRoom({"--set", "PWHASH=interactive"});
  SignUp("Honest");
  const std::vector<int> flood = LoginBurst(16, "127.0.0.2", "Nobody", "not the password");
  // At least half of the 16 attempts must be turned away as too many. A 503 would mean the flood
  // was answered as an overload of the service instead of a limit on its sender.
  EXPECT_GE(std::count(flood.begin(), flood.end(), 429), 8) << ::testing::PrintToString(flood);
  EXPECT_EQ(std::count(flood.begin(), flood.end(), 503), 0) << ::testing::PrintToString(flood);
  source_ = "127.0.0.3";
  EXPECT_EQ(Account("login", "Honest", "secret-Honest").status, 200);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, ANameThatFailedRepeatedlyIsLockedOutBeforeItsPasswordIsChecked) {
  StartRoom({"--set", "LOGINDELAY=300"});
  SignUp("Frank");
  // All three guesses are still checked and answered 401; the lockout shows on the fourth attempt.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Account("login", "Frank", "guess-" + std::to_string(i)).status, 401);
  // Locked out now, from any address: even the right password is refused unchecked.
  source_ = "127.0.0.4";
  const Answer locked = Account("login", "Frank", "secret-Frank");
  EXPECT_EQ(locked.status, 429) << locked.body;
  EXPECT_FALSE(locked.retryAfter.empty());
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, AnInvalidLoginNameIsRefusedUnhashedAndLoggedShort) {
  StartRoom();
  // The name is 15360 characters long and gets the same 401 as an unknown name, while each log
  // line must stay under 400 characters.
  const Answer a = Account("login", std::string(15 * 1024, 'n'), "whatever-password");
  EXPECT_EQ(a.status, 401) << a.body;
  // The room is stopped before its log is read, so the file is complete by then.
  EXPECT_EQ(StopRoom(), 0);
  std::ifstream in(data_ / "slotroom.log");
  std::string line;
  while (std::getline(in, line)) EXPECT_LT(line.size(), 400u) << line.substr(0, 200);
}

TEST_F(SlotroomTest, LogoutClosesTheAccountsGameConnections) {
  StartRoom();
  const std::string cookie = SignUp("Judy");
  const std::string other = SignUp("Karl");
  auto play = Join(cookie);
  EXPECT_EQ(play->ReadJson()["type"], "welcome");
  // The board joins with the cookie of a second login. Logging out with the first cookie must
  // close it too, so connections are closed by account and not by session.
  auto board = Join(LogIn("Judy"), "/ws?view=scoreboard");
  EXPECT_EQ(board->ReadJson()["type"], "welcome");
  auto bystander = Join(other);
  EXPECT_EQ(bystander->ReadJson()["type"], "welcome");
  EXPECT_EQ(Call(http::verb::post, "/api/logout", "", cookie).status, 200);
  EXPECT_EQ(play->ReadUntilClosed(), "You logged out");
  EXPECT_EQ(board->ReadUntilClosed(), "You logged out");
  // Karl's connection and session prove that the logout reaches no other account.
  EXPECT_FALSE(bystander->closed());
  EXPECT_EQ(Call(http::verb::get, "/api/me", "", other).status, 200);
  EXPECT_EQ(StopRoom({bystander.get()}), 0);
}

// The Secure attribute follows the origin of the request: listing an https origin in ORIGINS is
// not enough when the request names none. SECURECOOKIE=on sets it regardless.
TEST_F(SlotroomTest, TheCookieIsSecureWhenTheRoomIsReachedOverHttps) {
  const struct {
    std::vector<std::string> settings;
    std::string origin;
    bool secure;
  } cases[] = {
      {{}, "", false},
      {{"--set", "ORIGINS=https://slots.example.org"}, "", false},
      {{"--set", "ORIGINS=https://slots.example.org"}, "https://slots.example.org", true},
      {{"--set", "ORIGINS=http://slots.example.org"}, "http://slots.example.org", false},
      {{"--set", "SECURECOOKIE=on"}, "", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    StartRoom(c.settings);
    // The data directory outlives each restart, so a repeated name would be refused as taken. The
    // counter gives Lena0, Lena1 and so on.
    const std::string name = "Lena" + std::to_string(n++);
    const Answer a = Call(http::verb::post, "/api/signup",
                          Json{{"name", name}, {"password", "secret-" + name}}.dump(), "", c.origin);
    EXPECT_EQ(a.status, 200) << c.origin << ": " << a.body;
    EXPECT_EQ(a.setCookie.find("; Secure") != std::string::npos, c.secure) << c.origin << ": " << a.setCookie;
    EXPECT_EQ(StopRoom(), 0);
  }
}

}  // namespace
}  // namespace slothost::room::testing
