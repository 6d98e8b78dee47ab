// The Room with the real module loaded through the room's loader, and a fake connection.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "room/module_loader.h"
#include "room/oplog.h"
#include "room/room.h"

namespace slothost::room {
namespace {

namespace fs = std::filesystem;

// Records both kinds of frame and the closing reason, so a test can tell whether the room sent
// anything or ended the connection.
class FakePeer : public Peer {
 public:
  void SendBinary(const uint8_t* bytes, size_t length) override {
    binary.emplace_back(reinterpret_cast<const char*>(bytes), length);
  }
  void SendText(std::string text) override { texts.push_back(std::move(text)); }
  void Close(std::string reason) override { closedWith = std::move(reason); }

  std::vector<std::string> binary;
  std::vector<std::string> texts;
  std::string closedWith;
};

// Gives each test its own directory and a freshly loaded module. A Room is a local of the test
// body, so it is gone before TearDown resets the module it was built on.
class RoomModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/slotroom-roomXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "halverin.ini") << "[Config]\nSCREENPATH=" << dir_.string() << "/\n";
    // Set before the load, so the variable is in place from the module's first instruction.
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
  // Joining may already have produced binary frames, so the test compares with this count instead
  // of 0.
  const size_t sent = peer->binary.size();
  // The name is found regardless of case, and the answer spells it as it was given to Join.
  EXPECT_EQ(room.Eject("SAM"), "Sam stays in the room\n");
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
  // Same account and name as before, so the handle is what tells the two stays apart.
  const HostHandle second = room.Join(std::make_shared<FakePeer>(), 1, "Ann", Room::View::kPlay);
  EXPECT_GT(second, first);
  // The trailing blank keeps a search for "#1 " from matching "#12 ".
  EXPECT_EQ(room.Who().find("#" + std::to_string(first) + " "), std::string::npos);
}

}  // namespace
}  // namespace slothost::room
