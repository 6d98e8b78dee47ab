/*
 * Takes and restores backups of a room's data directory. A backup copies the score file, its
 * companions, the accounts database and the settings into a hidden working directory, collecting a
 * size and SHA-256 for each, then writes the manifest and renames the directory into place. A
 * restore runs the other way: it checks the manifest, locks the data directory, compares settings,
 * copies each file beside its target while hashing it, and starts renaming once the copies all
 * match. HashingWriter and the BackupFile records tie the two together, since the figures gathered
 * while writing a backup are those a restore compares. Failures come back as false with a reason
 * in `error`.
 */
#include "room/operator/backup.h"

#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "room/base/data_dir_lock.h"
#include "room/base/oplog.h"
#include "room/base/settings.h"
#include "scorestore/score_copy.h"

namespace slothost::room {
namespace {

namespace fs = std::filesystem;

// Written into each manifest and compared exactly on reading, so a changed text makes ReadManifest
// refuse existing backups.
constexpr const char* kFormat = "slotroom backup 1";
// These are the names used inside a backup. The score file is stored as SLOTS.DAT whatever its
// letter case on disk.
constexpr const char* kAccountsName = "accounts.db";
constexpr const char* kSettingsName = "halverin.ini";
constexpr const char* kScoreName = "SLOTS.DAT";
// Added to the whole target name, as in "accounts.db.restoring", so that the copy lies in the
// target's own directory and a rename can replace the target in one step.
constexpr const char* kPartSuffix = ".restoring";
// The online backup retries a database that a writer holds for this long at most.
constexpr int kBackupBusyTries = 200;
// 200 tries with a pause of 25 ms add up to 5 seconds of sleeping; time spent inside the steps
// comes on top.
constexpr auto kBackupBusyPause = std::chrono::milliseconds(25);

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The score file's companions: "SLOTS." and an extension of 1 to 3 letters or digits, in any
// letter case, other than the score file itself.
bool IsScoreCompanion(const std::string& name) {
  const std::string lower = Lower(name);
  if (lower.rfind("slots.", 0) != 0 || lower == "slots.dat") return false;
  // The prefix "slots." is 6 characters long, so "SLOTS.WIN" leaves "win" and passes, while
  // "slots.html" leaves 4 letters and does not. A second dot or a slash fails the letter-or-digit
  // test.
  const std::string ext = lower.substr(6);
  return !ext.empty() && ext.size() <= 3 &&
         std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); });
}

// ReadManifest accepts no other names. As none of these can hold a slash, a name from a manifest
// joined to a directory stays directly in that directory.
bool IsBackupName(const std::string& name) {
  return name == kAccountsName || name == kSettingsName || name == kScoreName ||
         IsScoreCompanion(name);
}

std::string ErrnoText(const fs::path& path, const char* what) {
  return std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(errno);
}

// Writes a new file, hashing what it writes; the file is on disk once Finish returns true.
class HashingWriter {
 public:
  HashingWriter() { crypto_hash_sha256_init(&state_); }
  // Closes the descriptor when the copy is given up before Finish. The unfinished file stays on
  // disk, and removing it is the caller's task.
  ~HashingWriter() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would hold the same descriptor and close it a second time.
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;

  bool Open(const fs::path& path, std::string* error) {
    path_ = path;
    // O_EXCL makes an existing file an error instead of overwriting it, so a caller must remove
    // leftovers first. Mode 0600 keeps the copy to its owner.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) *error = ErrnoText(path, "create");
    return fd_ >= 0;
  }
  // Adds the whole block to the hash and the size, then loops because write may take fewer bytes
  // than asked. After a false return the hash no longer describes the file, so the writer must be
  // abandoned. The message is left to the caller, which knows what was being copied.
  bool Write(const void* bytes, size_t count) {
    crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(bytes), count);
    size_ += count;
    const char* at = static_cast<const char*>(bytes);
    while (count > 0) {
      const ssize_t n = write(fd_, at, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }
  // Fills in size and hash only on success and leaves `file->name` alone, so a caller may set the
  // name beforehand. It ends the hash, so call it once, after the last Write.
  bool Finish(BackupFile* file, std::string* error) {
    // A full or failing disk may show itself only here, after each write has succeeded, so both
    // results count.
    if (fsync(fd_) != 0 || close(fd_) != 0) {
      fd_ = -1;
      *error = ErrnoText(path_, "write");
      return false;
    }
    fd_ = -1;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, digest);
    // Two hex digits for each of the 32 digest bytes plus the ending zero that sodium_bin2hex
    // writes: 65 characters.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    file->size = size_;
    file->sha256 = hex;
    return true;
  }
  const fs::path& path() const { return path_; }

