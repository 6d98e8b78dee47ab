// The Room with the real module loaded through the room's loader, and a fake connection.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "game/draw.h"
#include "game/economy.h"
#include "game/rules.h"
#include "lease/player_lease.h"
#include "protocol/broadcast.h"
#include "protocol/messages.h"
#include "room/base/oplog.h"
#include "room/play/module_loader.h"
#include "room/play/room.h"
#include "scorestore/score_file.h"
#include "scorestore/testing/stored_scores.h"

namespace slothost::room {
namespace {

namespace fs = std::filesystem;

class FakePeer : public Peer {
 public:
  void SendBinary(const uint8_t* bytes, size_t length) override {
    binary.emplace_back(reinterpret_cast<const char*>(bytes), length);
  }
  void SendText(std::string text) override { texts.push_back(std::move(text)); }
  void SendPresence(std::shared_ptr<const std::string> note) override { SendText(*note); }
  void Close(std::string reason) override { closedWith = std::move(reason); }

  std::vector<std::string> binary;
  std::vector<std::string> texts;
  std::string closedWith;
};

class RoomModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/slotroom-roomXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "halverin.ini") << "[Config]\nSCREENPATH=" << dir_.string() << "/\n";
    setenv("SLOTHOST_WINDIR", dir_.c_str(), 1);
    std::string error;
    module_ = Module::Load(SLOTHOST_MODULE_PATH, &error);
    ASSERT_TRUE(module_) << error;
    log_.SetQuiet(true);
    ASSERT_TRUE(log_.Open(dir_ / "slotroom.log"));
  }
  void TearDown() override {
    module_.reset();
    unsetenv("SLOTHOST_WINDIR");
    fs::remove_all(dir_);
  }
  std::string Log() const {
    std::ifstream in(dir_ / "slotroom.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
  std::unique_ptr<Module> module_;
  OperatorLog log_;
};

TEST_F(RoomModuleTest, WithoutAConsoleTheEjectQuestionIsAnsweredNo) {
  Room room(*module_, log_, 1, nullptr, dir_ / "SLOTS.DAT");
  auto peer = std::make_shared<FakePeer>();
  const HostHandle h = room.Join(peer, 7, "Sam", Room::View::kPlay);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(peer->texts.size(), 2u);  // the welcome and who plays
  const size_t sent = peer->binary.size();
  const OperatorActions::Answer stays = room.operatorActions().Eject("SAM");
  EXPECT_EQ(stays.text, "Sam stays in the room\n");
  EXPECT_FALSE(stays.done);
  EXPECT_EQ(peer->binary.size(), sent);
  EXPECT_EQ(peer->texts.size(), 2u);
  EXPECT_EQ(peer->closedWith, "");
  EXPECT_NE(Log().find("answer is No"), std::string::npos) << Log();
  EXPECT_EQ(room.players(), 1u);
}

TEST_F(RoomModuleTest, LeavingDestroysTheInstanceAndHandlesAreNotReused) {
  Room room(*module_, log_, 1, nullptr, dir_ / "SLOTS.DAT");
  auto a = std::make_shared<FakePeer>();
  const HostHandle first = room.Join(a, 1, "Ann", Room::View::kPlay);
  room.Leave(first);
  room.Leave(first);  // a second departure of the same handle changes nothing
  EXPECT_EQ(room.instances(), 0u);
  const HostHandle second = room.Join(std::make_shared<FakePeer>(), 1, "Ann", Room::View::kPlay);
  EXPECT_GT(second, first);
  EXPECT_EQ(room.operatorActions().Who().find("#" + std::to_string(first) + " "), std::string::npos);
}

// A connection's list of who plays, kept as a page keeps it: the whole list, then each note of
// changes (departures first). A note of changes before any list is a fault.
std::vector<std::string> PresentAsTold(const FakePeer& peer) {
  std::vector<std::string> present;
  bool listed = false;
  for (const std::string& text : peer.texts) {
    const auto j = nlohmann::json::parse(text);
    if (j.value("type", "") != "presence") continue;
    if (j.contains("names")) {
      EXPECT_FALSE(listed) << "a second whole list: " << text;
      present = j["names"].get<std::vector<std::string>>();
      listed = true;
      continue;
    }
    EXPECT_TRUE(listed) << "changes before the list: " << text;
    for (const auto& name : j.at("left")) {
      auto it = std::find(present.begin(), present.end(), name.get<std::string>());
      EXPECT_NE(it, present.end()) << name << " left but was not present";
      if (it != present.end()) present.erase(it);
    }
    for (const auto& name : j.at("joined")) present.push_back(name.get<std::string>());
  }
  return present;
}

// Players come and go (a player of the same account coming back, a lobby board among them)
// between the notes of changes; after each note every connection's list is the room's own,
// in order of arrival, and a quiet interval sends nothing.
TEST_F(RoomModuleTest, EveryConnectionFollowsWhoPlaysFromTheListAndTheChanges) {
  Room room(*module_, log_, 1, nullptr, dir_ / "SLOTS.DAT");
  struct Present {
    HostHandle handle;
    std::string name;
    std::shared_ptr<FakePeer> peer;
    Room::View view;
  };
  std::vector<Present> in;
  std::mt19937 random(17);
  for (int step = 0; step < 400; ++step) {
    const int what = static_cast<int>(random() % 10);
    if (what < 5 || in.empty()) {
      const int32_t account = static_cast<int32_t>(random() % 12) + 1;
      const auto view = random() % 8 == 0 ? Room::View::kScoreboard : Room::View::kPlay;
      auto peer = std::make_shared<FakePeer>();
      const std::string name = "P" + std::to_string(account);
      const HostHandle h = room.Join(peer, account, name, view);
      ASSERT_NE(h, 0u);
      // The account's earlier connection of that view has been replaced.
      std::erase_if(in, [&](const Present& p) { return p.name == name && p.view == view; });
      in.push_back({h, name, peer, view});
    } else if (what < 8) {
      const size_t i = random() % in.size();
      room.Leave(in[i].handle);
      in.erase(in.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      room.SendPresenceChanges();
      std::vector<std::string> playing;
      for (const Present& p : in) {
        if (p.view == Room::View::kPlay) playing.push_back(p.name);
      }
      for (const Present& p : in) {
        ASSERT_EQ(PresentAsTold(*p.peer), playing) << "step " << step << ", #" << p.handle;
      }
      std::vector<size_t> sent;
      for (const Present& p : in) sent.push_back(p.peer->texts.size());
      room.SendPresenceChanges();
      for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(in[i].peer->texts.size(), sent[i]);
    }
  }
}

// The players each handle was told of in lists, in the order told.
std::map<HostHandle, std::vector<uint32_t>> listed;
decltype(&::PLUGBROADCAST) moduleBroadcast = nullptr;

int16_t RecordingBroadcast(HostHandle h, const uint8_t* bytes, uint16_t length) {
  const std::optional<HostBroadcast> broadcast = DecodeBroadcast(bytes, length);
  if (const auto* list = broadcast ? std::get_if<ListBroadcast>(&*broadcast) : nullptr) {
    for (size_t i = 0; i < list->count(); ++i) listed[h].push_back(list->record(i).entryKey());
  }
  return moduleBroadcast(h, bytes, length);
}

// With more players than one list holds, every newcomer is still told exactly who plays, in
// order of arrival, whoever left since: from the first list, from one between, from the last.
TEST_F(RoomModuleTest, EveryNewcomerIsToldWhoPlaysAcrossManyLists) {
  listed.clear();
  ModuleApi api = module_->api();
  moduleBroadcast = api.broadcast;
  api.broadcast = &RecordingBroadcast;
  Room room(api, log_, 1, nullptr, dir_ / "SLOTS.DAT");
  std::vector<uint32_t> playing;
  std::vector<std::shared_ptr<FakePeer>> peers;
  int32_t account = 0;
  auto join = [&](Room::View view) {
    peers.push_back(std::make_shared<FakePeer>());
    ++account;
    const HostHandle h = room.Join(peers.back(), account, "P" + std::to_string(account), view);
    ASSERT_NE(h, 0u);
    if (view == Room::View::kPlay) playing.push_back(h);
    ASSERT_EQ(listed[h], playing) << "newcomer #" << h;
  };
  for (int i = 0; i < 1200; ++i) join(Room::View::kPlay);
  for (const size_t at : {size_t{250}, size_t{600}, size_t{1100}, size_t{0}, playing.size() - 1}) {
    SCOPED_TRACE("after a departure at " + std::to_string(at));
    room.Leave(playing[at]);
    playing.erase(playing.begin() + static_cast<std::ptrdiff_t>(at));
    join(Room::View::kPlay);
    join(Room::View::kScoreboard);
    join(Room::View::kPlay);
  }
}

// What a spin looks like from both sides of the room, in order: the commands the room sends
// the module, the module's jackpot replies to the player, and the room's answers.
std::vector<std::string> events;
decltype(&::PLUGCOMMAND) moduleCommand = nullptr;

int16_t RecordingCommand(HostHandle h, const uint8_t* bytes, uint16_t length) {
  const std::optional<ClientCommand> command = DecodeCommand(bytes, length);
  if (const auto* c = command ? std::get_if<JackpotCommand>(&*command) : nullptr) {
    events.push_back("CmdJackpot " + std::to_string(c->contribution));
  } else if (const auto* w = command ? std::get_if<WinnerNameCommand>(&*command) : nullptr) {
    events.push_back("CmdWinnerName " + std::string(w->name));
  } else if (const auto* v = command ? std::get_if<SaveCreditsCommand>(&*command) : nullptr) {
    events.push_back("CmdSaveCredits " + std::to_string(v->credits));
  } else {
    events.push_back("another command");
  }
  return moduleCommand(h, bytes, length);
}

class RecordingPeer : public FakePeer {
 public:
  void SendBinary(const uint8_t* bytes, size_t length) override {
    FakePeer::SendBinary(bytes, length);
    const auto reply = DecodeReply(bytes, length);
    if (const auto* j = reply ? std::get_if<JackpotReply>(&*reply) : nullptr) {
      events.push_back("ReplyJackpot " + std::to_string(j->jackpotTotal));
    }
  }
  void SendText(std::string text) override {
    const auto j = nlohmann::json::parse(text);
    events.push_back(j["type"] == "spin"
                         ? "answer win " + j["win"].dump() + " credits " + j["credits"].dump()
                         : j["type"] == "jackpotWon"
                         ? "won " + j["winner"].get<std::string>() + " " + j["amount"].dump()
                         : "text " + text);
    FakePeer::SendText(std::move(text));
  }
};

// Stops given by the test, reel 0 first.
class GivenStops : public game::StopSource {
 public:
  explicit GivenStops(const game::Stops& stops) : stops_(stops) {}
  uint32_t Uniform(uint32_t) override { return static_cast<uint32_t>(stops_[next_++ % 3]); }

 private:
  game::Stops stops_;
  size_t next_ = 0;
};

// The first stops, in counting order, whose line `wanted` accepts.
template <class Wanted>
game::Stops StopsWhere(Wanted wanted) {
  for (int n = 0; n < game::kStripLength * game::kStripLength * game::kStripLength; ++n) {
    const game::Stops stops = {n % game::kStripLength, n / game::kStripLength % game::kStripLength,
                               n / (game::kStripLength * game::kStripLength)};
    if (wanted(game::LineAt(stops))) return stops;
  }
  ADD_FAILURE() << "no stops for the wanted line";
  return {};
}

bool Full(const game::Line& line, game::Symbol s) {
  return line[0] == s && line[1] == s && line[2] == s;
}

// The module hears of a spin as from a client, and the answer comes only after the save:
// the bet feeds the jackpot; on the jackpot line the winner is named with the account's
// name in the module's code page and the jackpot reset, the win being the total announced
// before the reset, which every page is told at once; then the balance is saved. Every player starts with 5000 credits; the
// jackpot starts at 100000 and keeps the bets of the rows before.
TEST_F(RoomModuleTest, ASpinDrivesTheModuleInOrderAndIsAnsweredAfterTheSave) {
  struct Case {
    const char* what;
    game::Stops stops;
    int bet;
    const char* name;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no win",
       StopsWhere([](const game::Line& l) {
         const game::Evaluation e = game::Evaluate(l, 1);
         return e.pays == 0 && !e.jackpot;
       }),
       3,
       "Ann",
       {"CmdJackpot 0", "ReplyJackpot 100000", "CmdSaveCredits 4997", "answer win 0 credits 4997"}},
      {"three sevens",
       StopsWhere([](const game::Line& l) { return Full(l, game::Symbol::kSeven); }),
       2,
       "Bob",
       {"CmdJackpot 0", "ReplyJackpot 100000", "CmdSaveCredits 5398",
        "answer win 400 credits 5398"}},
      {"the jackpot",
       StopsWhere([](const game::Line& l) { return Full(l, game::Symbol::kJackpot); }),
       10,
       "Zo\u00eb",
       {"CmdJackpot 0", "ReplyJackpot 100000", "CmdWinnerName Zo\xeb", "CmdJackpot -1",
        "ReplyJackpot 100000", "won Zo\u00eb 100000", "CmdSaveCredits 104990",
        "answer win 100000 credits 104990"}},
  };
  ModuleApi api = module_->api();
  moduleCommand = api.command;
  api.command = &RecordingCommand;
  Room room(api, log_, 1, nullptr, dir_ / "SLOTS.DAT");
  int32_t account = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    room.SetStopSource(std::make_unique<GivenStops>(c.stops));
    auto peer = std::make_shared<RecordingPeer>();
    const HostHandle h = room.Join(peer, account++, c.name, Room::View::kPlay);
    ASSERT_NE(h, 0u);
    events.clear();
    room.Text(h, R"({"type":"spin","bet":)" + std::to_string(c.bet) + "}");
    EXPECT_EQ(events, c.expected);
    room.Leave(h);
  }
}

