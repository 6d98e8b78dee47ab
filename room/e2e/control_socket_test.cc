// The room as a service: the console over the control socket (attached to a room that has no
// terminal, one command at a time from the command line, refused to other users), the log
// for a journal, and the reload on SIGHUP.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

// `slotroom --data DIR console`, its standard input a pipe the test types into.
std::unique_ptr<RoomProcess> Attach(const std::vector<std::string>& args, const fs::path& err) {
  auto console = std::make_unique<RoomProcess>();
  std::vector<std::string> withCommand = args;
  withCommand.push_back("console");
  EXPECT_TRUE(console->Start(SLOTROOM_PATH, withCommand, true, err.string()));
  EXPECT_TRUE(console->WaitForOutput("Attached to the room"));
  return console;
}

TEST_F(SlotroomTest, AnAttachedConsoleEjectsAPlayerAfterTheGamesQuestion) {
  StartRoom({}, /*console=*/false);  // as a service runs: nothing on standard input
  Seat mia = Enter(SignUp("Mia"));
  auto console = Attach(Args(), base_ / "console.txt");
  console->Type("eject mia");
  ASSERT_TRUE(console->WaitForOutput("QBX Slots: Eject Mia? Eject player from the pit? (y/n)"));
  console->Type("n");
  ASSERT_TRUE(console->WaitForOutput("Mia stays in the room"));

  console->Type("eject Mia 5");
  ASSERT_TRUE(console->WaitForOutput("Eject player from the pit? (y/n)"));
  console->Type("perhaps");  // not an answer: asked again
  ASSERT_TRUE(console->WaitForOutput("Eject player from the pit? (y/n)"));
  console->Type("y");
  EXPECT_TRUE(Is<EjectReply>(mia.player->ReadMessage()));
  EXPECT_EQ(mia.player->ReadUntilClosed(), "You were ejected by the operator");
  ASSERT_TRUE(console->WaitForOutput("Mia was ejected for 5 minutes"));

  console->Type("who");
  ASSERT_TRUE(console->WaitForOutput("0 playing"));
  console->Type("help");
  ASSERT_TRUE(console->WaitForOutput("quit                 detach this console (the room plays on)"));
  // Detaching leaves the room playing; a console attaches again.
  console->Type("quit");
  EXPECT_EQ(console->Wait(), 0);
  auto again = Attach(Args(), base_ / "console.txt");
  again->Type("accounts");
  EXPECT_TRUE(again->WaitForOutput("1 account\n"));
  // Input that ends in the middle of a question answers it No.
  Seat ned = Enter(SignUp("Ned"));
  again->Type("eject Ned");
  ASSERT_TRUE(again->WaitForOutput("Eject Ned? Eject player from the pit? (y/n)"));
  again->CloseInput();
  EXPECT_TRUE(again->WaitForOutput("Ned stays in the room"));
  EXPECT_EQ(again->Wait(), 0);
  EXPECT_TRUE(WaitForLog("No console to answer \"QBX Slots: Eject Ned?"));
  const RunResult who = RunToEnd(SLOTROOM_PATH, Args({"who"}));
  EXPECT_NE(who.out.find("Ned (id 2) play "), std::string::npos) << who.out;
  EXPECT_EQ(StopRoom({ned.player.get()}), 0);
  EXPECT_FALSE(fs::exists(data_ / "slotroom.sock")) << "the socket outlives the room";
}

