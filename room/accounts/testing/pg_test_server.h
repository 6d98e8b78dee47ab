// A PostgreSQL server for the tests of the accounts' store: one per test binary, started at
// its first use from Debian's server binaries (initdb and pg_ctl under
// /usr/lib/postgresql/*/bin, run as the user postgres), listening only on a socket in a
// fresh directory, and stopped when the binary exits. Each test takes a fresh database.
#pragma once

#include <string>

namespace slothost::room::testing {

class PgTestServer {
 public:
  // The binary's server, started now if it is not yet; null (with `why`) when this machine
  // cannot run one: not root, or no server binary.
  static PgTestServer* Shared(std::string* why);

  // A new, empty database; its connection text (key=value words).
  std::string NewDatabase();
  // Connection text of database `name`.
  std::string Target(const std::string& name) const;
  // Stops the server at once (as a crash would) and starts it again; false when it did not
  // come back.
  bool Restart();
  // Stops it at once, and starts it again.
  bool Stop();
  bool Start();
  const std::string& socketDir() const { return dir_; }

 private:
  PgTestServer() = default;
  bool Run(const std::string& command) const;
  std::string bin_;
  std::string dir_;
  int databases_ = 0;

  friend struct PgTestServerOwner;
};

}  // namespace slothost::room::testing
