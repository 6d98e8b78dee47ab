// The spin history: GET /api/history and the console's history, a burst of players, a
// failing write.
#include <sqlite3.h>

#include "game/rules.h"
#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

// The spins' answers, as the player received them, are the measure for the other ways of reading
// the history: the HTTP call, the console's output, and the HTTP call again after a restart. The
// seed is fixed, yet no outcome is written into the test, since each figure is compared with the
// answer that carried it.
TEST_F(SlotroomTest, SpinsAppearInTheHistoryInOrderWithTheAnswersFigures) {
  StartRoom({"--test-seed", "3"});
  const std::string cookie = SignUp("Hal");
  Seat hal = Enter(cookie);
  std::vector<Json> answers;
  for (int i = 0; i < 30; ++i) {
    answers.push_back(Spin(*hal.player, 1 + i % game::kMaxBet));
    ASSERT_EQ(answers.back()["type"], "spin") << answers.back().dump();
  }
  // A negative amount takes credits away. Waiting for the note means the credit has been made
  // before the history is read, and gives the balance its entry must show.
  room_->Type("credit Hal -7");
  const Json credited = NextNote(*hal.player, "credited");

  // Newest first: the credit by hand, then the spins from the last.
  const auto expectHistory = [&](const Json& spins) {
    // 30 spins and one credit make 31 entries. A failed ASSERT leaves only this lambda, but it
    // does so before the indexing below could run past the end.
    ASSERT_EQ(spins.size(), answers.size() + 1) << spins.dump();
    EXPECT_EQ(spins[0]["kind"], "credit");
    EXPECT_EQ(spins[0]["byOperator"], true);
    EXPECT_EQ(spins[0]["change"], -7);
    EXPECT_EQ(spins[0]["credits"], credited["credits"]);
    for (size_t i = 0; i < answers.size(); ++i) {
      // The answers are oldest first and the history newest first: with 30 answers, i = 0 pairs
      // answers[29] with spins[1], and i = 29 pairs answers[0] with spins[30].
      const Json& a = answers[answers.size() - 1 - i];
      const Json& h = spins[i + 1];
      SCOPED_TRACE(h.dump());
      EXPECT_EQ(h["kind"], "spin");
      for (const char* field : {"bet", "stops", "win", "jackpotWon", "credits", "nonce", "pair",
                                "meterBefore", "meterAfter"}) {
        EXPECT_EQ(h[field], a[field]) << field;
      }
      // Only the length is compared, 24 characters, as the time itself differs with every run.
      EXPECT_EQ(h["time"].get<std::string>().size(), std::string("2024-05-01T12:00:00.000Z").size());
    }
  };
  expectHistory(HistoryCall(cookie, "?limit=500")["spins"]);
  // Two entries reach back over the credit to the last spin, so one listing shows both kinds.
  room_->Type("history Hal 2");
  EXPECT_TRUE(room_->WaitForOutput("2 entries of Hal, the latest first"));
  const std::string output = room_->output();
  EXPECT_NE(output.find("credit by hand -7  credits " + credited["credits"].dump()),
            std::string::npos) << output;
  // The newline at the end pins the last number: without it a meter of 100 would also match 1005.
  EXPECT_NE(output.find("  nonce " + answers.back()["nonce"].dump() + "  pair 0  meter " +
                        answers.back()["meterBefore"].dump() + " to " +
                        answers.back()["meterAfter"].dump() + "\n"),
            std::string::npos)
      << output;
  room_->Type("history Nobody");
  EXPECT_TRUE(room_->WaitForOutput("There is no player Nobody"));
  room_->Type("history Hal 501");
  EXPECT_TRUE(room_->WaitForOutput("A count of entries is a whole number from 1 to 500"));
  EXPECT_EQ(StopRoom({hal.player.get()}), 0);

  // Written by the time the room has stopped, and the limits.
  StartRoom();
  expectHistory(HistoryCall(cookie)["spins"]);
  EXPECT_EQ(HistoryCall(cookie, "?limit=1")["spins"].size(), 1u);
  EXPECT_EQ(HistoryCall(cookie, "?limit=500")["spins"].size(), 31u);
  // 0 and 501 lie just outside the range; the others are no number, an empty value and a negative
  // one.
  for (const char* bad : {"?limit=0", "?limit=501", "?limit=ten", "?limit=", "?limit=-1"}) {
    const Answer a = Call(http::verb::get, std::string("/api/history") + bad, "", cookie);
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_EQ(a.json["error"], "limit is a whole number from 1 to 500") << bad;
  }
  EXPECT_EQ(Call(http::verb::get, "/api/history").status, 401);
  // A player without spins gets an empty array, not null.
  EXPECT_EQ(HistoryCall(SignUp("Ivy"))["spins"], Json::array());
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, ABurstOfSpinsFromSeveralPlayersIsRecordedCompletely) {
  StartRoom({"--test-seed", "4"});
  constexpr int kPlayers = 4;
  // This must stay at 500 or below, the largest limit a history call takes, or the one call per
  // player after the restart would miss spins.
  constexpr int kSpins = 300;
  std::vector<std::string> cookies;
  std::vector<Seat> seats;
  for (int p = 0; p < kPlayers; ++p) {
    cookies.push_back(SignUp("Burst" + std::to_string(p)));
    seats.push_back(Enter(cookies.back()));
  }
  // Every player's spins go out at once, then the answers are read.
  struct Sums {
    int64_t count = 0, bets = 0, wins = 0;
    bool operator==(const Sums& o) const {
      return count == o.count && bets == o.bets && wins == o.wins;
    }
  };
  std::vector<Sums> answered(kPlayers);
  for (int p = 0; p < kPlayers; ++p) {
    for (int i = 0; i < kSpins; ++i) {
      // Bets run 1, 2, 3, so a player's 300 spins stake 600 credits in all.
      seats[p].player->SendText(Json{{"type", "spin"}, {"bet", 1 + i % 3}}.dump());
    }
  }
  for (int p = 0; p < kPlayers; ++p) {
    for (int i = 0; i < kSpins; ++i) {
      const Json a = NextNote(*seats[p].player, "spin");
      ASSERT_FALSE(a.is_null());
      answered[p].count += 1;
      answered[p].bets += a["bet"].get<int64_t>();
      answered[p].wins += a["win"].get<int64_t>();
    }
  }
  // Borrowed pointers: the seats still own the connections and must outlive the stop.
  std::vector<GameClient*> players;
  for (Seat& s : seats) players.push_back(s.player.get());
  EXPECT_EQ(StopRoom(players), 0);

  // The figures now come from what the stopped room had stored, not from its memory.
  StartRoom();
  for (int p = 0; p < kPlayers; ++p) {
    Sums recorded;
    const Json history = HistoryCall(cookies[p], "?limit=500");
    for (const Json& e : history["spins"]) {
      recorded.count += 1;
      recorded.bets += e["bet"].get<int64_t>();
      recorded.wins += e["win"].get<int64_t>();
    }
    EXPECT_TRUE(recorded == answered[p])
        << "player " << p << ": " << recorded.count << " spins, bets " << recorded.bets
        << ", wins " << recorded.wins << "; answered " << answered[p].count << ", "
        << answered[p].bets << ", " << answered[p].wins << "\n" << LogText();
  }
  EXPECT_EQ(StopRoom(), 0);
}

