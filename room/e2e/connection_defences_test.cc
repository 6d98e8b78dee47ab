// End to end: the room's connections under a hostile client. Every way an account's game
// ends leaves the room as a closed connection does; what one address may have queued to
// its connections is bounded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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
  // Logins beyond the cap of sessions: the oldest session ends, and the game and the board
  // entered with it go; those of a session that stays play on.
  {
    const std::string first = SignUp("Cap");
    Seat seat = Enter(first);
    auto board = Join(first, "/ws?view=scoreboard");
    ASSERT_EQ(board->ReadJson()["type"], "welcome");
    constexpr int kSessions = 8;  // an account's sessions at most
    std::vector<std::string> later;
    for (int i = 1; i < kSessions; ++i) later.push_back(LogIn("Cap"));
    EXPECT_NE(Who().find("1 playing, 1 scoreboard"), std::string::npos) << Who();
    // The ninth ends the first session, and its game and board have left before the answer
    // (asserted: a game left playing would keep the reads below waiting).
    later.push_back(LogIn("Cap"));
    ASSERT_NE(Who().find("0 playing, 0 scoreboard"), std::string::npos) << Who();
    EXPECT_EQ(seat.player->ReadUntilClosed(), "Your session ended with a newer login");
    EXPECT_EQ(board->ReadUntilClosed(), "Your session ended with a newer login");
    // A game of the second session, the oldest now, goes with the next login; one of the
    // newest does not.
    Seat second = Enter(later.front());
    later.push_back(LogIn("Cap"));
    ASSERT_NE(Who().find("0 playing, 0 scoreboard"), std::string::npos) << Who();
    EXPECT_EQ(second.player->ReadUntilClosed(), "Your session ended with a newer login");
    Seat newest = Enter(later.back());
    LogIn("Cap");
    EXPECT_NE(Who().find("1 playing, 0 scoreboard"), std::string::npos) << Who();
    newest.player->SendBinary(Command(JackpotCommand{0}));
    EXPECT_TRUE(Is<JackpotReply>(newest.player->ReadMessage()));
    ASSERT_EQ(Call(http::verb::post, "/api/logout", "", later.back()).status, 200);
    EXPECT_EQ(newest.player->ReadUntilClosed(), "You logged out");
  }
  // Nobody is left: not in `who`, not in the figures, not among the open connections.
  EXPECT_NE(Who().find("0 playing, 0 scoreboard"), std::string::npos) << Who();
  const std::string text = TextWith("slotroom_table_entries{table=\"connections_by_address\"} 1", metrics);
  EXPECT_NE(text.find("\nslotroom_players_online 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nslotroom_scoreboards_open 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nslotroom_table_entries{table=\"connections_by_address\"} 1\n"),
            std::string::npos)
      << text;
  // The address connects again, and the newcomer learns that it plays alone: its list, as
  // everyone was last told, then the changes up to its own arrival.
  Seat newcomer = Enter(SignUp("Newcomer"));
  std::vector<std::string> names = NextNote(*newcomer.player, "presence")["names"];
  while (std::find(names.begin(), names.end(), "Newcomer") == names.end()) {
    const Json note = NextNote(*newcomer.player, "presence");
    ASSERT_TRUE(note.contains("left")) << note.dump();
    for (const std::string left : note["left"]) std::erase(names, left);
    for (const std::string joined : note["joined"]) names.push_back(joined);
  }
  EXPECT_EQ(names, std::vector<std::string>{"Newcomer"});
  EXPECT_EQ(StopRoom({newcomer.player.get()}), 0);
}

// The room's resident memory in KiB, from /proc.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(SlotroomTest, SocketsThatDoNotReadAreShedByTheBacklogOfTheirAddress) {
  // 1 MiB for one address; the module goes on with a download at every periodic call.
  StartRoom({"--set", "QUEUEDPERADDRESS=1024", "--set", "PROCESSINTERVAL=10"});
  {
    std::ofstream big(data_ / "download" / "big.bin", std::ios::binary);
    const std::string block(1 << 20, 'b');
    for (int i = 0; i < 16; ++i) big << block;
  }
  Seat reader = Enter(SignUp("Reader"));
  const long before = ResidentKiB(room_->pid());
  // Eight players of one address ask for about 1 MB of the file each and read none of it:
  // beyond what their sockets' buffers take, each has less than a connection's own limit
  // (1 MiB) waiting, and all of them together several times the address's.
  constexpr int kSlow = 8;
  std::vector<std::unique_ptr<GameClient>> slow;
  source_ = "127.0.0.1";
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<GameClient>(port_));
    ASSERT_TRUE(slow.back()->Connect(SignUp("Slow" + std::to_string(i)), origin_, "/ws", 4096));
    slow.back()->SendBinary(Command(OpenFileCommand{"big.bin"}));
    for (int k = 0; k < 60; ++k) slow.back()->SendBinary(Command(SendFileCommand{}));
  }
  // The player who reads is served meanwhile.
  reader.player->SendBinary(Command(JackpotCommand{0}));
  EXPECT_TRUE(Is<JackpotReply>(reader.player->ReadMessage()));
  // Once the module has sent what was asked, some are shed and the backlog stays put.
  const auto figure = [](const std::string& text, const std::string& name) {
    const size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1L : std::stol(text.substr(at + name.size() + 2));
  };
  long queued = -1;
  std::string text;
  for (int still = 0, i = 0; still < 10 && i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = Call(http::verb::get, "/metrics").body;
    const long now = figure(text, "slotroom_queued_bytes");
    still = now == queued && figure(text, "slotroom_slow_clients_closed_total") > 0 ? still + 1 : 0;
    queued = now;
  }
  const long during = ResidentKiB(room_->pid());
  // At most 1 MiB waits for the address: most of the eight were shed, not all.
  EXPECT_GE(queued, 0) << text;
  EXPECT_LE(queued, 1024 * 1024) << text;
  const long shed = figure(text, "slotroom_slow_clients_closed_total");
  EXPECT_GE(shed, kSlow / 2) << text;
  EXPECT_LT(shed, kSlow) << "the backlog of the address, not of each connection, sheds them";
  EXPECT_TRUE(WaitForLog("Closed: too slow to keep up"));
  std::printf("resident memory: %ld KiB before, %ld KiB with %d unread sockets; %ld bytes queued,"
              " %ld shed\n", before, during, kSlow, queued, shed);
  EXPECT_EQ(StopRoom({reader.player.get()}), 0);
}

}  // namespace
}  // namespace slothost::room::testing
