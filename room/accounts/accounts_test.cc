#include "room/accounts/accounts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "room/accounts/hash_pool.h"
#include "room/accounts/testing/test_store.h"

namespace slothost::room {
namespace {

// Every case runs against both stores: SQLite in a fresh directory, and a fresh database on
// the binary's PostgreSQL server.
class AccountsTest : public ::testing::TestWithParam<testing::Store> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/slotroom-accountsXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string why;
    if (!store_.Make(GetParam(), dir_, &why)) GTEST_SKIP() << why;
    std::string error;
    accounts_ = store_.Open(&error);
    ASSERT_TRUE(accounts_) << error;
  }
  void TearDown() override {
    accounts_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::unique_ptr<Accounts> Open(std::string* error) { return store_.Open(error); }
  std::filesystem::path dir_;
  testing::TestStore store_;
  std::unique_ptr<Accounts> accounts_;
};

INSTANTIATE_TEST_SUITE_P(Stores, AccountsTest, testing::kBothStores, testing::StoreName);

// Without regard to case by the code page's pairs: Zoë and ZOË are one name, Zoe another.
TEST_P(AccountsTest, NamesAreUniqueWithoutRegardToCase) {
  Account a, b, c;
  EXPECT_EQ(accounts_->Add("Zo\xc3\xab", "h1", &a), Accounts::AddResult::kAdded);
  EXPECT_EQ(accounts_->Add("ZO\xc3\x8b", "h2", &b), Accounts::AddResult::kTaken);
  EXPECT_EQ(accounts_->Add("ZOE", "h3", &c), Accounts::AddResult::kAdded);
  std::string hash;
  const auto found = accounts_->Find("zO\xc3\x8b", &hash);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, a.id);
  EXPECT_EQ(found->name, "Zo\xc3\xab");
  EXPECT_EQ(hash, "h1");
  ASSERT_TRUE(accounts_->Find("zoe", nullptr));
  EXPECT_EQ(accounts_->Find("zoe", nullptr)->id, c.id);
}

// A file of an earlier room, without the name keys, keeps its accounts and their uniqueness.
TEST_P(AccountsTest, AnEarlierFileGetsItsNameKeys) {
  if (GetParam() != testing::Store::kSqlite) GTEST_SKIP() << "a file of SQLite's";
  accounts_.reset();
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  const auto path = dir_ / "accounts.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE accounts (id INTEGER PRIMARY KEY,"
                         " name TEXT NOT NULL UNIQUE COLLATE NOCASE, hash TEXT NOT NULL,"
                         " created INTEGER NOT NULL);"
                         "INSERT INTO accounts VALUES (7, 'Ann', 'h', 0);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  std::string error;
  for (int open = 0; open < 2; ++open) {
    accounts_ = Accounts::Open(path, &error);
    ASSERT_TRUE(accounts_) << error;
    ASSERT_TRUE(accounts_->Find("ANN", nullptr));
    EXPECT_EQ(accounts_->Find("ANN", nullptr)->id, 7);
    Account added;
    EXPECT_EQ(accounts_->Add("aNN", "h2", &added), Accounts::AddResult::kTaken);
  }
}

TEST_P(AccountsTest, SessionsNameTheirAccountUntilEnded) {
  Account a;
  ASSERT_EQ(accounts_->Add("Yan", "h", &a), Accounts::AddResult::kAdded);
  const std::string token = accounts_->NewSession(a.id);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, accounts_->NewSession(a.id));
  ASSERT_TRUE(accounts_->SessionAccount(token));
  EXPECT_EQ(accounts_->SessionAccount(token)->id, a.id);
  EXPECT_FALSE(accounts_->SessionAccount(std::string(64, '0')));
  EXPECT_FALSE(accounts_->SessionAccount(""));
  accounts_->EndSession(token);
  EXPECT_FALSE(accounts_->SessionAccount(token));
}

