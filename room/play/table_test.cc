/*
 * Drives a Table through spins, refills, seed pairs and client money commands without a real room,
 * module or network. The fake seats hold the instances, record the module commands in encoded form
 * and can report a failed save, while a fake peer at each seat collects the text answers. A test
 * seats a player, calls the table and compares the recorded commands, the last JSON answer and the
 * balance left in the instance. Where the outcome must be known beforehand, a source of fixed
 * stops is set before the spin.
 */
#include "room/play/table.h"

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "game/rules.h"

namespace slothost::room {
namespace {

using Json = nlohmann::json;

class FakePeer : public Peer {
 public:
  void SendBinary(const uint8_t*, size_t) override {}
  void SendText(std::string text) override { texts.push_back(std::move(text)); }
  void SendPresence(std::shared_ptr<const std::string>) override {}
  void Close(std::string) override {}
  // A null Json stands for no answer, so a missing message fails the comparison instead of reading
  // the back of an empty vector.
  Json Last() const { return texts.empty() ? Json() : Json::parse(texts.back()); }

  std::vector<std::string> texts;
};

// The room as the table sees it: its instances, and the module's commands as sent.
class FakeSeats : public Table::Seats {
 public:
  // A handle that was not seated gives nullptr, which is how a departed instance looks to the
  // table.
  Instance* Seat(HostHandle h) override {
    auto it = seats.find(h);
    return it == seats.end() ? nullptr : &it->second;
  }
  void ModuleCommand(HostHandle h, const ClientCommand& command) override {
    // Stored encoded, so the tests compare content and order as bytes. The fake leaves the credits
    // alone: a changed balance in a test is the table's doing.
    commands.push_back(EncodeCommand(command));
    // The module logs a failed write of the balance during the command.
    if (failSaves > 0 && std::holds_alternative<SaveCreditsCommand>(command)) {
      // Other commands do not use up the count: with 2 set, a spin's jackpot command passes and
      // the next two saves fail.
      --failSaves;
      if (Instance* in = Seat(h)) in->scoreWriteFailed = true;
    }
  }
  std::optional<int32_t> lastJackpot() const override { return jackpot; }

  // Reseating a handle reuses its map entry, so fields not set here, such as spinning, lastProcess
  // and refusedMoney, keep what an earlier case left. The peer is new each time.
  Instance& Sit(HostHandle h, std::optional<int32_t> credits, View view = View::kPlay) {
    Instance& in = seats[h];
    in.handle = h;
    in.accountId = static_cast<int32_t>(h);
    in.name = "P" + std::to_string(h);
    in.view = view;
    in.credits = credits;
    in.peer = std::make_shared<FakePeer>();
    return in;
  }
  // The handle must have been seated; operator[] would otherwise create an instance without the
  // peer that Sit gives it.
  FakePeer& PeerOf(HostHandle h) { return static_cast<FakePeer&>(*seats[h].peer); }

  std::map<HostHandle, Instance> seats;
  std::vector<std::vector<uint8_t>> commands;
  std::optional<int32_t> jackpot;
  int failSaves = 0;  // the next saves the score file does not take
};

// Hands out the three given stops in turn and ignores the bound it is asked for. A spin that draws
// three numbers leaves the index at a multiple of 3, so the next spin gets the same line.
class GivenStops : public game::StopSource {
 public:
  explicit GivenStops(const game::Stops& stops) : stops_(stops) {}
  uint32_t Uniform(uint32_t) override { return static_cast<uint32_t>(stops_[next_++ % 3]); }

