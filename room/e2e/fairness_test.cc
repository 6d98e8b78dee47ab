// Provably fair spins: every spin follows the seed pair committed before it, reveals,
// client seeds, restarts and test seeds.
#include "game/fairness.h"
#include "game/rules.h"
#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

// Spins a player can verify: the pair's commitment comes first, its seed after its spins.
struct SeenSpin {
  uint64_t nonce = 0;
  game::Stops stops{};
};

// Plays one spin at the smallest bet and keeps only what a later check needs: the nonce and the
// stop of each reel.
SeenSpin SpinSeen(GameClient& p) {
  const Json a = Spin(p, 1);
  EXPECT_EQ(a["type"], "spin") << a.dump();
  SeenSpin seen;
  // An answer without a nonce gets 999999, far above the few spins played here, so the nonce
  // comparisons fail instead of passing by chance with 0.
  seen.nonce = a.value("nonce", uint64_t{999999});
  for (int r = 0; r < game::kReels; ++r) seen.stops[r] = a["stops"][r].get<int>();
  return seen;
}

// Renews the pair with `frame` and answers the reveal; the new pair's fairness in *next.
Json Renew(GameClient& p, const Json& frame, Json* next) {
  // The order of the two reads matters: the reveal of the old pair is expected first, then the
  // fairness of its successor. Only the second type is checked here; ExpectRevealedPairAgrees
  // checks the first.
  p.SendText(frame.dump());
  const Json reveal = p.ReadJson();
  *next = p.ReadJson();
  EXPECT_EQ(next->value("type", ""), "fairness") << next->dump();
  return reveal;
}

// What a player's check does with a revealed pair: the commitment, then every spin.
void ExpectRevealedPairAgrees(const Json& reveal, const Json& committed,
                              const std::vector<SeenSpin>& spins) {
  // A failed ASSERT returns from this helper only, so the calling test goes on with its next line.
  ASSERT_EQ(reveal.value("type", ""), "reveal") << reveal.dump();
  const auto seed = game::SeedFromHex(reveal["serverSeed"].get<std::string>());
  ASSERT_TRUE(seed) << reveal.dump();
  // The revealed seed must hash to the commitment the player held before spinning. Without this, a
  // seed picked afterwards could still agree with the stops below.
  EXPECT_EQ(game::Commitment(*seed), committed["commitment"]);
  EXPECT_EQ(reveal["clientSeed"], committed["clientSeed"]);
  // The count covers the whole life of the pair: with a committed nonce of 0 and six spins it must
  // be 6. A spin missing from the list or played twice would show here.
  EXPECT_EQ(reveal["nonces"], committed["nonce"].get<uint64_t>() + spins.size());
  for (const SeenSpin& s : spins) {
    // The stops are computed again from the two seeds and the nonce alone, with nothing else taken
    // from the room's answers.
    EXPECT_EQ(game::FairStops(*seed, reveal["clientSeed"].get<std::string>(), s.nonce), s.stops)
        << "nonce " << s.nonce;
  }
}

TEST_F(SlotroomTest, EverySpinFollowsTheSeedPairCommittedBeforeIt) {
  StartRoom();
  const std::string cookie = SignUp("Rae");
  Seat rae = Enter(cookie);
  const Json committed = rae.welcome["fairness"];
  ASSERT_TRUE(committed.is_object()) << rae.welcome.dump();
  EXPECT_EQ(committed["commitment"].get<std::string>().size(), 64u);
  EXPECT_TRUE(game::ClientSeedAllowed(committed["clientSeed"].get<std::string>()));
  EXPECT_EQ(committed["nonce"], 0);
  std::vector<SeenSpin> spins;
  // The nonces run from 0 to 5, so the current nonce read afterwards, 6, is the one the next spin
  // will use.
  for (uint64_t n = 0; n < 6; ++n) {
    spins.push_back(SpinSeen(*rae.player));
    EXPECT_EQ(spins.back().nonce, n);
  }
  EXPECT_EQ(Call(http::verb::get, "/api/fairness", "", cookie).json["current"]["nonce"], 6);

  Json next;
  // A plain reveal renews the server seed but keeps the client seed, and counting starts again at
  // 0.
  const Json reveal = Renew(*rae.player, {{"type", "reveal"}}, &next);
  ExpectRevealedPairAgrees(reveal, committed, spins);
  EXPECT_NE(next["commitment"], committed["commitment"]);
  EXPECT_EQ(next["clientSeed"], committed["clientSeed"]);
  EXPECT_EQ(next["nonce"], 0);
  // This spin belongs to the new pair and is why the listing below shows nonce 1.
  EXPECT_EQ(SpinSeen(*rae.player).nonce, 0u);

  const auto listed = Call(http::verb::get, "/api/fairness", "", cookie);
  ASSERT_EQ(listed.status, 200) << listed.body;
  // The whole object is compared, so an extra field, such as the server seed of the pair still in
  // use, would fail the test.
  EXPECT_EQ(
      listed.json["current"],
      (Json{{"commitment", next["commitment"]}, {"clientSeed", next["clientSeed"]}, {"nonce", 1}}));
  ASSERT_EQ(listed.json["revealed"].size(), 1u) << listed.body;
  const Json& pair = listed.json["revealed"][0];
  EXPECT_EQ(pair["serverSeed"], reveal["serverSeed"]);
  EXPECT_EQ(pair["commitment"], committed["commitment"]);
  EXPECT_EQ(pair["nonces"], 6);
  EXPECT_GT(pair["revealedAt"].get<int64_t>(), 1700000000);
  EXPECT_EQ(Call(http::verb::get, "/api/fairness").status, 401);
  EXPECT_EQ(StopRoom({rae.player.get()}), 0);
}

