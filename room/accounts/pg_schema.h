// The accounts' tables on a PostgreSQL server: created, then migrated in order, by the room.
// The table `schema_version` holds the version reached; the migrations run in one
// transaction under an advisory lock, so that two rooms starting at once migrate once.
#pragma once

#include <cstdint>

#include "room/accounts/pg_connection.h"

namespace slothost::room::pg {

// The advisory locks' first key: what the second key counts.
enum LockSpace : int32_t {
  kSchemaLock = 0x534c5400,  // the migrations (second key 0)
  kLeaseLock = 0x534c5401,   // an account's lease (the account's id)
  kSlotLock = 0x534c5402,    // a slot of the meter's carry
  kPairLock = 0x534c5403,    // the making of an account's seed pairs
  kNameLock = 0x534c5404,    // the sign-ups' names (second key 0)
};

// The version of the newest migration.
int SchemaVersion();

// Brings the tables to SchemaVersion(); false (with the connection's lastError) when a
// migration failed, or the database is newer than this room.
bool Migrate(PgConnection& c, std::string* error);

}  // namespace slothost::room::pg