 private:
  crypto_hash_sha256_state state_;
  fs::path path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Copies the plain file `from` to the new file `to`.
bool CopyPlain(const fs::path& from, const fs::path& to, BackupFile* file, std::string* error) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = ErrnoText(from, "read");
    return false;
  }
  HashingWriter out;
  // If the target cannot be created, the loop is skipped and the source is still closed below.
  bool ok = out.Open(to, error);
  char buffer[1 << 16];
  while (ok) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = ErrnoText(from, "read");
      ok = false;
    } else if (n == 0) {
      break;
    } else if (!out.Write(buffer, static_cast<size_t>(n))) {
      *error = ErrnoText(to, "write");
      ok = false;
    }
  }
  close(in);
  // Finish is reached only after the end of the source was read. On failure a partial target may
  // remain: TakeBackup drops its whole working directory, RestoreBackup removes the ".restoring"
  // file.
  return ok && out.Finish(file, error);
}

// Reads a finished file back to get its size and hash. CopyDatabase needs this because SQLite
// writes the copy itself, so the bytes do not pass through a HashingWriter.
bool HashFile(const fs::path& path, BackupFile* file, std::string* error) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = ErrnoText(path, "read");
    return false;
  }
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  char buffer[1 << 16];
  uint64_t size = 0;
  ssize_t n;
  // Goes on after data or an interrupted read and stops at the end of the file or a real error.
  // `n` keeps the last result, so a negative value after the loop means an error.
  while ((n = read(in, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n < 0) continue;
    crypto_hash_sha256_update(&state, reinterpret_cast<unsigned char*>(buffer),
                              static_cast<size_t>(n));
    size += static_cast<uint64_t>(n);
  }
  close(in);
  if (n < 0) {
    *error = ErrnoText(path, "read");
    return false;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  file->size = size;
  file->sha256 = hex;
  return true;
}

// Opens the score file through the platform layer, denying nothing to others who have it open, and
// lets CopyScoreFile hand over the bytes in blocks that go straight to the hashing writer.
bool CopyScore(const fs::path& scoreFile, const fs::path& to, BackupFile* file,
               std::string* error) {
  platform::OFSTRUCT of{};
  const platform::HFILE in = platform::OpenFile(
      scoreFile.c_str(), &of, platform::OF_READWRITE | platform::OF_SHARE_DENY_NONE);
  if (in == platform::HFILE_ERROR) {
    *error = "cannot open " + scoreFile.string() + ": " + platform::ErrorText(of.nErrCode);
    return false;
  }
  HashingWriter out;
  // Remembers whether the last Write succeeded, so that the message below can tell a failing
  // target from a failing source.
  bool wrote = true;
  bool ok = out.Open(to, error) && CopyScoreFile(in, [&](const uint8_t* bytes, size_t count) {
              return wrote = out.Write(bytes, count);
            });
  // A message already in `error`, such as the one from Open, is kept.
  if (!ok && error->empty()) {
    *error = wrote ? "cannot read " + scoreFile.string() + ": " +
                         platform::ErrorText(platform::LastError())
                   : ErrnoText(to, "write");
  }
  platform::_lclose(in);
  return ok && out.Finish(file, error);
}

// Copies through SQLite's backup interface because a plain copy could catch the database halfway
// through a change, or miss what is still in its write-ahead log. The steps are: open both, copy,
// drop WAL mode, close, and only then hash.
bool CopyDatabase(const fs::path& from, const fs::path& to, BackupFile* file,
                  std::string* error) {
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  // Takes the message before closing, since it belongs to the handle. sqlite3_close accepts null,
  // so this serves at each stage, whichever of the two handles is open.
  auto fail = [&](sqlite3* db, const std::string& what) {
    *error = what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(src);
    sqlite3_close(dst);
    return false;
  };
  // Without SQLITE_OPEN_CREATE a missing database is an error and not a new empty one.
  if (sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return fail(src, "cannot open " + from.string());
  }
  // Lets SQLite itself wait up to 5 seconds for another connection's lock.
  sqlite3_busy_timeout(src, 5000);
  // Made here, for its owner alone: the copy holds the password hashes and the seeds.
  const int made = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (made < 0) {
    *error = ErrnoText(to, "create");
    sqlite3_close(src);
    return false;
  }
  // Only the empty file with its mode was wanted; SQLite takes an empty file as an empty database.
  // It is closed before SQLite opens the file, because closing any descriptor of a file drops the
  // process's POSIX locks on it.
  close(made);
  if (sqlite3_open_v2(to.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return fail(dst, "cannot create " + to.string());
  }
  sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
  if (backup == nullptr) return fail(dst, "cannot back up " + from.string());
  int rc = SQLITE_OK;
  // One step copies every page inside one read transaction of the source: one state of it.
  for (int tries = 0; tries < kBackupBusyTries; ++tries) {
    rc = sqlite3_backup_step(backup, -1);
    // Busy and locked are worth another try. Anything else ends the loop, whether SQLITE_DONE or
    // an error.
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(kBackupBusyPause);
  }
  // Releases the backup before either connection is closed. `rc` still holds the last step's
  // result, so running out of tries is reported as a failure just below.
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return fail(dst, "cannot back up " + from.string());
  // The copy stands alone: no write-ahead log beside it.
  if (sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(dst, "cannot finish " + to.string());
  }
  sqlite3_close(src);
  // Cleared so that `fail` does not close it again if closing the copy goes wrong.
  src = nullptr;
  // Closed before HashFile reads it, so the hash is that of the final file.
  if (sqlite3_close(dst) != SQLITE_OK) return fail(dst, "cannot finish " + to.string());
  dst = nullptr;
  return HashFile(to, file, error);
}

// Gives the form "2024-05-01T12:00:00Z", 20 characters and the ending zero, which fits the buffer.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool WriteManifest(const fs::path& dest, const std::vector<BackupFile>& files,
                   const std::vector<std::string>& absent, std::string* error) {
  nlohmann::json list = nlohmann::json::array();
  for (const BackupFile& f : files) {
    list.push_back({{"name", f.name}, {"size", f.size}, {"sha256", f.sha256}});
  }
  const std::string text = nlohmann::json{{"format", kFormat},
                                          {"time", UtcNow()},
                                          {"files", list},
                                          {"absent", absent}}
                               .dump(1) +
                           "\n";
  HashingWriter out;
  // The manifest cannot list its own size and hash, so these are dropped.
  BackupFile ignored;
  if (!out.Open(dest / kManifestName, error)) return false;
  if (!out.Write(text.data(), text.size())) {
    *error = ErrnoText(dest / kManifestName, "write");
    return false;
  }
  return out.Finish(&ignored, error);
}

// The file of `dir` named `name` without regard to letter case, or `dir / name`.
fs::path ExistingSpelling(const fs::path& dir, const std::string& name) {
  // With an error code the iterator of an unreadable or missing directory is simply at its end,
  // and the plain `dir / name` is returned.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (Lower(entry.path().filename().string()) == Lower(name)) return entry.path();
  }
  return dir / name;
}

