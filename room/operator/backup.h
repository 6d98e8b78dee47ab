// Backups of a data directory while rooms play on it, and their restore.
//
// A backup is a directory holding a copy of each file of the room's state and
// "manifest.json": {"format":"slotroom backup 1","time":"2024-05-01T12:00:00Z",
// "files":[{"name":"SLOTS.DAT","size":N,"sha256":"<64 hex digits>"},…]}. The files are
//   SLOTS.DAT     copied under the score file's append lock, so it holds every record
//                 appended before the copy began and no half of one appended later;
//   SLOTS.*       the winner's name beside the score file, when there is one;
//   accounts.db   through SQLite's online backup, one consistent state of the database;
//   halverin.ini  the settings, which also tell a restore where the score file goes.
// The manifest is written last: a directory without one is no backup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace slothost::room {

inline constexpr const char* kManifestName = "manifest.json";

struct BackupFile {
  std::string name;
  uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

// Copies the state of `dataDir`, whose module keeps its score file at `scoreFile`, into
// `dest`, which must not exist or be empty (it is created, readable by its owner only).
// Works while rooms of this or other processes play on `dataDir`. The files copied in
// `files`; false with a reason in `error`.
bool TakeBackup(const std::filesystem::path& dataDir, const std::filesystem::path& scoreFile,
                const std::filesystem::path& dest, std::vector<BackupFile>* files,
                std::string* error);

// Puts the backup in `source` in place in `dataDir` (created when missing): refuses while a
// room holds `dataDir` and when a file of the backup is missing or differs from the
// manifest; then replaces each file by renaming a complete copy over it. The score file goes
// where the backup's halverin.ini puts it. A stale write-ahead log of the database is
// removed with the database it belonged to.
bool RestoreBackup(const std::filesystem::path& source, const std::filesystem::path& dataDir,
                   std::vector<BackupFile>* files, std::string* error);

// "NAME (SIZE bytes), …" for the operator.
std::string DescribeBackup(const std::vector<BackupFile>& files);

}  // namespace slothost::room
