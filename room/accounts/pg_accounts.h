// The accounts' store on a PostgreSQL server, which rooms on several machines share:
// `ACCOUNTS=postgresql://...` in [Room]. The room creates the tables and migrates them
// (pg_schema.h); every statement takes its values as parameters.
//
// The lease of an account is a session-level advisory lock of the room's connection, beside
// the score file's lease: the server gives it back when the connection ends, a room killed
// included. The meter's carry slot is one too. When the connection is lost (the server
// restarts, the network is cut) every operation fails at once with kStoreUnavailable, and
// Maintain (or the next operation) connects again, the waits between tries doubling up to
// 5 s; once back, the store takes again the locks of the slot and of the accounts still in
// the room, and tells the room of each account it could not (another room has it now).
//
// The history's groups go through a second connection (OpenAppender), on the history's own
// thread: each group and the room's carry in one transaction. A group whose connection is
// lost fails, and the history tries it again (its answers waiting) once that connection is
// back, by the same backoff; while the room's own connection is lost the group goes without
// the carry, which the room writes as soon as it holds its slot again.
#pragma once

#include <memory>
#include <string>

#include "room/accounts/accounts.h"
#include "room/accounts/operator_records.h"

namespace slothost::room {

// Null (with `error`) when the server cannot be reached or the tables cannot be set up.
std::unique_ptr<Accounts> OpenPgAccounts(const std::string& target, std::string* error);
std::unique_ptr<OperatorRecords> OpenPgOperatorRecords(const std::string& target,
                                                       std::string* error);

}  // namespace slothost::room
