// The operator's console: who plays, ejections, credits by hand, passwords, accounts and
// backups.
#include <chrono>
#include <fstream>
#include <iterator>

#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

// Drives a running room through its console and checks each command from both ends: the answer the
// operator sees, and the message, note or closing reason the player's connection receives. Tests
// type a line and then wait for its text before going on, because the room answers in its own
// time; a question has to be on the screen before its answer is typed. Accounts and scores stay in
// the data directory when a test starts a second room, so later steps may log in again or must use
// a new name. Players still connected at the end are handed to StopRoom.
TEST_F(SlotroomTest, WhoListsEveryoneOnceAndWhoNameGivesOnePlayersDetails) {
  StartRoom();
  Seat kim = Enter(SignUp("Kim"));
  Seat lee = Enter(SignUp("Lee"));
  Seat max = Enter(SignUp("Max"));
  std::string who = Who();
  // Holds `who` by reference, so it searches whatever listing was fetched last. The result runs
  // from `start` to the end of that line, or is empty when the player is not listed, which makes
  // the check below fail instead of throwing.
  auto line = [&who](const std::string& start) {
    const size_t at = who.find(start);
    return at == std::string::npos ? std::string() : who.substr(at, who.find('\n', at) - at);
  };
  EXPECT_NE(who.find("3 playing, 0 scoreboard"), std::string::npos) << who;
  // Ids and # numbers follow the order of sign-up and entry in a fresh room, so both are 1, 2, 3
  // here.
  for (const char* start : {"#1 Kim (id 1) play ", "#2 Lee (id 2) play ", "#3 Max (id 3) play "}) {
    EXPECT_NE(line(start).find("credits 5000, status \"Slots: Retrieving Score\""),
              std::string::npos)
        << who;
  }
  // The finds above would also pass if a player were listed twice; counting the line starts
  // catches that, as a fourth line would give 4.
  size_t lines = 0;
  for (size_t at = who.find("\n  #"); at != std::string::npos; at = who.find("\n  #", at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << "one line per player: " << who;

  // Destroying the client drops the connection without a logout. The room notices this a little
  // later, so the listing is asked for again until it counts two.
  lee.player.reset();
  for (;;) {
    who = Who();
    if (who.find("2 playing") != std::string::npos) break;
  }
  EXPECT_EQ(who.find("Lee"), std::string::npos) << who;

  // The name is matched without regard to case, and the answer shows it as it was signed up.
  room_->Type("who kIM");
  ASSERT_TRUE(room_->WaitForOutput("  status    \"Slots: Retrieving Score\"\n"));
  const std::string out = room_->output();
  // The output holds everything printed so far, so the last match is taken. The comma after the id
  // tells this heading from the lines of the full listing, which go on with "play".
  const std::string details = out.substr(out.rfind("Kim (id 1), #1\n"));
  EXPECT_NE(details.find("  view      play\n  state     "), std::string::npos) << details;
  EXPECT_NE(details.find("  credits   5000\n"), std::string::npos) << details;
  room_->Type("who Lee");
  EXPECT_TRUE(room_->WaitForOutput("No player named Lee is in the room\n"));
  EXPECT_EQ(StopRoom({kim.player.get(), max.player.get()}), 0);
}

// A No must leave the player untouched: the next game message Mia reads is the EjectReply of the
// second ejection. The reply comes before the close, so it is read first.
TEST_F(SlotroomTest, TheOperatorEjectsAPlayerAfterTheGamesQuestion) {
  StartRoom();
  Seat mia = Enter(SignUp("Mia"));
  room_->Type("eject mia");
  ASSERT_TRUE(room_->WaitForOutput("QBX Slots: Eject Mia? Eject player from the pit? (y/n)"));
  room_->Type("n");
  ASSERT_TRUE(room_->WaitForOutput("Mia stays in the room"));

  room_->Type("eject Mia");
  ASSERT_TRUE(room_->WaitForOutput("Eject player from the pit?"));
  room_->Type("y");
  EXPECT_TRUE(Is<EjectReply>(mia.player->ReadMessage()));
  EXPECT_EQ(mia.player->ReadUntilClosed(), "You were ejected by the operator");
  ASSERT_TRUE(room_->WaitForOutput("Mia was ejected"));
  room_->Type("eject Nobody");
  ASSERT_TRUE(room_->WaitForOutput("No player named Nobody"));
  room_->Type("quit");
  EXPECT_EQ(room_->Wait(), 0);
}

// A stop signal does not wait for the operator: it answers the open question No and stops.
TEST_F(SlotroomTest, AStopSignalAnswersAnOpenQuestionNo) {
  // Both rounds share one data directory, where the account of the first still exists; the second
  // therefore signs up another name.
  for (const auto& [signal, name] : {std::pair{SIGTERM, "Mia"}, std::pair{SIGINT, "Ina"}}) {
    SCOPED_TRACE(name);
    StartRoom();
    Seat seat = Enter(SignUp(name));
    room_->Type(std::string("eject ") + name);
    ASSERT_TRUE(room_->WaitForOutput("Eject player from the pit? (y/n)"));
    // Sent once the question is showing, since otherwise there would be nothing open to answer No.
    room_->Signal(signal);
    ASSERT_TRUE(room_->WaitForOutput(std::string(name) + " stays in the room"));
    EXPECT_EQ(seat.player->ReadUntilClosed(), "The room is shutting down");
    EXPECT_EQ(room_->Wait(), 0);
  }
}

TEST_F(SlotroomTest, AnEjectedPlayerIsKeptOutForTheGivenMinutes) {
  StartRoom();
  const std::string cookie = SignUp("Ned");
  Seat ned = Enter(cookie);
  // Taken before the command, in milliseconds since the epoch like the note's "until". Five
  // minutes are 300000 ms, and 30 s either way allow for the time the dialogue takes.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  room_->Type("eject ned 5");
  ASSERT_TRUE(room_->WaitForOutput("Eject Ned? Eject player from the pit? (y/n)"));
  room_->Type("y");
  const Json note = NextNote(*ned.player, "ejected");
  ASSERT_TRUE(note["until"].is_number()) << note;
  EXPECT_NEAR(note["until"].get<double>(), now + 5 * 60 * 1000, 30 * 1000);
  EXPECT_EQ(ned.player->ReadUntilClosed(), "You were ejected by the operator");
  ASSERT_TRUE(room_->WaitForOutput("Ned was ejected for 5 minutes"));

  // Coming back is refused, and says until when; the lobby board stays open.
  auto again = Join(cookie);
  // The same end as in the first note: trying to come back does not lengthen the ejection.
  EXPECT_EQ(NextNote(*again, "ejected")["until"], note["until"]);
  EXPECT_EQ(again->ReadUntilClosed(), "You were ejected by the operator");
  auto board = Join(cookie, "/ws?view=scoreboard");
  EXPECT_EQ(board->ReadJson()["type"], "welcome");

  // With 0 minutes the player may come back at once.
  Seat olly = Enter(SignUp("Olly"));
  room_->Type("eject Olly 0");
  ASSERT_TRUE(room_->WaitForOutput("Eject Olly?"));
  room_->Type("y");
  EXPECT_EQ(olly.player->ReadUntilClosed(), "You were ejected by the operator");
  // The newline right after "ejected" rules out the form with "for N minutes".
  ASSERT_TRUE(room_->WaitForOutput("Olly was ejected\n"));
  Seat back = Enter(LogIn("Olly"));
  EXPECT_EQ(back.score.name, "Olly");
  EXPECT_EQ(StopRoom({board.get(), back.player.get()}), 0);
}

// Credits stay between 0 and 2147483647, whether the player is in the room or has just a record in
// the score file.
TEST_F(SlotroomTest, TheConsoleCreditsPlayersInTheRoomAndInTheScoreFileWithinBounds) {
  StartRoom();
  Seat ola = Enter(SignUp("Ola"));
  ASSERT_EQ(ola.score.credits, 5000);
  SignUp("Una");  // never plays: no record to change

  room_->Type("credit Ola 250");
  Json note = NextNote(*ola.player, "credited");
  EXPECT_EQ(note["credits"], 5250);
  EXPECT_EQ(note["change"], 250);
  EXPECT_TRUE(room_->WaitForOutput("Operator credit of Ola: 5000 -> 5250 credits (250, in the room)"));
  room_->Type("credit Ola -99999");
  note = NextNote(*ola.player, "credited");
  EXPECT_EQ(note["credits"], 0);
  // The player is told what really changed: 5250 - 99999 stops at 0, so the change is -5250, while
  // the console line keeps the typed -99999.
  EXPECT_EQ(note["change"], -5250);
  EXPECT_TRUE(room_->WaitForOutput("5250 -> 0 credits (-99999, in the room)"));
  struct Case {
    const char* line;
    const char* answer;
  } refused[] = {
      {"credit Ola 12x", "An amount is a whole number of credits"},
      {"credit Ola 2147483648", "An amount is a whole number of credits"},
      {"credit Nobody 5", "There is no player Nobody"},
      {"credit Una 5", "Una has not played yet"},
  };
  for (const Case& c : refused) {
    room_->Type(c.line);
    EXPECT_TRUE(room_->WaitForOutput(c.answer)) << c.line;
  }
  EXPECT_EQ(StopRoom({ola.player.get()}), 0);

  // Not in the room: the score file's record, under its append lock.
  StartRoom();
  room_->Type("credit Ola 2147483647");
  EXPECT_TRUE(room_->WaitForOutput(
      "Operator credit of Ola: 0 -> 2147483647 credits (2147483647, in the score file)"));
  // Already at the upper bound, the sum stays there instead of wrapping to a negative number. The
  // amount is shown as typed, with its plus sign.
  room_->Type("credit Ola +1");
  EXPECT_TRUE(room_->WaitForOutput("2147483647 -> 2147483647 credits (+1, in the score file)"));
  // Entering reads the score back through the game, which shows that the record written from the
  // console is the one it plays with.
  Seat again = Enter(LogIn("Ola"));
  EXPECT_EQ(again.score.credits, 2147483647);
  EXPECT_EQ(StopRoom({again.player.get()}), 0);

  std::ifstream in(data_ / "slotroom.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One log covers both runs: the first two lines come from the first room, the third from the
  // room started after it.
  for (const char* line : {"Operator credit of Ola: 5000 -> 5250 credits (250, in the room)",
                           "Operator credit of Ola: 5250 -> 0 credits (-99999, in the room)",
                           "Operator credit of Ola: 0 -> 2147483647 credits"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Follows one account through a new password, disabling and enabling, checking at each step the
// open connection, the old session and the login.
TEST_F(SlotroomTest, TheConsoleChangesPasswordsDisablesAccountsAndBacksUp) {
  StartRoom();
  const std::string cookie = SignUp("Rex");
  Seat rex = Enter(cookie);
  room_->Type("passwd Rex");
  ASSERT_TRUE(room_->WaitForOutput("New password for Rex: "));
  room_->Type("brand-new-pw");
  EXPECT_EQ(rex.player->ReadUntilClosed(), "Your password was changed");
  EXPECT_TRUE(room_->WaitForOutput(
      "Operator changed the password of Rex: sessions ended, 1 connection closed"));
  // The cookie from before the change and the old password must both fail, or whoever held them
  // could still get in.
  EXPECT_EQ(Call(http::verb::get, "/api/me", "", cookie).status, 401);
  EXPECT_EQ(Account("login", "Rex", "secret-Rex").status, 401);
  const std::string renewed = CookiePair(Account("login", "Rex", "brand-new-pw").setCookie);
  Seat back = Enter(renewed);

  room_->Type("disable rex");
  EXPECT_EQ(back.player->ReadUntilClosed(), "Your account is disabled");
  EXPECT_TRUE(room_->WaitForOutput("Operator disabled Rex: sessions ended, 1 connection closed"));
  // The password is right, yet the login fails because the account is disabled.
  EXPECT_EQ(Account("login", "Rex", "brand-new-pw").status, 401);
  auto refused = std::make_unique<GameClient>(port_);
  EXPECT_FALSE(refused->Connect(renewed, origin_)) << "a disabled account's session lives on";
  room_->Type("accounts");
  EXPECT_TRUE(room_->WaitForOutput("Rex  disabled  created "));
  EXPECT_TRUE(room_->WaitForOutput("1 account\n"));
  room_->Type("enable Rex");
  EXPECT_TRUE(room_->WaitForOutput("Operator enabled Rex"));
  // Enabling brings the account back with the password it had when it was disabled.
  EXPECT_EQ(Account("login", "Rex", "brand-new-pw").status, 200);

  room_->Type("backup ../console-backup");
  EXPECT_TRUE(room_->WaitForOutput("Operator backup to "));
  EXPECT_TRUE(room_->WaitForOutput("halverin.ini ("));
  // The relative directory typed above ends up directly under base_, outside the data directory
  // being copied.
  EXPECT_TRUE(fs::exists(base_ / "console-backup" / "manifest.json"));
  room_->Type("help");
  for (const char* command : {"accounts", "passwd NAME", "disable NAME", "enable NAME",
                              "credit NAME AMOUNT", "backup DIR"}) {
    EXPECT_TRUE(room_->WaitForOutput(command)) << command;
  }
  EXPECT_EQ(StopRoom(), 0);
}

}  // namespace
}  // namespace slothost::room::testing