TEST_P(AccountsTest, ANewPasswordOrDisablingEndsEverySessionOfThatAccountOnly) {
  Account a, b;
  ASSERT_EQ(accounts_->Add("Xia", "old", &a), Accounts::AddResult::kAdded);
  ASSERT_EQ(accounts_->Add("Wim", "h", &b), Accounts::AddResult::kAdded);
  const std::string other = accounts_->NewSession(b.id);
  const std::string first = accounts_->NewSession(a.id);
  ASSERT_TRUE(accounts_->SetPassword(a.id, "new"));
  EXPECT_FALSE(accounts_->SessionAccount(first));
  std::string hash;
  accounts_->Find("xia", &hash);
  EXPECT_EQ(hash, "new");

  const std::string second = accounts_->NewSession(a.id);
  ASSERT_TRUE(accounts_->SetDisabled(a.id, true));
  EXPECT_FALSE(accounts_->SessionAccount(second));
  EXPECT_TRUE(accounts_->Find("Xia", nullptr)->disabled);
  EXPECT_TRUE(accounts_->FindById(a.id)->disabled);
  ASSERT_TRUE(accounts_->SetDisabled(a.id, false));
  EXPECT_FALSE(accounts_->Find("Xia", nullptr)->disabled);
  EXPECT_TRUE(accounts_->SessionAccount(other)) << "another account's session ended";

  EXPECT_FALSE(accounts_->SetPassword(9999, "h"));
  EXPECT_FALSE(accounts_->SetDisabled(9999, true));
}

TEST_P(AccountsTest, TheListShowsEveryAccountWithItsLastLogin) {
  Account a, b;
  ASSERT_EQ(accounts_->Add("Vic", "h", &a), Accounts::AddResult::kAdded);
  ASSERT_EQ(accounts_->Add("Una", "h", &b), Accounts::AddResult::kAdded);
  accounts_->NewSession(b.id);
  const std::vector<AccountInfo> list = accounts_->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].account.name, "Vic");
  EXPECT_EQ(list[0].lastLogin, 0);
  EXPECT_EQ(list[1].account.name, "Una");
  EXPECT_GT(list[1].lastLogin, 0);
  EXPECT_GE(list[1].lastLogin, list[1].created);
}

TEST_P(AccountsTest, ANewSessionEndsTheOldestBeyondTheCap) {
  Account a, b;
  ASSERT_EQ(accounts_->Add("Xia", "h", &a), Accounts::AddResult::kAdded);
  ASSERT_EQ(accounts_->Add("Wes", "h", &b), Accounts::AddResult::kAdded);
  const std::string other = accounts_->NewSession(b.id);
  std::vector<std::string> tokens;
  std::vector<std::string> digests;  // Account::session of each
  std::vector<std::vector<std::string>> ended;  // what each NewSession ended
  for (int i = 0; i < Accounts::kMaxSessionsPerAccount + 2; ++i) {
    ended.emplace_back();
    tokens.push_back(accounts_->NewSession(a.id, &ended.back()));
    digests.push_back(accounts_->SessionAccount(tokens.back())->session);
  }
  for (size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(accounts_->SessionAccount(tokens[i]).has_value(), i >= 2) << "session " << i;
    EXPECT_EQ(digests[i].size(), 64u) << "session " << i;
    EXPECT_NE(digests[i], tokens[i]) << "the token itself is not kept";
  }
  // The two beyond the cap each ended the oldest, and said which.
  for (size_t i = 0; i < ended.size(); ++i) {
    const size_t beyond = i - Accounts::kMaxSessionsPerAccount;
    EXPECT_EQ(ended[i], i < Accounts::kMaxSessionsPerAccount ? std::vector<std::string>{}
                                                             : std::vector<std::string>{digests[beyond]})
        << "session " << i;
  }
  EXPECT_TRUE(accounts_->SessionAccount(other));  // another account's session stays
}

