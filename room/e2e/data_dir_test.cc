// The data directory and its copies: what the room writes there and for whom, the backups
// that must stay out of the players' reach, and the restores that check what they restore.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

// Runs the room and its command line against real directories, and judges them by exit status,
// printed text and what is left on disk. The first two tests cover where a backup may go and which
// permission bits the files carry. The next two take a good backup, alter it and its manifest, and
// restore it into a separate target, so a refusal shows as files that never appear there. The last
// checks that startup errors stay one line long.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks at the group and others bits alone: 0600 and 0700 pass, 0640 fails on its group read bit.
// A missing path fails too, because its permissions are reported as unknown, which has all bits
// set.
bool OwnerOnly(const fs::path& path) {
  return (fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all)) ==
         fs::perms::none;
}

TEST_F(SlotroomTest, NoBackupGoesWhereThePlayersCanDownloadIt) {
  StartRoom();
  Seat ann = Enter(SignUp("Ann"));
  // The last spelling below climbs out of the data directory and re-enters it by name, so
  // comparing the text of the path would not be enough to refuse it.
  const std::string data = data_.filename().string();
  for (const std::string& dir : std::vector<std::string>{"download/bk", "DOWNLOAD/bk", "bk", "screens/bk",
                                "../" + data + "/download/bk"}) {
    room_->Type("backup " + dir);
    EXPECT_TRUE(room_->WaitForOutput("Backup failed: the backup directory ")) << dir;
    EXPECT_TRUE(room_->WaitForOutput("is refused: it lies within the ")) << dir;
  }
  // The copy of the database would hand out the unrevealed server seeds.
  ann.player->SendBinary(Command(OpenFileCommand{"bk\\accounts.db"}));
  EXPECT_EQ(As<FileInfoReply>(ann.player->ReadMessage()).size, 0) << "a backup is downloadable";
  // DOWNLOAD is looked for by itself: a refusal must come before even the parent directory is
  // made.
  for (const char* dir : {"download/bk", "DOWNLOAD", "bk", "screens/bk"}) {
    EXPECT_FALSE(fs::exists(data_ / dir)) << dir;
  }
  const auto r = RunToEnd(SLOTROOM_PATH, Args({"backup", (data_ / "download" / "bk").string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("within the data directory"), std::string::npos) << r.err;
  // One newline means the refusal is a single line, with nothing printed after it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(StopRoom({ann.player.get()}), 0);
}

TEST_F(SlotroomTest, TheRoomsFilesAreItsOwnersAlone) {
  StartRoom();
  Seat ann = Enter(SignUp("Ann"));
  // The mask drops the set-id and sticky bits, so this asks for exactly 0700.
  EXPECT_EQ(fs::status(data_).permissions() & fs::perms::all, fs::perms::owner_all);
  // Checked while the room runs: the -wal and -shm files are SQLite's companions to an open
  // database and normally go when it is closed.
  for (const char* file : {"accounts.db", "accounts.db-wal", "accounts.db-shm", "slotroom.log",
                           "halverin.ini", "screens/SLOTS.DAT"}) {
    ASSERT_TRUE(fs::exists(data_ / file)) << file;
    EXPECT_TRUE(OwnerOnly(data_ / file)) << file;
  }
  EXPECT_EQ(StopRoom({ann.player.get()}), 0);
  ASSERT_EQ(RunToEnd(SLOTROOM_PATH, Args({"backup", (base_ / "copy").string()})).status, 0);
  // The iterator does not descend, so a subdirectory is judged by its own mode and not by its
  // contents.
  for (const auto& entry : fs::directory_iterator(base_ / "copy")) {
    EXPECT_TRUE(OwnerOnly(entry.path())) << entry.path();
  }
  // An earlier room's open database is closed to others at the next start.
  fs::permissions(data_ / "accounts.db", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"accounts"})).status, 0);
  EXPECT_TRUE(OwnerOnly(data_ / "accounts.db"));
}

// Rewrites `name` in the backup `dir` and its line of the manifest, as a forger would.
void Forge(const fs::path& dir, const std::string& name, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before
  // anything reads them.
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
  Json manifest = Json::parse(Slurp(dir / "manifest.json"));
  for (auto& f : manifest["files"]) {
    if (f["name"] != name) continue;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Two digits for each of the 32 bytes and a closing NUL: 65 characters.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    // Size and digest both match the new bytes, so a restore cannot reject the file as damaged and
    // has to judge its settings.
    f["size"] = bytes.size();
    f["sha256"] = hex;
  }
  std::ofstream(dir / "manifest.json", std::ios::trunc) << manifest.dump();
}