// An empty file is a success with empty text; false means that it could not be opened or read.
bool ReadAll(const fs::path& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ReadManifest(const fs::path& source, std::vector<BackupFile>* files,
                  std::vector<std::string>* absent, std::string* error) {
  std::string text;
  if (!ReadAll(source / kManifestName, &text)) {
    *error = "no backup in " + source.string() + ": " + kManifestName + " is missing";
    return false;
  }
  // Parsing with exceptions off turns malformed text into a discarded value, which fails the
  // is_object test below.
  const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  const std::string bad = source.string() + "/" + kManifestName + " is damaged";
  if (!manifest.is_object() || manifest.value("format", "") != kFormat ||
      !manifest.contains("files") || !manifest["files"].is_array()) {
    *error = bad;
    return false;
  }
  for (const nlohmann::json& f : manifest["files"]) {
    // The types are checked before the get calls, which would throw on a mismatch. A negative or
    // fractional size is not an unsigned number and is refused here.
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
        !f.contains("size") || !f["size"].is_number_unsigned() || !f.contains("sha256") ||
        !f["sha256"].is_string()) {
      *error = bad;
      return false;
    }
    BackupFile file{f["name"].get<std::string>(), f["size"].get<uint64_t>(),
                    f["sha256"].get<std::string>()};
    // Two entries of one name would share one target and one ".restoring" file in a restore.
    const bool duplicate = std::any_of(files->begin(), files->end(),
                                       [&](const BackupFile& o) { return o.name == file.name; });
    if (!IsBackupName(file.name) || duplicate) {
      *error = bad + ": unexpected file \"" + file.name + "\"";
      return false;
    }
    files->push_back(std::move(file));
  }
  if (manifest.contains("absent")) {
    if (!manifest["absent"].is_array()) {
      *error = bad;
      return false;
    }
    for (const nlohmann::json& name : manifest["absent"]) {
      // The settings file may not be absent: a restore reads it to learn where the score file
      // goes.
      if (!name.is_string() || (name != kScoreName && name != kAccountsName)) {
        *error = bad + ": unexpected absent file";
        return false;
      }
      absent->push_back(name.get<std::string>());
    }
  }
  // Every file a room needs is in the backup or listed as absent from the room backed up:
  // a restore that left one of the target's own in place would join two rooms' states.
  for (const char* needed : {kSettingsName, kScoreName, kAccountsName}) {
    // The settings file has to be among the files; the score file and the database may be in
    // either list.
    const bool listed =
        std::any_of(files->begin(), files->end(),
                    [&](const BackupFile& f) { return f.name == needed; }) ||
        (std::string_view(needed) != kSettingsName && std::find(absent->begin(), absent->end(), needed) != absent->end());
    if (!listed) {
      *error = bad + ": it does not list " + needed;
      return false;
    }
  }
  return true;
}