TEST(HashPool, Argon2idHashesVerifyOnlyTheirPassword) {
  const auto hash = HashPool::HashNow("open sesame", PwHashCost::kTest);
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u) << *hash;
  EXPECT_TRUE(HashPool::VerifyNow(*hash, "open sesame"));
  EXPECT_FALSE(HashPool::VerifyNow(*hash, "open sesame "));
  EXPECT_FALSE(HashPool::VerifyNow("not a hash", "open sesame"));
}

// At most maxPending login checks and maxPendingSignups sign-ups wait, each in a queue of its
// own, so that sign-ups cannot take the logins' places; each answer arrives on the room's
// io_context.
TEST(HashPool, BoundsTheJobsWaitingAndAnswersOnTheRoomsContext) {
  boost::asio::io_context ioc;
  {
    HashPool idle(ioc, PwHashCost::kTest, /*threads=*/0, /*maxPending=*/2,
                  /*maxPendingSignups=*/3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(idle.Hash("password", [](std::optional<std::string>) {}));
    EXPECT_FALSE(idle.Hash("password", [](std::optional<std::string>) {}));
    EXPECT_TRUE(idle.Verify("hash", "password", [](bool) {}));
    EXPECT_TRUE(idle.Verify("hash", "password", [](bool) {}));
    EXPECT_FALSE(idle.Verify("hash", "password", [](bool) {}));
  }
  HashPool pool(ioc, PwHashCost::kTest, /*threads=*/1, /*maxPending=*/1, /*maxPendingSignups=*/1);
  const auto hash = HashPool::HashNow("open sesame", PwHashCost::kTest);
  ASSERT_TRUE(hash);
  auto working = boost::asio::make_work_guard(ioc);  // run_one waits for the answer
  int answers = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.Verify(*hash, i == 1 ? "wrong" : "open sesame", [&, i](bool ok) {
      EXPECT_EQ(ok, i != 1);
      ++answers;
    }));
    ioc.run_one();
  }
  EXPECT_EQ(answers, 3);
}

// Any printable character of Windows-1252; the 40 characters are counted in the code page.
TEST(AccountNames, PrintableWindows1252AndTrimmed) {
  std::string fortyEs;
  for (int i = 0; i < 40; ++i) fortyEs += "\xc3\xa9";  // é, two bytes of UTF-8, one of the code page
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"A", true},
      {std::string(40, 'n'), true},
      {"Two Words", true},
      {"Zo\xc3\xab", true},                 // Zoë
      {"\xc5\x92uvre \xe2\x82\xac", true},   // Œuvre €
      {fortyEs, true},
      {fortyEs + "e", false},
      {"", false},
      {std::string(41, 'n'), false},
      {" lead", false},
      {"trail ", false},
      {"\xc2\xa0nbsp", false},               // a no-break space at the start
      {"new\nline", false},
      {"del\x7f", false},
      {"\xe6\x97\xa5", false},               // not in the code page
      {"bad\xc3", false},                    // not UTF-8
      {"\xc2\x81", false},                   // U+0081, undefined in the code page
      {"\xc2\x9b", false},                   // U+009B, a C1 control
      {"ali\xc2\xad" "ce", false},              // a soft hyphen, which renders as nothing
      {"alice\xc2\xad", false},
      {"\xc2\xad" "alice", false},
      {"two\xc2\xa0" "words", false},           // a no-break space inside
      {"two  spaces", false},
      {"a b c", true},
      {"\xe2\x80\x8b", false},               // U+200B, not in the code page
      {"tab\there", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Accounts::ValidName(c.name), c.valid) << '"' << c.name << '"';
  }
}

