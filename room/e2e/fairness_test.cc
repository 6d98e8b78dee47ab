// Provably fair spins: every spin follows the seed pair committed before it, reveals,
// client seeds, restarts and test seeds.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "game/canonical_rules.h"
#include "game/economy.h"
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
  ASSERT_EQ(reveal.value("type", ""), "reveal") << reveal.dump();
  const auto seed = game::SeedFromHex(reveal["serverSeed"].get<std::string>());
  ASSERT_TRUE(seed) << reveal.dump();
  EXPECT_EQ(game::Commitment(*seed), committed["commitment"]);
  EXPECT_EQ(reveal["clientSeed"], committed["clientSeed"]);
  EXPECT_EQ(reveal["nonces"], committed["nonce"].get<uint64_t>() + spins.size());
  EXPECT_EQ(reveal["rulesHash"], committed["rulesHash"]);
  for (const SeenSpin& s : spins) {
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
  for (uint64_t n = 0; n < 6; ++n) {
    spins.push_back(SpinSeen(*rae.player));
    EXPECT_EQ(spins.back().nonce, n);
  }
  EXPECT_EQ(Call(http::verb::get, "/api/fairness", "", cookie).json["current"]["nonce"], 6);

  Json next;
  const Json reveal = Renew(*rae.player, {{"type", "reveal"}}, &next);
  ExpectRevealedPairAgrees(reveal, committed, spins);
  // The next pair plays the server seed committed in the welcome, with the client seed drawn
  // with it: the client seed of the pair before was known when the room drew a new seed.
  EXPECT_EQ(next["commitment"], committed["nextCommitment"]);
  EXPECT_EQ(reveal["nextCommitment"], next["nextCommitment"]);
  EXPECT_NE(next["nextCommitment"], next["commitment"]);
  EXPECT_NE(next["clientSeed"], committed["clientSeed"]);
  EXPECT_EQ(next["nonce"], 0);
  EXPECT_EQ(next["number"], 1);
  EXPECT_EQ(next["rulesHash"], committed["rulesHash"]);
  EXPECT_EQ(SpinSeen(*rae.player).nonce, 0u);

  const auto listed = Call(http::verb::get, "/api/fairness", "", cookie);
  ASSERT_EQ(listed.status, 200) << listed.body;
  Json current = next;
  current.erase("type");
  current["nonce"] = 1;
  EXPECT_EQ(listed.json["current"], current);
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
  for (const Json& bad : {Json(""), Json(std::string(65, 'a')), Json("tab\t"), Json(7), Json()}) {
    sol.player->SendText(Json{{"type", "seed"}, {"clientSeed", bad}}.dump());
    EXPECT_EQ(sol.player->ReadJson()["message"],
              "A client seed is 1 to 64 printable ASCII characters")
        << bad.dump();
  }
  auto board = Join(cookie, "/ws?view=scoreboard");
  EXPECT_EQ(board->ReadJson()["view"], "scoreboard");
  for (const char* frame : {R"({"type":"reveal"})", R"({"type":"seed","clientSeed":"board"})"}) {
    board->SendText(frame);
    EXPECT_EQ(board->ReadJson()["message"], "A scoreboard display does not play") << frame;
  }
  EXPECT_EQ(Call(http::verb::get, "/api/fairness", "", cookie).json["revealed"].size(), 0u);

  Json next;
  const Json reveal =
      Renew(*sol.player, {{"type", "seed"}, {"clientSeed", "Sol's lucky: seed"}}, &next);
  ExpectRevealedPairAgrees(reveal, committed, spins);
  EXPECT_EQ(next["clientSeed"], "Sol's lucky: seed");
  EXPECT_EQ(next["nonce"], 0);
  const std::vector<SeenSpin> mine = {SpinSeen(*sol.player)};
  EXPECT_EQ(mine[0].nonce, 0u);
  Json after;
  ExpectRevealedPairAgrees(Renew(*sol.player, {{"type", "reveal"}}, &after), next, mine);
  // The player's seed was known when the seed after it was drawn: a reveal does not keep it.
  EXPECT_NE(after["clientSeed"], "Sol's lucky: seed");
  EXPECT_EQ(after["commitment"], next["nextCommitment"]);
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

// The life of an account's pairs, step by step: every server seed's commitment is published
// (as the current pair's or as the next one's) before the client seed it is played with is
// accepted, and every spin follows the pair it names once that pair is revealed.
TEST_F(SlotroomTest, EveryServerSeedIsCommittedBeforeItsClientSeedIsKnown) {
  StartRoom();
  const std::string cookie = SignUp("Ros");
  enum class Act { kSpin, kSeed, kReveal, kReconnect };
  struct Step {
    const char* what;
    Act act;
    const char* clientSeed;
  };
  const Step steps[] = {
      {"a spin of the first pair", Act::kSpin, nullptr},
      {"a client seed set after spins", Act::kSeed, "after two spins"},
      {"a client seed set before any spin", Act::kSeed, "before any spin"},
      {"a spin with the player's seed", Act::kSpin, nullptr},
      {"a reconnect mid-pair", Act::kReconnect, nullptr},
      {"a spin after the reconnect", Act::kSpin, nullptr},
      {"a reveal", Act::kReveal, nullptr},
      {"a spin of the pair after the reveal", Act::kSpin, nullptr},
      {"a reveal with no spin", Act::kReveal, nullptr},
      {"a client seed after the reveal", Act::kSeed, "after the reveal"},
      {"a spin with it", Act::kSpin, nullptr},
      {"the last reveal", Act::kReveal, nullptr},
  };
  int clock = 0;
  std::map<std::string, int> published;  // commitment: when it was first seen
  const auto see = [&](const Json& frame) {
    for (const char* field : {"commitment", "nextCommitment"}) {
      if (frame.contains(field)) published.emplace(frame[field].get<std::string>(), clock);
    }
  };
  // Each pair by its number: when its client seed was accepted, and the spins seen with it.
  std::map<int64_t, int> accepted;
  std::map<int64_t, std::vector<SeenSpin>> spinsOf;
  std::map<int64_t, std::string> clientSeedOf;

  Seat ros = Enter(cookie);
  ++clock;
  see(ros.welcome["fairness"]);
  ASSERT_EQ(ros.welcome["fairness"]["number"], 0);
  accepted[0] = clock;  // the first pair's client seed is the room's own, drawn with it
  // The first pair's seed was committed before the player could act.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ++clock;
    switch (step.act) {
      case Act::kSpin: {
        const Json a = Spin(*ros.player, 1);
        ASSERT_EQ(a["type"], "spin") << a.dump();
        see(a);
        SeenSpin seen;
        seen.nonce = a["nonce"].get<uint64_t>();
        for (int r = 0; r < game::kReels; ++r) seen.stops[r] = a["stops"][r].get<int>();
        spinsOf[a["pair"].get<int64_t>()].push_back(seen);
        break;
      }
      case Act::kSeed:
      case Act::kReveal: {
        Json frame = {{"type", step.act == Act::kSeed ? "seed" : "reveal"}};
        if (step.clientSeed) frame["clientSeed"] = step.clientSeed;
        Json next;
        const Json reveal = Renew(*ros.player, frame, &next);
        ASSERT_EQ(reveal["type"], "reveal") << reveal.dump();
        // The room accepted the client seed (or drew its own) with this frame, and the pair
        // it applies to was committed before: at an earlier clock.
        accepted[next["number"].get<int64_t>()] = clock;
        clientSeedOf[reveal["number"].get<int64_t>()] = reveal["clientSeed"];
        if (step.clientSeed) {
          EXPECT_EQ(next["clientSeed"], step.clientSeed);
        }
        EXPECT_EQ(next["number"], reveal["number"].get<int64_t>() + 1);
        ++clock;
        see(reveal);
        see(next);
        break;
      }
      case Act::kReconnect: {
        ros.player.reset();
        ros = Enter(cookie);
        ++clock;
        see(ros.welcome["fairness"]);
        EXPECT_EQ(ros.welcome["fairness"]["nonce"], 1) << "the pair goes on where it was";
        break;
      }
    }
  }

  // Every revealed pair, checked as a player would.
  const auto listed = Call(http::verb::get, "/api/fairness", "", cookie);
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.json["revealed"].size(), 6u) << listed.body;
  for (const Json& pair : listed.json["revealed"]) {
    const int64_t number = pair["number"].get<int64_t>();
    SCOPED_TRACE("pair " + std::to_string(number));
    const auto seed = game::SeedFromHex(pair["serverSeed"].get<std::string>());
    ASSERT_TRUE(seed);
    const std::string commitment = game::Commitment(*seed);
    EXPECT_EQ(pair["commitment"], commitment);
    EXPECT_EQ(pair["clientSeed"], clientSeedOf[number]);
    EXPECT_EQ(pair["rulesHash"], game::RulesHash(game::kDefaultJackpotShare));
    ASSERT_TRUE(published.count(commitment)) << "never published";
    ASSERT_TRUE(accepted.count(number));
    if (number == 0) {
      EXPECT_EQ(published[commitment], accepted[0]) << "in the welcome";
    } else {
      EXPECT_LT(published[commitment], accepted[number])
          << "the commitment came after the client seed";
    }
    EXPECT_EQ(pair["nonces"], spinsOf[number].size());
    for (const SeenSpin& s : spinsOf[number]) {
      EXPECT_EQ(game::FairStops(*seed, pair["clientSeed"].get<std::string>(), s.nonce), s.stops)
          << "nonce " << s.nonce;
    }
  }
  EXPECT_EQ(StopRoom({ros.player.get()}), 0);
}

