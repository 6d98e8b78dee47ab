/*
 * Tests the mount lookup, the two parsers and the settings check on literal text, so no GlusterFS
 * volume is needed. The settings cases start from one good volfile and one good set of flags and
 * change a single thing each, so a refusal can be traced to that change. Only the last test asks
 * the running system, through CheckSharedDirectory.
 */
#include "room/base/shared_mount.h"

#include <gtest/gtest.h>

#include <string>

namespace slothost::room {
namespace {

// Each line stands for one rule of MountHolding. The first three have an optional "shared:" field
// and so their dash at index 7, the next three have none and their dash at index 6. "\\040" puts a
// literal backslash escape in the text, two lines share /mnt, and the last line has no dash.
constexpr char kMountinfo[] =
    "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "30 22 0:25 / /srv rw,relatime shared:5 - ext4 /dev/vdb rw\n"
    "41 30 0:40 / /srv/rooms rw,relatime shared:9 - fuse.glusterfs gs1:rooms "
    "rw,user_id=0,group_id=0,default_permissions,allow_other,max_read=131072\n"
    "42 30 0:41 / /srv/rooms\\040b rw,relatime - fuse.glusterfs gs2:other rw\n"
    "43 22 0:42 / /mnt rw - tmpfs tmpfs rw\n"
    "44 22 0:43 / /mnt rw - fuse.glusterfs gs3:later rw\n"
    "not a mount line\n";

// The paths cover the mount point itself, a path below it, a name that merely shares its first
// letters, an escaped space and two mounts stacked on one point.
TEST(SharedMountTest, FindsTheMountThatHoldsAPath) {
  struct Case {
    const char* path;
    const char* mountPoint;
    const char* fsType;
    const char* source;
  } cases[] = {
      {"/", "/", "ext4", "/dev/vda"},
      {"/srv/rooms", "/srv/rooms", "fuse.glusterfs", "gs1:rooms"},
      {"/srv/rooms/screens", "/srv/rooms", "fuse.glusterfs", "gs1:rooms"},
      // A name that only begins like a mount point is not beneath it.
      {"/srv/roomsX/screens", "/srv", "ext4", "/dev/vdb"},
      {"/srv/rooms b/data", "/srv/rooms b", "fuse.glusterfs", "gs2:other"},
      // Of two mounts on one point, the later one hides the earlier.
      {"/mnt/x", "/mnt", "fuse.glusterfs", "gs3:later"},
  };
  for (const Case& c : cases) {
    const auto mount = MountHolding(kMountinfo, c.path);
    // ASSERT and not EXPECT, since the lines below dereference the result.
    ASSERT_TRUE(mount) << c.path;
    EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(mount->fsType, c.fsType) << c.path;
    EXPECT_EQ(mount->source, c.source) << c.path;
  }
  // A single word has no dash and no type, so the only line is skipped and nothing is found.
  EXPECT_FALSE(MountHolding("garbage\n", "/srv"));
}

// Covers both sources of the command line, and both ways to give a value: after "=" and as the
// next word.
TEST(SharedMountTest, ReadsTheClientsFlagsFromMetaOrItsCommandLine) {
  const std::string meta =
      R"({ "Cmdlinestr": "glusterfs --direct-io-mode=enable --attribute-timeout=0 )"
      R"(--entry-timeout 0 --volfile-server=gs1 --volfile-id=rooms /srv/rooms" } )";
  auto flags = ClientFlags(meta);
  EXPECT_EQ(flags["direct-io-mode"], "enable");
  EXPECT_EQ(flags["attribute-timeout"], "0");
  EXPECT_EQ(flags["entry-timeout"], "0");
  EXPECT_EQ(flags["volfile-id"], "rooms");
  // count() looks without changing the map, whereas operator[] would insert the missing flag with
  // an empty value.
  EXPECT_EQ(flags.count("negative-timeout"), 0u);

  // The words are separated by NUL as in /proc/PID/cmdline. Neither '-' nor '/' is an octal digit,
  // so each "\0" ends where it should.
  constexpr char kProc[] = "glusterfs\0--negative-timeout=0\0--volfile-server=gs1\0/srv/rooms";
  // The length must be given: built from the pointer alone, the string would stop at the first NUL
  // and hold just "glusterfs". The subtraction drops the literal's own terminator.
  flags = ClientFlags(std::string(kProc, sizeof kProc - 1));
  EXPECT_EQ(flags["negative-timeout"], "0");
  EXPECT_EQ(flags["volfile-server"], "gs1");
}

// The graph the client runs for a replica-3 volume set up as docs/DEPLOY.md says, in the
// volfile's own words; each case below changes one thing of it or of the flags.
constexpr char kSafeVolfile[] = R"(volume rooms-client-0
    type protocol/client
    option remote-host gs1
    option strict-locks on
    option ping-timeout 10
end-volume

volume rooms-client-1
    type protocol/client
    option remote-host gs2
    option strict-locks on
end-volume

volume rooms-replicate-0
    type cluster/replicate
    option eager-lock off
    subvolumes rooms-client-0 rooms-client-1
end-volume

volume rooms-open-behind
    type performance/open-behind
    option read-after-open yes
    subvolumes rooms-replicate-0
end-volume

volume rooms
    type debug/io-stats
    subvolumes rooms-open-behind
end-volume
)";

