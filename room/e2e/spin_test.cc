// Spins decided by the room: the answer and the saved balance, refusals, the browser's money
// commands, a jackpot won and the refill.
#include <ctime>
#include <fstream>
#include <iterator>

#include "game/rules.h"
#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

// Test seeds (--test-seed) whose spins the tests below rely on: with this one the first spin
// of account 1 wins the jackpot (found by trying the seeds in order with game/fairness.h).
constexpr const char* kFirstAccountsFirstSpinWinsTheJackpot = "30300";

// Turns the symbol names of an answer into a line that can be compared with one computed from the
// stops. An unknown name becomes the jackpot symbol, so it shows as a mismatch wherever the stops
// give another symbol.
game::Line LineOfNames(const Json& names) {
  game::Line line{};
  for (int r = 0; r < game::kReels; ++r) {
    line[r] = game::SymbolNamed(names[r].get<std::string>()).value_or(game::Symbol::kJackpot);
  }
  return line;
}

TEST_F(SlotroomTest, TheRoomDecidesEverySpinAndSavesItBeforeTheAnswer) {
  StartRoom({"--test-seed", "1"});
  Seat kim = Enter(SignUp("Kim"));
  EXPECT_EQ(kim.welcome["rules"]["minBet"], game::kMinBet);
  EXPECT_EQ(kim.welcome["rules"]["maxBet"], game::kMaxBet);
  EXPECT_EQ(kim.welcome["rules"]["strips"].size(), 3u);
  EXPECT_EQ(kim.welcome["rules"]["paytable"].size(), game::Paytable().size());
  EXPECT_FALSE(kim.welcome["last"].contains("spin")) << "no spin yet";
  int64_t credits = kim.score.credits;
  int64_t won = 0;
  Json lastAnswer;
  for (int i = 0; i < 200; ++i) {
    const int bet = 1 + i % game::kMaxBet;
    const Json a = Spin(*kim.player, bet);
    lastAnswer = a;
    ASSERT_EQ(a["type"], "spin") << a.dump();
    game::Stops stops{};
    for (int r = 0; r < game::kReels; ++r) stops[r] = a["stops"][r].get<int>();
    const game::Line line = game::LineAt(stops);
    EXPECT_EQ(LineOfNames(a["line"]), line) << a.dump();
    const game::Evaluation e = game::Evaluate(line, bet);
    ASSERT_FALSE(e.jackpot) << "seed 1 wins no jackpot in its first spins";
    EXPECT_EQ(a["bet"], bet);
    EXPECT_EQ(a["win"], e.pays) << a.dump();
    EXPECT_EQ(a["jackpotWon"], false);
    EXPECT_EQ(a["credits"], credits - bet + e.pays) << a.dump();
    credits = a["credits"].get<int64_t>();
    won += e.pays;
  }
  EXPECT_GT(won, 0) << "200 spins won nothing";
  EXPECT_NE(Who().find("credits " + std::to_string(credits)), std::string::npos);
  kim.player.reset();
  Seat again = Enter(LogIn("Kim"));
  EXPECT_EQ(again.score.credits, credits);
  // The welcome brings the last spin back as its answer said it.
  const Json& last = again.welcome["last"]["spin"];
  for (const char* field : {"bet", "stops", "win", "jackpotWon", "credits", "nonce"}) {
    EXPECT_EQ(last[field], lastAnswer[field]) << field << ": " << last.dump() << " " << lastAnswer.dump();
  }
  EXPECT_TRUE(last["time"].is_string()) << last.dump();
  EXPECT_EQ(StopRoom({again.player.get()}), 0);
  std::ifstream in(data_ / "slotroom.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("fixed draws from the test seed 1"), std::string::npos) << log;
}

TEST_F(SlotroomTest, ARefusedSpinChangesNothing) {
  // The trusted client's save sets a balance below the highest bet.
  StartRoom({"--set", "TRUSTCLIENTS=on"});
  const std::string cookie = SignUp("Lou");
  Seat lou = Enter(cookie);
  // The save has no answer to wait for. Frames of one connection reach the room in the order they
  // arrive, so the balance is 3 before the first bet is judged.
  lou.player->SendBinary(Command(SaveCreditsCommand{3}));
  // The bet is a Json value so that the table can also send a string, a fraction and null. The bet
  // of 4 is within the limits and fails only against the balance of 3.
  struct Case {
    Json bet;
    const char* message;
  } cases[] = {
      {0, "Bet between 1 and 10 credits"},   {11, "Bet between 1 and 10 credits"},
      {-1, "Bet between 1 and 10 credits"},  {"5", "Bet between 1 and 10 credits"},
      {1.5, "Bet between 1 and 10 credits"}, {Json(), "Bet between 1 and 10 credits"},
      {4, "Not enough credits for that bet"},
  };
  for (const Case& c : cases) {
    const Json a = Spin(*lou.player, c.bet);
    EXPECT_EQ(a["type"], "error") << c.bet.dump();
    EXPECT_EQ(a["message"], c.message) << c.bet.dump();
  }
  auto board = Join(cookie, "/ws?view=scoreboard");
  EXPECT_EQ(board->ReadJson()["view"], "scoreboard");
  EXPECT_EQ(Spin(*board, 1)["message"], "A scoreboard display does not play");
  EXPECT_EQ(ScoreFile().jackpot, 100000);  // no bet reached the jackpot
  lou.player.reset();
  EXPECT_EQ(Enter(LogIn("Lou")).score.credits, 3);
  board.reset();
}

TEST_F(SlotroomTest, TheBrowsersMoneyCommandsAreRefused) {
  StartRoom({"--test-seed", "1"});
  Seat mia = Enter(SignUp("Mia"));
  Seat ned = Enter(SignUp("Ned"));
  const std::string attacks[] = {Command(SaveCreditsCommand{2000000000}), Command(JackpotCommand{900000}),
                                 Command(JackpotCommand{-1}), Command(WinnerNameCommand{"Ned"}),
                                 Command(SaveCreditsCommand{-7})};
  for (const std::string& attack : attacks) {
    mia.player->SendBinary(attack);
    const Json a = mia.player->ReadJson();
    EXPECT_EQ(a["message"], "This room decides the spins");
  }
  // The jackpot request of the meter still passes, and nothing was changed or announced.
  mia.player->SendBinary(Command(JackpotCommand{0}));
  EXPECT_EQ(As<JackpotReply>(mia.player->ReadMessage()).jackpotTotal, 100000);
  ned.player->SendBinary(Command(JackpotCommand{0}));
  EXPECT_TRUE(Is<JackpotReply>(ned.player->ReadMessage()));  // no ReplyJackpotWon first
  const Json spin = Spin(*ned.player, 1);
  EXPECT_EQ(spin["credits"], 4999 + spin["win"].get<int>());
  EXPECT_EQ(StopRoom({mia.player.get(), ned.player.get()}), 0);
  // The room's own spin fed the meter 2 % of its bet of 1: 0.02 credits, kept in the carry.
  EXPECT_EQ(ScoreFile().jackpot, 100000);
  std::ifstream in(data_ / "slotroom.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t refusals = 0;
  for (size_t at = log.find("Refused a money command"); at != std::string::npos;
       at = log.find("Refused a money command", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 1u) << log;  // the first one of the connection
  room_.reset();
  StartRoom();
  EXPECT_EQ(Enter(LogIn("Mia")).score.credits, 5000);
}

TEST_F(SlotroomTest, AJackpotWonThroughTheRoomGoesToTheWinnerAndIsAnnounced) {
  StartRoom({"--test-seed", kFirstAccountsFirstSpinWinsTheJackpot});
  Seat olga = Enter(SignUp("Olga"));
  Seat pete = Enter(SignUp("Pete"));
  // 2 % of each bet feeds the meter: each bet of 10 owes it 0.2 credits, kept in the carry
  // until the fifth makes a whole credit. (The module announces a win when it sees the meter
  // fall, so the meter stands above its reset value when it is won.)
  for (int i = 0; i < 5; ++i) {
    const Json a = Spin(*pete.player, 10);
    ASSERT_EQ(a["jackpotWon"], false) << a.dump();
    EXPECT_EQ(a["meterBefore"], 100000);
    EXPECT_EQ(a["meterAfter"], i < 4 ? 100000 : 100001);
  }
  const Json won = Spin(*olga.player, 10);
  ASSERT_EQ(won["jackpotWon"], true) << won.dump();
  EXPECT_EQ(won["line"], Json::array({"jackpot", "jackpot", "jackpot"}));
  EXPECT_EQ(won["win"], 100001);
  EXPECT_EQ(won["meterBefore"], 100001);
  EXPECT_EQ(won["meterAfter"], 100000);
  EXPECT_EQ(won["credits"], 5000 - 10 + 100001);
  EXPECT_EQ(ScoreFile().jackpot, 100000);
  // Every other page is told at once, before any request, with the winner and the amount.
  const Json told = NextNote(*pete.player, "jackpotWon");
  EXPECT_EQ(told["winner"], "Olga") << told.dump();
  EXPECT_EQ(told["amount"], 100001) << told.dump();

  pete.player->SendBinary(Command(JackpotCommand{0}));
  const std::string announcement = pete.player->ReadMessage();
  EXPECT_EQ(As<JackpotWonReply>(announcement).text, "Olga just won the Quorbel Jackpot!!");
  olga.player->SendBinary(Command(JackpotCommand{0}));
  const std::string own = olga.player->ReadMessage();
  EXPECT_EQ(As<JackpotWonReply>(own).text, "You just won the Quorbel Jackpot!!");
  EXPECT_EQ(StopRoom({olga.player.get(), pete.player.get()}), 0);
  // The operator sees the win on the console (standard error) and in the log.
  EXPECT_NE(StandardError().find("[1 Olga] Won the jackpot of 100001 credits"), std::string::npos)
      << StandardError();
  room_.reset();
  StartRoom();
  EXPECT_EQ(Enter(LogIn("Olga")).score.credits, 5000 - 10 + 100001);
}

TEST_F(SlotroomTest, APlayerWithoutCreditsGetsOneRefillPerPeriod) {
  StartRoom({"--set", "TRUSTCLIENTS=on", "--set", "REFILL=700"});
  Seat quinn = Enter(SignUp("Quinn"));
  const auto refill = [&] {
    quinn.player->SendText(R"({"type":"refill"})");
    return quinn.player->ReadJson();
  };
  EXPECT_EQ(refill()["message"], "A refill is only for a balance below the least bet");
  quinn.player->SendBinary(Command(SaveCreditsCommand{0}));
  const Json granted = refill();
  EXPECT_EQ(granted["type"], "refill");
  EXPECT_EQ(granted["credits"], 700);
  EXPECT_NEAR(granted["nextAt"].get<double>(), std::time(nullptr) + 24 * 3600, 60);
  quinn.player->SendBinary(Command(SaveCreditsCommand{0}));
  const Json again = refill();
  EXPECT_EQ(again["message"].get<std::string>().rfind("The next refill is possible at ", 0), 0u)
      << again.dump();
  const int64_t now = std::time(nullptr);
  EXPECT_NEAR(again["retryAt"].get<double>(), now + 24 * 3600, 60);
  EXPECT_EQ(StopRoom({quinn.player.get()}), 0);
  room_.reset();

  // A page that joins learns the last refill and when the next is possible: not before the
  // period is over, and never in a room that gives none.
  const Json refilled = quinn.welcome["last"]["refill"];
  EXPECT_EQ(refilled, Json({{"nextAt", 0}})) << "no refill yet, so one now";
  StartRoom({"--set", "REFILL=700"});
  Seat waiting = Enter(LogIn("Quinn"));
  EXPECT_EQ(waiting.welcome["last"]["refill"]["credits"], 700);
  EXPECT_EQ(waiting.welcome["last"]["refill"]["nextAt"], granted["nextAt"]);
  EXPECT_EQ(StopRoom({waiting.player.get()}), 0);
  room_.reset();

  StartRoom({"--set", "REFILL=0"});
  Seat back = Enter(LogIn("Quinn"));
  EXPECT_TRUE(back.welcome["last"]["refill"]["nextAt"].is_null()) << back.welcome["last"].dump();
  EXPECT_EQ(back.score.credits, 0);
  back.player->SendText(R"({"type":"refill"})");
  EXPECT_EQ(back.player->ReadJson()["message"], "Refills are turned off");
  EXPECT_EQ(StopRoom({back.player.get()}), 0);
}

}  // namespace
}  // namespace slothost::room::testing
