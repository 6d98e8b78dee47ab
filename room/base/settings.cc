#include "room/base/settings.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "game/economy.h"
#include "room/base/client_files.h"

namespace slothost::room {
namespace fs = std::filesystem;

namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ParseInt(const std::string& text, long min, long max, long* out) {
  long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

bool ParseBool(const std::string& text, bool* out) {
  const std::string v = Lower(text);
  if (v == "on" || v == "yes" || v == "true" || v == "1") {
    *out = true;
    return true;
  }
  if (v == "off" || v == "no" || v == "false" || v == "0") {
    *out = false;
    return true;
  }
  return false;
}

bool Bad(std::string* error, const std::string& key, const std::string& value,
         const std::string& expected) {
  *error = "bad setting " + key + "=\"" + value + "\": expected " + expected;
  return false;
}

bool WriteFileIfMissing(const fs::path& path, const std::string& bytes, std::string* error) {
  std::error_code ec;
  if (fs::exists(path, ec)) return true;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

bool MakeDirs(const fs::path& dir, std::string* error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    *error = "cannot create the directory " + dir.string() + (ec ? ": " + ec.message() : "");
    return false;
  }
  return true;
}

}  // namespace

bool ParseIni(const std::string& text, IniFile* ini, std::string* error) {
  std::istringstream in(text);
  std::string line;
  std::string section;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[') {
      if (t.back() != ']') {
        *error = "halverin.ini line " + std::to_string(number) + ": a section needs a closing ]";
        return false;
      }
      section = Lower(Trim(t.substr(1, t.size() - 2)));
      (*ini)[section];
      continue;
    }
    const size_t eq = t.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = "halverin.ini line " + std::to_string(number) + ": expected KEY=VALUE";
      return false;
    }
    if (section.empty()) {
      *error = "halverin.ini line " + std::to_string(number) + ": " + Trim(t.substr(0, eq)) +
               " comes before any section; put it under [Room] or [Config]";
      return false;
    }
    (*ini)[section][Lower(Trim(t.substr(0, eq)))] = Trim(t.substr(eq + 1));
  }
  return true;
}

bool ParseListen(const std::string& text, std::string* host, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string h = text.substr(0, colon);
  if (h.front() == '[') {
    if (h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  }
  long p = 0;
  if (!ParseInt(text.substr(colon + 1), 0, 65535, &p)) return false;
  // Only numeric addresses: the room resolves no names.
  for (char c : h) {
    if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':')) return false;
  }
  if (h.empty()) return false;
  *host = h;
  *port = static_cast<uint16_t>(p);
  return true;
}