// A trigger of another connection refuses every write of the history, and only those.
// A spin is answered once the history holds it. While the history cannot be written, the
// spin already played waits for the retry that writes it, and new spins are refused; every
// answered spin is in the history after a restart.
TEST_F(SlotroomTest, AFailingHistoryWriteHoldsTheAnswerUntilItIsWritten) {
  StartRoom({"--test-seed", "5"});
  const std::string cookie = SignUp("Fay");
  Seat fay = Enter(cookie);
  ASSERT_EQ(Spin(*fay.player, 1)["type"], "spin");
  const auto outside = [&](const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_ / "accounts.db").c_str(), &db), SQLITE_OK);
    // The room has the same database open, so wait up to five seconds for its lock instead of
    // failing at once.
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_free(message);
    sqlite3_close(db);
  };
  outside("CREATE TRIGGER refuse BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Sent without reading an answer, because none comes while the trigger stands.
  fay.player->SendText(Json{{"type", "spin"}, {"bet", 2}}.dump());
  // The next spin must come after the room has noticed the failure, or it might not be refused.
  EXPECT_TRUE(WaitForLog("Cannot write the spin history")) << LogText();
  const Json refused = Spin(*fay.player, 2);
  EXPECT_EQ(refused["type"], "error");
  EXPECT_EQ(refused["message"], "The spin could not be recorded, try again");
  // The first spin is stored and the second is still held, but the player sees both.
  EXPECT_EQ(HistoryCall(cookie)["spins"].size(), 2u) << "the entry waits in the room";
  outside("DROP TRIGGER refuse");
  // Nothing is sent here: this is the late answer to the spin of bet 2.
  const Json held = fay.player->ReadJson();
  EXPECT_EQ(held["type"], "spin");
  EXPECT_EQ(held["bet"], 2);
  EXPECT_TRUE(WaitForLog("The spin history is written again")) << LogText();
  ASSERT_EQ(Spin(*fay.player, 3)["type"], "spin");
  EXPECT_EQ(StopRoom({fay.player.get()}), 0);
  StartRoom();
  // Bets 1, 2 and 3; the refused spin left no entry.
  EXPECT_EQ(HistoryCall(cookie)["spins"].size(), 3u);
  EXPECT_EQ(StopRoom(), 0);
}

}  // namespace
}  // namespace slothost::room::testing
