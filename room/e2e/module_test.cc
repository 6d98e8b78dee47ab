// The module's messages through the room: the score kept in SLOTS.DAT, the trusted clients'
// money commands, the scoreboard and the downloads.
#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

TEST_F(SlotroomTest, CreditsAreKeptAcrossVisitsAndRestarts) {
  StartRoom({"--set", "TRUSTCLIENTS=on"});
  Seat first = Enter(SignUp("Grace"));
  EXPECT_EQ(first.score.credits, 5000);
  EXPECT_EQ(first.score.newPlayer, 1);
  EXPECT_EQ(first.score.name, "Grace");
  EXPECT_EQ(first.welcome["files"].size(), 5u);
  EXPECT_EQ(first.welcome["files"][0]["name"], "slots.dll");
  first.player->SendBinary(Command(SaveCreditsCommand{7300}));
  first.player->SendBinary(Command(JackpotCommand{25}));  // answered: the save is done by then
  EXPECT_TRUE(Is<JackpotReply>(first.player->ReadMessage()));
  first.player.reset();

  Seat again = Enter(LogIn("Grace"));
  EXPECT_EQ(again.score.credits, 7300);
  EXPECT_EQ(again.score.newPlayer, 0);
  EXPECT_EQ(StopRoom({again.player.get()}), 0);

  // The score file is whole after SIGTERM: the jackpot header and one 49-byte record.
  ASSERT_EQ(ScoreFileSize(), 4u + 49u) << "SLOTS.DAT has " << ScoreFileSize() << " bytes";
  EXPECT_EQ(ScoreFile().jackpot, 100025);

  StartRoom();
  Seat back = Enter(LogIn("Grace"));
  EXPECT_EQ(back.score.credits, 7300);
  EXPECT_EQ(back.score.newPlayer, 0);
  EXPECT_NE(Who().find("jackpot 100025"), std::string::npos);
  EXPECT_EQ(StopRoom({back.player.get()}), 0);
}

// A negative balance would read as none at every later start and append another record.
TEST_F(SlotroomTest, ATrustedClientsNegativeSaveIsRefused) {
  StartRoom({"--set", "TRUSTCLIENTS=on"});
  Seat ivy = Enter(SignUp("Ivy"));
  ivy.player->SendBinary(Command(SaveCreditsCommand{1200}));
  for (const int32_t credits : {-1, -5000, INT32_MIN}) {
    ivy.player->SendBinary(Command(SaveCreditsCommand{credits}));
    ivy.player->SendBinary(Command(JackpotCommand{0}));  // answered after the refusal
    Frame f = ivy.player->Read();
    while (!f.binary && GameClient::IsRoomNote(f.json().value("type", ""))) f = ivy.player->Read();
    ASSERT_FALSE(f.binary) << credits << ": passed to the module";
    EXPECT_EQ(f.json()["message"], "A balance is 0 credits or more") << credits;
    EXPECT_TRUE(Is<JackpotReply>(ivy.player->ReadMessage()));
  }
  ivy.player.reset();
  for (int visit = 0; visit < 3; ++visit) {
    Seat again = Enter(LogIn("Ivy"));
    EXPECT_EQ(again.score.credits, 1200) << visit;
    EXPECT_EQ(again.score.newPlayer, 0) << visit;
  }
  EXPECT_EQ(StopRoom({}), 0);
  EXPECT_EQ(ScoreFileSize(), 4u + 49u);  // still one record
}

// A name is UTF-8 on the page and in the room, Windows-1252 in the module and its score file.
TEST_F(SlotroomTest, ANameTravelsToTheModuleInItsCodePage) {
  StartRoom();
  Seat zoe = Enter(SignUp("Zo\xc3\xab"));
  EXPECT_EQ(zoe.welcome["player"]["name"], "Zo\xc3\xab");
  EXPECT_EQ(zoe.score.name, "Zo\xeb");
  EXPECT_EQ(Account("signup", "ZO\xc3\x8b", "secret-ZOE").status, 409);
  EXPECT_NE(Who().find("Zo\xc3\xab (id 1)"), std::string::npos);
  EXPECT_EQ(StopRoom({zoe.player.get()}), 0);
  ASSERT_EQ(ScoreFileSize(), 4u + 49u);
  EXPECT_EQ(ScoreFile().records.at(0).record.NameText(), "Zo\xeb");
}