// The standalone verifier (tools/verify_history.py) against a room's own export: every spin
// of the revealed pairs agrees, a meter won at the largest bet and a credit by hand among
// them, and an entry changed afterwards is named.
TEST_F(SlotroomTest, TheStandaloneVerifierChecksARoomsExport) {
  StartRoom({"--test-seed", "30300"});  // the first spin of account 1 wins the jackpot
  const std::string cookie = SignUp("Vera");
  Seat vera = Enter(cookie);
  for (int i = 0; i < 12; ++i) {
    const Json a = Spin(*vera.player, i == 0 ? game::kMaxBet : 1 + i % game::kMaxBet);
    ASSERT_EQ(a["type"], "spin") << a.dump();
    if (i == 0) {
      ASSERT_EQ(a["jackpotWon"], true) << a.dump();
    }
  }
  room_->Type("credit Vera 25");
  NextNote(*vera.player, "credited");
  Json next;
  Renew(*vera.player, {{"type", "seed"}, {"clientSeed", "Vera's"}}, &next);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Spin(*vera.player, 3)["type"], "spin");
  Renew(*vera.player, {{"type", "reveal"}}, &next);
  Spin(*vera.player, 2);  // of a pair not yet revealed

  const auto write = [&](const char* name, const Json& j) {
    std::ofstream(data_ / name) << j.dump();
    return (data_ / name).string();
  };
  const Json history = HistoryCall(cookie, "?limit=500");
  const Json fairness = Call(http::verb::get, "/api/fairness", "", cookie).json;
  const auto verify = [&](const Json& h, std::string* out) {
    const std::string command = std::string("python3 ") + HISTORY_VERIFIER_PATH + " " +
                                write("history.json", h) + " " +
                                write("fairness.json", fairness) + " > " +
                                (data_ / "verdict.txt").string();
    const int status = std::system(command.c_str());
    std::ifstream in(data_ / "verdict.txt");
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string verdict;
  EXPECT_EQ(verify(history, &verdict), 0) << verdict;
  EXPECT_EQ(verdict, "17 of 17 verified; 1 spins wait for their pair's reveal\n");

  // Entries as a room could have changed them, each named by the verifier.
  struct Tamper {
    const char* what;
    size_t entry;  // from the latest
    const char* field;
    Json value;
    const char* named;
  };
  const size_t won = history["spins"].size() - 1;  // the oldest: the jackpot
  const Tamper tampers[] = {
      {"a win", 2, "win", 99999, "the win 99999 is not"},
      {"stops", 3, "stops", Json::array({0, 0, 0}), "the stops [0, 0, 0] are not"},
      {"a balance", 4, "credits", 1, "the balance 1 is not"},
      {"the meter won", won, "meterBefore", 200000, "the win"},
      {"a meter's growth", won - 1, "meterAfter", 100500, "the meter went from"},
      {"a credit by hand", 6, "change", 26, "the balance"},
  };
  for (const Tamper& t : tampers) {
    SCOPED_TRACE(t.what);
    Json changed = history;
    changed["spins"][t.entry][t.field] = t.value;
    EXPECT_EQ(verify(changed, &verdict), 1) << verdict;
    EXPECT_EQ(verdict.rfind("Not verified: ", 0), 0u) << verdict;
    EXPECT_NE(verdict.find(t.named), std::string::npos) << verdict;
  }
  EXPECT_EQ(StopRoom({vera.player.get()}), 0);
}