bool ApplyRoomSetting(const std::string& rawKey, const std::string& value, Settings* s,
                      std::string* error) {
  const std::string key = Lower(rawKey);
  std::string name = "Room.";
  for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  long n = 0;
  if (key == "listen") {
    if (!ParseListen(value, &s->listenHost, &s->listenPort)) {
      return Bad(error, name, value, "an address and port such as 127.0.0.1:7717");
    }
  } else if (key == "nodebyte") {
    if (!ParseInt(value, 0, 255, &n)) return Bad(error, name, value, "a number from 0 to 255");
    s->nodeByte = static_cast<uint8_t>(n);
  } else if (key == "signup") {
    if (!ParseBool(value, &s->signup)) return Bad(error, name, value, "on or off");
  } else if (key == "processinterval") {
    if (!ParseInt(value, 10, 3600000, &n)) {
      return Bad(error, name, value, "milliseconds from 10 to 3600000");
    }
    s->processIntervalMs = static_cast<int>(n);
  } else if (key == "module") {
    if (value.empty()) return Bad(error, name, value, "the path of libslothost.so");
    s->modulePath = value;
  } else if (key == "webroot") {
    if (value.empty()) return Bad(error, name, value, "a directory");
    s->webRoot = value;
  } else if (key == "origins") {
    s->origins.clear();
    std::istringstream in(value);
    std::string o;
    while (in >> o) {
      if (o.rfind("http://", 0) != 0 && o.rfind("https://", 0) != 0) {
        return Bad(error, name, value, "origins such as https://slots.example.org, blank-separated");
      }
      s->origins.push_back(Lower(o));
    }
  } else if (key == "pwhash") {
    const std::string v = Lower(value);
    if (v == "interactive") {
      s->pwHash = PwHashCost::kInteractive;
    } else if (v == "moderate") {
      s->pwHash = PwHashCost::kModerate;
    } else if (v == "test") {
      s->pwHash = PwHashCost::kTest;
    } else {
      return Bad(error, name, value, "interactive, moderate or test");
    }
  } else if (key == "logindelay") {
    if (!ParseInt(value, 0, 10000, &n)) return Bad(error, name, value, "milliseconds up to 10000");
    s->loginDelayMs = static_cast<int>(n);
  } else if (key == "checksperaddress") {
    if (!ParseInt(value, 1, 1000000, &n)) return Bad(error, name, value, "a number from 1");
    s->checksPerAddress = static_cast<int>(n);
  } else if (key == "failurememory") {
    if (!ParseInt(value, 1, 86400, &n)) return Bad(error, name, value, "seconds from 1 to 86400");
    s->failureMemorySeconds = static_cast<int>(n);
  } else if (key == "maxconnections") {
    if (!ParseInt(value, 1, 1000000, &n)) return Bad(error, name, value, "a number from 1");
    s->maxConnections = static_cast<int>(n);
  } else if (key == "connectionsperaddress") {
    if (!ParseInt(value, 1, 1000000, &n)) return Bad(error, name, value, "a number from 1");
    s->connectionsPerAddress = static_cast<int>(n);
  } else if (key == "signupsperaddress") {
    if (!ParseInt(value, 1, 1000000, &n)) return Bad(error, name, value, "sign-ups an hour from 1");
    s->signupsPerAddress = static_cast<int>(n);
  } else if (key == "queuedperaddress") {
    if (!ParseInt(value, 64, 1 << 20, &n)) return Bad(error, name, value, "KiB from 64 to 1048576");
    s->queuedPerAddress = n * 1024;
  } else if (key == "queuedtotal") {
    if (!ParseInt(value, 1024, 64 << 20, &n)) {
      return Bad(error, name, value, "KiB from 1024 to 67108864");
    }
    s->queuedTotal = n * 1024;
  } else if (key == "securecookie") {
    if (!ParseBool(value, &s->secureCookie)) return Bad(error, name, value, "on or off");
  } else if (key == "accounts") {
    if (!value.empty() && Lower(value) != "accounts.db" && value.rfind("postgresql://", 0) != 0 &&
        value.rfind("postgres://", 0) != 0 && value.find('=') == std::string::npos) {
      // The value may hold a password: it is not repeated.
      *error = "bad setting " + name +
               ": expected accounts.db, or a PostgreSQL server's postgresql:// URI or key=value"
               " words";
      return false;
    }
    s->accounts = Lower(value) == "accounts.db" ? std::string() : value;
  } else if (key == "tlscert") {
    s->tlsCert = value;
  } else if (key == "tlskey") {
    s->tlsKey = value;
  } else if (key == "redirecthttp") {
    if (value.empty() || Lower(value) == "off") {
      s->redirectHttp = false;
    } else if (ParseListen(value, &s->redirectHost, &s->redirectPort)) {
      s->redirectHttp = true;
    } else {
      return Bad(error, name, value, "off, or an address and port such as 0.0.0.0:80");
    }
  } else if (key == "trustedproxies") {
    std::string entry;
    if (!AddressRanges::Parse(value, &s->trustedProxies, &entry)) {
      return Bad(error, name, value,
                 "addresses and CIDR ranges such as 127.0.0.1 10.0.0.0/8 (not \"" + entry + "\")");
    }
  } else if (key == "proxyprotocol") {
    if (!ParseBool(value, &s->proxyProtocol)) return Bad(error, name, value, "on or off");
  } else if (key == "metrics") {
    const std::string v = Lower(value);
    if (v != "loopback" && v != "open") return Bad(error, name, value, "loopback or open");
    s->metricsOpen = v == "open";
  } else if (key == "threads") {
    if (!ParseInt(value, 0, 256, &n)) {
      return Bad(error, name, value, "a number of threads from 1 to 256, or 0 for one per processor");
    }
    s->threads = static_cast<int>(n);
  } else if (key == "trustclients") {
    if (!ParseBool(value, &s->trustClients)) return Bad(error, name, value, "on or off");
  } else if (key == "refill") {
    if (!ParseInt(value, 0, 1000000000, &n)) {
      return Bad(error, name, value, "credits from 0 (no refills) to 1000000000");
    }
    s->refill = static_cast<int32_t>(n);
  } else if (key == "refillhours") {
    if (!ParseInt(value, 0, 87600, &n)) return Bad(error, name, value, "hours from 0 to 87600");
    s->refillHours = static_cast<int>(n);
  } else if (key == "historydays") {
    if (!ParseInt(value, 0, 36500, &n)) {
      return Bad(error, name, value, "days from 0 (keep every entry) to 36500");
    }
    s->historyDays = static_cast<int>(n);
  } else if (key == "jackpotshare") {
    if (!ParseInt(value, 0, 100, &n) || !game::JackpotShareAllowed(n)) {
      return Bad(error, name, value,
                 "a whole percent from 0 to the most that keeps the long-run return below 100 %");
    }
    s->jackpotShare = static_cast<int32_t>(n);
  } else {
    *error = "unknown setting " + name + " (see slotroom --help)";
    return false;
  }
  return true;
}