// A room that trusts its clients passes their money commands to the module as they come.
TEST_F(SlotroomTest, ATrustedClientsJackpotWinIsAnnouncedToTheOtherPlayerWithTheWinnersName) {
  StartRoom({"--set", "TRUSTCLIENTS=on"});
  Seat alice = Enter(SignUp("Alice"));
  Seat bob = Enter(SignUp("Bob"));
  auto contribute = [](Seat& s, int32_t v) {
    s.player->SendBinary(Command(JackpotCommand{v}));
    return s.player->ReadMessage();
  };
  EXPECT_EQ(As<JackpotReply>(contribute(alice, 10)).jackpotTotal, 100010);
  EXPECT_EQ(As<JackpotReply>(contribute(bob, 10)).jackpotTotal, 100020);

  // Alice wins: the jackpot goes back to 100000 and her name is recorded.
  EXPECT_EQ(As<JackpotReply>(contribute(alice, -1)).jackpotTotal, 100000);
  alice.player->SendBinary(Command(WinnerNameCommand{"Alice"}));
  // The two players' frames travel on connections of their own, in no order between them:
  // a reply on Alice's connection tells that her name has reached the module.
  alice.player->SendText(R"({"type":"verify"})");
  ASSERT_EQ(alice.player->ReadJson()["type"], "verify");

  bob.player->SendBinary(Command(JackpotCommand{5}));
  const std::string won = bob.player->ReadMessage();
  ASSERT_TRUE(Is<JackpotWonReply>(won));
  EXPECT_EQ(As<JackpotWonReply>(won).text, "Alice just won the Quorbel Jackpot!!");
  const std::string jackpot = bob.player->ReadMessage();
  ASSERT_TRUE(Is<JackpotReply>(jackpot));
  EXPECT_EQ(As<JackpotReply>(jackpot).jackpotTotal, 100005);
  EXPECT_TRUE(Is<JackpotReply>(contribute(bob, 1)));  // announced once

  alice.player->SendBinary(Command(JackpotCommand{0}));
  const std::string you = alice.player->ReadMessage();
  ASSERT_TRUE(Is<JackpotWonReply>(you));
  EXPECT_EQ(As<JackpotWonReply>(you).text, "You just won the Quorbel Jackpot!!");
  EXPECT_EQ(As<JackpotReply>(alice.player->ReadMessage()).jackpotTotal, 100006);

  EXPECT_NE(Call(http::verb::get, "/metrics").body.find("slotroom_jackpot 100006"),
            std::string::npos);
  EXPECT_NE(Call(http::verb::get, "/metrics").body.find("slotroom_commands_total{kind=\"6\"} 6"),
            std::string::npos);
  EXPECT_EQ(StopRoom({alice.player.get(), bob.player.get()}), 0);
  EXPECT_EQ(ScoreFile().jackpot, 100006);
}

TEST_F(SlotroomTest, TheScoreboardViewSwitchesToScoreboardModeAndRanksThePlayers) {
  StartRoom({"--set", "TRUSTCLIENTS=on"});
  Seat heidi = Enter(SignUp("Heidi"));
  heidi.player->SendBinary(Command(SaveCreditsCommand{9000}));
  const std::string ivan = SignUp("Ivan");
  Seat ivanPlays = Enter(ivan);

  auto board = Join(ivan, "/ws?view=scoreboard");
  const Json welcome = board->ReadJson();
  EXPECT_EQ(welcome["view"], "scoreboard");
  EXPECT_TRUE(Is<ScoreboardModeReply>(board->ReadMessage()));
  EXPECT_EQ(ScoreOf(board->ReadMessage()).credits, 5000);
  // The display does not replace the account's play connection, and is no player.
  EXPECT_NE(Who().find("2 playing, 1 scoreboard"), std::string::npos);

  board->SendBinary(Command(ScoreboardCommand{}));
  std::vector<std::pair<std::string, int32_t>> lines;
  for (;;) {
    const std::string m = board->ReadMessage();
    if (Is<ScoreboardClosingReply>(m)) break;
    const auto line = As<ScoreboardLineReply>(m);
    ASSERT_TRUE(Is<ScoreboardLineReply>(m));
    lines.emplace_back(std::string(line.name), line.score);
  }
  const std::vector<std::pair<std::string, int32_t>> expected = {{"Heidi", 9000}, {"Ivan", 5000}};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(StopRoom({heidi.player.get(), ivanPlays.player.get(), board.get()}), 0);
}

TEST_F(SlotroomTest, DownloadsComeOnlyFromTheDownloadDirectory) {
  StartRoom();
  Seat judy = Enter(SignUp("Judy"));
  judy.player->SendBinary(Command(OpenFileCommand{"reels/cherry.svg"}));
  const std::string info = judy.player->ReadMessage();
  ASSERT_TRUE(Is<FileInfoReply>(info));
  EXPECT_EQ(As<FileInfoReply>(info).size, 6);
  std::string bytes;
  for (;;) {
    judy.player->SendBinary(Command(SendFileCommand{}));
    std::string m;
    while (Is<FileChunkReply>(m = judy.player->ReadMessage())) {
      const auto chunk = As<FileChunkReply>(m).data;
      bytes.append(chunk.begin(), chunk.end());
    }
    if (Is<FileDoneReply>(m)) break;
    ASSERT_TRUE(Is<FileMoreReply>(m));
  }
  EXPECT_EQ(bytes, "<svg/>");

  for (const char* refused : {"../halverin.ini", "../screens/SLOTS.DAT", "/etc/passwd"}) {
    judy.player->SendBinary(Command(OpenFileCommand{refused}));
    const std::string no = judy.player->ReadMessage();
    ASSERT_TRUE(Is<FileInfoReply>(no)) << refused;
    EXPECT_EQ(no.size(), 6u) << refused;
    EXPECT_EQ(As<FileInfoReply>(no).size, 0) << refused;
  }

  // The client files the module listed, and nothing else, are served over HTTP.
  EXPECT_EQ(Call(http::verb::get, "/client/slots.dll").status, 200);
  EXPECT_EQ(Call(http::verb::get, "/client/hx000001.wav").status, 200);
  EXPECT_EQ(Call(http::verb::get, "/client/accounts.db").status, 404);

  judy.player->SendText(R"({"type":"verify","version":null})");
  const Json verify = judy.player->ReadJson();
  EXPECT_EQ(verify["type"], "verify");
  EXPECT_TRUE(verify["result"].is_number());
  judy.player->SendText("not json");
  EXPECT_EQ(judy.player->ReadJson()["type"], "error");
  EXPECT_EQ(StopRoom({judy.player.get()}), 0);
}

}  // namespace
}  // namespace slothost::room::testing