// A name that renders like one in use is taken; accounts made before the rule keep theirs.
TEST_P(AccountsTest, ANameThatLooksLikeOneInUseIsTaken) {
  Account alice;
  ASSERT_EQ(accounts_->Add("alice", "h", &alice), Accounts::AddResult::kAdded);
  for (const char* like : {"ALICE", "aIice", "a1ice", "A1ice", "alice ", "a l i c e"}) {
    Account other;
    const bool taken = accounts_->NameTaken(like);
    const auto added = accounts_->Add(like, "h", &other);
    if (std::string_view(like) == "a l i c e") {
      EXPECT_FALSE(taken) << like;
      EXPECT_EQ(added, Accounts::AddResult::kAdded) << like;
    } else {
      EXPECT_TRUE(taken) << like;
      EXPECT_EQ(added, Accounts::AddResult::kTaken) << like;
    }
  }
  EXPECT_EQ(accounts_->Add("bob", "h", &alice), Accounts::AddResult::kAdded);
}

TEST_P(AccountsTest, KeepsTheTimeOfTheLastRefillAcrossReopening) {
  Account a, b;
  ASSERT_EQ(accounts_->Add("Ida", "h", &a), Accounts::AddResult::kAdded);
  ASSERT_EQ(accounts_->Add("Jon", "h", &b), Accounts::AddResult::kAdded);
  EXPECT_EQ(accounts_->LastRefill(a.id), std::nullopt);
  EXPECT_TRUE(accounts_->SetLastRefill(a.id, 1000));
  EXPECT_TRUE(accounts_->SetLastRefill(a.id, 2000));
  std::string error;
  accounts_ = Open(&error);
  ASSERT_TRUE(accounts_) << error;
  EXPECT_EQ(accounts_->LastRefill(a.id), 2000);
  EXPECT_EQ(accounts_->LastRefill(b.id), std::nullopt);
}

// Seed pairs: one current pair per account with its next server seed committed ahead, its
// nonce taken once per spin with the meter's carry, pairs renewed in order onto the committed
// seed and listed latest first, all kept across a reopening of the file.
TEST_P(AccountsTest, SeedPairsAreKeptTakenAndRenewed) {
  Account a;
  ASSERT_EQ(accounts_->Add("Vic", "h", &a), Accounts::AddResult::kAdded);
  game::FixedSeeds seeds(5);
  EXPECT_FALSE(accounts_->FindCurrentPair(a.id));
  const auto first = accounts_->CurrentPair(a.id, seeds, 3);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->number, 0);
  EXPECT_EQ(first->nonce, 0u);
  EXPECT_EQ(first->share, 3);
  EXPECT_EQ(first->clientSeed, seeds.NewPair(a.id, 0).clientSeed);
  ASSERT_TRUE(first->nextServerSeed);
  EXPECT_EQ(game::SeedHex(*first->nextServerSeed), game::SeedHex(seeds.NewPair(a.id, 1).serverSeed));
  const auto spin = accounts_->TakeSpin(a.id, *first, 10, 3);
  ASSERT_TRUE(spin) << accounts_->lastError();
  EXPECT_EQ(spin->nonce, 0u);
  EXPECT_EQ(spin->carryBefore, 0);
  EXPECT_EQ(spin->feed.credits, 0);
  EXPECT_EQ(spin->feed.carry, 30);
  EXPECT_FALSE(accounts_->TakeSpin(a.id, *first, 10, 3)) << "a nonce is taken once";
  EXPECT_EQ(accounts_->JackpotCarry(), 30) << "a refused spin feeds nothing";

  SeedPair next;
  game::ServerSeed committed = *first->nextServerSeed;
  for (int i = 0; i < 3; ++i) {
    RenewRefusal refusal{};
    int64_t retryAt = 0;
    const auto revealed =
        accounts_->RenewPair(a.id, seeds, i == 1 ? "mine" : std::optional<std::string>(),
                             1000 + i, 2, &next, &refusal, &retryAt);
    ASSERT_TRUE(revealed) << accounts_->lastError();
    EXPECT_EQ(revealed->number, i);
    EXPECT_EQ(revealed->revealedAt, 1000 + i);
    EXPECT_EQ(next.number, i + 1);
    EXPECT_EQ(next.nonce, 0u);
    EXPECT_EQ(next.share, 2);
    EXPECT_EQ(game::SeedHex(next.serverSeed), game::SeedHex(committed))
        << "the next pair plays the seed committed before";
    EXPECT_EQ(next.clientSeed,
              i == 1 ? "mine" : seeds.NewPair(a.id, static_cast<uint64_t>(i + 1)).clientSeed)
        << "without the player's own, the client seed drawn with the committed seed";
    ASSERT_TRUE(next.nextServerSeed);
    committed = *next.nextServerSeed;
  }
  EXPECT_FALSE(accounts_->TakeSpin(a.id, *first, 1, 2)) << "a revealed pair takes no spins";

  accounts_.reset();
  std::string error;
  accounts_ = Open(&error);
  ASSERT_TRUE(accounts_) << error;
  const auto current = accounts_->CurrentPair(a.id, seeds, 4);
  ASSERT_TRUE(current);
  EXPECT_EQ(game::SeedHex(current->serverSeed), game::SeedHex(next.serverSeed));
  EXPECT_EQ(game::SeedHex(*current->nextServerSeed), game::SeedHex(committed));
  EXPECT_EQ(current->share, 2) << "a pair keeps the share it started with";
  EXPECT_EQ(accounts_->JackpotCarry(), 30);
  const auto revealed = accounts_->RevealedPairs(a.id, INT64_MAX, 2);
  ASSERT_EQ(revealed.size(), 2u);
  EXPECT_EQ(revealed[0].number, 2);
  EXPECT_EQ(revealed[1].number, 1);
  EXPECT_EQ(revealed[0].clientSeed, "mine");
  EXPECT_FALSE(revealed[0].nextServerSeed) << "a revealed pair shows no later seed";
  EXPECT_EQ(accounts_->RevealedPairs(a.id, 1, 20).size(), 1u);
  EXPECT_EQ(accounts_->RevealedPairs(a.id, INT64_MAX, 20).back().nonce, 1u);
}

