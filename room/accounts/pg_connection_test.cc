#include "room/accounts/pg_connection.h"

#include <gtest/gtest.h>

namespace slothost::room {
namespace {

// The log shows where the accounts are, never the password, in every form libpq takes.
TEST(PgTarget, ThePasswordIsMaskedInEveryForm) {
  const struct {
    const char* target;
    const char* shown;
  } cases[] = {
      {"postgresql://slots:s3cret@db.example:5432/slots",
       "postgresql://slots:***@db.example:5432/slots"},
      {"postgres://slots:p@ss@db/slots", "postgres://slots:***@db/slots"},
      {"postgresql://slots@db/slots", "postgresql://slots@db/slots"},
      {"postgresql:///slots?host=/run/postgresql&password=s3cret&sslmode=disable",
       "postgresql:///slots?host=/run/postgresql&password=***&sslmode=disable"},
      {"host=/run/postgresql dbname=slots password=s3cret user=slots",
       "host=/run/postgresql dbname=slots password=*** user=slots"},
      {"host=db password='two words' dbname=slots", "host=db password=*** dbname=slots"},
      {"host=db dbname=slots", "host=db dbname=slots"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedTarget(c.target), c.shown) << c.target;
}

TEST(PgTarget, UrisAndKeyWordsNameAServer) {
  EXPECT_TRUE(IsPostgresTarget("postgresql://db/slots"));
  EXPECT_TRUE(IsPostgresTarget("postgres://db/slots"));
  EXPECT_TRUE(IsPostgresTarget("host=/run/postgresql dbname=slots"));
  EXPECT_FALSE(IsPostgresTarget("accounts.db"));
  EXPECT_FALSE(IsPostgresTarget(""));
}

}  // namespace
}  // namespace slothost::room
