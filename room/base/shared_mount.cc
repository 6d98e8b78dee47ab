/*
 * Decides whether a directory lies on a GlusterFS FUSE mount whose settings could lose updates,
 * and words the reason. CheckSharedDirectory drives the rest: it finds an existing path to probe,
 * looks up its mount through MountHolding, reads two files under the mount's .meta, and hands
 * their parsed forms from ClientFlags and ParseVolfile to UnsafeGlusterSetting. The parsers work
 * on text alone and touch no file, so they can be tested with literal input. No state is kept
 * between calls; the constant tables of flags and translators hold the policy.
 */
#include "room/base/shared_mount.h"

#include <sys/vfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace slothost::room {
namespace {

namespace fs = std::filesystem;

// statfs gives this one type for a FUSE mount whatever program serves it, so it is only the first
// filter; the type string from mountinfo then tells GlusterFS from the rest.
constexpr long kFuseSuperMagic = 0x65735546;
constexpr std::string_view kGlusterFsType = "fuse.glusterfs";

// The words returned are views into `line`, so its buffer must outlive them and stay unchanged.
// Runs of blanks count as one separator, so no word is empty; a blank line gives an empty vector.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const size_t end = line.find_first_of(" \t", start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    at = end == std::string_view::npos ? line.size() : end;
  }
  return fields;
}

// mountinfo writes a space, a tab, a newline and a backslash of a path as three octal digits.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs three characters after the backslash, and all must be octal; otherwise the
    // backslash is copied as it stands. "\040" gives 0*64 + 4*8 + 0 = 32, a space.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Compares whole path elements, not characters: "/srv/rooms" holds "/srv/rooms/screens" but not
// "/srv/roomsX", since "roomsX" differs from "rooms" as an element.
bool Within(const fs::path& path, const fs::path& mountPoint) {
  auto p = path.begin();
  for (auto m = mountPoint.begin(); m != mountPoint.end(); ++m, ++p) {
    if (m->empty()) continue;  // the trailing empty element of "/a/"
    if (p == path.end() || *p != *m) return false;
  }
  return true;
}

bool IsZero(const std::string& value) {
  // strtod would turn an empty string into 0 with nothing left over, so a flag without a value has
  // to be rejected first. The test of *end below rejects trailing text, while "0" and "0.0" both
  // pass.
  if (value.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  return end != nullptr && *end == '\0' && v == 0;
}

bool IsOn(const std::string& value) {
  return value == "on" || value == "yes" || value == "true" || value == "enable" || value == "1";
}

// A file that cannot be opened gives nothing, an empty one gives "". CheckSharedDirectory has to
// test for both.
std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The caching translators the volume must not load, by the option that turns each off.
struct CachingTranslator {
  std::string_view type;
  std::string_view option;
};
constexpr CachingTranslator kCaching[] = {
    {"performance/write-behind", "performance.write-behind"},
    {"performance/io-cache", "performance.io-cache"},
    {"performance/read-ahead", "performance.read-ahead"},
    {"performance/quick-read", "performance.quick-read"},
    {"performance/md-cache", "performance.stat-prefetch"},
    {"performance/readdir-ahead", "performance.readdir-ahead"},
    {"performance/nl-cache", "performance.nl-cache"},
};

// The mount's flags that must be given, each with the one value that keeps every update.
struct RequiredFlag {
  std::string_view name;
  bool (*safe)(const std::string&);
  std::string_view value;
};
const RequiredFlag kFlags[] = {
    {"direct-io-mode", IsOn, "enable"},
    {"attribute-timeout", IsZero, "0"},
    {"entry-timeout", IsZero, "0"},
    {"negative-timeout", IsZero, "0"},
};

}  // namespace

// The mount points that hold one path are all prefixes of each other, so the longest is the
// innermost. The scan keeps the best line so far and copies its fields out of the views.
std::optional<MountEntry> MountHolding(std::string_view mountinfo, const fs::path& path) {
  std::optional<MountEntry> best;
  size_t bestLength = 0;
  size_t at = 0;
  while (at < mountinfo.size()) {
    size_t end = mountinfo.find('\n', at);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::vector<std::string_view> f = Fields(mountinfo.substr(at, end - at));
    // Advance before any `continue`, or a skipped line would be read forever.
    at = end + 1;
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // The number of optional fields varies, so the type and source are found from the "-" and not
    // by a fixed index. A line with no dash, or with fewer than two words after it, is skipped.
    if (f.size() < 5 || dash + 2 >= f.size()) continue;
    const std::string mountPoint = Unescape(f[4]);
    // Only a shorter mount point is passed over; one of equal length replaces the earlier, because
    // a later mount on the same point hides it.
    if (!Within(path, mountPoint) || mountPoint.size() < bestLength) continue;
    bestLength = mountPoint.size();
    best = MountEntry{mountPoint, std::string(f[dash + 1]), Unescape(f[dash + 2])};
  }
  return best;
}

std::map<std::string, std::string> ClientFlags(std::string_view cmdline) {
  std::string line(cmdline);
  // With exceptions turned off, text that is not JSON parses to a discarded value, which is no
  // object, so `line` stays the raw command line.
  if (const auto json = nlohmann::json::parse(line, nullptr, false);
      json.is_object() && json.contains("Cmdlinestr") && json["Cmdlinestr"].is_string()) {
    line = json["Cmdlinestr"].get<std::string>();
  }
  for (char& c : line) {
    if (c == '\0') c = ' ';  // /proc/PID/cmdline separates its words by NUL
  }
  std::map<std::string, std::string> flags;
  const std::vector<std::string_view> words = Fields(line);
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].substr(0, 2) != "--" || words[i].size() == 2) continue;
    const std::string_view word = words[i].substr(2);
    if (const size_t eq = word.find('='); eq != std::string_view::npos) {
      flags[std::string(word.substr(0, eq))] = std::string(word.substr(eq + 1));
    } else if (i + 1 < words.size() && words[i + 1].substr(0, 1) != "-") {
      // "--entry-timeout 0" takes its value from the next word, and the increment keeps that word
      // from being looked at again.
      flags[std::string(word)] = std::string(words[++i]);
    } else {
      // A flag with no value stays in the map as "", which neither IsOn nor IsZero accepts.
      flags[std::string(word)] = "";
    }
  }
  return flags;
}