// Every page, a lobby board's too, hears the board when it changes and only then: the
// records as the module saved them (a lobby board's account has one too), highest first, with the jackpot; a spin moves it
// at the next news, and a newcomer gets the last board at once.
TEST_F(RoomModuleTest, EveryPageIsToldTheBoardWhenItChanges) {
  Room room(*module_, log_, 1, nullptr, dir_ / "SLOTS.DAT");
  room.SetStopSource(std::make_unique<GivenStops>(StopsWhere([](const game::Line& l) {
    return Full(l, game::Symbol::kSeven);
  })));
  auto ann = std::make_shared<FakePeer>();
  auto lobby = std::make_shared<FakePeer>();
  const HostHandle a = room.Join(ann, 1, "Ann", Room::View::kPlay);
  room.Join(std::make_shared<FakePeer>(), 2, "Bob", Room::View::kPlay);
  room.Join(lobby, 3, "Cy", Room::View::kScoreboard);
  const auto boards = [](const FakePeer& peer) {
    std::vector<nlohmann::json> told;
    for (const std::string& text : peer.texts) {
      auto j = nlohmann::json::parse(text);
      if (j["type"] == "board") told.push_back(j);
    }
    return told;
  };
  room.SendNews();
  ASSERT_EQ(boards(*ann).size(), 1u);
  EXPECT_EQ(boards(*ann)[0]["lines"],
            nlohmann::json::parse(R"([{"name":"Cy","score":5000},{"name":"Bob","score":5000},)"
                                  R"({"name":"Ann","score":5000}])"));
  room.SendNews();
  EXPECT_EQ(boards(*ann).size(), 1u) << "nothing changed";

  room.Text(a, R"({"type":"spin","bet":2})");
  room.SendNews();
  ASSERT_EQ(boards(*ann).size(), 2u);
  EXPECT_EQ(boards(*ann)[1]["lines"][0],
            nlohmann::json::parse(R"({"name":"Ann","score":5398})"));
  EXPECT_EQ(boards(*ann)[1]["jackpot"], 100000);  // a bet of 2 feeds no whole credit
  EXPECT_EQ(boards(*lobby), boards(*ann));

  auto late = std::make_shared<FakePeer>();
  room.Join(late, 4, "Di", Room::View::kPlay);
  ASSERT_EQ(boards(*late).size(), 1u);
  EXPECT_EQ(boards(*late)[0], boards(*ann)[1]);
}

