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
// A file the room needs (SLOTS.DAT, accounts.db) that the room does not have yet is listed
// in "absent", so that a restore removes the target's own rather than mix two states.
// The backup is written into a hidden directory beside its destination
// (".NAME.partial-XXXXXX"), the manifest last, and renamed to its name once complete: a
// backup cut short leaves nothing under the destination's name.
// A backup is never put into, nor restored from, the room's data directory or its download
// directory, where a player could fetch the copies of its database and settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace slothost::room {

inline constexpr const char* kManifestName = "manifest.json";

struct BackupFile {
  std::string name;
  uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

// Copies the state of `dataDir`, whose module keeps its score file at `scoreFile` and
// serves downloads from `downloadDir`, into `dest`, which must not exist or be empty (it is
// made readable by its owner only), nor lie within either directory. Works while rooms of
// this or other processes play on `dataDir`. The files copied in `files`; false with a
// reason in `error`.
bool TakeBackup(const std::filesystem::path& dataDir, const std::filesystem::path& downloadDir,
                const std::filesystem::path& scoreFile, const std::filesystem::path& dest,
                std::vector<BackupFile>* files, std::string* error);

// One setting as the target of a restore has it and as the backup has it ("" when absent).
struct SettingChange {
  std::string section;  // "Config" or "Room"
  std::string key;      // upper case
  std::string here;
  std::string backup;
  // Why the backup's value is refused unless the operator accepts it ("" when it is not):
  // a directory outside the data directory, another module, TRUSTCLIENTS turned on.
  std::string risk;
};

struct RestoreReport {
  std::vector<BackupFile> files;
  std::vector<SettingChange> settings;  // every setting of either file, by section and key
};

// Puts the backup in `source` in place in `dataDir` (created when missing). Refuses while a
// room holds `dataDir`; when `source` lies within `dataDir` or its download directory; when
// the manifest lacks a file a room needs or a file differs from it; and when a setting of
// the backup's halverin.ini has a risk that `accepted` (keys in upper case) does not name.
// Then replaces each file by renaming a complete copy over it and removes the files the
// backup lists as absent. The score file goes where the backup's halverin.ini puts it. A
// stale write-ahead log of the database is removed with the database it belonged to.
// `report` holds the settings compared as soon as the backup's halverin.ini has been read.
bool RestoreBackup(const std::filesystem::path& source, const std::filesystem::path& dataDir,
                   const std::set<std::string>& accepted, RestoreReport* report,
                   std::string* error);

// The settings side by side for the operator, one line each: the setting, its value here
// and in the backup, and for a risky one whether it is refused or accepted.
std::string DescribeSettings(const std::vector<SettingChange>& settings);

// "NAME (SIZE bytes), …" for the operator.
std::string DescribeBackup(const std::vector<BackupFile>& files);

}  // namespace slothost::room
