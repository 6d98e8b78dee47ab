#include "room/operator/backup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spit(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A data directory with settings, a score file, a winner file and one account.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/slotroom-backupXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    bool created = false;
    std::string error;
    ASSERT_TRUE(CreateDataDir(data_, &created, &error)) << error;
    fs::create_directories(data_ / "screens");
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
    accounts_.reset();
    fs::remove_all(root_);
  }
  void Backup(const fs::path& dest) {
    std::vector<BackupFile> files;
    std::string error;
    ASSERT_TRUE(TakeBackup(data_, data_ / "screens" / "SLOTS.DAT", dest, &files, &error)) << error;
  }

  fs::path root_, data_;
  std::string score_;
  std::unique_ptr<Accounts> accounts_;
};

TEST_F(BackupTest, ABackupRestoresIntoANewDirectoryWithEveryFileAndAccount) {
  Backup(root_ / "b");
  const nlohmann::json manifest = nlohmann::json::parse(Slurp(root_ / "b" / kManifestName));
  EXPECT_EQ(manifest["format"], "slotroom backup 1");
  EXPECT_EQ(manifest["time"].get<std::string>().size(), 20u);
  std::vector<std::string> names;
  for (const auto& f : manifest["files"]) {
    names.push_back(f["name"]);
    EXPECT_EQ(f["size"], fs::file_size(root_ / "b" / f["name"].get<std::string>()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SLOTS.DAT", "SLOTS.WIN", "accounts.db",
                                             "halverin.ini"}));

  std::vector<BackupFile> files;
  std::string error;
  ASSERT_TRUE(RestoreBackup(root_ / "b", root_ / "restored", &files, &error)) << error;
  EXPECT_EQ(Slurp(root_ / "restored" / "screens" / "SLOTS.DAT"), score_);
  EXPECT_EQ(Slurp(root_ / "restored" / "screens" / "SLOTS.WIN"), "Ann");
  EXPECT_EQ(Slurp(root_ / "restored" / "halverin.ini"), Slurp(data_ / "halverin.ini"));
  auto restored = Accounts::Open(root_ / "restored" / "accounts.db", &error);
  ASSERT_TRUE(restored) << error;
  ASSERT_TRUE(restored->Find("ann", nullptr));
}

TEST_F(BackupTest, TheManifestHashesAreSha256OfTheCopies) {
  Backup(root_ / "b");
  const nlohmann::json manifest = nlohmann::json::parse(Slurp(root_ / "b" / kManifestName));
  // sha256("Ann")
  EXPECT_EQ(manifest["files"][1]["sha256"],
            "17239b6e250110330eda64a29c610bf146f89883371fab093feda03bec61b646");
}

TEST_F(BackupTest, ABackupNeedsAnEmptyDirectory) {
  fs::create_directories(root_ / "full");
  Spit(root_ / "full" / "x", "x");
  std::vector<BackupFile> files;
  std::string error;
  EXPECT_FALSE(TakeBackup(data_, data_ / "screens" / "SLOTS.DAT", root_ / "full", &files, &error));
  EXPECT_NE(error.find("not empty"), std::string::npos) << error;
}

TEST_F(BackupTest, RestoreRefusesARunningRoomAndADamagedBackupAndReplacesNothing) {
  Backup(root_ / "b");
  Spit(data_ / "screens" / "SLOTS.DAT", "changed since");
  std::vector<BackupFile> files;
  std::string error;
  {
    auto room = DataDirLock::Take(data_, DataDirLock::Mode::kShared, &error);
    ASSERT_TRUE(room) << error;
    EXPECT_FALSE(RestoreBackup(root_ / "b", data_, &files, &error));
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
         Spit(root_ / "b" / kManifestName,
              R"({"format":"slotroom backup 1","files":[{"name":"../x","size":1,"sha256":""}]})");
       },
       "unexpected file"},
      {"no manifest", [&] { fs::remove(root_ / "b" / kManifestName); }, "missing"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_ / "b");
    Backup(root_ / "b");
    c.damage();
    EXPECT_FALSE(RestoreBackup(root_ / "b", data_, &files, &error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(Slurp(data_ / "screens" / "SLOTS.DAT"), "changed since") << c.what;
    for (const auto& entry : fs::directory_iterator(data_ / "screens")) {
      EXPECT_NE(entry.path().extension(), ".restoring") << c.what << ": left " << entry.path();
    }
  }
}

TEST_F(BackupTest, ARoomCannotStartWhileARestoreHoldsTheDirectory) {
  std::string error;
  auto restore = DataDirLock::Take(data_, DataDirLock::Mode::kExclusive, &error);
  ASSERT_TRUE(restore) << error;
  EXPECT_FALSE(DataDirLock::Take(data_, DataDirLock::Mode::kShared, &error));
  EXPECT_NE(error.find("being restored"), std::string::npos) << error;
  restore.reset();
  auto first = DataDirLock::Take(data_, DataDirLock::Mode::kShared, &error);
  auto second = DataDirLock::Take(data_, DataDirLock::Mode::kShared, &error);
  EXPECT_TRUE(first && second) << "two rooms share a directory";
}

}  // namespace
}  // namespace slothost::room
