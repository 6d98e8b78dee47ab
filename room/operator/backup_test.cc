/*
 * Takes backups of a room's data directory, restores them, and checks the messages and the files
 * left on disk. The fixture builds one data directory under a fresh temporary root and keeps its
 * account database open during the test. Backup() copies that directory, and Restore() puts a copy
 * into a target and hands back the error text, where the empty string means success. Tests damage
 * or rewrite the copy between those two steps. The manifest holds the size and SHA-256 of each
 * copy, so a test that wants to get past the integrity check must update the entry along with the
 * file.
 */
#include "room/operator/backup.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <nlohmann/json.hpp>

#include "room/accounts/accounts.h"
#include "room/base/data_dir_lock.h"
#include "room/base/settings.h"

namespace slothost::room {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string instead of failing the test.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The unnamed stream is closed at the end of the statement, so the bytes
// can be read back on the next line. The parent directory must exist already.
void Spit(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A data directory with settings, a score file, a winner file and one account.
class BackupTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. CreateDataDir comes first because the
  // files below go inside the directory it makes, and the fixture writes no halverin.ini itself:
  // the tests use the one that is there after this call.
  void SetUp() override {
    // mkdtemp writes the chosen letters over the six X's, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/slotroom-backupXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    bool created = false;
    std::string error;
    ASSERT_TRUE(CreateDataDir(data_, &created, &error)) << error;
    fs::create_directories(data_ / "screens");
    // The explicit length 4 keeps the zero byte at the end, where a constructor given only the
    // pointer would stop. With the 49 letters the file is 53 bytes long.
    score_ = std::string("\xa0\x86\x01\x00", 4) + std::string(49, 'r');
    Spit(data_ / "screens" / "SLOTS.DAT", score_);
    Spit(data_ / "screens" / "SLOTS.WIN", "Ann");
    auto accounts = Accounts::Open(data_ / "accounts.db", &error);
    ASSERT_TRUE(accounts) << error;
    Account added;
    ASSERT_EQ(accounts->Add("Ann", "hash", &added), Accounts::AddResult::kAdded);
    accounts->NewSession(added.id);
    accounts_ = std::move(accounts);  // open, as a running room keeps it
  }
  void TearDown() override {
    // Members are destroyed only after TearDown, so without this reset the accounts object would
    // still be there when its files are deleted.
    accounts_.reset();
    fs::remove_all(root_);
  }
  // Returns void because the ASSERT macros need it. A failure ends this helper but not the test
  // that called it, which goes on to its next line. Tests that expect a refusal call TakeBackup
  // themselves.
  void Backup(const fs::path& dest) {
    std::vector<BackupFile> files;
    std::string error;
    ASSERT_TRUE(TakeBackup(data_, data_ / "screens", data_ / "screens" / "SLOTS.DAT", dest,
                           &files, &error))
        << error;
  }
  // Restores `source` into `dir`, accepting `accepted`; the error, empty when restored.
  std::string Restore(const fs::path& source, const fs::path& dir,
                      const std::set<std::string>& accepted = {}) {
    std::string error;
    // Starts from an empty report, so what a test reads in report_ afterwards belongs to the
    // latest call.
    report_ = RestoreReport{};
    // A restore that fails without a message gives "?", since an empty string would look like
    // success to the caller.
    return RestoreBackup(source, dir, accepted, &report_, &error) ? std::string()
                                                                  : error.empty() ? "?" : error;
  }
  // Rewrites the backup's file `name` and its manifest entry, as a forger would.
  void Forge(const fs::path& backup, const std::string& name, const std::string& bytes) {
    Spit(backup / name, bytes);
    nlohmann::json manifest = nlohmann::json::parse(Slurp(backup / kManifestName));
    for (auto& f : manifest["files"]) {
      if (f["name"] != name) continue;
      // Size and hash are made to match the new bytes, so the restore gets past its integrity
      // check and has to judge the content itself.
      f["size"] = bytes.size();
      f["sha256"] = Sha256(bytes);
    }
    Spit(backup / kManifestName, manifest.dump());
  }
  // sodium_bin2hex writes two lower-case digits for each byte and a closing NUL, so the 32-byte
  // digest needs 65 characters.
  static std::string Sha256(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
  }

  // Backups and restore targets go under root_ beside data_, so TearDown removes them as well.
  fs::path root_, data_;
  std::string score_;
  RestoreReport report_;
  std::unique_ptr<Accounts> accounts_;
};

TEST_F(BackupTest, ABackupRestoresIntoANewDirectoryWithEveryFileAndAccount) {
  Backup(root_ / "b");
  const nlohmann::json manifest = nlohmann::json::parse(Slurp(root_ / "b" / kManifestName));
  EXPECT_EQ(manifest["format"], "slotroom backup 1");
  // The value differs from run to run, so only its length is checked.
  EXPECT_EQ(manifest["time"].get<std::string>().size(), 20u);
  std::vector<std::string> names;
  for (const auto& f : manifest["files"]) {
    names.push_back(f["name"]);
    EXPECT_EQ(f["size"], fs::file_size(root_ / "b" / f["name"].get<std::string>()));
  }
  // Comparing vectors checks the order too. The names are in byte order, where capitals sort
  // before small letters, so both SLOTS files precede accounts.db.
  EXPECT_EQ(names, (std::vector<std::string>{"SLOTS.DAT", "SLOTS.WIN", "accounts.db",
                                             "halverin.ini"}));

  ASSERT_EQ(Restore(root_ / "b", root_ / "restored"), "");
  // The backup is one flat directory, and the restore spreads it out again: score and winner files
  // go to screens, settings and database to the top.
  EXPECT_EQ(Slurp(root_ / "restored" / "screens" / "SLOTS.DAT"), score_);
  EXPECT_EQ(Slurp(root_ / "restored" / "screens" / "SLOTS.WIN"), "Ann");
  EXPECT_EQ(Slurp(root_ / "restored" / "halverin.ini"), Slurp(data_ / "halverin.ini"));
  std::string error;
  auto restored = Accounts::Open(root_ / "restored" / "accounts.db", &error);
  ASSERT_TRUE(restored) << error;
  // The account was added as "Ann" and is looked up as "ann", so this also depends on names being
  // found whatever their letter case.
  ASSERT_TRUE(restored->Find("ann", nullptr));
}

// Entry 1 is SLOTS.WIN, by the manifest order the test above pins down. The expected digest is
// written out and not computed with the fixture's Sha256(), so a mistake shared by the helper and
// the backup code would still show.
TEST_F(BackupTest, TheManifestHashesAreSha256OfTheCopies) {
  Backup(root_ / "b");
  const nlohmann::json manifest = nlohmann::json::parse(Slurp(root_ / "b" / kManifestName));
  // sha256("Ann")
  EXPECT_EQ(manifest["files"][1]["sha256"],
            "17239b6e250110330eda64a29c610bf146f89883371fab093feda03bec61b646");
}

TEST_F(BackupTest, ABackupNeedsAnEmptyDirectory) {
  // One file of any name is enough to make the destination count as not empty.
  fs::create_directories(root_ / "full");
  Spit(root_ / "full" / "x", "x");
  std::vector<BackupFile> files;
  std::string error;
  EXPECT_FALSE(TakeBackup(data_, data_ / "screens", data_ / "screens" / "SLOTS.DAT",
                          root_ / "full", &files, &error));
  EXPECT_NE(error.find("not empty"), std::string::npos) << error;
}

TEST_F(BackupTest, RestoreRefusesARunningRoomAndADamagedBackupAndReplacesNothing) {
  Backup(root_ / "b");
  Spit(data_ / "screens" / "SLOTS.DAT", "changed since");
  std::vector<BackupFile> files;
  std::string error;
  {
    // Stands in for a running room, which holds this lock in shared mode. The block ends before
    // the damage cases, because a lock still held would make each of them fail for this reason and
    // not for its damage.
    auto room = DataDirLock::Take(data_, DataDirLock::Mode::kShared, &error);
    ASSERT_TRUE(room) << error;
    error = Restore(root_ / "b", data_);
    EXPECT_NE(error.find("a room holds"), std::string::npos) << error;
  }
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* says;
  } cases[] = {
      {"a changed copy", [&] { Spit(root_ / "b" / "SLOTS.WIN", "Bob"); }, "differs"},
      {"a missing copy", [&] { fs::remove(root_ / "b" / "SLOTS.WIN"); }, "cannot read"},
      {"a name outside the backup",
       [&] {
         // The entry's size and hash don't matter here: the restore must object to the name, which
         // leads out of the backup directory.
         Spit(root_ / "b" / kManifestName,
              R"({"format":"slotroom backup 1","files":[{"name":"../x","size":1,"sha256":""}]})");
       },
       "unexpected file"},
      {"no manifest", [&] { fs::remove(root_ / "b" / kManifestName); }, "missing"},
  };
  for (const Case& c : cases) {
    // Each case needs a backup whose only flaw is its own, and TakeBackup accepts only a new or
    // empty directory, so the previous one is deleted first.
    fs::remove_all(root_ / "b");
    Backup(root_ / "b");
    c.damage();
    error = Restore(root_ / "b", data_);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(Slurp(data_ / "screens" / "SLOTS.DAT"), "changed since") << c.what;
    // A refused restore must also clear away its temporary files, which carry the extension
    // .restoring.
    for (const auto& entry : fs::directory_iterator(data_ / "screens")) {
      EXPECT_NE(entry.path().extension(), ".restoring") << c.what << ": left " << entry.path();
    }
  }
}