 private:
  game::Stops stops_;
  size_t next_ = 0;
};

// table_ is declared last because it is constructed from seats_ and log_, which must exist before
// it and outlive it.
class TableTest : public ::testing::Test {
 protected:
  TableTest() { log_.SetQuiet(true); }
  FakeSeats seats_;
  OperatorLog log_;
  Table table_{seats_, log_};
};

// Each row breaks one condition and is playable otherwise. The bet limits are tried from just
// outside, 0 and 11, and a balance of 4 against a bet of 5 shows that a bet within the limits must
// still be covered.
TEST_F(TableTest, ASpinThatCannotBePlayedIsAnsweredWithWhyAndReachesNoModule) {
  struct Case {
    const char* what;
    std::optional<int32_t> credits;
    View view;
    bool spinning;
    int16_t lastProcess;
    int64_t bet;
    const char* message;
  };
  const Case cases[] = {
      {"scoreboard", 100, View::kScoreboard, false, 0, 1, "A scoreboard display does not play"},
      {"no balance yet", std::nullopt, View::kPlay, false, 0, 1, "The game has not started"},
      {"closed game", 100, View::kPlay, false, 2, 1, "The game has not started"},
      {"spin under way", 100, View::kPlay, true, 0, 1, "The last spin is still being decided"},
      {"bet of 0", 100, View::kPlay, false, 0, 0, "Bet between 1 and 10 credits"},
      {"bet above the most", 100, View::kPlay, false, 0, 11, "Bet between 1 and 10 credits"},
      {"bet above the balance", 4, View::kPlay, false, 0, 5, "Not enough credits for that bet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Instance& in = seats_.Sit(1, c.credits, c.view);
    in.spinning = c.spinning;
    in.lastProcess = c.lastProcess;
    table_.Spin(1, c.bet);
    EXPECT_EQ(seats_.PeerOf(1).Last(), (Json{{"type", "error"}, {"message", c.message}}));
    EXPECT_TRUE(seats_.commands.empty());
    EXPECT_EQ(seats_.seats[1].credits, c.credits);
  }
  table_.Spin(7, 1);  // a handle that has gone: nothing at all
  EXPECT_TRUE(seats_.commands.empty());
}

// The win is computed from the game rules, so the test does not depend on what these stops pay. It
// pins down the bookkeeping: 100 less 3 plus the win is what the module is told to save, what the
// answer shows and what the instance keeps.
TEST_F(TableTest, ASpinTellsTheModuleTheBetThenTheBalanceAndAnswersWithTheLine) {
  const game::Stops stops{5, 9, 17};
  table_.SetStopSource(std::make_unique<GivenStops>(stops));
  seats_.Sit(1, 100);
  table_.Spin(1, 3);

  const game::Line line = game::LineAt(stops);
  const game::Evaluation result = game::Evaluate(line, 3);
  // A jackpot line is paid by rules of its own, tested further down, so these stops must not form
  // one.
  ASSERT_FALSE(result.jackpot);
  const int64_t after = 100 - 3 + result.pays;
  ASSERT_EQ(seats_.commands.size(), 2u);
  // 3 credits at the default share of 2 % owe the meter 0.06 credits: the carry keeps them.
  EXPECT_EQ(seats_.commands[0], EncodeCommand(JackpotCommand{0}));
  EXPECT_EQ(seats_.commands[1], EncodeCommand(SaveCreditsCommand{static_cast<int32_t>(after)}));
  const Json answer = seats_.PeerOf(1).Last();
  EXPECT_EQ(answer["type"], "spin");
  EXPECT_EQ(answer["stops"], Json(stops));
  EXPECT_EQ(answer["win"], result.pays);
  EXPECT_EQ(answer["credits"], after);
  EXPECT_FALSE(answer.contains("nonce"));  // no accounts: no seed pair
  EXPECT_EQ(seats_.seats[1].credits, after);
  EXPECT_FALSE(seats_.seats[1].spinning);
}

// A balance the score file did not take: the spin is refused, the module told the balance
// the file still holds, and the player keeps it; the next spin plays as ever.
TEST_F(TableTest, ASpinWhoseBalanceIsNotStoredIsRefusedAndTheFilesBalanceKept) {
  const game::Stops stops{5, 9, 17};
  table_.SetStopSource(std::make_unique<GivenStops>(stops));
  seats_.Sit(1, 100);
  seats_.failSaves = 2;  // the spin's save, and the save that puts the balance back
  table_.Spin(1, 3);
  const int64_t after = 100 - 3 + game::Evaluate(game::LineAt(stops), 3).pays;
  // The jackpot share, the failed save of the new balance, then the save of 100. That one fails
  // too, yet the instance must end with 100 and scoreWriteFailed lowered.
  ASSERT_EQ(seats_.commands.size(), 3u);
  EXPECT_EQ(seats_.commands[1], EncodeCommand(SaveCreditsCommand{static_cast<int32_t>(after)}));
  EXPECT_EQ(seats_.commands[2], EncodeCommand(SaveCreditsCommand{100}));
  const Json refused = {{"type", "error"},
                        {"message", "The spin could not be stored, try again later"}};
  EXPECT_EQ(seats_.PeerOf(1).Last(), refused);
  EXPECT_EQ(seats_.seats[1].credits, 100);
  EXPECT_FALSE(seats_.seats[1].spinning);
  EXPECT_FALSE(seats_.seats[1].scoreWriteFailed);

  seats_.commands.clear();
  table_.Spin(1, 3);
  EXPECT_EQ(seats_.commands.size(), 2u);
  EXPECT_EQ(seats_.PeerOf(1).Last()["type"], "spin");
  EXPECT_EQ(seats_.seats[1].credits, after);  // the same stops again
}

// The jackpot line pays the meter only at the largest bet, through the module's winner and
// reset; below it a fixed multiple of the bet, and the meter stays.
TEST_F(TableTest, TheJackpotLinePaysTheMeterOnlyAtTheLargestBet) {
  const game::Stops jackpotLine{34, 13, 56};
  // If the reels change, the test stops here with a clear cause instead of failing on the amounts
  // below.
  ASSERT_EQ(game::LineAt(jackpotLine), (game::Line{game::Symbol::kJackpot, game::Symbol::kJackpot,
                                                   game::Symbol::kJackpot}));
  struct Case {
    int32_t bet;
    int64_t win;
    bool meterPaid;
    int64_t meterAfter;
  };
  const Case cases[] = {
      {game::kJackpotBet, 123456, true, game::kJackpotReset},
      {game::kJackpotBet - 1, int64_t{game::kJackpotFixedPay} * (game::kJackpotBet - 1), false,
       123456},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bet);
    seats_.commands.clear();
    // The fake returns this value even after the reset command, so the kJackpotReset expected as
    // meterAfter cannot be the meter simply read again.
    seats_.jackpot = 123456;  // the module's meter, fed 0 credits by either bet
    table_.SetStopSource(std::make_unique<GivenStops>(jackpotLine));
    seats_.Sit(1, 100);
    table_.Spin(1, c.bet);
    const Json answer = seats_.PeerOf(1).Last();
    EXPECT_EQ(answer["win"], c.win) << answer.dump();
    EXPECT_EQ(answer["jackpotWon"], c.meterPaid);
    EXPECT_EQ(answer["meterBefore"], 123456);
    EXPECT_EQ(answer["meterAfter"], c.meterAfter);
    EXPECT_EQ(answer["credits"], 100 - c.bet + c.win);
    // The bet's share goes out first. A paid meter adds the winner's name and then the -1 that
    // resets it; the balance comes last, with the win already in it.
    std::vector<std::vector<uint8_t>> expected = {EncodeCommand(JackpotCommand{0})};
    if (c.meterPaid) {
      expected.push_back(EncodeCommand(WinnerNameCommand{"P1"}));
      expected.push_back(EncodeCommand(JackpotCommand{-1}));
    }
    expected.push_back(
        EncodeCommand(SaveCreditsCommand{static_cast<int32_t>(100 - c.bet + c.win)}));
    EXPECT_EQ(seats_.commands, expected);
  }
}

// The fixture gives the table no accounts, so both requests are answered with a reason and send no
// command, even at a balance of 0.
TEST_F(TableTest, WithoutAccountsThereAreNoRefillsAndNoSeedPairs) {
  seats_.Sit(1, 0);
  table_.Refill(1);
  EXPECT_EQ(seats_.PeerOf(1).Last()["message"], "Refills are turned off");
  table_.RenewPair(1, std::nullopt);
  EXPECT_EQ(seats_.PeerOf(1).Last()["message"], "This room keeps no seed pairs");
  EXPECT_EQ(table_.CurrentFairness(seats_.seats[1]), std::nullopt);
  EXPECT_TRUE(seats_.commands.empty());
}

// Calls Admit directly; its result says whether a command may go on. JackpotCommand{0} adds
// nothing and is open to untrusted clients, unlike a contribution of 5. Trust does not lift the
// range check: a balance of -1 is still refused. An admitted 900 becomes the instance's credits at
// once.
TEST_F(TableTest, MoneyCommandsReachTheModuleOnlyFromTrustedClients) {
  struct Case {
    const char* what;
    bool trusted;
    ClientCommand command;
    bool admitted;
    std::optional<int32_t> creditsAfter;
  };
  const Case cases[] = {
      {"a jackpot query", false, JackpotCommand{0}, true, 50},
      {"a contribution", false, JackpotCommand{5}, false, 50},
      {"a saved balance", false, SaveCreditsCommand{900}, false, 50},
      {"a winner", false, WinnerNameCommand{"P1"}, false, 50},
      {"a trusted balance", true, SaveCreditsCommand{900}, true, 900},
      {"a trusted negative balance", true, SaveCreditsCommand{-1}, false, 50},
      {"a trusted contribution", true, JackpotCommand{5}, true, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table_.SetGameOptions({c.trusted, 1000, 24});
    Instance& in = seats_.Sit(1, 50);
    // Reseating keeps the old flag, so without this a refusal in one row would show up in the
    // next.
    in.refusedMoney = false;
    seats_.PeerOf(1).texts.clear();
    EXPECT_EQ(table_.Admit(in, c.command), c.admitted);
    EXPECT_EQ(in.credits, c.creditsAfter);
    EXPECT_EQ(seats_.PeerOf(1).texts.size(), c.admitted ? 0u : 1u);
    EXPECT_EQ(in.refusedMoney, !c.admitted);
  }
}

}  // namespace
}  // namespace slothost::room
