// Accounts over HTTP: sign-up, login, logout, the session cookie and the login throttle.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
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

// Names that render alike, or as nothing, are refused at sign-up and on the command line.
TEST_F(SlotroomTest, ANameThatLooksLikeAnotherOrHidesACharacterIsRefused) {
  StartRoom();
  SignUp("alice");
  const struct {
    std::string name;
    int status;
  } cases[] = {
      {"ali\xc2\xad" "ce", 400},  // soft hyphens, which render as nothing
      {"alice\xc2\xad", 400},
      {"\xc2\xad" "alice", 400},
      {"al\xc2\x9b" "ice", 400},  // a C1 control
      {"two  spaces", 400},
      {"aIice", 409},             // capital I for l
      {"a1ice", 409},
      {"ALICE", 409},
  };
  for (const auto& c : cases) {
    const Answer a = Account("signup", c.name, "secret-password");
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
  }
  const auto r = RunToEnd(SLOTROOM_PATH, Args({"adduser", "ali\xc2\xad" "ce"}), "secret-password\n");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("invisible"), std::string::npos) << r.err;
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"adduser", "a1ice"}), "secret-password\n").status, 1);
  EXPECT_EQ(StopRoom(), 0);
  const auto list = RunToEnd(SLOTROOM_PATH, Args({"accounts"}));
  EXPECT_NE(list.out.find(" alice  created"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n1 account\n"), std::string::npos) << list.out;
}

// Accounts made before the rule keep working, and `accounts` shows what they break.
TEST_F(SlotroomTest, AnAccountMadeBeforeTheNameRuleKeepsWorkingAndIsListed) {
  StartRoom();
  SignUp("alice");
  EXPECT_EQ(StopRoom(), 0);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_ / "accounts.db").c_str(), &db), SQLITE_OK);
    // As an earlier room stored it: a soft hyphen, and alice's look-alike key.
    const std::string sql =
        "INSERT INTO accounts (name, hash, created, folded, likeness) SELECT 'ali\xc2\xad" "ce', hash,"
        " created, 'ali\xc2\xad" "ce', likeness FROM accounts WHERE name = 'alice'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  StartRoom();
  const Answer in = Account("login", "ali\xc2\xad" "ce", "secret-alice");
  EXPECT_EQ(in.status, 200) << in.body;
  room_->Type("accounts");
  EXPECT_TRUE(room_->WaitForOutput("ali\\u00adce"));
  EXPECT_TRUE(room_->WaitForOutput("name breaks the rule: an invisible or control character"));
  EXPECT_TRUE(room_->WaitForOutput("looks like alice"));
  EXPECT_EQ(StopRoom(), 0);
}

// A disabled account answers a right password as a wrong one: same status, words and wait.
TEST_F(SlotroomTest, ADisabledAccountAnswersTheRightPasswordAsAWrongOne) {
  StartRoom({"--set", "LOGINDELAY=300"});
  SignUp("Dora");
  room_->Type("disable Dora");
  ASSERT_TRUE(room_->WaitForOutput("Operator disabled Dora"));
  const auto timed = [&](const std::string& password, const std::string& from) {
    source_ = from;
    const auto start = std::chrono::steady_clock::now();
    Answer a = Account("login", "Dora", password);
    return std::make_pair(a, std::chrono::steady_clock::now() - start);
  };
  // Each from an address of its own, so that each is a first failure of its address; the
  // name's failures count alike for both.
  const auto [right, rightTook] = timed("secret-Dora", "127.0.0.11");
  const auto [wrong, wrongTook] = timed("not-her-password", "127.0.0.12");
  EXPECT_EQ(right.status, 401);
  EXPECT_EQ(right.status, wrong.status);
  EXPECT_EQ(right.body, wrong.body);
  EXPECT_GE(rightTook, std::chrono::milliseconds(300)) << "the right password was answered at once";
  EXPECT_GE(wrongTook, std::chrono::milliseconds(300));
  EXPECT_EQ(StopRoom(), 0);
}

// The Set-Cookie value of `cookie` in the answer's headers, as name=value; "" when none.
std::string SetCookiePair(const Answer& a, const std::string& cookie) {
  for (auto it = a.header.find(http::field::set_cookie);
       it != a.header.end() && it->name() == http::field::set_cookie; ++it) {
    const std::string value(it->value());
    if (value.rfind(cookie + "=", 0) == 0) return value.substr(0, value.find(';'));
  }
  return {};
}

// A flood of wrong passwords for a name locks it out for everybody but its owner's own
// browser, which logged in before.
TEST_F(SlotroomTest, TheOwnersBrowserLogsInWhileOthersFailuresLockTheNameOut) {
  StartRoom({"--set", "LOGINDELAY=300"});
  const Answer first = Account("signup", "Olga", "secret-Olga");
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string device = SetCookiePair(first, "slotroom_device");
  ASSERT_FALSE(device.empty());
  EXPECT_NE(first.header.find(http::field::set_cookie), first.header.end());
  source_ = "127.0.0.21";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Account("login", "Olga", "guess-" + std::to_string(i)).status, 401);
  EXPECT_EQ(Account("login", "Olga", "secret-Olga").status, 429) << "not locked out";
  // The owner, from another address, with the browser that signed up.
  source_ = "127.0.0.22";
  const std::string body = Json{{"name", "Olga"}, {"password", "secret-Olga"}}.dump();
  const Answer owner = Call(http::verb::post, "/api/login", body, device, origin_);
  EXPECT_EQ(owner.status, 200) << owner.body;
  // Another account's device cookie, or a made-up one, opens nothing.
  const Answer other = Account("signup", "Piet", "secret-Piet");
  source_ = "127.0.0.23";
  EXPECT_EQ(Call(http::verb::post, "/api/login", body, SetCookiePair(other, "slotroom_device"),
                 origin_).status,
            429);
  EXPECT_EQ(Call(http::verb::post, "/api/login", body, "slotroom_device=" + std::string(64, 'a'),
                 origin_).status,
            429);
  EXPECT_EQ(StopRoom(), 0);
}

}  // namespace
}  // namespace slothost::room::testing
