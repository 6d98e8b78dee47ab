// The room's settings: halverin.ini in the data directory (sections "Config", read by the
// module, and "Room", read here), overridden by command-line flags; and the first-run setup
// of the data directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "room/base/client_address.h"

namespace slothost::room {

// The settings file's name in the data directory.
inline constexpr char kIniFileName[] = "halverin.ini";

// Cost of the Argon2id password hash (libsodium's crypto_pwhash_str limits).
enum class PwHashCost { kInteractive, kModerate, kTest };

struct Settings {
  std::filesystem::path dataDir;  // absolute
  std::string listenHost = "127.0.0.1";
  uint16_t listenPort = 7717;
  uint8_t nodeByte = 1;
  bool signup = true;
  int processIntervalMs = 1000;
  std::filesystem::path modulePath;  // empty: the default search
  std::filesystem::path webRoot;     // empty: the default search
  std::vector<std::string> origins;  // further allowed WebSocket origins
  PwHashCost pwHash = PwHashCost::kInteractive;
  int loginDelayMs = 500;
  // Password checks (logins and sign-ups) of one client address waiting or running at once.
  int checksPerAddress = 4;
  // Seconds the failed logins of a name or an address count for its wait and lockout.
  int failureMemorySeconds = 900;
  int maxConnections = 10000;
  int connectionsPerAddress = 100;  // open connections of one client address at most
  int signupsPerAddress = 10;       // sign-ups of one client address an hour at most
  // Bytes waiting to go out to the connections of one client address, and to all, at most;
  // beyond either the connection with the most waiting is closed as too slow.
  int64_t queuedPerAddress = 8 << 20;
  int64_t queuedTotal = int64_t{256} << 20;
  // Whether the session cookie is always Secure (a room behind a TLS proxy); off, it is
  // Secure for requests from an https:// origin of ORIGINS.
  bool secureCookie = false;
  // Where the accounts are: empty for accounts.db in the data directory, or a PostgreSQL
  // server's connection text (a postgresql:// URI, or key=value words), which rooms on
  // several machines share.
  std::string accounts;
  // HTTPS: the certificate chain and its private key (PEM files, relative to the data
  // directory); both empty: plain HTTP.
  std::filesystem::path tlsCert;
  std::filesystem::path tlsKey;
  // With HTTPS: a second listener whose plain HTTP requests are redirected to HTTPS.
  std::string redirectHost;
  uint16_t redirectPort = 0;
  bool redirectHttp = false;
  // The proxies whose word on the client's address is taken (Forwarded, X-Forwarded-For,
  // X-Forwarded-Proto; or, with proxyProtocol, the PROXY protocol header they must send).
  AddressRanges trustedProxies;
  bool proxyProtocol = false;
  // Whether /metrics answers clients on any address; off, loopback clients only.
  bool metricsOpen = false;
  int threads = 0;  // socket threads; 0: one per processor
  // Whether the browsers may send the module's money commands themselves (CmdSaveCredits,
  // CmdJackpot, CmdWinnerName); off, the room decides every spin and is their only sender.
  bool trustClients = false;
  int32_t refill = 1000;  // credits of a refill; 0: no refills
  int refillHours = 24;   // hours between two refills of an account
  int historyDays = 90;   // days an entry of the spin history is kept; 0: for ever
  int32_t jackpotShare = 2;  // percent of each bet that feeds the meter (game/economy.h)
  // --test-seed: the seed pairs, and so the spins, follow from this seed (loopback rooms
  // only); a room without accounts draws a fixed stream from it.
  std::optional<uint64_t> testSeed;
  // From section "Config": the module's directories as written (Windows style, relative to
  // the data directory unless absolute).
  std::string screenPath = "screens\\";
  std::string downloadPath;  // empty: the screen directory
};

// Keys and values of an INI file: section and key names in lower case, values trimmed.
using IniFile = std::map<std::string, std::map<std::string, std::string>>;

// Parses INI text. Comments start with ';' or '#'. Fails (with the line number in `error`) on
// a line that is neither a section, a key=value pair, a comment nor blank, and on a
// key=value pair before the first section, which no section would read.
bool ParseIni(const std::string& text, IniFile* ini, std::string* error);

// Applies the "Config" and "Room" sections to `settings`. A bad value gives false and one
// line in `error` naming the setting and what it expects.
bool ApplyIni(const IniFile& ini, Settings* settings, std::string* error);

// Applies one `KEY=VALUE` setting of section "Room" (the --set flag and the other flags).
bool ApplyRoomSetting(const std::string& key, const std::string& value, Settings* settings,
                      std::string* error);

// "HOST:PORT" with a numeric IPv4 or bracketed IPv6 host.
bool ParseListen(const std::string& text, std::string* host, uint16_t* port);

// Why settings that are each valid do not go together (a certificate without its key, a
// redirect without HTTPS, the PROXY protocol without trusted proxies); nullopt when they do.
std::optional<std::string> SettingsConflict(const Settings& settings);

// The text of halverin.ini that a first run writes.
std::string DefaultIniText();

// The module's directory setting as a path on this machine: backslashes become slashes, a
// relative path is taken from the data directory. Drive letters are not resolved (nullopt).
std::optional<std::filesystem::path> ResolveModulePath(const std::filesystem::path& dataDir,
                                                       const std::string& windowsPath);

// Why the settings must be refused when the game's download directory (DOWNLOADPATH, or the
// screen directory) would let any player fetch the room's private files: the directory
// equals the data directory (accounts.db with its journal, slotroom.log, halverin.ini) or
// holds it somewhere beneath. nullopt when it does not. Symbolic links are followed.
std::optional<std::string> PrivateFilesInDownloads(const Settings& settings);

// The game's download directory: DOWNLOADPATH, or the screen directory without one; nullopt
// when the setting names a drive.
std::optional<std::filesystem::path> DownloadDir(const Settings& settings);

// Whether `path` is `dir` or lies beneath it once symbolic links are followed (as far as the
// paths exist), comparing without regard to letter case: the module finds its files in any
// case, so a path that differs from `dir` in case alone is taken for the same place.
bool PathWithin(const std::filesystem::path& path, const std::filesystem::path& dir);

// Documentation of every flag and setting, for --help.
std::string HelpText();

// The names of the module's client files (the files PLUGNEXTDLL lists), which the data
// directory's system/ folder holds.
const std::vector<std::string>& ClientFileNames();

// Creates the data directory and its halverin.ini when they are missing (an existing
// halverin.ini is kept). `created` tells whether the data directory itself was new.
// The data directory is made readable by its owner only.
bool CreateDataDir(const std::filesystem::path& dataDir, bool* created, std::string* error);

// Whether the room can write in `dataDir` (a file is made and removed); false with one line
// in `error`, naming a read-only directory as such.
bool DataDirWritable(const std::filesystem::path& dataDir, std::string* error);

// Makes sure the data directory holds what the room and the module need, creating what is
// missing and keeping every file that is there: the screen and download directories, the reel
// images under the download directory's reels/ (copied from `reelSource` when it exists) and
// the client files in system/. Returns false with a reason when something cannot be made.
bool InstallFiles(const Settings& settings, const std::filesystem::path& reelSource,
                  std::string* error);

}  // namespace slothost::room
