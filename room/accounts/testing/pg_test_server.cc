/*
 * Runs a throwaway PostgreSQL server out of one temporary directory, which holds its data, socket
 * and logs. Shared makes a single attempt to start it and keeps the outcome, a server or the
 * reason for none, in a static owner that later calls read. The owner's destructor stops the
 * server and deletes the directory at exit.
 */
#include "room/accounts/testing/pg_test_server.h"

#include <glob.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace slothost::room::testing {

struct PgTestServerOwner {
  std::unique_ptr<PgTestServer> server;
  bool tried = false;
  std::string why;
  // Stops the server before deleting the files it has open. After a failed start there is no
  // server here, so the directory stays and the commands.log named in `why` can be read.
  ~PgTestServerOwner() {
    if (!server) return;
    server->Stop();
    std::error_code ec;
    std::filesystem::remove_all(server->dir_, ec);
  }
};

namespace {

PgTestServerOwner& Owner() {
  static PgTestServerOwner owner;
  return owner;
}

// glob sorts its matches as text and the last is taken: 16 is chosen over 15. Empty when nothing
// matches.
std::string ServerBin() {
  glob_t found{};
  std::string bin;
  if (glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    bin = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
  }
  globfree(&found);
  return bin;
}

}  // namespace

bool PgTestServer::Run(const std::string& command) const {
  return std::system((command + " >>" + dir_ + "/commands.log 2>&1").c_str()) == 0;
}

PgTestServer* PgTestServer::Shared(std::string* why) {
  PgTestServerOwner& owner = Owner();
  if (!owner.tried) {
    // Set before the attempt, so a failure is not tried again by each test.
    owner.tried = true;
    const passwd* pg = getpwnam("postgres");
    const std::string bin = ServerBin();
    if (geteuid() != 0) {
      owner.why = "the PostgreSQL tests start a server as the user postgres: they need root";
    } else if (bin.empty() || pg == nullptr) {
      owner.why = "no PostgreSQL server under /usr/lib/postgresql/*/bin (or no user postgres)";
    } else {
      char pattern[] = "/tmp/slotroom-pgtest-XXXXXX";
      if (mkdtemp(pattern) == nullptr) {
        owner.why = "cannot make the server's directory";
      } else {
        std::unique_ptr<PgTestServer> s(new PgTestServer);
        s->bin_ = bin;
        s->dir_ = pattern;
        // mkdtemp makes the directory for root alone; initdb and the server, run as postgres, must
        // write in it.
        if (chown(pattern, pg->pw_uid, pg->pw_gid) != 0) {
          owner.why = "cannot give the server's directory to postgres";
        } else if (!s->Run("runuser -u postgres -- " + bin + "/initdb -D " + s->dir_ +
                           "/data -A trust -U postgres -E UTF8 --locale=C.UTF-8 --no-sync") ||
                   !s->Start()) {
          owner.why = "the PostgreSQL server did not start (see " + s->dir_ + "/commands.log)";
        } else {
          owner.server = std::move(s);
        }
      }
    }
  }
  if (!owner.server && why != nullptr) *why = owner.why;
  return owner.server.get();
}

// With -w, pg_ctl returns once the server takes connections, so NewDatabase can connect straight
// after.
bool PgTestServer::Start() {
  // Durability is the disk's business, not these tests': fsync off.
  return Run("runuser -u postgres -- " + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ +
             "/server.log -w -o \"-k " + dir_ +
             " -c listen_addresses='' -c fsync=off -c max_connections=200\" start");
}

bool PgTestServer::Stop() {
  return Run("runuser -u postgres -- " + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop");
}

// A failed Stop, as when no server is running, skips Start and gives false.
bool PgTestServer::Restart() { return Stop() && Start(); }

std::string PgTestServer::Target(const std::string& name) const {
  return "host=" + dir_ + " user=postgres dbname=" + name;
}

std::string PgTestServer::NewDatabase() {
  // Process 812's second database is t812_2; the leading letter lets the name stand unquoted in
  // SQL.
  const std::string name =
      "t" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
  PGconn* c = PQconnectdb(Target("postgres").c_str());
  if (PQstatus(c) == CONNECTION_OK) {
    // The name is this function's own: a number, no value from outside.
    PQclear(PQexec(c, ("CREATE DATABASE " + name).c_str()));
  }
  PQfinish(c);
  return Target(name);
}

}  // namespace slothost::room::testing