TEST_F(SlotroomTest, ARestoreShowsTheBackupsSettingsAndRefusesTheRiskyOnesUnlessNamed) {
  StartRoom();
  Seat ann = Enter(SignUp("Ann"));
  EXPECT_EQ(StopRoom({ann.player.get()}), 0);
  const fs::path copy = base_ / "copy";
  ASSERT_EQ(RunToEnd(SLOTROOM_PATH, Args({"backup", copy.string()})).status, 0);
  const std::string ini = Slurp(copy / "halverin.ini");
  Forge(copy, "halverin.ini",
        ini + "\n[Config]\nSCREENPATH=..\\escape2\\\n[Room]\nTRUSTCLIENTS=on\nMODULE=/tmp/x.so\n");
  const fs::path target = base_ / "target";
  const std::vector<std::string> restore = {"--data", target.string(), "restore", copy.string()};
  auto r = RunToEnd(SLOTROOM_PATH, restore);
  EXPECT_EQ(r.status, 1) << r.out;
  for (const char* shown : {"* Config.SCREENPATH", "here \"screens\\\\\"",
                            "backup \"..\\\\escape2\\\\\"",
                            "* Room.TRUSTCLIENTS", "* Room.MODULE", "  Room.LISTEN"}) {
    EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
  }
  for (const char* named : {"Config.SCREENPATH", "Room.TRUSTCLIENTS", "Room.MODULE", "--accept"}) {
    EXPECT_NE(r.err.find(named), std::string::npos) << named << "\n" << r.err;
  }
  EXPECT_FALSE(fs::exists(base_ / "escape2"));
  EXPECT_FALSE(fs::exists(target / "accounts.db"));
  // Naming two of the three is not enough; naming all three restores.
  std::vector<std::string> two = {"--accept", "SCREENPATH", "--accept", "Room.trustclients"};
  two.insert(two.end(), restore.begin(), restore.end());
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, two).status, 1);
  EXPECT_FALSE(fs::exists(base_ / "escape2"));
  std::vector<std::string> all = {"--accept", "MODULE"};
  all.insert(all.end(), two.begin(), two.end());
  r = RunToEnd(SLOTROOM_PATH, all);
  EXPECT_EQ(r.status, 0) << r.err;
  // Once accepted, the path is obeyed: the screen file lands outside the target, where the two
  // refused runs left nothing.
  EXPECT_TRUE(fs::exists(base_ / "escape2" / "SLOTS.DAT"));
}

TEST_F(SlotroomTest, ARestoreRefusesAManifestThatLeavesOutAFileARoomNeeds) {
  StartRoom();
  Seat ann = Enter(SignUp("Ann"));
  EXPECT_EQ(StopRoom({ann.player.get()}), 0);
  const fs::path copy = base_ / "copy";
  ASSERT_EQ(RunToEnd(SLOTROOM_PATH, Args({"backup", copy.string()})).status, 0);
  Json manifest = Json::parse(Slurp(copy / "manifest.json"));
  auto& files = manifest["files"];
  // `files` is a reference, so the entry disappears from the manifest itself; accounts.db stays in
  // the copy, merely unlisted.
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const Json& f) { return f["name"] == "accounts.db"; }),
              files.end());
  manifest.erase("absent");
  std::ofstream(copy / "manifest.json", std::ios::trunc) << manifest.dump();
  const auto r = RunToEnd(SLOTROOM_PATH, {"--data", (base_ / "target").string(), "restore",
                                          copy.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("does not list accounts.db"), std::string::npos) << r.err;
  // This file is still listed, so its absence shows the refusal came before the copying.
  EXPECT_FALSE(fs::exists(base_ / "target" / "screens" / "SLOTS.DAT"));
}

TEST_F(SlotroomTest, ASettingOutsideAnySectionAndAReadOnlyDataDirectoryEachGetOneLine) {
  fs::create_directories(data_);
  std::ofstream(data_ / "halverin.ini") << "TRUSTCLIENTS=on\n[Room]\nSIGNUP=on\n";
  auto r = RunToEnd(SLOTROOM_PATH, Args());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("line 1: TRUSTCLIENTS comes before any section"), std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // Permission bits do not stop root, so the second half would fail there; the skip comes before
  // the directory is changed.
  if (geteuid() == 0) GTEST_SKIP() << "the superuser writes in any directory";
  // Removed while the directory can still be written; left in place, it would end the next run
  // with status 2 again.
  fs::remove(data_ / "halverin.ini");
  fs::permissions(data_, fs::perms::owner_read | fs::perms::owner_exec);
  r = RunToEnd(SLOTROOM_PATH, Args());
  // Write access returns before the results are judged, so the directory can be cleaned up
  // whatever they are.
  fs::permissions(data_, fs::perms::owner_all);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("is read-only"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace slothost::room::testing
