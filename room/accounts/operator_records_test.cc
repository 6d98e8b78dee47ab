/*
 * Tests the operator list and the audit log through the OperatorRecords interface, once for each
 * store the test helper offers. The fixture makes a fresh folder and store for a test, opens the
 * accounts first and the records beside them, and removes it all afterwards. One test follows an
 * operator from grant to revocation, the other writes two audit entries and reads them back.
 */
#include "room/accounts/operator_records.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "room/accounts/accounts.h"
#include "room/accounts/testing/test_store.h"

namespace slothost::room {
namespace {

class OperatorRecordsTest : public ::testing::TestWithParam<testing::Store> {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it chose.
    char pattern[] = "/tmp/slotroom-operatorsXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string why;
    // A store that cannot be set up here skips the test instead of failing it. TearDown still runs
    // then, with both pointers null, which reset accepts.
    if (!store_.Make(GetParam(), dir_, &why)) GTEST_SKIP() << why;
    std::string error;
    accounts_ = store_.Open(&error);
    ASSERT_TRUE(accounts_) << error;
    records_ = store_.OpenOperators(&error);
    ASSERT_TRUE(records_) << error;
  }
  void TearDown() override {
    // Both connections are closed before the folder under them is deleted.
    records_.reset();
    accounts_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  testing::TestStore store_;
  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<OperatorRecords> records_;
};

INSTANTIATE_TEST_SUITE_P(Stores, OperatorRecordsTest, testing::kBothStores, testing::StoreName);

// Granted, kept across a reopening of the database beside the accounts, and revoked once.
TEST_P(OperatorRecordsTest, AnOperatorIsGrantedKeptAndRevoked) {
  Account ann, bob;
  ASSERT_EQ(accounts_->Add("Ann", "h", &ann), Accounts::AddResult::kAdded);
  ASSERT_EQ(accounts_->Add("Bob", "h", &bob), Accounts::AddResult::kAdded);
  EXPECT_FALSE(records_->IsOperator(ann.id));
  ASSERT_TRUE(records_->Grant(ann.id));
  ASSERT_TRUE(records_->Grant(ann.id));  // twice is once
  std::string error;
  // The new records are opened before the assignment destroys the old ones, so the answers below
  // come from the store and not from the earlier object.
  records_ = store_.OpenOperators(&error);
  ASSERT_TRUE(records_) << error;
  EXPECT_TRUE(records_->IsOperator(ann.id));
  EXPECT_FALSE(records_->IsOperator(bob.id));
  EXPECT_EQ(records_->Operators(), std::vector<int32_t>{ann.id});
  bool was = false;
  ASSERT_TRUE(records_->Revoke(ann.id, &was));
  EXPECT_TRUE(was);
  // Revoking an account that is no operator still succeeds; just `was` tells the two calls apart.
  ASSERT_TRUE(records_->Revoke(ann.id, &was));
  EXPECT_FALSE(was);
  EXPECT_FALSE(records_->IsOperator(ann.id));
}

// Every field comes back as written, the latest first, with its time set when it had none.
TEST_P(OperatorRecordsTest, TheAuditLogKeepsWhoWhatWhenAndWhere) {
  // The braces follow AuditEntry's field order: id, time, operator id, then the texts. No account
  // 7 was added, so an entry does not need its operator to exist.
  ASSERT_TRUE(records_->Audit({0, 1000, 7, "Ann", "credit", "Bob", "+50 (a refund)", "10.0.0.1"}));
  ASSERT_TRUE(records_->Audit({0, 0, 7, "Ann", "eject", "Bob", "10 minutes", "10.0.0.2"}));
  const auto entries = records_->RecentAudit(10);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].action, "eject");
  // The second entry went in with time 0. Any present-day clock is far beyond 1000 ms after 1970,
  // so this shows that the time was filled in.
  EXPECT_GT(entries[0].timeMs, 1000);
  EXPECT_EQ(entries[1].timeMs, 1000);
  EXPECT_EQ(entries[1].operatorId, 7);
  EXPECT_EQ(entries[1].operatorName, "Ann");
  EXPECT_EQ(entries[1].target, "Bob");
  EXPECT_EQ(entries[1].detail, "+50 (a refund)");
  EXPECT_EQ(entries[1].address, "10.0.0.1");
  // Two entries are stored, so getting one back shows that the limit is applied.
  EXPECT_EQ(records_->RecentAudit(1).size(), 1u);
}

}  // namespace
}  // namespace slothost::room
