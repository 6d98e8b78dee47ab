/*
 * Checks the operator's actions against a room held in memory. FakeFloor keeps the instances in a
 * map and records commands, activations and departures, while FakePeer records what its page would
 * receive. A test seats instances with Sit, sets the fields and flags it needs, calls an action
 * and compares the answer with those records. Leave erases a seat together with its hold on the
 * peer, so tests that look at a departed peer take a shared pointer first.
 */
#include "room/play/operator_actions.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace slothost::room {
namespace {

using Json = nlohmann::json;

// Keeps the texts in order of sending but just the latest close reason; the tests read an empty
// `closedWith` as still open. Binary and presence traffic is dropped.
class FakePeer : public Peer {
 public:
  void SendBinary(const uint8_t*, size_t) override {}
  void SendText(std::string text) override { texts.push_back(std::move(text)); }
  void SendPresence(std::shared_ptr<const std::string>) override {}
  void Close(std::string reason) override { closedWith = std::move(reason); }

  std::vector<std::string> texts;
  std::string closedWith;
};

// The room as the operator's actions see it: its instances, the module's commands as sent,
// the operator's answer to the eject question and the departures.
class FakeFloor : public OperatorActions::Floor {
 public:
  void EachInstance(const std::function<void(const Instance&)>& visit) const override {
    // The map is sorted by handle, which gives the order that Floor promises and that the choice
    // of the latest match in Eject depends on.
    for (const auto& [h, in] : seats) visit(in);
  }
  Instance* Seat(HostHandle h) override {
    auto it = seats.find(h);
    return it == seats.end() ? nullptr : &it->second;
  }
  Instance* SeatOf(int32_t accountId, View view) override {
    for (auto& [h, in] : seats) {
      if (in.accountId == accountId && in.view == view) return &in;
    }
    return nullptr;
  }
  void ModuleCommand(HostHandle h, const ClientCommand& command) override {
    // Commands are kept as encoded bytes, so a test compares them with EncodeCommand of the
    // command it expects.
    commands.emplace_back(h, EncodeCommand(command));
  }
  // The module's save of the balance, which the score file takes unless `saveFails`.
  bool SaveBalance(HostHandle h, int32_t credits, int32_t kept) override {
    // The command is recorded even when the save is to fail, so `saveFails` changes just the
    // outcome: the balance is set to `kept` and the result is false.
    ModuleCommand(h, SaveCreditsCommand{credits});
    Instance* in = Seat(h);
    if (in == nullptr) return false;
    in->credits = saveFails ? kept : credits;
    return !saveFails;
  }
  bool Activate(HostHandle h) override {
    activated.push_back(h);
    return answerYes;
  }
  void Leave(HostHandle h) override {
    left.push_back(h);
    // The instance is destroyed here, so pointers and references to it must not be used after
    // Leave.
    seats.erase(h);
  }
  std::optional<int32_t> jackpot() const override { return jackpotValue; }

  Instance& Sit(HostHandle h, int32_t accountId, std::string name, View view = View::kPlay) {
    // Sitting on a handle already in use keeps the old instance with its other fields, such as
    // credits and lastProcess, but gives it a fresh peer with no texts. The reference returned
    // stays valid while other seats are added, as a map does not move its elements.
    Instance& in = seats[h];
    in.handle = h;
    in.accountId = accountId;
    in.name = std::move(name);
    in.view = view;
    in.peer = std::make_shared<FakePeer>();
    in.since = std::chrono::steady_clock::now();
    return in;
  }
  // Throws std::out_of_range once the seat has gone. The cast holds because Sit gives its seats a
  // FakePeer.
  FakePeer& PeerOf(HostHandle h) { return static_cast<FakePeer&>(*seats.at(h).peer); }

  std::map<HostHandle, Instance> seats;
  std::vector<std::pair<HostHandle, std::vector<uint8_t>>> commands;
  std::vector<HostHandle> activated;
  std::vector<HostHandle> left;
  bool answerYes = false;
  bool saveFails = false;
  std::optional<int32_t> jackpotValue;
};

class OperatorActionsTest : public ::testing::Test {
 protected:
  OperatorActionsTest() { log_.SetQuiet(true); }