// Where a backup may not lie: the data directory and the download directory, by name.
std::optional<std::string> InsideTheRoom(const fs::path& dir, const fs::path& dataDir,
                                         const std::optional<fs::path>& downloadDir) {
  if (PathWithin(dir, dataDir)) return "it lies within the data directory " + dataDir.string();
  if (downloadDir && PathWithin(dir, *downloadDir)) {
    return "it lies within the download directory " + downloadDir->string() +
           ", where players could fetch its files";
  }
  return std::nullopt;
}

// A fresh hidden directory beside `dest` for the backup under way.
std::optional<fs::path> PartialDirBeside(const fs::path& dest, std::string* error) {
  const fs::path parent = dest.parent_path();
  std::error_code ec;
  // create_directories also returns false when the directory already exists, so the error code
  // decides.
  if (!fs::create_directories(parent, ec) && ec) {
    *error = "cannot create " + parent.string() + ": " + ec.message();
    return std::nullopt;
  }
  // For "/b/room" this gives "/b/.room.partial-" and six characters that mkdtemp fills in, writing
  // the result back into `pattern`. Sharing the destination's parent is what lets the finished
  // directory be moved by a plain rename.
  std::string pattern = (parent / ("." + dest.filename().string() + ".partial-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = ErrnoText(pattern, "create");
    return std::nullopt;
  }
  return fs::path(pattern);
}

}  // namespace