bool ApplyIni(const IniFile& ini, Settings* s, std::string* error) {
  if (auto it = ini.find("config"); it != ini.end()) {
    if (auto k = it->second.find("screenpath"); k != it->second.end()) s->screenPath = k->second;
    if (auto k = it->second.find("downloadpath"); k != it->second.end()) {
      s->downloadPath = k->second;
    }
  }
  if (auto it = ini.find("room"); it != ini.end()) {
    for (const auto& [key, value] : it->second) {
      if (!ApplyRoomSetting(key, value, s, error)) return false;
    }
  }
  return true;
}

std::optional<std::string> SettingsConflict(const Settings& s) {
  if (s.tlsCert.empty() != s.tlsKey.empty()) {
    return std::string("Room.TLSCERT and Room.TLSKEY go together: set both, or neither");
  }
  if (s.redirectHttp && s.tlsCert.empty()) {
    return std::string("Room.REDIRECTHTTP redirects to HTTPS: it needs Room.TLSCERT and Room.TLSKEY");
  }
  if (s.redirectHttp && s.redirectHost == s.listenHost && s.redirectPort == s.listenPort &&
      s.listenPort != 0) {
    return std::string("Room.REDIRECTHTTP needs a port other than Room.LISTEN's");
  }
  if (s.proxyProtocol && s.trustedProxies.empty()) {
    return std::string("Room.PROXYPROTOCOL=on takes the header from Room.TRUSTEDPROXIES only: "
                       "name the proxies");
  }
  return std::nullopt;
}

std::string DefaultIniText() {
  return R"(; halverin.ini: the settings of the slot room (section Room) and of its module
; (section Config). Relative paths are taken from this directory. See slotroom --help.

[Config]
; Directory of the score file SLOTS.DAT.
SCREENPATH=screens\
; Directory whose files the game client may download (the reel images live in reels\).
DOWNLOADPATH=download\

[Room]
; Address and port of the room's web page and game socket.
LISTEN=127.0.0.1:7717
; This room's node byte in the players' broadcast records (0 to 255).
NODEBYTE=1
; Whether new players may sign up on the web page (on or off).
SIGNUP=on
; Milliseconds between two periodic calls (PLUGPROCESS) of each game instance.
PROCESSINTERVAL=1000
; Cost of the password hash: interactive (about 64 MiB and a tenth of a second per
; check), moderate (256 MiB, most of a second) or test (minimal; never for real players).
PWHASH=interactive
; Credits a player who has run out may claim, once every REFILLHOURS hours (0: never).
REFILL=1000
REFILLHOURS=24
; Days the spin history keeps each spin, refill and credit by hand (0: for ever).
HISTORYDAYS=90
; Percent of each bet that feeds the progressive jackpot (0 to 4).
JACKPOTSHARE=2
)";
}