// The balance of the module's last ReplyPlayerScore to `peer`, if any.
std::optional<int32_t> LastScore(const FakePeer& peer) {
  std::optional<int32_t> credits;
  for (const std::string& b : peer.binary) {
    const auto reply = DecodeReply(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    if (!reply) continue;
    if (const auto* score = std::get_if<PlayerScoreReply>(&*reply)) credits = score->credits;
  }
  return credits;
}

// A trusted client's CmdSaveCredits holds only once the score file holds it: a write the
// file refuses (every write fails while the size limit is 0) is refused to the player, and
// the next start gives the balance the file kept.
TEST_F(RoomModuleTest, ATrustedClientsBalanceThatTheFileRefusesIsRefused) {
  struct Case {
    const char* what;
    bool writesFail;
    int32_t startedWith;
    size_t errors;
  };
  const Case cases[] = {
      {"stored", false, 900, 0},
      {"refused", true, 5000, 1},
  };
  int32_t account = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Room room(*module_, log_, 1, nullptr, dir_ / "SLOTS.DAT");
    room.SetGameOptions({true, 1000, 24});
    const std::string name = "Tia" + std::to_string(account);
    auto peer = std::make_shared<FakePeer>();
    const HostHandle h = room.Join(peer, account, name, Room::View::kPlay);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(LastScore(*peer), 5000);
    const size_t texts = peer->texts.size();
    const std::vector<uint8_t> save = EncodeCommand(SaveCreditsCommand{900});
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    if (c.writesFail) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit none = was;
      none.rlim_cur = 0;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    }
    room.Command(h, save.data(), save.size());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
    signal(SIGXFSZ, SIG_DFL);
    std::vector<std::string> errors;
    for (size_t i = texts; i < peer->texts.size(); ++i) {
      const auto j = nlohmann::json::parse(peer->texts[i]);
      if (j.value("type", "") == "error") errors.push_back(j.value("message", ""));
    }
    EXPECT_EQ(errors.size(), c.errors);
    if (c.errors > 0) {
      EXPECT_EQ(errors[0], "The balance could not be stored, try again later");
    }
    // A write the file refuses also fences the room, which closes the game; once the file
    // takes writes again the room plays on.
    EXPECT_EQ(room.fenced(), c.writesFail);
    if (room.fenced()) {
      EXPECT_EQ(peer->closedWith, kScoreFileUnreachable);
      room.CheckScoreFile();
      ASSERT_FALSE(room.fenced());
    } else {
      const std::string who = room.operatorActions().WhoIs(name).text;
      EXPECT_NE(who.find("credits   " + std::to_string(c.startedWith) + "\n"), std::string::npos)
          << who;
      room.Leave(h);
    }
    auto again = std::make_shared<FakePeer>();
    ASSERT_NE(room.Join(again, account, name, Room::View::kPlay), 0u);
    EXPECT_EQ(LastScore(*again), c.startedWith);
    ++account;
  }
}