TEST_F(SlotroomTest, ANewClientSeedRevealsThePairAndRestartsTheNonce) {
  StartRoom();
  const std::string cookie = SignUp("Sol");
  Seat sol = Enter(cookie);
  const Json committed = sol.welcome["fairness"];
  const std::vector<SeenSpin> spins = {SpinSeen(*sol.player), SpinSeen(*sol.player)};
  // Empty, one character over the limit, a control character, a number and null. Each must be
  // refused without touching the pair.
  for (const Json& bad : {Json(""), Json(std::string(65, 'a')), Json("tab\t"), Json(7), Json()}) {
    sol.player->SendText(Json{{"type", "seed"}, {"clientSeed", bad}}.dump());
    EXPECT_EQ(sol.player->ReadJson()["message"],
              "A client seed is 1 to 64 printable ASCII characters")
        << bad.dump();
  }
  // The scoreboard uses the same account as the player, who keeps playing beside it. Its first
  // message is read here so that the next read gets the refusal.
  auto board = Join(cookie, "/ws?view=scoreboard");
  EXPECT_EQ(board->ReadJson()["view"], "scoreboard");
  for (const char* frame : {R"({"type":"reveal"})", R"({"type":"seed","clientSeed":"board"})"}) {
    board->SendText(frame);
    EXPECT_EQ(board->ReadJson()["message"], "A scoreboard display does not play") << frame;
  }
  // None of the seven refused frames has revealed a pair.
  EXPECT_EQ(Call(http::verb::get, "/api/fairness", "", cookie).json["revealed"].size(), 0u);

  Json next;
  const Json reveal =
      Renew(*sol.player, {{"type", "seed"}, {"clientSeed", "Sol's lucky: seed"}}, &next);
  // The reveal must still carry the old client seed, since both spins were made with it; the new
  // one applies only from the next pair.
  ExpectRevealedPairAgrees(reveal, committed, spins);
  EXPECT_EQ(next["clientSeed"], "Sol's lucky: seed");
  EXPECT_EQ(next["nonce"], 0);
  // A spin and a further reveal prove that the chosen seed really enters the stops; here `next`
  // serves as the commitment.
  const std::vector<SeenSpin> mine = {SpinSeen(*sol.player)};
  EXPECT_EQ(mine[0].nonce, 0u);
  Json after;
  ExpectRevealedPairAgrees(Renew(*sol.player, {{"type", "reveal"}}, &after), next, mine);
  EXPECT_EQ(after["clientSeed"], "Sol's lucky: seed");
  EXPECT_EQ(StopRoom({sol.player.get(), board.get()}), 0);
}

TEST_F(SlotroomTest, CommitmentsAndNoncesSurviveARestart) {
  StartRoom();
  const std::string cookie = SignUp("Tam");
  Seat tam = Enter(cookie);
  const Json committed = tam.welcome["fairness"];
  std::vector<SeenSpin> spins = {SpinSeen(*tam.player), SpinSeen(*tam.player)};
  EXPECT_EQ(StopRoom({tam.player.get()}), 0);
  room_.reset();

  StartRoom();
  Seat back = Enter(cookie);
  EXPECT_EQ(back.welcome["fairness"]["commitment"], committed["commitment"]);
  // Two spins used nonces 0 and 1, so 2 is next. Starting again at 0 with the same pair would
  // repeat the earlier stops.
  EXPECT_EQ(back.welcome["fairness"]["nonce"], 2);
  spins.push_back(SpinSeen(*back.player));
  EXPECT_EQ(spins.back().nonce, 2u);
  Json next;
  // The list holds spins from before and after the restart, so one commitment must cover all
  // three.
  ExpectRevealedPairAgrees(Renew(*back.player, {{"type", "reveal"}}, &next), committed, spins);
  EXPECT_EQ(StopRoom({back.player.get()}), 0);
  room_.reset();

  // The third start checks that the revealed pair and its successor were both kept, this time
  // without a game connection.
  StartRoom();
  const auto listed = Call(http::verb::get, "/api/fairness", "", cookie);
  EXPECT_EQ(listed.json["current"]["commitment"], next["commitment"]);
  ASSERT_EQ(listed.json["revealed"].size(), 1u);
  EXPECT_EQ(listed.json["revealed"][0]["commitment"], committed["commitment"]);
  EXPECT_EQ(StopRoom(), 0);
}

// With a test seed the pairs, and so the spins, are the same on every run.
TEST_F(SlotroomTest, ATestSeedFixesTheSeedPairs) {
  game::FixedSeeds seeds(77);
  // The expected pair is worked out outside the room from the same seed. Uma must be the first to
  // sign up, as the arguments stand for the room's first pair.
  const game::FreshPair pair = seeds.NewPair(1, 0);
  StartRoom({"--test-seed", "77"});
  Seat uma = Enter(SignUp("Uma"));
  EXPECT_EQ(uma.welcome["fairness"]["commitment"], game::Commitment(pair.serverSeed));
  EXPECT_EQ(uma.welcome["fairness"]["clientSeed"], pair.clientSeed);
  EXPECT_EQ(SpinSeen(*uma.player).stops, game::FairStops(pair.serverSeed, pair.clientSeed, 0));
  EXPECT_EQ(StopRoom({uma.player.get()}), 0);
}

}  // namespace
}  // namespace slothost::room::testing
