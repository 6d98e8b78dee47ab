/*
 * Checks account storage, session tokens, name rules and password hashing through their public
 * calls. The fixture opens a new database in its own temporary directory for each of its tests, so
 * no rows pass from one to the next. The hashing and name tests need no database and run without
 * the fixture.
 */
#include "room/accounts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "room/hash_pool.h"

namespace slothost::room {
namespace {

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the trailing X's, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/slotroom-accountsXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string error;
    accounts_ = Accounts::Open(dir_ / "accounts.db", &error);
    ASSERT_TRUE(accounts_) << error;
  }
  void TearDown() override {
    // The Accounts object is destroyed first, so that it is gone before its database file is
    // deleted.
    accounts_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::unique_ptr<Accounts> accounts_;
};

TEST_F(AccountsTest, NamesAreUniqueWithoutRegardToCase) {
  Account a, b;
  EXPECT_EQ(accounts_->Add("Zoe", "h1", &a), Accounts::AddResult::kAdded);
  // The refused Add must leave the first account alone: the lookup below still gives the spelling
  // Zoe and the hash h1.
  EXPECT_EQ(accounts_->Add("ZOE", "h2", &b), Accounts::AddResult::kTaken);
  std::string hash;
  const auto found = accounts_->Find("zoe", &hash);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, a.id);
  EXPECT_EQ(found->name, "Zoe");
  EXPECT_EQ(hash, "h1");
}

TEST_F(AccountsTest, SessionsNameTheirAccountUntilEnded) {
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

TEST(HashPool, Argon2idHashesVerifyOnlyTheirPassword) {
  const auto hash = HashPool::HashNow("open sesame", PwHashCost::kTest);
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u) << *hash;
  EXPECT_TRUE(HashPool::VerifyNow(*hash, "open sesame"));
  // The trailing blank counts as part of the password, so trimming the input would fail here.
  EXPECT_FALSE(HashPool::VerifyNow(*hash, "open sesame "));
  EXPECT_FALSE(HashPool::VerifyNow("not a hash", "open sesame"));
}

TEST(AccountNames, PrintableAndTrimmed) {
  EXPECT_TRUE(Accounts::ValidName("A"));
  // 40 characters is the longest name accepted; 41 is refused below.
  EXPECT_TRUE(Accounts::ValidName(std::string(40, 'n')));
  EXPECT_TRUE(Accounts::ValidName("Two Words"));
  EXPECT_FALSE(Accounts::ValidName(""));
  EXPECT_FALSE(Accounts::ValidName(std::string(41, 'n')));
  EXPECT_FALSE(Accounts::ValidName(" lead"));
  EXPECT_FALSE(Accounts::ValidName("trail "));
  EXPECT_FALSE(Accounts::ValidName("new\nline"));
  EXPECT_FALSE(Accounts::ValidName("caf\xc3\xa9"));
}

}  // namespace
}  // namespace slothost::room