std::optional<fs::path> ResolveModulePath(const fs::path& dataDir, const std::string& windowsPath) {
  std::string p = windowsPath;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    return std::nullopt;
  }
  std::replace(p.begin(), p.end(), '\\', '/');
  fs::path path(p);
  return path.is_absolute() ? path : dataDir / path;
}

std::optional<std::string> PrivateFilesInDownloads(const Settings& s) {
  const std::string& setting = s.downloadPath.empty() ? s.screenPath : s.downloadPath;
  const auto download = ResolveModulePath(s.dataDir, setting);
  if (!download) return std::nullopt;
  std::error_code ec;
  const fs::path dir = fs::weakly_canonical(*download, ec);
  if (ec) return std::nullopt;
  const fs::path data = fs::weakly_canonical(s.dataDir, ec);
  if (ec) return std::nullopt;
  // `dir` holds `data` when it is `data` or one of its ancestors.
  auto d = dir.begin();
  auto a = data.begin();
  for (; d != dir.end() && !d->empty(); ++d, ++a) {
    if (a == data.end() || *d != *a) return std::nullopt;
  }
  return "the download directory " + setting + " (" + dir.string() +
         ") would let players download the room's private files (accounts.db, slotroom.log, "
         "halverin.ini): set Config." + (s.downloadPath.empty() ? "SCREENPATH" : "DOWNLOADPATH") +
         " to a directory that does not hold the data directory";
}

std::optional<fs::path> DownloadDir(const Settings& s) {
  return ResolveModulePath(s.dataDir, s.downloadPath.empty() ? s.screenPath : s.downloadPath);
}

bool PathWithin(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  const fs::path d = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  auto a = p.begin();
  for (auto b = d.begin(); b != d.end(); ++b, ++a) {
    if (b->empty()) continue;  // the empty last part of a path ending in a separator
    if (a == p.end() || Lower(a->string()) != Lower(b->string())) return false;
  }
  return true;
}

const std::vector<std::string>& ClientFileNames() {
  static const std::vector<std::string> names = {"slots.dll", "bivbx11.dll", "threed.vbx",
                                                 "hx000001.wav", "hx000002.hx"};
  return names;
}

bool CreateDataDir(const fs::path& dataDir, bool* created, std::string* error) {
  std::error_code ec;
  *created = !fs::exists(dataDir, ec);
  if (!MakeDirs(dataDir, error)) return false;
  // The directory is its owner's alone: it holds the accounts, the log and the settings.
  fs::permissions(dataDir, fs::perms::owner_all, ec);
  if (!DataDirWritable(dataDir, error)) return false;
  return WriteFileIfMissing(dataDir / kIniFileName, DefaultIniText(), error);
}

