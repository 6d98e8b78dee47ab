// The program's start and its command line: the data directory a first run makes, the
// settings and files it refuses, and the account commands beside a running room.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

TEST_F(SlotroomTest, FirstRunCreatesTheDataDirectory) {
  StartRoom();
  for (const char* file : {"halverin.ini", "accounts.db", "slotroom.log", "system/slots.dll",
                           "system/bivbx11.dll", "system/threed.vbx", "system/hx000001.wav",
                           "system/hx000002.hx", "download/reels/cherry.svg"}) {
    EXPECT_TRUE(fs::is_regular_file(data_ / file)) << file;
  }
  EXPECT_TRUE(fs::is_directory(data_ / "screens"));
  // The whole file is read into one string, because the sections and keys are looked for anywhere
  // in it, whatever their order.
  std::ifstream ini(data_ / "halverin.ini");
  const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Config]"), std::string::npos);
  EXPECT_NE(text.find("SCREENPATH="), std::string::npos);
  EXPECT_NE(text.find("[Room]"), std::string::npos);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, ADownloadDirectoryHoldingThePrivateFilesIsRefusedAtStart) {
  // ".\" is the data directory itself and "..\" its parent; serving either for download would
  // expose accounts.db.
  for (const char* downloads : {".\\", "..\\"}) {
    fs::create_directories(data_);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts. Opening it truncates, so the second pass replaces the first pass's settings.
    std::ofstream(data_ / "halverin.ini")
        << "[Config]\nSCREENPATH=screens\\\nDOWNLOADPATH=" << downloads << "\n";
    const auto r = RunToEnd(SLOTROOM_PATH, Args());
    EXPECT_EQ(r.status, 2) << downloads << ": " << r.err;
    EXPECT_NE(r.err.find("accounts.db"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The refusal must come before the account store is created, not after.
    EXPECT_FALSE(fs::exists(data_ / "accounts.db")) << downloads;
  }
}

TEST_F(SlotroomTest, WithoutAWebClientTheRootPageSaysHowToConnect) {
  StartRoom({"--web", (base_ / "nothing").string()});
  const Answer a = Call(http::verb::get, "/");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("/api/signup"), std::string::npos);
  // Stops with SIGINT, so this also checks that an interrupt ends the room with status 0.
  EXPECT_EQ(StopRoom({}, SIGINT), 0);
}

TEST_F(SlotroomTest, AddUserReadsThePasswordFromStandardInput) {
  // No room has run yet in this test, so adduser must manage without one having set up the data
  // directory.
  const auto added = RunToEnd(SLOTROOM_PATH, Args({"adduser", "Frank"}), "pass-word\n");
  EXPECT_EQ(added.status, 0) << added.err;
  // Differs from "Frank" only in case, so it counts as taken: status 1, a failure, not 2, a usage
  // error.
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"adduser", "frank"}), "pass-word\n").status, 1);
  StartRoom();
  EXPECT_EQ(Account("login", "Frank", "pass-word").status, 200);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, TheCommandLineChangesPasswordsAndDisablesAccountsWhileTheRoomRuns) {
  StartRoom();
  const std::string cookie = SignUp("Gina");
  ASSERT_EQ(Call(http::verb::get, "/api/me", "", cookie).status, 200);

  // A separate process changes the store under the running room. The lower-case name must still
  // find Gina, and the room must refuse her old cookie on the very next request.
  auto r = RunToEnd(SLOTROOM_PATH, Args({"passwd", "gina"}), "new-secret\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Call(http::verb::get, "/api/me", "", cookie).status, 401) << "the session lives on";
  EXPECT_EQ(Account("login", "Gina", "secret-Gina").status, 401);
  // A fresh session is needed here, since passwd ended the first one; the disable below must have
  // a live session to end.
  const std::string renewed = CookiePair(Account("login", "Gina", "new-secret").setCookie);

  r = RunToEnd(SLOTROOM_PATH, Args({"disable", "Gina"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Call(http::verb::get, "/api/me", "", renewed).status, 401);
  // Answered as a wrong password is: the answer tells nothing of the password.
  const Answer refused = Account("login", "Gina", "new-secret");
  const Answer wrong = Account("login", "Gina", "not-the-password");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, wrong.body);
  EXPECT_EQ(refused.status, wrong.status);
  r = RunToEnd(SLOTROOM_PATH, Args({"accounts"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // Matches only the first two digits of the year, so the test does not depend on the day it runs.
  EXPECT_NE(r.out.find("Gina  disabled  created 20"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("last login 20"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 account\n"), std::string::npos) << r.out;

  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"enable", "Gina"})).status, 0);
  // The password set before the disable works again, so disabling and enabling must leave the hash
  // alone.
  EXPECT_EQ(Account("login", "Gina", "new-secret").status, 200);
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"passwd", "nobody"}), "new-secret\n").status, 1);
  // "short" has 5 characters, one under the minimum of 6, and gives the usage status 2; the
  // unknown player above gives 1.
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"passwd", "Gina"}), "short\n").status, 2);

  // A restore never replaces the files of a running room.
  r = RunToEnd(SLOTROOM_PATH, Args({"backup", (base_ / "copy").string()}));
  // A backup, unlike a restore, must succeed beside the running room. Its copy then serves as the
  // source, so the restore is refused for the running room and not for a missing backup.
  EXPECT_EQ(r.status, 0) << r.err;
  r = RunToEnd(SLOTROOM_PATH, Args({"restore", (base_ / "copy").string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a room holds the data directory"), std::string::npos) << r.err;
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, BadSettingsAndAnIncompleteModuleExitWithStatusTwo) {
  struct Case {
    const char* label;
    std::vector<std::string> extra;
    const char* message;
  } cases[] = {
      {"listen", {"--listen", "nowhere"}, "LISTEN"},
      {"node byte", {"--set", "NODEBYTE=300"}, "NODEBYTE"},
      {"unknown", {"--set", "COLOUR=blue"}, "COLOUR"},
      {"flag", {"--frobnicate"}, "--frobnicate"},
      {"module", {"--module", PARTIAL_MODULE_PATH}, "lacks the entry point WEP"},
      {"no module", {"--module", (base_ / "none.so").string()}, "cannot load the module"},
      {"test seed", {"--listen", "0.0.0.0:0", "--test-seed", "1"}, "loopback"},
      {"bad test seed", {"--test-seed", "one"}, "--test-seed"},
      {"refill", {"--set", "REFILL=-5"}, "REFILL"},
      {"trust", {"--set", "TRUSTCLIENTS=maybe"}, "TRUSTCLIENTS"},
  };
  for (const Case& c : cases) {
    const auto r = RunToEnd(SLOTROOM_PATH, Args(c.extra));
    EXPECT_EQ(r.status, 2) << c.label << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err;
    // One newline means one line: the operator gets a single message, with no usage text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.label << ": " << r.err;
  }
  // A bad value in halverin.ini itself.
  fs::create_directories(data_);
  std::ofstream(data_ / "halverin.ini") << "[Config]\nSCREENPATH=screens\\\n[Room]\nSIGNUP=maybe\n";
  // No extra flags are passed, so the complaint about SIGNUP can come only from the file just
  // written.
  const auto r = RunToEnd(SLOTROOM_PATH, Args());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("SIGNUP"), std::string::npos) << r.err;
}

TEST_F(SlotroomTest, HelpDocumentsEveryFlag) {
  // Run without Args(), so help must work with no other flag given, and must go to standard
  // output.
  const auto r = RunToEnd(SLOTROOM_PATH, {"--help"});
  EXPECT_EQ(r.status, 0);
  // The search is case-sensitive, so "--listen" and "LISTEN" are separate demands: the flag and
  // the setting must both be described. A new flag is covered only once its name is added to this
  // list.
  for (const char* word : {"--data", "--listen", "--module", "--web", "--set", "adduser", "passwd",
                           "disable", "enable", "accounts", "backup", "restore", "LISTEN",
                           "NODEBYTE", "SIGNUP", "PROCESSINTERVAL", "SCREENPATH", "DOWNLOADPATH",
                           "TRUSTCLIENTS", "REFILL", "REFILLHOURS", "--test-seed", "CHECKSPERADDRESS",
                           "METRICS", "SECURECOOKIE", "CONNECTIONSPERADDRESS"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace slothost::room::testing
