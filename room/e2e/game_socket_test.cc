// The game connection: the upgrade's checks, one play connection per account, who plays,
// and the connections the room closes (too long a frame, a game that cannot start, a client
// that does not read).
#include <fstream>
#include <string>
#include <vector>

#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

TEST_F(SlotroomTest, UpgradeNeedsTheSessionAndTheRoomsOrigin) {
  StartRoom();
  const std::string cookie = SignUp("Carol");
  struct Case {
    const char* label;
    std::string cookie, origin;
    int status;
  } cases[] = {
      {"no cookie", "", origin_, 401},
      {"unknown session", "slotroom_session=" + std::string(64, 'a'), origin_, 401},
      {"foreign origin", cookie, "http://evil.example", 403},
      {"no origin", cookie, "", 403},
  };
  for (const Case& c : cases) {
    GameClient p(port_);
    EXPECT_FALSE(p.Connect(c.cookie, c.origin)) << c.label;
    EXPECT_EQ(Call(http::verb::get, "/ws", "", c.cookie, c.origin, true).status, c.status)
        << c.label;
  }
  GameClient p(port_);
  ASSERT_TRUE(p.Connect(cookie, origin_));
  const Json welcome = p.ReadJson();
  EXPECT_EQ(welcome["type"], "welcome");
  EXPECT_EQ(welcome["player"]["name"], "Carol");
  EXPECT_EQ(welcome["view"], "play");
  EXPECT_TRUE(welcome["files"].is_array());
  EXPECT_TRUE(welcome["size"].is_number());
  EXPECT_EQ(StopRoom({&p}), 0);
}

TEST_F(SlotroomTest, AFrameOverTheLimitClosesTheConnection) {
  StartRoom();
  const std::string cookie = SignUp("Dave");
  for (const size_t size : {257u, 5000u}) {
    auto p = Join(cookie);
    ASSERT_EQ(p->ReadJson()["type"], "welcome");
    p->SendBinary(std::string(size, '\x05'));
    EXPECT_EQ(p->ReadUntilClosed(), "Message too long") << size;
  }
  auto p = Join(cookie);
  ASSERT_EQ(p->ReadJson()["type"], "welcome");
  p->SendBinary(std::string(256, '\x08'));  // the longest message is passed on
  p->SendText(std::string(5000, ' '));
  EXPECT_EQ(p->ReadUntilClosed(), "Message too long");
  const std::string metrics = Call(http::verb::get, "/metrics").body;
  EXPECT_NE(metrics.find("slotroom_oversized_frames_total 3"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("slotroom_commands_total{kind=\"8\"} 1"), std::string::npos) << metrics;
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, ASecondConnectionReplacesTheFirst) {
  StartRoom();
  const std::string cookie = SignUp("Erin");
  auto first = Join(cookie);
  const Json w1 = first->ReadJson();
  auto second = Join(cookie);
  EXPECT_EQ(first->ReadUntilClosed(), "You joined from another window");
  const Json w2 = second->ReadJson();
  EXPECT_EQ(w2["type"], "welcome");
  EXPECT_GT(w2["handle"].get<int>(), w1["handle"].get<int>());  // handles are never reused
  room_->Type("who");
  EXPECT_TRUE(room_->WaitForOutput("1 playing"));
  EXPECT_EQ(StopRoom({second.get()}), 0);
}

// Who plays as a page keeps it: the whole list on entering, then the notes of changes.
struct PresenceSeen {
  std::vector<std::string> names;
  // Reads the next presence note of `p` and applies it; the list afterwards.
  const std::vector<std::string>& Next(GameClient& p) {
    const Json j = NextNote(p, "presence");
    if (j.contains("names")) {
      names = j["names"].get<std::vector<std::string>>();
    } else {
      for (const auto& gone : j.at("left")) std::erase(names, gone.get<std::string>());
      for (const auto& came : j.at("joined")) names.push_back(came.get<std::string>());
    }
    return names;
  }
};

TEST_F(SlotroomTest, EveryConnectionLearnsWhoPlays) {
  using Names = std::vector<std::string>;
  StartRoom();
  Seat pia = Enter(SignUp("Pia"));
  PresenceSeen atPia;
  // The list as everyone was last told it, then the arrival within the next note.
  EXPECT_EQ(atPia.Next(*pia.player), Names{});
  EXPECT_EQ(atPia.Next(*pia.player), Names{"Pia"});
  Seat quy = Enter(SignUp("Quy"));
  PresenceSeen atQuy;
  EXPECT_EQ(atPia.Next(*pia.player), (Names{"Pia", "Quy"}));
  EXPECT_EQ(atQuy.Next(*quy.player), Names{"Pia"});
  EXPECT_EQ(atQuy.Next(*quy.player), (Names{"Pia", "Quy"}));
  // A lobby board hears who plays, and is not counted.
  auto board = Join(LogIn("Pia"), "/ws?view=scoreboard");
  PresenceSeen atBoard;
  EXPECT_EQ(atBoard.Next(*board), (Names{"Pia", "Quy"}));
  quy.player.reset();
  EXPECT_EQ(atPia.Next(*pia.player), Names{"Pia"});
  EXPECT_EQ(atBoard.Next(*board), Names{"Pia"});
  EXPECT_EQ(StopRoom({pia.player.get(), board.get()}), 0);
}

TEST_F(SlotroomTest, AGameThatCannotStartIsClosedWithTheReason) {
  // A score file that cannot be opened or created: the module's start fails.
  fs::create_directories(data_ / "screens" / "SLOTS.DAT");
  StartRoom();
  auto p = Join(SignUp("Olga"));
  EXPECT_EQ(p->ReadUntilClosed(), "The game could not start");
  const std::string metrics = Call(http::verb::get, "/metrics").body;
  EXPECT_NE(metrics.find("slotroom_instance_starts_total 1"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("slotroom_instance_failures_total 1"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("slotroom_players_online 0"), std::string::npos) << metrics;
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, AClientThatDoesNotReadIsClosedAndTheRoomGoesOn) {
  StartRoom();
  {
    std::ofstream big(data_ / "download" / "big.bin", std::ios::binary);
    const std::string block(1 << 20, 'b');
    for (int i = 0; i < 16; ++i) big << block;
  }
  Seat reader = Enter(SignUp("Quinn"));
  auto slow = std::make_unique<GameClient>(port_);
  ASSERT_TRUE(slow->Connect(SignUp("Rita"), origin_, "/ws", 4096));
  // Asks for the whole file without reading a byte of it.
  slow->SendBinary(Command(OpenFileCommand{"big.bin"}));
  for (int i = 0; i < 1100; ++i) slow->SendBinary(Command(SendFileCommand{}));
  // The other player is served meanwhile.
  reader.player->SendBinary(Command(JackpotCommand{0}));
  EXPECT_TRUE(Is<JackpotReply>(reader.player->ReadMessage()));
  EXPECT_EQ(slow->ReadUntilClosed(), "Too slow to keep up");
  const std::string metrics = Call(http::verb::get, "/metrics").body;
  EXPECT_NE(metrics.find("slotroom_slow_clients_closed_total 1"), std::string::npos) << metrics;
  EXPECT_EQ(StopRoom({reader.player.get()}), 0);
}

}  // namespace
}  // namespace slothost::room::testing