// A flood of reveals on one connection: refused past the day's limit with the time of the
// next, and the accounts database stays small.
TEST_F(SlotroomTest, AFloodOfRevealsIsRefusedPastItsLimit) {
  StartRoom();
  Seat fay = Enter(SignUp("Fay"));
  int renewed = 0;
  int refused = 0;
  for (int i = 0; i < 400; ++i) {
    fay.player->SendText(R"({"type":"reveal"})");
    const Json a = fay.player->ReadJson();
    if (a["type"] == "reveal") {
      ++renewed;
      EXPECT_EQ(fay.player->ReadJson()["type"], "fairness");
    } else {
      ++refused;
      EXPECT_EQ(a["message"].get<std::string>().rfind(
                    "At most 100 new seed pairs a day; the next is possible at ", 0),
                0u)
          << a.dump();
      EXPECT_GT(a["retryAt"].get<int64_t>(), 1700000000);
    }
  }
  EXPECT_EQ(renewed, 100);
  EXPECT_EQ(refused, 300);
  EXPECT_EQ(StopRoom({fay.player.get()}), 0);
  ASSERT_TRUE(fs::exists(data_ / "accounts.db"));
  uintmax_t bytes = 0;
  for (const char* name : {"accounts.db", "accounts.db-wal"}) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(data_ / name, ec);
    if (!ec) bytes += size;
  }
  EXPECT_LT(bytes, 1u << 20) << "the database grew with the refused reveals";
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