  OperatorLog log_;
  FakeFloor floor_;
  // Declared last because it holds references to the log and the floor, which must be built before
  // it and destroyed after it.
  OperatorActions actions_{floor_, log_};
};

TEST_F(OperatorActionsTest, WhoCountsTheViewsAndListsEachInstanceWithWhatTheRoomKnows) {
  floor_.jackpotValue = 100025;
  Instance& ann = floor_.Sit(1, 11, "Ann");
  ann.credits = 250;
  // The line feed must come out as the four characters \x0a, or it would split Ann's line in two.
  ann.status = "Spinning\n";
  // A lastProcess of 1 reads as started in the output, while Bo's untouched default reads as
  // running.
  ann.lastProcess = 1;
  floor_.Sit(2, 12, "Bo");
  floor_.Sit(3, 11, "Ann", View::kScoreboard);

  EXPECT_EQ(actions_.Who(),
            "2 playing, 1 scoreboard, jackpot 100025\n"
            "  #1 Ann (id 11) play started 0 min, credits 250, status \"Spinning\\x0a\"\n"
            "  #2 Bo (id 12) play running 0 min, credits unknown, status \"\"\n"
            "  #3 Ann (id 11) scoreboard running 0 min, status \"\"\n");
  floor_.seats.clear();
  floor_.jackpotValue.reset();
  EXPECT_EQ(actions_.Who(), "0 playing, 0 scoreboard, jackpot unknown\n");
}

TEST_F(OperatorActionsTest, WhoIsDetailsEveryInstanceOfTheNameInAnyCase) {
  Instance& zoe = floor_.Sit(4, 7, "Zo\xc3\xab");
  zoe.credits = 90;
  zoe.lastJackpot = 100100;
  floor_.Sit(5, 7, "Zo\xc3\xab", View::kScoreboard);
  floor_.Sit(6, 8, "Zed");

  // Just the o changes case here; the two bytes of the last letter are the same in the query and
  // in the name.
  const OperatorActions::Answer who = actions_.WhoIs("ZO\xc3\xab");
  EXPECT_TRUE(who.done);
  const std::string& out = who.text;
  EXPECT_EQ(out.find("Zed"), std::string::npos) << out;
  EXPECT_NE(out.find("Zo\xc3\xab (id 7), #4\n  view      play\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  credits   90\n  jackpot   100100\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Zo\xc3\xab (id 7), #5\n  view      scoreboard\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  jackpot   not yet shown\n"), std::string::npos) << out;
  const OperatorActions::Answer nobody = actions_.WhoIs("Nobody\x1b");
  EXPECT_EQ(nobody.text, "No player named Nobody\\x1b is in the room\n");
  EXPECT_FALSE(nobody.done);
}

TEST_F(OperatorActionsTest, OnlyAPlayingInstanceCountsAsPlaying) {
  floor_.Sit(1, 1, "Ann");
  floor_.Sit(2, 2, "Bo", View::kScoreboard);
  EXPECT_TRUE(actions_.IsPlaying("aNN"));
  EXPECT_FALSE(actions_.IsPlaying("Bo"));
  EXPECT_FALSE(actions_.IsPlaying("Cy"));
}

TEST_F(OperatorActionsTest, AnEjectAnsweredNoChangesNothing) {
  floor_.Sit(1, 1, "Sam");
  const OperatorActions::Answer stays = actions_.Eject("sam");
  EXPECT_EQ(stays.text, "Sam stays in the room\n");
  EXPECT_FALSE(stays.done);
  EXPECT_EQ(floor_.activated, std::vector<HostHandle>{1});
  EXPECT_TRUE(floor_.left.empty());
  EXPECT_EQ(floor_.PeerOf(1).closedWith, "");
  EXPECT_EQ(actions_.KeptOut(1), std::nullopt);
  const OperatorActions::Answer nobody = actions_.Eject("Nobody\x1b");
  EXPECT_EQ(nobody.text, "No player named Nobody\\x1b is in the room\n");
  EXPECT_FALSE(nobody.done);
  // The unknown name must not reach the module's question, so the one activation is still Sam's.
  EXPECT_EQ(floor_.activated.size(), 1u);
}

TEST_F(OperatorActionsTest, AnEjectAnsweredYesClosesAndKeepsTheAccountOutForTheMinutes) {
  struct Case {
    int minutes;
    std::string line;
  };
  for (const Case& c : {Case{10, "Mia was ejected for 10 minutes\n"},
                        Case{1, "Mia was ejected for 1 minute\n"},
                        Case{0, "Mia was ejected\n"}}) {
    SCOPED_TRACE(c.minutes);
    // A new object for each case starts with nobody kept out; otherwise the 10 minutes of the
    // first case would still hold in the case of 0.
    OperatorActions actions(floor_, log_);
    floor_.answerYes = true;
    // The floor is shared by the cases, so departures would otherwise add up.
    floor_.left.clear();
    floor_.Sit(3, 9, "Mia", View::kScoreboard);  // a scoreboard of that name is not ejected
    floor_.Sit(8, 9, "Mia");
    const std::shared_ptr<Peer> peer = floor_.seats.at(8).peer;
    const auto before = std::chrono::system_clock::now();

    const OperatorActions::Answer ejected = actions.Eject("MIA", c.minutes);
    EXPECT_EQ(ejected.text, c.line);
    EXPECT_TRUE(ejected.done);
    EXPECT_EQ(floor_.left, std::vector<HostHandle>{8});
    const auto& fake = static_cast<const FakePeer&>(*peer);
    EXPECT_EQ(fake.closedWith, "You were ejected by the operator");
    const std::optional<std::string> kept = actions.KeptOut(9);
    if (c.minutes == 0) {
      EXPECT_EQ(kept, std::nullopt);
      EXPECT_TRUE(fake.texts.empty());
      continue;
    }
    ASSERT_TRUE(kept);
    ASSERT_EQ(fake.texts.size(), 1u);
    EXPECT_EQ(fake.texts[0], *kept);  // the page is told until when, as a new connection is
    const Json note = Json::parse(*kept);
    EXPECT_EQ(note["type"], "ejected");
    const int64_t until = note["until"].get<int64_t>();
    const int64_t from = std::chrono::duration_cast<std::chrono::milliseconds>(
                             (before + std::chrono::minutes(c.minutes)).time_since_epoch())
                             .count();
    // `before` was read ahead of the eject and so gives the lower bound. The minute of slack above
    // it allows for a slow run, yet still tells 1 minute from 2.
    EXPECT_GE(until, from);
    EXPECT_LT(until, from + 60'000);
    EXPECT_EQ(actions.KeptOut(10), std::nullopt);  // another account is not
  }
}

TEST_F(OperatorActionsTest, ClosingAnAccountClosesBothViewsAndNoOtherAccount) {
  floor_.Sit(1, 5, "Ann");
  floor_.Sit(2, 5, "Ann", View::kScoreboard);
  floor_.Sit(3, 6, "Bo");
  const std::shared_ptr<Peer> play = floor_.seats.at(1).peer;
  const std::shared_ptr<Peer> board = floor_.seats.at(2).peer;
  EXPECT_EQ(actions_.CloseAccount(5, "Your account is disabled"), 2u);
  EXPECT_EQ(static_cast<const FakePeer&>(*play).closedWith, "Your account is disabled");
  EXPECT_EQ(static_cast<const FakePeer&>(*board).closedWith, "Your account is disabled");
  // Both instances leave with their connections: a closed peer tells the room nothing more.
  EXPECT_EQ(floor_.left, (std::vector<HostHandle>{1, 2}));
  EXPECT_EQ(floor_.PeerOf(3).closedWith, "");
  EXPECT_EQ(actions_.CloseAccount(7, "gone"), 0u);
  EXPECT_EQ(floor_.left.size(), 2u);
}

TEST_F(OperatorActionsTest, ACreditInTheRoomGoesThroughTheModuleBoundedAndTellsThePage) {
  struct Case {
    int32_t credits;
    int64_t amount;
    int32_t after;
  };
  // The plain sums are 150, -400 and 4,000,000,000; the last two fall outside the range and are
  // held at 0 and 2^31 - 1.
  for (const Case& c : {Case{100, 50, 150}, Case{100, -500, 0},
                        Case{2'000'000'000, 2'000'000'000, 2'147'483'647}}) {
    SCOPED_TRACE(c.amount);
    floor_.commands.clear();
    Instance& in = floor_.Sit(2, 4, "Cy");
    in.credits = c.credits;
    in.lastProcess = 0;
    const auto credited = actions_.CreditInRoom(4, c.amount);
    ASSERT_TRUE(credited);
    EXPECT_EQ(credited->before, c.credits);
    EXPECT_EQ(credited->after, c.after);
    ASSERT_EQ(floor_.commands.size(), 1u);
    EXPECT_EQ(floor_.commands[0].first, 2u);
    EXPECT_EQ(floor_.commands[0].second, EncodeCommand(SaveCreditsCommand{c.after}));
    EXPECT_EQ(floor_.seats.at(2).credits, c.after);
    // The change told is what the balance moved by, not the amount asked for: -100 in the second
    // case and 147,483,647 in the third.
    EXPECT_EQ(Json::parse(floor_.PeerOf(2).texts.back()),
              (Json{{"type", "credited"},
                    {"credits", c.after},
                    {"change", int64_t{c.after} - c.credits}}));
  }
}

// A credit the score file did not take is not stored: the balance stays, the page is not
// told of a credit.
TEST_F(OperatorActionsTest, ACreditTheScoreFileDidNotTakeLeavesTheBalance) {
  floor_.Sit(2, 4, "Di").credits = 300;
  floor_.saveFails = true;
  const auto credited = actions_.CreditInRoom(4, 50);
  ASSERT_TRUE(credited);
  // The optional is filled although nothing was stored, because the account does have a game here;
  // a caller has to look at `stored` as well.
  EXPECT_FALSE(credited->stored);
  EXPECT_EQ(credited->before, 300);
  EXPECT_EQ(floor_.seats.at(2).credits, 300);
  EXPECT_TRUE(floor_.PeerOf(2).texts.empty());
}

TEST_F(OperatorActionsTest, NoCreditInTheRoomWithoutAStartedGameThere) {
  floor_.Sit(1, 1, "Ann", View::kScoreboard).credits = 10;  // no game of its own
  floor_.Sit(2, 2, "Bo");                                   // its balance not yet known
  // Cy has a known balance, so the lastProcess of 2 alone is what rules out the credit.
  Instance& closed = floor_.Sit(3, 3, "Cy");
  closed.credits = 10;
  closed.lastProcess = 2;
  // Account 4 has no seat at all, the fourth way to get nullopt.
  for (const int32_t account : {1, 2, 3, 4}) {
    EXPECT_EQ(actions_.CreditInRoom(account, 5), std::nullopt) << account;
  }
  EXPECT_TRUE(floor_.commands.empty());
}

}  // namespace
}  // namespace slothost::room
