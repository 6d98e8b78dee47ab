#include "room/accounts/wal_checkpointer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace slothost::room {
namespace {

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "") << " in " << sql.substr(0, 60);
}

// Commits enough to call for several checkpoints: they are taken on the checkpointer's
// thread and copy the log into the database, and every commit stays.
TEST(WalCheckpointer, TakesTheCheckpointsOfAWriterAndKeepsEveryCommit) {
  char pattern[] = "/tmp/slotroom-walXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const auto path = dir / "a.db";
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // A restart holds the writer back for a moment, as the room's busy wait does.
  sqlite3_busy_timeout(writer, 10000);
  Exec(writer, "PRAGMA journal_mode=WAL");
  Exec(writer, "PRAGMA synchronous=NORMAL");
  Exec(writer, "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
  std::string error;
  auto checkpointer = WalCheckpointer::Start(writer, path, &error);
  ASSERT_TRUE(checkpointer) << error;

  // One page a commit at least: 5 checkpoints' worth of log.
  constexpr int kCommits = 5 * WalCheckpointer::kPages;
  const std::string body(3000, 'x');
  for (int i = 0; i < kCommits; ++i) Exec(writer, "INSERT INTO t (body) VALUES ('" + body + "')");
  // Waits for the checkpointer, which has had every commit's call.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (checkpointer->checkpoints() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(checkpointer->checkpoints(), 0u);
  // Only a checkpoint writes the rows into the database file itself, the writer still open:
  // the first step alone copies hundreds of pages, where the file held only its schema's two.
  EXPECT_GT(std::filesystem::file_size(path), uintmax_t{100} * 4096);

  checkpointer.reset();
  ASSERT_EQ(sqlite3_close(writer), SQLITE_OK);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), kCommits);
  sqlite3_finalize(count);
  sqlite3_close(reader);
  std::filesystem::remove_all(dir);
}

// A writer that never stops: the log is started over every restartPages or so (a small
// number here), and its file, cut back by the journal size limit, never holds much more.
TEST(WalCheckpointer, BoundsTheLogOfAWriterThatNeverStops) {
  char pattern[] = "/tmp/slotroom-walXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const auto path = dir / "a.db";
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // The restart holds the writer back for a moment.
  sqlite3_busy_timeout(writer, 10000);
  Exec(writer, "PRAGMA journal_mode=WAL");
  Exec(writer, "PRAGMA synchronous=NORMAL");
  Exec(writer, "PRAGMA journal_size_limit=" + std::to_string(WalCheckpointer::kLogLimitBytes));
  Exec(writer, "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
  std::string error;
  constexpr int kRestartPages = 4 * WalCheckpointer::kPages;
  auto checkpointer = WalCheckpointer::Start(writer, path, &error, kRestartPages);
  ASSERT_TRUE(checkpointer) << error;

  const auto wal = dir / "a.db-wal";
  const std::string body(3000, 'x');
  uintmax_t largest = 0;
  // Commits until the log has been started over twice, at most five times the pages.
  for (int i = 0; i < 5 * kRestartPages && checkpointer->restarts() < 2; ++i) {
    Exec(writer, "INSERT INTO t (body) VALUES ('" + body + "')");
    std::error_code ignored;
    largest = std::max(largest, std::filesystem::file_size(wal, ignored));
    // A writer as busy as a room: a commit some tens of microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  EXPECT_GE(checkpointer->restarts(), 2u);
  // What the writer adds while the thread checkpoints comes on top: far more on a loaded
  // machine, never the unbounded log of a writer that no restart reaches.
  EXPECT_LE(largest, uintmax_t{4} * kRestartPages * 4096);

  checkpointer.reset();
  ASSERT_EQ(sqlite3_close(writer), SQLITE_OK);
  std::filesystem::remove_all(dir);
}

// A reader holding the log's old frames (a backup, say) keeps the restart from copying them:
// the thread leaves the log to grow rather than hold the writer back, so a writer that never
// waits commits throughout; once the reader is done the log is started over again.
TEST(WalCheckpointer, AReaderOfOldFramesNeverHoldsTheWriterBack) {
  char pattern[] = "/tmp/slotroom-walXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const auto path = dir / "a.db";
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  Exec(writer, "PRAGMA journal_mode=WAL");
  Exec(writer, "PRAGMA synchronous=NORMAL");
  Exec(writer, "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
  Exec(writer, "INSERT INTO t (body) VALUES ('first')");
  std::string error;
  constexpr int kRestartPages = 2 * WalCheckpointer::kPages;
  auto checkpointer = WalCheckpointer::Start(writer, path, &error, kRestartPages);
  ASSERT_TRUE(checkpointer) << error;

  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
  Exec(reader, "BEGIN");
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  sqlite3_finalize(count);

  // No busy wait: a commit the checkpointer held back would fail.
  sqlite3_busy_timeout(writer, 0);
  const std::string body(3000, 'x');
  for (int i = 0; i < 3 * kRestartPages; ++i) {
    Exec(writer, "INSERT INTO t (body) VALUES ('" + body + "')");
    if (HasFatalFailure()) break;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  EXPECT_EQ(checkpointer->restarts(), 0u);

  Exec(reader, "COMMIT");
  sqlite3_close(reader);
  // The restart holds the writer back for a moment, as the room's busy wait allows.
  sqlite3_busy_timeout(writer, 10000);
  for (int i = 0; i < 5 * kRestartPages && checkpointer->restarts() == 0; ++i) {
    Exec(writer, "INSERT INTO t (body) VALUES ('" + body + "')");
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  EXPECT_GE(checkpointer->restarts(), 1u);

  checkpointer.reset();
  ASSERT_EQ(sqlite3_close(writer), SQLITE_OK);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace slothost::room