bool DataDirWritable(const fs::path& dataDir, std::string* error) {
  const fs::path probe = dataDir / ".slotroom-write-test";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int e = errno;
    *error = "the data directory " + dataDir.string() +
             (e == EROFS || e == EACCES || e == EPERM ? " is read-only: " : " cannot be written: ") +
             std::strerror(e) + "; the room writes its accounts, scores and log there";
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

bool InstallFiles(const Settings& s, const fs::path& reelSource, std::string* error) {
  const auto screens = ResolveModulePath(s.dataDir, s.screenPath);
  if (screens && !MakeDirs(*screens, error)) return false;
  const auto download =
      ResolveModulePath(s.dataDir, s.downloadPath.empty() ? s.screenPath : s.downloadPath);
  std::error_code ec;
  if (download && !reelSource.empty() && fs::is_directory(reelSource, ec)) {
    const fs::path reels = *download / "reels";
    if (!MakeDirs(reels, error)) return false;
    for (const auto& entry : fs::directory_iterator(reelSource, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      const fs::path target = reels / entry.path().filename();
      if (fs::exists(target, ec)) continue;
      fs::copy_file(entry.path(), target, ec);
      if (ec) {
        *error = "cannot copy " + entry.path().string() + " to " + target.string();
        return false;
      }
    }
  } else if (download && !MakeDirs(*download, error)) {
    return false;
  }
  const fs::path system = s.dataDir / "system";
  if (!MakeDirs(system, error)) return false;
  for (const std::string& name : ClientFileNames()) {
    if (!WriteFileIfMissing(system / name, ClientFileBytes(name), error)) return false;
  }
  return true;
}

std::string HelpText() {
  return R"(Usage: slotroom [FLAGS]              run the slot room
       slotroom [FLAGS] adduser NAME    add a player; the password is read from standard input
       slotroom [FLAGS] passwd NAME     set a player's password (read from standard input)
                                        and end the account's sessions
       slotroom [FLAGS] disable NAME    refuse the player's logins and end their sessions
       slotroom [FLAGS] enable NAME     let a disabled player log in again
       slotroom [FLAGS] accounts        list the accounts with their last login
       slotroom [FLAGS] operator [--remove] NAME
                                        let the player use the operator's page /operator,
                                        or no longer
       slotroom [FLAGS] backup DIR      copy the data directory's state into the new or empty
                                        DIR, also while rooms play on it; DIR may not lie
                                        within the data or the download directory
       slotroom [FLAGS] restore DIR     put the backup in DIR in place in the data directory
                                        (created when missing); shows the backup's settings
                                        beside the directory's own; refused while a room
                                        runs on it, when a file differs from the manifest or
                                        a file a room needs is missing from it, and when a
                                        setting would put a directory outside the data
                                        directory, load another module or turn TRUSTCLIENTS
                                        on, unless that setting is named with --accept
       slotroom [FLAGS] console         attach a console to the room running on the data
                                        directory (its control socket), with line editing
                                        and history on a terminal; quit detaches
       slotroom [FLAGS] who [NAME]      and every other console command (eject NAME
                                        [MINUTES], credit NAME AMOUNT, history NAME [N]):
                                        run it once in the running room and print its answer;
                                        a question is answered from standard input. passwd,
                                        disable, enable, accounts and backup go to the running
                                        room too, and work on the data directory when none
                                        runs. The exit status is 0 when the command was done,
                                        1 when it could not be, 2 for a bad argument (the
                                        answer then on standard error)

The room runs the slot machine module (libslothost.so) for players who connect with a
web browser. All its files live in one data directory, which is also the module's Windows
directory and the room's current directory. The first run creates it with working
defaults and prints the address to open.

Flags:
  --data DIR       the data directory (default ./slotroom-data)
  --listen ADDR    address and port to listen on, overriding Room.LISTEN
  --module PATH    the module to load, overriding Room.MODULE
  --web DIR        the web client's files, overriding Room.WEBROOT
  --set KEY=VALUE  any setting of section Room, overriding halverin.ini
  --accept KEY     for restore: let the backup change the setting KEY (SCREENPATH,
                   DOWNLOADPATH, WEBROOT, MODULE or TRUSTCLIENTS); repeat for each
  --journal        the log's lines go to standard error only, without their time, for a
                   journal that stamps them (systemd's); no slotroom.log is written
  --test-seed N    for tests only: the server seeds of the players' seed pairs, and so
                   their spins, follow from the number N, the same on every run; refused
                   unless the room listens on a loopback address
  --help           this text

Settings (DIR/halverin.ini):
  [Config]  read by the module
    SCREENPATH       directory of the score file SLOTS.DAT (default screens\)
    DOWNLOADPATH     directory the game client may download from (default download\;
                     when absent, the screen directory); the reel images are in reels\
  [Room]  read by the room
    LISTEN           HOST:PORT of the web page and game socket (default 127.0.0.1:7717;
                     port 0 picks a free port)
    NODEBYTE         this room's node byte in broadcast records, 0-255 (default 1)
    SIGNUP           on or off: whether new players may sign up (default on)
    PROCESSINTERVAL  milliseconds between periodic calls of each instance (default 1000)
    MODULE           path of libslothost.so (default: beside slotroom, then the build
                     tree's module/ folder, then ../lib/slotroom, then ../lib)
    WEBROOT          directory of the web client (default: web/ beside slotroom, then
                     ../share/slotroom/web, then the source tree's web/)
    ORIGINS          further allowed WebSocket origins, blank-separated (default none:
                     only the room's own address); their host names are also names the
                     room answers to. A request whose Host is not the listen address
                     (any address when that is 0.0.0.0 or ::), localhost for a loopback
                     listener, or a host of ORIGINS is answered 421
    PWHASH           password hash cost: interactive (default), moderate, or test
                     (minimal cost, for test suites only)
    LOGINDELAY       milliseconds a failed login waits before its answer, doubling with
                     repeated failures up to 8 s (default 500); after 3 failures in a
                     row a name's logins are refused (429 with Retry-After) for that wait,
                     before any password is checked
    CHECKSPERADDRESS password checks (logins and sign-ups) of one client address waiting
                     or running at once (default 4); one more is answered 429 with
                     Retry-After. An account name has at most 4 at once. A try stays
                     under way until it is answered, a failure's late answer included;
                     a sign-up is one too, and a sign-up of a name that is taken counts
                     as a failed login of its address (answered as late, 409)
    FAILUREMEMORY    seconds the failed logins of a name or an address count (default
                     900); the room keeps at most 100000 names and 100000 addresses
                     (an IPv6 address counts by its /64), forgets the older ones every
                     tenth of this time (at most a minute apart) and shows the tables'
                     sizes in /metrics
    TRUSTCLIENTS     on or off (default off). Off, the room draws and saves every spin
                     and refuses the browsers' money commands (CmdSaveCredits, CmdJackpot
                     with a contribution, CmdWinnerName); on, it passes them to the
                     module as they come, for a room whose clients are trusted (a
                     CmdSaveCredits of a negative balance is refused even then)
    REFILL           credits a player whose balance is below the least bet may claim
                     (default 1000; 0: no refills)
    REFILLHOURS      hours an account waits between two refills (default 24)
    HISTORYDAYS      days the spin history keeps each spin, refill and credit by hand
                     (default 90; 0: for ever); older entries, and the seed pairs
                     revealed before them, are pruned hourly
    JACKPOTSHARE     percent of each bet that feeds the progressive jackpot, a whole
                     number from 0 to 4 (default 2; more would return 100 % or more over
                     the long run); a seed pair plays by the share it started with
    THREADS          threads that do the connections' socket work (accepting, HTTP,
                     WebSocket reads and writes), 1-256; 0 (the default) is one per
                     processor. The game module and the room's state keep one thread of
                     their own besides
    MAXCONNECTIONS   open connections at most (default 10000; the room raises its limit
                     of open files to what the system allows). A connection may need 2
                     descriptors: the room takes at most (open files - 64) / 2, and says so
                     at start when that is fewer
    CONNECTIONSPERADDRESS
                     open connections of one client address (an IPv6 address: of its
                     /64) at most (default 100)
    A connection beyond either cap is answered 503 (with Retry-After) and closed.
    SIGNUPSPERADDRESS
                     sign-ups of one client address an hour (default 10): that many at
                     once, then one every 3600/N seconds; one more is answered 429 with
                     Retry-After. Sign-ups have their own queue of password work (16
                     waiting) and at most half of its threads, so logins never wait for them
    QUEUEDPERADDRESS KiB waiting to go out to the connections of one client address at most
                     (default 8192); beyond it the connection of that address with the most
                     waiting is closed ("Too slow to keep up") until the rest fit
    QUEUEDTOTAL      KiB waiting to go out to all connections at most (default 262144); beyond
                     it the connections with the most waiting are closed the same way. Each
                     connection has 1 MiB at most besides, and a game socket's kernel send
                     buffer is fixed at 128 KiB

    ACCOUNTS         accounts.db (default: SQLite in DIR), or a PostgreSQL server that rooms
                     on several machines share: a libpq URI (postgresql://USER:PASSWORD@HOST
                     /DB, postgresql:///DB?host=/run/postgresql) or key=value words
                     (host=/run/postgresql dbname=slots). The room creates and migrates its
                     tables there; an account's lease is also an advisory lock of the
                     room's connection, which the server gives back when the room dies.
                     While the server cannot be reached the room refuses what needs it and
                     connects again; the log shows the URI with its password masked
    SECURECOOKIE     on or off (default off): on, the session cookie is always Secure, for
                     a room that players reach only through a TLS proxy; off, it is Secure
                     when the login comes from an https:// origin of ORIGINS
    TLSCERT          the certificate chain (PEM, the server's certificate first) for
                     HTTPS and wss://; with TLSKEY, the room speaks only HTTPS on LISTEN,
                     with TLS 1.2 and 1.3, sends Strict-Transport-Security and makes the
                     session cookie Secure. SIGHUP reads both files again: new connections
                     get the new certificate, open ones go on; a file that does not load
                     keeps the old certificate and says why in the log. A file that does
                     not load at start is one line and exit status 2
    TLSKEY           the certificate's private key (PEM, not encrypted)
    REDIRECTHTTP     off (default), or HOST:PORT of a second listener, with HTTPS, whose
                     plain HTTP requests are answered 308 with the same path over HTTPS
    TRUSTEDPROXIES   addresses and CIDR ranges of the proxies in front of the room
                     (default none), blank- or comma-separated. From these peers only,
                     the client's address is taken from Forwarded or X-Forwarded-For (the
                     rightmost hop that is not one of them) and X-Forwarded-Proto: https
                     makes the session cookie Secure; from any other peer those headers
                     are ignored. Every per-address cap, the log and the console use that
                     address
    PROXYPROTOCOL    on or off (default off): on, each connection from TRUSTEDPROXIES
                     starts with a PROXY protocol header (version 1 or 2) that names the
                     client; one that does not is closed. Other peers send none
    METRICS          loopback (default) or open: whether /metrics answers only clients
                     on a loopback address, or every client

Files in DIR: halverin.ini, accounts.db (players, sessions and the spin history), slotroom.log (the
operator's log, also written to standard error), screens/SLOTS.DAT (credits and jackpot),
download/ (files for the game client), system/ (the client files the module lists),
slotroom.lock (held by every room that runs on DIR), slotroom.sock (the control socket of
the room that runs on DIR, mode 0600; only its own user or root may attach).

The data directory is its owner's alone (0700), and so is every file the room writes
(0600). A setting before any section of halverin.ini, and a data directory the room cannot
write, each stop the start with one line.

A backup holds SLOTS.DAT (copied under the score file's append lock), the winner file
beside it when there is one, accounts.db (SQLite's online backup), halverin.ini and
manifest.json (the time, each file's size and SHA-256, and "absent": the files the room did
not have yet). It is written into a hidden directory beside DIR and renamed to DIR when
complete, so a backup cut short leaves nothing under DIR. The console's backup DIR is taken
from the data directory (backup ../copies/today). A name is 1 to 40 visible characters of
Windows-1252 with single spaces between words, and unlike every name in use in letter case
and in what it looks like (l, I and 1, o and 0, the typographic quotes and dashes, rn and m
alike); accounts lists the older names that break the rule. The command line's passwd and
disable end the account's sessions; a player already in a room stays until that room's
console does the same or the connection ends.

Console (standard input, and each console attached through the control socket): who, eject
NAME [MINUTES] (kept out 10 minutes by default), accounts, passwd NAME, disable NAME, enable
NAME, credit NAME AMOUNT, history NAME [N], backup DIR, quit, help (which says what each
does). A name with blanks is quoted ("Mia Lee"); a line with more words than its command
takes is refused rather than guessed at.
A bad setting prints one line and exits with status 2. SIGINT or SIGTERM stop the room
cleanly: every instance is closed and the score file is left whole. SIGHUP reopens
slotroom.log (after a rotation) and reads halverin.ini again, logging which settings
differ from the running ones; those take effect at the next start.
)";
}

}  // namespace slothost::room