// A trailing number is the minutes; a name with blanks is quoted; and a line whose name the
// room would have to guess is refused.
TEST_F(SlotroomTest, ConsoleArgumentsWithBlanksAreQuotedAndAGuessIsRefused) {
  StartRoom({}, /*console=*/false);
  Seat plain = Enter(SignUp("mallory"));
  Seat spaced = Enter(SignUp("mallory 60"));
  auto console = Attach(Args(), base_ / "console.txt");
  struct Case {
    const char* line;
    const char* answer;
  } refused[] = {
      {"eject mallory jones 5", "Too many words: a name with blanks is quoted"},
      {"eject mallory sixty", "Minutes are a whole number"},
      {"eject \"mallory 60", "A quote is left open"},
      {"credit mallory 60 5", "Too many words"},
      {"who mallory 60", "Too many words"},
      {"credit mallory", "Missing words (usage: credit NAME AMOUNT)"},
      {"ejec mallory", "Unknown command \"ejec\""},
  };
  for (const Case& c : refused) {
    console->Type(c.line);
    EXPECT_TRUE(console->WaitForOutput(c.answer)) << c.line;
  }
  console->Type("eject mallory 60");
  ASSERT_TRUE(console->WaitForOutput("Eject mallory? Eject player from the pit? (y/n)"));
  console->Type("y");
  EXPECT_EQ(plain.player->ReadUntilClosed(), "You were ejected by the operator");
  ASSERT_TRUE(console->WaitForOutput("mallory was ejected for 60 minutes"));
  console->Type("who \"mallory 60\"");
  ASSERT_TRUE(console->WaitForOutput("mallory 60 (id 2), #2\n"));
  console->Type("eject \"mallory 60\" 10");
  ASSERT_TRUE(console->WaitForOutput("Eject mallory 60? Eject player from the pit? (y/n)"));
  console->Type("y");
  EXPECT_EQ(spaced.player->ReadUntilClosed(), "You were ejected by the operator");
  ASSERT_TRUE(console->WaitForOutput("mallory 60 was ejected for 10 minutes"));
  console->CloseInput();
  EXPECT_EQ(console->Wait(), 0);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, OneCommandRunsAgainstTheRunningRoomWithItsStatus) {
  // No room yet: the offline commands work on the data directory, the others cannot.
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"adduser", "Ola"}), "secret-Ola\n").status, 0);
  RunResult r = RunToEnd(SLOTROOM_PATH, Args({"accounts"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 account\n"), std::string::npos) << r.out;
  r = RunToEnd(SLOTROOM_PATH, Args({"who"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot reach the room's control socket"), std::string::npos) << r.err;

  StartRoom({}, /*console=*/false);
  Seat ola = Enter(LogIn("Ola"));
  Seat ada = Enter(SignUp("Ada"));
  // Every command's status: 0 done, 1 not done (no such player, a No to the game's
  // question), 2 a bad argument.
  struct Case {
    std::vector<std::string> command;
    const char* input;
    int status;
    const char* answer;
  } cases[] = {
      {{"who"}, "", 0, "2 playing, 0 scoreboard"},
      {{"who", "ola"}, "", 0, "Ola (id 1), #1\n"},
      {{"who", "no one"}, "", 1, "No player named no one is in the room"},
      {{"credit", "Ola", "250"}, "", 0, "Operator credit of Ola: 5000 -> 5250 credits (250, in the room)"},
      {{"credit", "Ola", "12x"}, "", 2, "An amount is a whole number of credits"},
      {{"credit", "Nobody", "5"}, "", 1, "There is no player Nobody"},
      {{"history", "Ola", "1"}, "", 0, "1 entry of Ola, the latest first"},
      {{"history", "Ola", "0"}, "", 2, "A count of entries is a whole number from 1 to 500"},
      {{"history", "Nobody"}, "", 1, "There is no player Nobody"},
      {{"eject", "Ola", "0"}, "n\n", 1, "Ola stays in the room"},
      {{"eject", "Ola"}, "", 1, "Ola stays in the room"},  // no answer on standard input
      {{"eject", "no one", "5"}, "y\n", 1, "No player named no one is in the room"},
      {{"eject", "Ola", "5x"}, "", 2, "Minutes are a whole number"},
      {{"eject", "Ada", "0"}, "y\n", 0, "Ada was ejected"},
      {{"disable", "Nobody"}, "", 1, "There is no player Nobody"},
      {{"enable", "Nobody"}, "", 1, "There is no player Nobody"},
      {{"enable", "Ola"}, "", 0, "Ola"},
      {{"operator", "Nobody"}, "", 1, "there is no player Nobody"},  // without the room
      {{"operator", "Ola"}, "", 0, "Ola is now an operator"},
      {{"operator", "Ola"}, "", 0, "Ola is an operator already"},
      {{"passwd", "Ola"}, "short\n", 2, "The password is unchanged"},
      {{"passwd", "Nobody"}, "", 1, "There is no player Nobody"},
      {{"accounts"}, "", 0, "Ola  created "},
  };
  for (const Case& c : cases) {
    const std::string label = c.command[0] + (c.command.size() > 1 ? " " + c.command[1] : "");
    r = RunToEnd(SLOTROOM_PATH, Args(c.command), c.input);
    EXPECT_EQ(r.status, c.status) << label << ": " << r.out << r.err;
    // What was not done is said on standard error, as the command line's own failures are.
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.answer), std::string::npos)
        << label << ": " << r.out << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.err.rfind("slotroom: ", 0), 0u) << label << ": " << r.err;
    }
  }
  // The room closes the account's connections, which a command without the room cannot.
  r = RunToEnd(SLOTROOM_PATH, Args({"passwd", "Ola"}), "brand-new-pw\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Operator changed the password of Ola: sessions ended, 1 connection closed"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ola.player->ReadUntilClosed(), "Your password was changed");
  EXPECT_EQ(ada.player->ReadUntilClosed(), "You were ejected by the operator");
  // A backup directory is taken from where the command was started, as without a room.
  r = RunToEnd(SLOTROOM_PATH, Args({"backup", (base_ / "copy").string()}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Operator backup to " + (base_ / "copy").string()), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(base_ / "copy" / "manifest.json"));
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, TheControlSocketIsTheOwnersAndRootsOnly) {
  StartRoom({}, /*console=*/false);
  struct stat st {};
  ASSERT_EQ(lstat((data_ / "slotroom.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    EXPECT_EQ(StopRoom(), 0);
    GTEST_SKIP() << "another user's console needs root and setpriv";
  }
  // Another user is refused by the room itself, even with the way opened to the socket.
  for (const fs::path& dir : {base_, data_}) {  // base_ is a fresh directory of /tmp
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    ASSERT_EQ(chmod(dir.c_str(), (st.st_mode & 07777) | 0011), 0);
  }
  ASSERT_EQ(chmod((data_ / "slotroom.sock").c_str(), 0666), 0);
  const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             SLOTROOM_PATH, "--data", data_.string()};
  for (const char* command : {"who", "console"}) {
    std::vector<std::string> args = asNobody;
    args.push_back(command);
    const RunResult r = RunToEnd("/usr/bin/setpriv", args, "who\n");
    EXPECT_EQ(r.status, 1) << command << ": " << r.out << r.err;
    EXPECT_NE(r.err.find("Only the room's own user (uid 0) or root may attach a console"),
              std::string::npos)
        << command << ": " << r.err;
    EXPECT_EQ(r.out.find("playing"), std::string::npos) << command << ": " << r.out;
  }
  EXPECT_TRUE(WaitForLog("Refused a console of uid 65534"));
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"who"})).status, 0);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, ForAJournalTheLogGoesToStandardErrorWithoutItsTime) {
  StartRoom({"--journal"}, /*console=*/false);
  EXPECT_EQ(StopRoom(), 0);
  EXPECT_FALSE(fs::exists(data_ / "slotroom.log"));
  const std::string err = StandardError();
  EXPECT_EQ(err.rfind("[room] Module ", 0), 0u) << err;
  EXPECT_NE(err.find("\n[room] Stopped\n"), std::string::npos) << err;
}

TEST_F(SlotroomTest, SighupReopensTheLogAndSaysWhichSettingsWaitForARestart) {
  StartRoom({}, /*console=*/false);
  // A rotation: the log moved away, then a new one after the signal.
  fs::rename(data_ / "slotroom.log", base_ / "slotroom.log.1");
  room_->Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog("Reload (SIGHUP): log file reopened, halverin.ini unchanged"));

  std::ofstream(data_ / "halverin.ini", std::ios::app) << "SIGNUP=off\n";
  room_->Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog("changed in halverin.ini: room.signup (taken at the next start)"));
  EXPECT_EQ(Account("signup", "Pia", "secret-Pia").status, 200) << "taken while running";

  std::ofstream(data_ / "halverin.ini", std::ios::app) << "SIGNUP=maybe\n";
  room_->Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog("is not usable"));
  EXPECT_NE(LogText().find("the room keeps its settings"), std::string::npos) << LogText();
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"who"})).status, 0);
  EXPECT_EQ(StopRoom(), 0);
}

}  // namespace
}  // namespace slothost::room::testing