// Nonces are stored a block ahead and carries one per room: a room that leaves gives the
// unused nonces back and the next room goes on from the next one; a room killed skips the
// rest of its block and loses at most the carry of the spins since its last write; two rooms
// on one file keep their carries apart, each found again by the next room in its slot.
TEST_P(AccountsTest, NoncesAreHeldInBlocksAndCarriesInSlots) {
  Account a, b;
  ASSERT_EQ(accounts_->Add("Una", "h", &a), Accounts::AddResult::kAdded);
  ASSERT_EQ(accounts_->Add("Ben", "h", &b), Accounts::AddResult::kAdded);
  game::FixedSeeds seeds(7);
  const auto spin = [&](Accounts& accounts, int32_t id) {
    const auto pair = accounts.CurrentPair(id, seeds, 3);
    EXPECT_TRUE(pair) << accounts.lastError();
    const auto taken = pair ? accounts.TakeSpin(id, *pair, 10, 3) : std::nullopt;
    EXPECT_TRUE(taken) << accounts.lastError();
    return taken ? taken->nonce : UINT64_MAX;
  };
  for (uint64_t n = 0; n < Accounts::kNonceBlock + 2; ++n) ASSERT_EQ(spin(*accounts_, a.id), n);
  EXPECT_EQ(accounts_->FindCurrentPair(a.id)->nonce, Accounts::kNonceBlock + 2);
  const int32_t carry = accounts_->JackpotCarry();
  EXPECT_EQ(carry, static_cast<int32_t>((Accounts::kNonceBlock + 2) * 30 % 100));

  // A second room on the file: its own slot and carry; the account it takes over goes on
  // from the nonce the first gave back.
  std::string error;
  auto second = Open(&error);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(second->JackpotCarry(), 0);
  accounts_->GiveBackNonces(a.id);
  EXPECT_EQ(spin(*second, a.id), Accounts::kNonceBlock + 2);
  EXPECT_EQ(second->JackpotCarry(), 30);
  EXPECT_EQ(spin(*accounts_, b.id), 0u);
  EXPECT_EQ(accounts_->JackpotCarry(), (carry + 30) % 100);
  second.reset();
  accounts_.reset();
  accounts_ = Open(&error);
  ASSERT_TRUE(accounts_) << error;
  EXPECT_EQ(accounts_->JackpotCarry(), (carry + 30) % 100) << "the first slot's carry";
  EXPECT_EQ(accounts_->FindCurrentPair(a.id)->nonce, Accounts::kNonceBlock + 3);
  EXPECT_EQ(accounts_->FindCurrentPair(b.id)->nonce, 1u);
  second = Open(&error);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(second->JackpotCarry(), 30) << "the second slot's carry";
  second.reset();

  // Killed after two spins recorded and a third decided.
  const int32_t before = accounts_->JackpotCarry();
  accounts_.reset();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto room = Open(&error);
    bool ok = room != nullptr;
    for (int i = 0; ok && i < 2; ++i) ok = spin(*room, b.id) == static_cast<uint64_t>(1 + i);
    HistoryEntry entry;
    entry.accountId = b.id;
    ok = ok && room->AppendHistory({entry}) && spin(*room, b.id) == 3;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  accounts_ = Open(&error);
  ASSERT_TRUE(accounts_) << error;
  EXPECT_EQ(accounts_->FindCurrentPair(b.id)->nonce, 1 + Accounts::kNonceBlock)
      << "the rest of the block is skipped";
  EXPECT_EQ(accounts_->JackpotCarry(), (before + 2 * 30) % 100)
      << "the carry written with the history";
  EXPECT_EQ(spin(*accounts_, b.id), 1 + Accounts::kNonceBlock);
}