// The lock has two modes. One exclusive holder shuts out the shared ones, while shared holders get
// along with each other, as the two rooms at the end do with both locks alive at once.
TEST_F(BackupTest, ARoomCannotStartWhileARestoreHoldsTheDirectory) {
  std::string error;
  auto restore = DataDirLock::Take(data_, DataDirLock::Mode::kExclusive, &error);
  ASSERT_TRUE(restore) << error;
  EXPECT_FALSE(DataDirLock::Take(data_, DataDirLock::Mode::kShared, &error));
  EXPECT_NE(error.find("being restored"), std::string::npos) << error;
  // Gives up the exclusive lock; without this the two shared requests below would be refused as
  // well.
  restore.reset();
  auto first = DataDirLock::Take(data_, DataDirLock::Mode::kShared, &error);
  auto second = DataDirLock::Take(data_, DataDirLock::Mode::kShared, &error);
  EXPECT_TRUE(first && second) << "two rooms share a directory";
}

// A destination is judged by where it leads and not by its spelling. A subdirectory, other letter
// case, a symbolic link, a detour through ".." and the data directory itself all count as inside,
// even when the last part of the path does not exist yet.
TEST_F(BackupTest, ABackupIsRefusedWithinTheDataOrDownloadDirectoryHoweverItIsNamed) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_symlink(data_ / "screens", root_ / "link-to-screens");
  fs::create_directories(root_ / "outside");
  const struct {
    fs::path dest;
    const char* says;
  } cases[] = {
      {data_ / "bk", "within the data directory"},
      {data_ / "screens" / "bk", "within the data directory"},
      {root_ / "DATA" / "bk", "within the data directory"},
      {data_ / "Screens" / "bk", "within the data directory"},
      {root_ / "link-to-screens" / "bk", "within the data directory"},
      {root_ / "outside" / ".." / "data" / "bk", "within the data directory"},
      {data_, "within the data directory"},
  };
  for (const auto& c : cases) {
    std::vector<BackupFile> files;
    std::string error;
    EXPECT_FALSE(TakeBackup(data_, data_ / "screens", data_ / "screens" / "SLOTS.DAT", c.dest,
                            &files, &error))
        << c.dest;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.dest << ": " << error;
  }
  // A download directory of its own, outside the data directory.
  const fs::path downloads = root_ / "downloads";
  fs::create_directories(downloads);
  // The second path differs in letter case and has a parent that does not exist, and it is still
  // recognised as lying in the download directory.
  for (const fs::path& dest : {downloads / "bk", root_ / "Downloads" / "x" / "bk"}) {
    std::vector<BackupFile> files;
    std::string error;
    EXPECT_FALSE(TakeBackup(data_, downloads, data_ / "screens" / "SLOTS.DAT", dest, &files,
                            &error));
    EXPECT_NE(error.find("within the download directory"), std::string::npos) << error;
  }
  // The refusals above must come before anything is created at the destination.
  EXPECT_FALSE(fs::exists(data_ / "bk"));
  EXPECT_FALSE(fs::exists(downloads / "bk"));
  // The same call works for a directory outside both, which shows that the refusals were about the
  // place. It also supplies the backup for the last part of the test.
  Backup(root_ / "elsewhere" / "bk");

  // Nor is a backup restored from there.
  fs::rename(root_ / "elsewhere" / "bk", data_ / "screens" / "bk");
  // With the live database gone, its reappearance would show that the refused restore had written
  // something.
  fs::remove(data_ / "accounts.db");
  const std::string error = Restore(data_ / "screens" / "bk", data_);
  EXPECT_NE(error.find("within the data directory"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(data_ / "accounts.db"));
}