// The last text of a connection, parsed.
nlohmann::json LastText(const FakePeer& peer) {
  return peer.texts.empty() ? nlohmann::json() : nlohmann::json::parse(peer.texts.back());
}

// The jackpot lock held elsewhere past the module's wait: the spin under way is refused and
// every game closed with the same text, starts are refused, and the room stays fenced while
// the lock is held. Once it is given back the room plays on: the player comes back to the
// balance the last answer told, and the jackpot holds what the refused spin fed as well.
TEST_F(RoomModuleTest, ARoomThatCannotWriteItsScoreFileFencesItselfUntilItCan) {
  const fs::path score = dir_ / "SLOTS.DAT";
  SetScoreLockWait(std::chrono::milliseconds(100));  // the room's own tries, not the module's
  std::string error;
  const auto leases = lease::LeaseFile::Open(score, &error);
  ASSERT_NE(leases, nullptr) << error;
  Room room(*module_, log_, 1, nullptr, score);
  room.SetLeases(leases.get());
  room.SetStopSource(std::make_unique<GivenStops>(StopsWhere([](const game::Line& l) {
    const game::Evaluation e = game::Evaluate(l, 1);
    return e.pays == 0 && !e.jackpot;
  })));
  const std::string spin = R"({"type":"spin","bet":10})";
  auto ann = std::make_shared<FakePeer>();
  auto bob = std::make_shared<FakePeer>();
  const HostHandle a = room.Join(ann, 1, "Ann", Room::View::kPlay);
  ASSERT_NE(room.Join(bob, 2, "Bob", Room::View::kPlay), 0u);
  ASSERT_NE(a, 0u);
  room.Text(a, spin);
  ASSERT_EQ(LastText(*ann).value("type", ""), "spin") << ann->texts.back();
  const int64_t told = LastText(*ann)["credits"];

  // Another description holds the jackpot lock.
  const int other = ::open(score.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kScoreJackpotLockOffset;
  lock.l_len = kScoreJackpotLockLength;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
  room.Text(a, spin);
  EXPECT_TRUE(room.fenced());
  EXPECT_EQ(LastText(*ann), (nlohmann::json{{"type", "error"}, {"message", kScoreFileUnreachable}}));
  EXPECT_EQ(ann->closedWith, kScoreFileUnreachable);
  EXPECT_EQ(bob->closedWith, kScoreFileUnreachable);
  EXPECT_EQ(room.instances(), 0u);
  EXPECT_EQ(leases->held(), 0u);

  auto refused = std::make_shared<FakePeer>();
  EXPECT_EQ(room.Join(refused, 3, "Cy", Room::View::kPlay), 0u);
  EXPECT_EQ(refused->closedWith, kScoreFileUnreachable);
  room.CheckScoreFile();
  EXPECT_TRUE(room.fenced());

  lock.l_type = F_UNLCK;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
  ::close(other);
  room.CheckScoreFile();
  EXPECT_FALSE(room.fenced());
  const std::string log = Log();
  for (const char* line : {"cannot be written: the room stops", "can be written again"}) {
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << line << "\n" << log;
  }

  auto back = std::make_shared<FakePeer>();
  const HostHandle again = room.Join(back, 1, "Ann", Room::View::kPlay);
  ASSERT_NE(again, 0u);
  const StoredScores before = ReadStoredScores(score.string());
  room.Text(again, spin);
  const nlohmann::json answer = LastText(*back);
  ASSERT_EQ(answer.value("type", ""), "spin") << back->texts.back();
  EXPECT_EQ(answer["credits"], told - 10);
  const StoredScores after = ReadStoredScores(score.string());
  ASSERT_TRUE(after.read);
  for (const auto& e : after.records) {
    if (e.record.id == 1) {
      EXPECT_EQ(e.record.credits, told - 10);
    }
  }
  // The header holds every spin's feed, the refused one's too, which the module kept and
  // wrote with the next change; the answer's meter is the header's.
  int64_t fed = 0;
  game::Feed feed;
  for (int i = 0; i < 3; ++i) {
    feed = game::FeedOf(10, game::kDefaultJackpotShare, feed.carry);
    fed += feed.credits;
  }
  EXPECT_EQ(after.jackpot, 100000 + fed);
  EXPECT_EQ(answer["meterAfter"], after.jackpot);
  EXPECT_LE(before.jackpot, after.jackpot);
  SetScoreLockWait(kScoreLockWait);
}

}  // namespace
}  // namespace slothost::room