// A flood of renewals: refused past the limit of a day with the time of the next, allowed
// again a day after, and the pairs revealed before a time pruned while the current one stays.
TEST_P(AccountsTest, RenewalsAreLimitedPerDayAndOldPairsPruned) {
  Account a;
  ASSERT_EQ(accounts_->Add("Wes", "h", &a), Accounts::AddResult::kAdded);
  game::FixedSeeds seeds(6);
  ASSERT_TRUE(accounts_->CurrentPair(a.id, seeds, 2));
  SeedPair next;
  RenewRefusal refusal{};
  int64_t retryAt = 0;
  const auto renew = [&](int64_t now) {
    return accounts_->RenewPair(a.id, seeds, std::nullopt, now, 2, &next, &refusal, &retryAt)
        .has_value();
  };
  for (int i = 0; i < Accounts::kMostRenewalsPerDay; ++i) ASSERT_TRUE(renew(1000 + i));
  EXPECT_FALSE(renew(2000));
  EXPECT_EQ(refusal, RenewRefusal::kTooMany);
  EXPECT_EQ(retryAt, 1000 + 24 * 3600);
  EXPECT_FALSE(renew(1000 + 24 * 3600 - 1));
  EXPECT_TRUE(renew(1000 + 24 * 3600));

  EXPECT_EQ(accounts_->PrunePairs(1050, 1000), 50);
  EXPECT_EQ(accounts_->PrunePairs(1050, 1000), 0);
  const auto kept = accounts_->RevealedPairs(a.id, INT64_MAX, 1000);
  ASSERT_EQ(kept.size(), static_cast<size_t>(Accounts::kMostRenewalsPerDay - 50 + 1));
  EXPECT_EQ(kept.back().revealedAt, 1050);
  const auto current = accounts_->FindCurrentPair(a.id);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->number, Accounts::kMostRenewalsPerDay + 1);
}

}  // namespace
}  // namespace slothost::room