TEST_F(BackupTest, ABackupCutShortLeavesNothingUnderItsNameNorInTheWay) {
  // A backup that fails midway (here: no settings to copy, after the score file and the
  // database) leaves neither the destination nor its unfinished copy.
  const std::string ini = Slurp(data_ / "halverin.ini");
  fs::remove(data_ / "halverin.ini");
  std::vector<BackupFile> files;
  std::string error;
  EXPECT_FALSE(TakeBackup(data_, data_ / "screens", data_ / "screens" / "SLOTS.DAT", root_ / "bk",
                          &files, &error));
  // Puts the settings back so that the later Backup() in this test can succeed.
  Spit(data_ / "halverin.ini", ini);
  std::vector<std::string> left;
  // The iterator lists names that begin with a dot too, so an unfinished hidden copy would appear
  // here beside "data".
  for (const auto& entry : fs::directory_iterator(root_)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"data"});
  // A killed backup's hidden copy is not in the way of the next.
  fs::create_directories(root_ / ".bk.partial-abcdef");
  Spit(root_ / ".bk.partial-abcdef" / "SLOTS.DAT", "half");
  Backup(root_ / "bk");
  EXPECT_TRUE(fs::exists(root_ / "bk" / kManifestName));
  // The copies are their owner's alone, the database's too.
  for (const auto& entry : fs::directory_iterator(root_ / "bk")) {
    EXPECT_EQ(fs::status(entry).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none)
        << entry.path();
  }
  // Masking with all leaves the nine permission bits, which must be exactly 0700.
  EXPECT_EQ(fs::status(root_ / "bk").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(BackupTest, ARestoreShowsTheSettingsAndRefusesRiskyOnesUnlessAccepted) {
  const struct {
    const char* setting;  // a line added to the backup's [Config] or [Room]
    const char* section;
    const char* key;
    const char* risk;
  } cases[] = {
      {"SCREENPATH=..\\escape2\\", "Config", "SCREENPATH", "outside the data directory"},
      {"SCREENPATH=@/elsewhere", "Config", "SCREENPATH", "outside the data directory"},
      {"DOWNLOADPATH=..\\elsewhere\\", "Config", "DOWNLOADPATH", "outside the data directory"},
      {"MODULE=/tmp/other.so", "Room", "MODULE", "another module"},
      {"TRUSTCLIENTS=on", "Room", "TRUSTCLIENTS", "trusted"},
      {"WEBROOT=/", "Room", "WEBROOT", "outside the data directory"},
  };
  Backup(root_ / "b");
  const std::string ini = Slurp(root_ / "b" / "halverin.ini");
  for (const auto& c : cases) {
    const fs::path target = root_ / "target";
    // Both places a restore might write to are emptied, so files from the accepted restore of the
    // previous case can't be mistaken for this one's.
    fs::remove_all(target);
    fs::remove_all(root_ / "escape2");
    std::string setting = c.setting;
    // The temporary root is known only at run time, so "@" stands for it in the table:
    // "@/elsewhere" becomes an absolute path under root_.
    if (setting.find('@') != std::string::npos) setting.replace(setting.find('@'), 1, root_);
    // A section given again goes on, its settings over the earlier ones.
    Forge(root_ / "b", "halverin.ini", ini + "\n[" + c.section + "]\n" + setting + "\n");
    const std::string error = Restore(root_ / "b", target);
    EXPECT_NE(error.find(std::string(c.section) + "." + c.key), std::string::npos)
        << c.setting << ": " << error;
    EXPECT_NE(error.find(c.risk), std::string::npos) << c.setting << ": " << error;
    EXPECT_FALSE(fs::exists(target / "accounts.db")) << c.setting;
    EXPECT_FALSE(fs::exists(root_ / "escape2")) << c.setting;
    // The report has to be filled in even when the restore is refused, because the operator
    // decides from it what to accept.
    const auto shown = std::find_if(report_.settings.begin(), report_.settings.end(),
                                    [&](const SettingChange& s) { return s.key == c.key; });
    ASSERT_NE(shown, report_.settings.end()) << c.setting;
    // The description marks the risky setting with "* " in front of its section and key.
    EXPECT_NE(DescribeSettings(report_.settings).find("* " + std::string(c.section) + "." + c.key),
              std::string::npos)
        << DescribeSettings(report_.settings);
    // Acceptance goes by the key alone, without its section. The same backup that was refused a
    // moment ago now restores.
    EXPECT_EQ(Restore(root_ / "b", target, {c.key}), "") << c.setting;
  }
  // The one accepted last put the score file where its SCREENPATH says only when named.
  fs::remove_all(root_ / "target");
  Forge(root_ / "b", "halverin.ini", ini + "\n[Config]\nSCREENPATH=..\\escape2\\\n");
  ASSERT_EQ(Restore(root_ / "b", root_ / "target", {"SCREENPATH"}), "");
  // Seen from the target directory, "..\escape2\" is the directory escape2 directly under root_,
  // so the backslashes work as path separators.
  EXPECT_EQ(Slurp(root_ / "escape2" / "SLOTS.DAT"), score_);
}

TEST_F(BackupTest, TheManifestMustListEveryFileARoomNeeds) {
  for (const char* left : {"accounts.db", "SLOTS.DAT", "halverin.ini"}) {
    fs::remove_all(root_ / "b");
    Backup(root_ / "b");
    nlohmann::json manifest = nlohmann::json::parse(Slurp(root_ / "b" / kManifestName));
    auto& files = manifest["files"];
    // Only the manifest entry goes and the file itself stays in the backup, so the restore has to
    // notice the gap from the list.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const nlohmann::json& f) { return f["name"] == left; }),
                files.end());
    Spit(root_ / "b" / kManifestName, manifest.dump());
    const std::string error = Restore(root_ / "b", root_ / "target");
    // The message must name the file that the manifest lacks.
    EXPECT_NE(error.find(left), std::string::npos) << left << ": " << error;
    EXPECT_FALSE(fs::exists(root_ / "target" / "accounts.db")) << left;
  }
  // A room that had no score file yet: its backup says so, and the restore removes the
  // target's own rather than keep a balance the restored accounts never had.
  fs::remove(data_ / "screens" / "SLOTS.DAT");
  fs::remove_all(root_ / "b");
  Backup(root_ / "b");
  EXPECT_EQ(nlohmann::json::parse(Slurp(root_ / "b" / kManifestName))["absent"],
            nlohmann::json::array({"SLOTS.DAT"}));
  fs::create_directories(root_ / "target" / "screens");
  // The target's file is spelled in small letters while the manifest says SLOTS.DAT, so the
  // removal has to find it whatever its letter case.
  Spit(root_ / "target" / "screens" / "slots.dat", "another room's");
  ASSERT_EQ(Restore(root_ / "b", root_ / "target"), "");
  EXPECT_FALSE(fs::exists(root_ / "target" / "screens" / "slots.dat"));
  EXPECT_TRUE(fs::exists(root_ / "target" / "accounts.db"));
}

}  // namespace
}  // namespace slothost::room
