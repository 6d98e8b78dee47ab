// Two rooms' bulletins on one score file, as two rooms on one data directory: the board
// follows the file whoever writes it, and a win in one is news in the other, once.
#include "room/play/bulletin.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "room/base/oplog.h"
#include "scorestore/testing/score_records.h"

namespace slothost::room {
namespace {

namespace fs = std::filesystem;
using scorestore::testing::Le32;
using scorestore::testing::Record;
using Json = nlohmann::json;

class BulletinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/slotroom-bulletinXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    log_.SetQuiet(true);
    ASSERT_TRUE(log_.Open(dir_ / "slotroom.log"));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Rewrites the score file: the header, then one record per (credits, name).
  void WriteScores(int32_t jackpot, const std::vector<std::pair<int32_t, std::string>>& players) {
    std::string bytes = Le32(jackpot);
    int32_t id = 1;
    for (const auto& [credits, name] : players) bytes += Record(id++, credits, name);
    std::ofstream(score(), std::ios::binary | std::ios::trunc) << bytes;
  }
  fs::path score() const { return dir_ / "SLOTS.DAT"; }

  fs::path dir_;
  OperatorLog log_;
};

Json Lines(const std::shared_ptr<const std::string>& note) {
  EXPECT_NE(note, nullptr);
  if (note == nullptr) return nullptr;
  const Json j = Json::parse(*note);
  EXPECT_EQ(j["type"], "board");
  return j["lines"];
}

TEST_F(BulletinTest, TheBoardIsToldWhenTheFileChangesInEitherRoomAndOnlyThen) {
  WriteScores(100000, {{500, "Ann"}, {700, "Bob"}});
  Bulletin here(score(), log_);
  Bulletin there(score(), log_);
  EXPECT_EQ(Lines(here.Check(100000).board),
            Json::parse(R"([{"name":"Bob","score":700},{"name":"Ann","score":500}])"));
  EXPECT_EQ(here.Check(100000).board, nullptr) << "nothing changed";
  EXPECT_EQ(Json::parse(*here.board())["players"], 2);

  // The other room writes: the file's change is seen without being told.
  Lines(there.Check(100000).board);
  WriteScores(100003, {{900, "Ann"}, {700, "Bob"}, {5000, "Cy"}});
  const auto board = here.Check(100003).board;
  EXPECT_EQ(Lines(board), Json::parse(R"([{"name":"Cy","score":5000},{"name":"Ann","score":900},)"
                                      R"({"name":"Bob","score":700}])"));
  EXPECT_EQ(Json::parse(*board)["jackpot"], 100003);
  // Told of a change that left the board as it was: nothing new to send.
  here.Changed();
  EXPECT_EQ(here.Check(100003).board, nullptr);
}

TEST_F(BulletinTest, AWinIsNewsOnceInEveryOtherRoomAndNotInTheWinnersOrALaterOne) {
  WriteScores(100000, {{500, "Ann"}});
  Bulletin here(score(), log_);
  Bulletin there(score(), log_);
  const auto note = here.Won("Zo\u00eb", 100015);
  ASSERT_NE(note, nullptr);
  const Json told = Json::parse(*note);
  EXPECT_EQ(told["type"], "jackpotWon");
  EXPECT_EQ(told["winner"], "Zo\u00eb");
  EXPECT_EQ(told["amount"], 100015);

  EXPECT_EQ(here.Check(100000).won, nullptr) << "the winner's room told it already";
  const auto heard = there.Check(100000).won;
  ASSERT_NE(heard, nullptr);
  EXPECT_EQ(Json::parse(*heard), told);
  EXPECT_EQ(there.Check(100000).won, nullptr) << "told once";
  EXPECT_EQ(Bulletin(score(), log_).Check(100000).won, nullptr) << "a win before the start";

  // Two wins between two checks: the last is told. A record that is not one says nothing.
  here.Won("Ann", 100001);
  here.Won("Bob", 100002);
  EXPECT_EQ(Json::parse(*there.Check(100000).won)["winner"], "Bob");
  std::ofstream(dir_ / kWonFileName, std::ios::trunc) << "{\"winner\":";
  EXPECT_EQ(there.Check(100000).won, nullptr);
}

}  // namespace
}  // namespace slothost::room