// The refusals come first, before anything is created. The copies then go into the working
// directory, and the destination's name is touched only by the final rename.
bool TakeBackup(const fs::path& dataDir, const fs::path& downloadDir, const fs::path& scoreFile,
                const fs::path& destination, std::vector<BackupFile>* files, std::string* error) {
  std::error_code ec;
  fs::path dest = fs::absolute(destination, ec).lexically_normal();
  // A trailing slash leaves an empty last part: "/b/room/" becomes "/b/room". The file name and
  // parent taken from `dest` later depend on this.
  if (!dest.has_filename()) dest = dest.parent_path();
  if (const auto inside = InsideTheRoom(dest, dataDir, downloadDir)) {
    *error = "the backup directory " + dest.string() + " is refused: " + *inside;
    return false;
  }
  // An existing plain file is refused as well as a directory with content.
  if (fs::exists(dest, ec) && !(fs::is_directory(dest, ec) && fs::is_empty(dest, ec))) {
    *error = "the backup directory " + dest.string() + " is not empty";
    return false;
  }
  const auto partial = PartialDirBeside(dest, error);
  if (!partial) return false;
  const fs::path work = *partial;
  // Whatever ends the backup early takes the unfinished copy away.
  struct Cleanup {
    // The destructor acts on each return from here on until `dir` is cleared.
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      if (!dir.empty()) fs::remove_all(dir, ignored);
    }
  } cleanup{work};
  files->clear();
  std::vector<std::string> absent;
  // Runs one copy into the working directory under `name` and lists the file only if that
  // succeeded, so the manifest names completed copies.
  auto add = [&](const std::string& name, auto&& copy) {
    BackupFile file;
    file.name = name;
    if (!copy(work / name, &file)) return false;
    files->push_back(file);
    return true;
  };
  // The score file first: every balance saved before the backup began is in the copy.
  const fs::path scoreDir = scoreFile.parent_path();
  // The score file may be spelled "slots.dat" on disk, and Linux file names are case-sensitive.
  const fs::path score = ExistingSpelling(scoreDir, scoreFile.filename().string());
  if (!fs::is_regular_file(score, ec)) {
    absent.push_back(kScoreName);
  } else if (!add(kScoreName, [&](const fs::path& to, BackupFile* f) {
               return CopyScore(score, to, f, error);
             })) {
    return false;
  }
  for (const auto& entry : fs::directory_iterator(scoreDir, ec)) {
    const std::string name = entry.path().filename().string();
    // Companions keep their own spelling in the backup. The score file itself is not a companion,
    // so it is not copied twice.
    if (!IsScoreCompanion(name) || !entry.is_regular_file(ec)) continue;
    if (!add(name, [&](const fs::path& to, BackupFile* f) {
          return CopyPlain(entry.path(), to, f, error);
        })) {
      return false;
    }
  }
  if (!fs::is_regular_file(dataDir / kAccountsName, ec)) {
    absent.push_back(kAccountsName);
  } else if (!add(kAccountsName, [&](const fs::path& to, BackupFile* f) {
               return CopyDatabase(dataDir / kAccountsName, to, f, error);
             })) {
    return false;
  }
  // No absent case here: without its settings file a data directory cannot be backed up.
  if (!add(kSettingsName, [&](const fs::path& to, BackupFile* f) {
        return CopyPlain(dataDir / kSettingsName, to, f, error);
      })) {
    return false;
  }
  if (!WriteManifest(work, *files, absent, error)) return false;
  // Complete: under its name at once (an empty directory there is replaced).
  if (rename(work.c_str(), dest.c_str()) != 0) {
    *error = ErrnoText(dest, "create");
    return false;
  }
  // The directory now bears its final name, so nothing is left for the destructor to remove.
  cleanup.dir.clear();
  if (const int parent = open(dest.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      parent >= 0) {
    // Syncing the parent directory puts the rename itself on disk, not just the files' contents. A
    // failure here does not undo the backup.
    fsync(parent);
    close(parent);
  }
  return true;
}