// Changes the first match only, so a case that means the second brick includes "remote-host gs2"
// in `from` to reach it.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // Fails the test when `from` is absent; without this a case would quietly run on the unchanged
  // volfile after an edit to its wording.
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(SharedMountTest, RefusesEverySettingThatLosesUpdatesByName) {
  // "0.0" is there on purpose: timeouts are compared as numbers, not as text.
  const std::map<std::string, std::string> safeFlags = {{"direct-io-mode", "enable"},
                                                        {"attribute-timeout", "0"},
                                                        {"entry-timeout", "0.0"},
                                                        {"negative-timeout", "0"}};
  // This block is appended after the good graph while the metadata cache's is put before it, which
  // shows that a caching translator is found at either end.
  const std::string writeBehind =
      "volume rooms-write-behind\n    type performance/write-behind\n"
      "    subvolumes rooms-replicate-0\nend-volume\n";
  const std::string mdCache =
      "volume rooms-md-cache\n    type performance/md-cache\nend-volume\n";
  // `named` is a piece of the expected message, so the cases check that the refusal names the
  // right option and not merely that there is one. The metadata cache is reported as
  // performance.stat-prefetch, the option an administrator sets, not by its translator type.
  struct Case {
    const char* what;
    std::map<std::string, std::string> flags;
    std::string volfile;
    const char* named;  // empty: safe
  } cases[] = {
      {"the documented setup", safeFlags, kSafeVolfile, ""},
      {"no direct I/O", {{"attribute-timeout", "0"}, {"entry-timeout", "0"}, {"negative-timeout", "0"}},
       kSafeVolfile, "mounted without --direct-io-mode=enable"},
      {"direct I/O off",
       {{"direct-io-mode", "disable"}, {"attribute-timeout", "0"}, {"entry-timeout", "0"},
        {"negative-timeout", "0"}},
       kSafeVolfile, "--direct-io-mode=disable, and needs --direct-io-mode=enable"},
      {"cached attributes",
       {{"direct-io-mode", "enable"}, {"attribute-timeout", "1"}, {"entry-timeout", "0"},
        {"negative-timeout", "0"}},
       kSafeVolfile, "--attribute-timeout=1, and needs --attribute-timeout=0"},
      {"default entry timeout",
       {{"direct-io-mode", "enable"}, {"attribute-timeout", "0"}, {"negative-timeout", "0"}},
       kSafeVolfile, "mounted without --entry-timeout=0"},
      {"cached negative lookups",
       {{"direct-io-mode", "enable"}, {"attribute-timeout", "0"}, {"entry-timeout", "0"},
        {"negative-timeout", "0.5"}},
       kSafeVolfile, "--negative-timeout=0.5"},
      {"write-behind loaded", safeFlags, kSafeVolfile + writeBehind, "performance.write-behind is on"},
      {"metadata cache loaded", safeFlags, mdCache + kSafeVolfile, "performance.stat-prefetch is on"},
      {"eager locks on", safeFlags,
       Replaced(kSafeVolfile, "option eager-lock off", "option eager-lock on"),
       "cluster.eager-lock is on"},
      {"eager locks by default", safeFlags,
       Replaced(kSafeVolfile, "    option eager-lock off\n", ""), "cluster.eager-lock is on"},
      {"strict locks off on one brick", safeFlags,
       Replaced(kSafeVolfile, "remote-host gs2\n    option strict-locks on",
                "remote-host gs2\n    option strict-locks off"),
       "client.strict-locks is off"},
      {"strict locks by default", safeFlags,
       Replaced(kSafeVolfile, "    option strict-locks on\n    option ping-timeout 10\n", ""),
       "client.strict-locks is off"},
  };
  for (const Case& c : cases) {
    // The volfile goes through the real parser, so these cases also cover how ParseVolfile and
    // UnsafeGlusterSetting fit together.
    const auto unsafe = UnsafeGlusterSetting(c.flags, ParseVolfile(c.volfile));
    if (std::string(c.named).empty()) {
      EXPECT_FALSE(unsafe) << c.what << ": " << unsafe.value_or("");
    } else {
      ASSERT_TRUE(unsafe) << c.what;
      EXPECT_NE(unsafe->find(c.named), std::string::npos) << c.what << ": " << *unsafe;
      // The message is promised as one line, so a newline in it is an error.
      EXPECT_EQ(unsafe->find('\n'), std::string::npos) << c.what;
    }
  }
}

TEST(SharedMountTest, ParsesTheVolfilesTranslators) {
  const auto graph = ParseVolfile(kSafeVolfile);
  // One entry for each "volume" block, in the order of the text; the indexes below rely on that
  // order.
  ASSERT_EQ(graph.size(), 5u);
  EXPECT_EQ(graph[0].name, "rooms-client-0");
  EXPECT_EQ(graph[0].type, "protocol/client");
  EXPECT_EQ(graph[0].options.at("ping-timeout"), "10");
  EXPECT_EQ(graph[2].type, "cluster/replicate");
  // at() throws when the option was not stored, so a lost option fails the test instead of reading
  // as an empty value.
  EXPECT_EQ(graph[2].options.at("eager-lock"), "off");
}

// Runs against the real file system and expects that neither path is on a GlusterFS mount of the
// test machine. With a type other than FUSE the check ends right after statfs, before mountinfo or
// .meta is read.
TEST(SharedMountTest, PassesADirectoryThatIsNotOnFuse) {
  EXPECT_FALSE(CheckSharedDirectory("/"));
  EXPECT_FALSE(CheckSharedDirectory("/proc"));
}

}  // namespace
}  // namespace slothost::room
