// End to end: the room's connections under a hostile client. Every way an account's game
// ends leaves the room as a closed connection does; what one address may have queued to
// its connections is bounded.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

// Reads the text of `get` until `line` is one of its lines (at most 10 s); the last text.
std::string TextWith(const std::string& line, const std::function<Answer()>& get) {
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text = get().body;
    if (text.find("\n" + line + "\n") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return text;
}

TEST_F(SlotroomTest, EveryWayAGameEndsLeavesTheRoomAndFreesItsPlace) {
  // Four places per address: every ghost would take one for good.
  StartRoom({"--set", "CONNECTIONSPERADDRESS=4"});
  const auto metrics = [this] { return Call(http::verb::get, "/metrics"); };
  // Logouts, a play view and a scoreboard each time.
  for (int i = 0; i < 6; ++i) {
    const std::string name = "Ghost" + std::to_string(i);
    const std::string cookie = SignUp(name);
    Seat seat = Enter(cookie);
    auto board = Join(cookie, "/ws?view=scoreboard");
    ASSERT_EQ(board->ReadJson()["type"], "welcome") << name;  // the board is in the room
    ASSERT_EQ(Call(http::verb::post, "/api/logout", "", cookie).status, 200) << name;
    EXPECT_EQ(seat.player->ReadUntilClosed(), "You logged out") << name;
    EXPECT_EQ(board->ReadUntilClosed(), "You logged out") << name;
  }
  // A new password and a disabled account, from the console.
  struct Ending {
    const char* name;
    const char* command;
    const char* reason;
  };
  for (const Ending& e : {Ending{"Pia", "passwd Pia", "Your password was changed"},
                          Ending{"Dan", "disable Dan", "Your account is disabled"}}) {
    Seat seat = Enter(SignUp(e.name));
    room_->Type(e.command);
    if (std::string(e.command).rfind("passwd", 0) == 0) {
      ASSERT_TRUE(room_->WaitForOutput(std::string("New password for ") + e.name + ": "));
      room_->Type("another-password");
    }
    EXPECT_EQ(seat.player->ReadUntilClosed(), e.reason) << e.name;
  }
  // Nobody is left: not in `who`, not in the figures, not among the open connections.
  EXPECT_NE(Who().find("0 playing, 0 scoreboard"), std::string::npos) << Who();
  const std::string text = TextWith("slotroom_table_entries{table=\"connections_by_address\"} 1", metrics);
  EXPECT_NE(text.find("\nslotroom_players_online 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nslotroom_scoreboards_open 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nslotroom_table_entries{table=\"connections_by_address\"} 1\n"),
            std::string::npos)
      << text;
  // The address connects again, and the newcomer is told that nobody plays.
  Seat newcomer = Enter(SignUp("Newcomer"));
  const Json presence = NextNote(*newcomer.player, "presence");
  EXPECT_EQ(presence["names"], Json::array()) << presence.dump();
  EXPECT_EQ(StopRoom({newcomer.player.get()}), 0);
}

}  // namespace
}  // namespace slothost::room::testing
