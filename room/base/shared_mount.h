// The check of a directory that rooms on several machines share over GlusterFS. Byte-range
// locks hold across the volume's FUSE mounts with its defaults, but the data comes from the
// client's caches and its writes are delayed: a locked increment of the jackpot is lost, an
// appended record overwritten. Only one setup keeps every update (docs/DEPLOY.md): the
// volume without the caching translators (`group db-workload`), without eager locks, with
// strict locks, and the mount with direct I/O and no attribute, entry or negative caching.
//
// A FUSE mount of GlusterFS tells both halves itself: `.meta/cmdline` at its root holds the
// client's command line, `.meta/graphs/active/volfile` the translator graph the client runs,
// with the volume's options in it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace slothost::room {

struct MountEntry {
  std::string mountPoint;
  std::string fsType;  // "ext4", "fuse.glusterfs", ...
  std::string source;  // "server:volume" for GlusterFS
};

// The mount of /proc/self/mountinfo's text that holds the absolute, normal path `path`: the
// one of the longest mount point above it, the last mounted of equals. Nothing when no line
// can be read.
std::optional<MountEntry> MountHolding(std::string_view mountinfo, const std::filesystem::path& path);

// The GlusterFS client's options: the mount flags of its command line by name without the
// dashes ("attribute-timeout" → "0"), from `.meta/cmdline` (a JSON object whose
// "Cmdlinestr" is the command line) or the command line itself.
std::map<std::string, std::string> ClientFlags(std::string_view cmdline);

// One translator of the client's graph: its type ("cluster/replicate") and options.
struct Translator {
  std::string name;
  std::string type;
  std::map<std::string, std::string> options;
};
// The translators of a volfile ("volume NAME", "type T", "option K V", "end-volume").
std::vector<Translator> ParseVolfile(std::string_view volfile);

// The first setting of the mount's flags or the volume's graph that would lose updates of a
// file shared by several machines, as one line naming the option, what it is and what it
// must be; nothing when every one is safe.
std::optional<std::string> UnsafeGlusterSetting(const std::map<std::string, std::string>& flags,
                                                const std::vector<Translator>& graph);

// At the room's start, for each directory it shares with other rooms (the data directory,
// the score file's): nothing when `dir` is not on a GlusterFS FUSE mount or is mounted
// safely; else the line that says why the room refuses it, naming the option.
std::optional<std::string> CheckSharedDirectory(const std::filesystem::path& dir);

}  // namespace slothost::room