namespace {

// Reported keys are in upper case, as `accepted` has them, while the parsed settings are looked up
// in lower case.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The value of `section.key` in `ini`, "" when absent.
std::string ValueOf(const IniFile& ini, const std::string& section, const std::string& key) {
  const auto s = ini.find(section);
  if (s == ini.end()) return {};
  const auto k = s->second.find(key);
  return k == s->second.end() ? std::string() : k->second;
}

// Any other value, the empty one included, counts as off.
bool On(const std::string& value) {
  const std::string v = Lower(value);
  return v == "on" || v == "yes" || v == "true" || v == "1";
}

// Why the backup's `value` of a directory setting would take the room's files outside
// `dataDir`, or "".
std::string DirectoryRisk(const fs::path& dataDir, const std::string& value, bool windowsPath) {
  // An unset directory is no risk. Otherwise the value is joined to `dataDir`: "web" stays below
  // it, while an absolute "/srv/www" replaces it in the join and is judged to be outside.
  if (value.empty()) return {};
  const std::optional<fs::path> dir =
      windowsPath ? ResolveModulePath(dataDir, value) : std::optional<fs::path>(dataDir / value);
  if (!dir) return "a drive letter";
  return PathWithin(*dir, dataDir) ? std::string() : "a directory outside the data directory";
}

// Both files' settings side by side, each judged.
std::vector<SettingChange> CompareSettings(const IniFile& here, const IniFile& backup,
                                           const fs::path& dataDir) {
  // The set joins the keys of both files, so one present in just one of them appears once, and the
  // result is ordered by section and key.
  std::set<std::pair<std::string, std::string>> keys;
  for (const IniFile* ini : {&here, &backup}) {
    for (const auto& [section, values] : *ini) {
      if (section != "config" && section != "room") continue;
      for (const auto& entry : values) keys.emplace(section, entry.first);
    }
  }
  std::vector<SettingChange> out;
  for (const auto& [section, key] : keys) {
    SettingChange c{section == "config" ? "Config" : "Room", Upper(key),
                    ValueOf(here, section, key), ValueOf(backup, section, key), ""};
    // Only a changed value can be a risk. A directory outside the data directory that the target
    // already uses is not held against the backup.
    if (c.here != c.backup) {
      if (section == "config" && (key == "screenpath" || key == "downloadpath")) {
        c.risk = DirectoryRisk(dataDir, c.backup, true);
      } else if (section == "room" && key == "webroot") {
        c.risk = DirectoryRisk(dataDir, c.backup, false);
      } else if (section == "room" && key == "module" && !c.backup.empty()) {
        c.risk = "another module";
      } else if (section == "room" && key == "trustclients" && On(c.backup) && !On(c.here)) {
        c.risk = "the clients' money commands trusted";
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

bool ReadIni(const fs::path& path, IniFile* ini, std::string* error) {
  std::string text;
  if (!ReadAll(path, &text)) {
    *error = "cannot read " + path.string();
    return false;
  }
  return ParseIni(text, ini, error);
}

}  // namespace

bool RestoreBackup(const fs::path& source, const fs::path& dataDir,
                   const std::set<std::string>& accepted, RestoreReport* report,
                   std::string* error) {
  std::vector<BackupFile>* files = &report->files;
  files->clear();
  report->settings.clear();
  std::vector<std::string> absent;
  if (!ReadManifest(source, files, &absent, error)) return false;
  std::error_code ec;
  // Done after the manifest check, so a source that holds no backup does not leave a new data
  // directory behind.
  if (!fs::create_directories(dataDir, ec) && ec) {
    *error = "cannot create " + dataDir.string() + ": " + ec.message();
    return false;
  }
  // Taken before the target's settings are read, and `lock` stays in scope until the function
  // returns, so it spans the comparison, the copying and the replacing.
  const auto lock = DataDirLock::Take(dataDir, DataDirLock::Mode::kExclusive, error);
  if (!lock) return false;

  // The target's settings: its halverin.ini, or what a first run would write.
  IniFile hereIni;
  Settings here;
  here.dataDir = dataDir;
  if (fs::exists(dataDir / kSettingsName, ec)) {
    if (!ReadIni(dataDir / kSettingsName, &hereIni, error)) return false;
  } else if (!ParseIni(DefaultIniText(), &hereIni, error)) {
    return false;
  }
  std::string ignored;
  // A value that ApplyIni rejects in the target's own settings does not stop the restore: `here`
  // serves only to find the target's download directory below.
  ApplyIni(hereIni, &here, &ignored);
  // Where the backup's settings put the score file.
  IniFile ini;
  Settings settings;
  settings.dataDir = dataDir;
  if (!ReadIni(source / kSettingsName, &ini, error) || !ApplyIni(ini, &settings, error)) {
    *error = "the backup's " + std::string(kSettingsName) + " cannot be read: " + *error;
    return false;
  }
  report->settings = CompareSettings(hereIni, ini, dataDir);
  // Two download directories count: the one the target has now and the one the restored settings
  // will bring.
  for (const std::optional<fs::path>& downloads : {DownloadDir(here), DownloadDir(settings)}) {
    if (const auto inside = InsideTheRoom(source, dataDir, downloads)) {
      *error = "the backup " + source.string() + " is refused: " + *inside;
      return false;
    }
  }
  // Collects the unaccepted risks into one message, for example "Room.MODULE (another module),
  // Room.TRUSTCLIENTS (the clients' money commands trusted)". `accepted` is matched by key alone,
  // without the section.
  std::string refused;
  for (const SettingChange& c : report->settings) {
    if (c.risk.empty() || accepted.count(c.key) > 0) continue;
    refused += (refused.empty() ? "" : ", ") + c.section + "." + c.key + " (" + c.risk + ")";
  }
  if (!refused.empty()) {
    *error = "the backup's settings would change " + refused +
             "; name each setting you accept with --accept KEY";
    return false;
  }
  // Accepting SCREENPATH does not get past this: if the value does not resolve to a directory,
  // there is no place for the score file.
  const std::optional<fs::path> scoreDir = ResolveModulePath(dataDir, settings.screenPath);
  if (!scoreDir) {
    *error = "the backup's SCREENPATH \"" + settings.screenPath + "\" names a drive";
    return false;
  }
  if (!fs::create_directories(*scoreDir, ec) && ec) {
    *error = "cannot create " + scoreDir->string() + ": " + ec.message();
    return false;
  }

  // Every file is copied beside its place and checked first; only then is anything replaced.
  struct Step {
    fs::path part;
    fs::path target;
  };
  std::vector<Step> steps;
  // Can be called at any point: a part already renamed is gone from its old name, and removing a
  // missing file is not an error.
  auto discard = [&] {
    for (const Step& s : steps) fs::remove(s.part, ec);
  };
  // The score file and its companions go where the backup's settings say, under the spelling
  // already there. An existing "slots.dat" is thus replaced and does not end up beside a second
  // "SLOTS.DAT".
  auto targetOf = [&](const std::string& name) {
    const bool inDataDir = name == kAccountsName || name == kSettingsName;
    return inDataDir ? dataDir / name : ExistingSpelling(*scoreDir, name);
  };
  for (const BackupFile& want : *files) {
    const fs::path target = targetOf(want.name);
    Step step{fs::path(target.string() + kPartSuffix), target};
    // A part left by an interrupted restore would make CopyPlain fail, since it creates its target
    // with O_EXCL.
    fs::remove(step.part, ec);
    BackupFile got;
    if (!CopyPlain(source / want.name, step.part, &got, error)) {
      // This part is not in `steps` yet, so `discard` would miss it.
      fs::remove(step.part, ec);
      discard();
      return false;
    }
    steps.push_back(step);
    // `got` was computed from the bytes just written, so this checks the very copy that will be
    // put in place. The step was recorded first, so `discard` removes the mismatched part too.
    if (got.size != want.size || got.sha256 != want.sha256) {
      discard();
      *error = "the backup's " + want.name + " differs from its manifest";
      return false;
    }
  }
  for (const Step& s : steps) {
    if (s.target.filename() == kAccountsName) {
      // A log left by the replaced database would be replayed into the restored one.
      fs::remove(dataDir / "accounts.db-wal", ec);
      fs::remove(dataDir / "accounts.db-shm", ec);
    }
    if (rename(s.part.c_str(), s.target.c_str()) != 0) {
      *error = ErrnoText(s.target, "replace");
      discard();
      return false;
    }
  }
  // What the room backed up did not have yet, the restored room has not either.
  for (const std::string& name : absent) {
    // A file that the target does not have either is no error.
    fs::remove(targetOf(name), ec);
    if (name == kAccountsName) {
      fs::remove(dataDir / "accounts.db-wal", ec);
      fs::remove(dataDir / "accounts.db-shm", ec);
    }
  }
  return true;
}

// Marks differing settings with "* " and pads names to 24 columns: "Config.SCREENPATH" has 17
// characters and gets 7 spaces, and a name of 24 or more gets one. Values pass through
// EscapeControl before they are put into the text.
std::string DescribeSettings(const std::vector<SettingChange>& settings) {
  std::string text;
  for (const SettingChange& c : settings) {
    const std::string name = c.section + "." + c.key;
    text += (c.here == c.backup ? "  " : "* ") + name +
            std::string(name.size() < 24 ? 24 - name.size() : 1, ' ') + "here \"" + EscapeControl(c.here) +
            "\"  backup \"" + EscapeControl(c.backup) + "\"";
    if (!c.risk.empty()) text += "  (" + c.risk + ")";
    text += "\n";
  }
  return text;
}

// Keeps the order of `files`, as in "SLOTS.DAT (512 bytes), accounts.db (8192 bytes)"; an empty
// list gives an empty text.
std::string DescribeBackup(const std::vector<BackupFile>& files) {
  std::string text;
  for (const BackupFile& f : files) {
    if (!text.empty()) text += ", ";
    text += f.name + " (" + std::to_string(f.size) + " bytes)";
  }
  return text;
}

}  // namespace slothost::room