// A line-by-line state machine: `current` is the volume being filled, null outside a block, so
// stray "type" and "option" lines are ignored. Other keywords, such as "subvolumes", are passed
// over.
std::vector<Translator> ParseVolfile(std::string_view volfile) {
  std::vector<Translator> graph;
  Translator* current = nullptr;
  size_t at = 0;
  while (at < volfile.size()) {
    size_t end = volfile.find('\n', at);
    if (end == std::string_view::npos) end = volfile.size();
    const std::vector<std::string_view> f = Fields(volfile.substr(at, end - at));
    at = end + 1;
    if (f.empty() || f[0].front() == '#') continue;
    if (f[0] == "volume" && f.size() >= 2) {
      graph.push_back(Translator{std::string(f[1]), {}, {}});
      // push_back may move the elements, so the pointer is taken anew after each one and never
      // kept across the next.
      current = &graph.back();
    } else if (f[0] == "end-volume") {
      current = nullptr;
    } else if (current != nullptr && f[0] == "type" && f.size() >= 2) {
      current->type = std::string(f[1]);
    } else if (current != nullptr && f[0] == "option" && f.size() >= 3) {
      current->options[std::string(f[1])] = std::string(f[2]);
    }
  }
  return graph;
}

// Flags are checked in the order of kFlags, then translators in the order of the graph, and the
// first offender ends the search.
std::optional<std::string> UnsafeGlusterSetting(const std::map<std::string, std::string>& flags,
                                                const std::vector<Translator>& graph) {
  for (const RequiredFlag& required : kFlags) {
    const auto it = flags.find(std::string(required.name));
    const std::string wanted = "--" + std::string(required.name) + "=" + std::string(required.value);
    // A missing flag is refused like a wrong one, because the client would then use its own
    // default.
    if (it == flags.end()) return "it is mounted without " + wanted;
    if (!required.safe(it->second)) {
      return "it is mounted with --" + std::string(required.name) + "=" + it->second +
             ", and needs " + wanted;
    }
  }
  for (const Translator& t : graph) {
    for (const CachingTranslator& caching : kCaching) {
      // Being in the graph at all is what counts as on; the translator's own options are not
      // looked at.
      if (t.type == caching.type) {
        return "the volume's " + std::string(caching.option) +
               " is on, and must be off (gluster volume set VOLUME group db-workload)";
      }
    }
    if (t.type == "cluster/replicate") {
      const auto it = t.options.find("eager-lock");
      // Eager locks are on unless the graph says otherwise.
      if (it == t.options.end() || IsOn(it->second)) {
        return "the volume's cluster.eager-lock is on, and must be off";
      }
    }
    if (t.type == "protocol/client") {
      const auto it = t.options.find("strict-locks");
      // The default is the reverse of eager-lock's: an absent option counts as off. Each
      // protocol/client translator is checked, so one brick without strict locks is enough to
      // refuse the mount.
      if (it == t.options.end() || !IsOn(it->second)) {
        return "the volume's client.strict-locks is off, and must be on";
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> CheckSharedDirectory(const fs::path& dir) {
  // A directory the room has yet to create lies on the mount of its nearest existing parent.
  fs::path probe = dir;
  struct statfs about {};
  while (statfs(probe.c_str(), &about) != 0) {
    // Only a missing path makes the probe climb; the root is its own parent, which ends the loop.
    if (errno != ENOENT || probe == probe.parent_path()) return std::nullopt;
    probe = probe.parent_path();
  }
  if (about.f_type != kFuseSuperMagic) return std::nullopt;
  std::error_code ec;
  // mountinfo lists real paths, so symbolic links are resolved first; otherwise a link into the
  // volume would be matched to the mount that holds the link.
  const fs::path real = fs::canonical(probe, ec);
  const auto mountinfo = ReadWhole("/proc/self/mountinfo");
  const auto mount = mountinfo ? MountHolding(*mountinfo, ec ? probe : real) : std::nullopt;
  if (!mount || mount->fsType != kGlusterFsType) return std::nullopt;
  const std::string what = "the GlusterFS mount " + mount->mountPoint + " (" + mount->source +
                           ") of " + dir.string();
  const fs::path meta = fs::path(mount->mountPoint) / ".meta";
  const auto cmdline = ReadWhole(meta / "cmdline");
  const auto volfile = ReadWhole(meta / "graphs" / "active" / "volfile");
  // An empty file counts as unreadable: an empty volfile would parse to a graph with no
  // translators, in which nothing can be found wrong.
  if (!cmdline || !volfile || cmdline->empty() || volfile->empty()) {
    return what + " does not tell its settings in " + meta.string() +
           ", so the room cannot tell whether it keeps every update";
  }
  if (auto unsafe = UnsafeGlusterSetting(ClientFlags(*cmdline), ParseVolfile(*volfile))) {
    return what + " would lose updates: " + *unsafe;
  }
  return std::nullopt;
}

}  // namespace slothost::room
