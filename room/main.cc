// slotroom: the room host. Loads the slot machine module, lets players in over HTTP and
// WebSocket and gives the operator a console. Run `slotroom --help` for the flags and
// settings.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "game/draw.h"
#include "lease/player_lease.h"
#include "room/accounts/account_store.h"
#include "room/accounts/accounts.h"
#include "room/accounts/hash_pool.h"
#include "room/accounts/operator_records.h"
#include "room/accounts/spin_history.h"
#include "room/base/data_dir_lock.h"
#include "room/base/oplog.h"
#include "room/base/settings.h"
#include "room/base/shared_mount.h"
#include "room/command_line.h"
#include "room/http/io_pool.h"
#include "room/http/server.h"
#include "room/operator/console.h"
#include "room/operator/operator_api.h"
#include "room/operator/console_client.h"
#include "room/operator/control_records.h"
#include "room/operator/control_socket.h"
#include "room/operator/operator_commands.h"
#include "room/play/module_loader.h"
#include "room/play/play_figures.h"
#include "room/play/room.h"

namespace slothost::room {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;

constexpr auto kShutdownGrace = std::chrono::seconds(3);
// Password checks run on half the machine's processors, at least 2 and at most 8: each
// takes tens of milliseconds and 64 MiB at the default cost, and players arriving together
// (a room that restarts, say) wait for them in turn.
// A connection holds up to two descriptors: its socket, and one more while it is served a
// file (a static or client file read whole within one request on its thread; a game's
// download that its instance keeps open between batches). The upgrade keeps the socket, and
// the module's instances share one descriptor of the score file; the reserve keeps that
// one, the database's, the log's, the listener's and the passing opens of a command (a
// scoreboard, the winner file).
constexpr uint64_t kDescriptorsPerConnection = 2;
constexpr uint64_t kDescriptorReserve = 64;
constexpr int kProcessParts = 20;
constexpr char kLogFileName[] = "slotroom.log";

uint64_t ConnectionsForDescriptors(uint64_t openFiles) {
  if (openFiles <= kDescriptorReserve + kDescriptorsPerConnection) return 1;
  return (openFiles - kDescriptorReserve) / kDescriptorsPerConnection;
}

int HashThreads() {
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(processors / 2, 2, 8);
}
constexpr size_t kMaxPendingHashes = 64;
constexpr size_t kMaxPendingSignups = 16;

struct Flags {
  fs::path dataDir = "slotroom-data";
  std::vector<std::pair<std::string, std::string>> roomSettings;  // in the order given
  bool help = false;
  std::optional<uint64_t> testSeed;
  // The log's lines go to standard error only, without their time (the journal's).
  bool journal = false;
  // An operator's command instead of the room: its name and arguments.
  std::string command;
  std::string argument;  // the first argument, if any
  std::vector<std::string> arguments;
  std::set<std::string> accepted;  // --accept: settings a restore may change (upper case)
  bool remove = false;  // operator --remove NAME
};

// The operator's commands of the command line: their usage after the name, how many
// arguments each takes, whether it is a command of the console (run by the room on the data
// directory when one runs there) and whether it also works without a room.
struct CommandLineCommand {
  const char* name;
  const char* usage;
  size_t least;
  size_t most;
  bool console;
  bool offline;
};
constexpr CommandLineCommand kCommands[] = {
    {"adduser", " NAME", 1, 1, false, true},       {"passwd", " NAME", 1, 1, true, true},
    {"disable", " NAME", 1, 1, true, true},        {"enable", " NAME", 1, 1, true, true},
    {"accounts", "", 0, 0, true, true},            {"backup", " DIR", 1, 1, true, true},
    {"restore", " DIR", 1, 1, false, true},        {"who", " [NAME]", 0, 1, true, false},
    {"eject", " NAME [MINUTES]", 1, 2, true, false}, {"credit", " NAME AMOUNT", 2, 2, true, false},
    {"history", " NAME [N]", 1, 2, true, false},   {"console", "", 0, 0, true, false},
    {"operator", " [--remove] NAME", 1, 1, false, true},
};

const CommandLineCommand* FindCommand(const std::string& name) {
  for (const CommandLineCommand& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Parses the command line; false with a reason for a bad one.
bool ParseFlags(int argc, char** argv, Flags* flags, std::string* error) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> value;
    if (arg.rfind("--", 0) == 0) {
      if (const size_t eq = arg.find('='); eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    auto take = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 < args.size()) return args[++i];
      *error = arg + " needs a value (see slotroom --help)";
      return std::nullopt;
    };
    if (arg == "--help" || arg == "-h") {
      flags->help = true;
    } else if (arg == "--data") {
      auto v = take();
      if (!v) return false;
      if (v->empty()) {
        *error = "--data needs a directory";
        return false;
      }
      flags->dataDir = *v;
    } else if (arg == "--listen" || arg == "--module" || arg == "--web") {
      auto v = take();
      if (!v) return false;
      const std::string key = arg == "--listen" ? "LISTEN" : arg == "--module" ? "MODULE" : "WEBROOT";
      flags->roomSettings.emplace_back(key, *v);
    } else if (arg == "--test-seed") {
      auto v = take();
      if (!v) return false;
      uint64_t seed = 0;
      auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), seed);
      if (ec != std::errc() || p != v->data() + v->size() || v->empty()) {
        *error = "--test-seed needs a whole number, not \"" + *v + "\"";
        return false;
      }
      flags->testSeed = seed;
    } else if (arg == "--accept") {
      auto v = take();
      if (!v) return false;
      std::string key = v->substr(v->find('.') == std::string::npos ? 0 : v->find('.') + 1);
      std::transform(key.begin(), key.end(), key.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      flags->accepted.insert(key);
    } else if (arg == "--journal") {
      flags->journal = true;
    } else if (arg == "--set") {
      auto v = take();
      if (!v) return false;
      const size_t eq = v->find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "--set needs KEY=VALUE, not \"" + *v + "\"";
        return false;
      }
      flags->roomSettings.emplace_back(v->substr(0, eq), v->substr(eq + 1));
    } else if (const CommandLineCommand* known = FindCommand(arg)) {
      flags->remove = arg == "operator" && i + 1 < args.size() && args[i + 1] == "--remove";
      if (flags->remove) ++i;  // the command's own flag
      // The command and its arguments end the command line.
      const size_t given = args.size() - i - 1;
      if (given < known->least || given > known->most) {
        *error = std::string("usage: slotroom [FLAGS] ") + known->name + known->usage;
        return false;
      }
      flags->command = arg;
      flags->arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      if (!flags->arguments.empty()) flags->argument = flags->arguments[0];
      break;
    } else {
      *error = "unknown argument \"" + arg + "\" (see slotroom --help)";
      return false;
    }
  }
  return true;
}

fs::path ExecutableDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}

// The module beside the program, in a build tree's module/ folder, installed in
// ../lib/slotroom, or in ../lib.
fs::path DefaultModulePath() {
  const fs::path dir = ExecutableDir();
  const fs::path candidates[] = {dir / "libslothost.so", dir / ".." / "module" / "libslothost.so",
                                 dir / ".." / "lib" / "slotroom" / "libslothost.so",
                                 dir / ".." / "lib" / "libslothost.so"};
  std::error_code ec;
  for (const fs::path& p : candidates) {
    if (fs::is_regular_file(p, ec)) return fs::weakly_canonical(p, ec);
  }
  return candidates[0];
}

// The web client beside the program, installed in ../share, or in the source tree.
fs::path DefaultWebRoot() {
  const fs::path dir = ExecutableDir();
  std::vector<fs::path> candidates = {dir / "web", dir / ".." / "share" / "slotroom" / "web"};
#ifdef SLOTROOM_SOURCE_WEB
  candidates.emplace_back(SLOTROOM_SOURCE_WEB);
#endif
  std::error_code ec;
  for (const fs::path& p : candidates) {
    if (fs::is_directory(p, ec)) return fs::weakly_canonical(p, ec);
  }
  return {};
}

bool ReadText(const fs::path& path, std::string* text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text->append(chunk, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The module's message box: on the console whose command asks, the terminal's otherwise;
// while an eject that an operator confirmed on the operator's page runs, the answer is that
// operator's Yes.
class ConsoleOperator : public Operator {
 public:
  explicit ConsoleOperator(Console& console) : console_(console) {}
  std::optional<bool> AskYesNo(std::string_view caption, std::string_view text) override {
    if (confirmed_) return true;
    return asking_ != nullptr ? asking_->AskYesNo(caption, text) : console_.AskYesNo(caption, text);
  }

  // Runs one console command with its questions asked on `io`.
  int Run(const std::string& line, OperatorTargets& targets, ConsoleIo& io,
          const std::function<void()>& quit) {
    ConsoleIo* const before = asking_;
    asking_ = &io;
    const int status = RunConsoleCommand(line, targets, io, quit);
    asking_ = before;
    return status;
  }

  // Room::Eject with the question answered Yes.
  OperatorActions::Answer ConfirmedEject(Room& room, const std::string& name, int minutes) {
    confirmed_ = true;
    OperatorActions::Answer answer = room.operatorActions().Eject(name, minutes);
    confirmed_ = false;
    return answer;
  }

 private:
  Console& console_;
  bool confirmed_ = false;
  ConsoleIo* asking_ = nullptr;
};

// The console command of a command line: its words, each quoted as the console reads it; a
// directory is taken from where the program was started.
std::string ConsoleLine(const Flags& flags) {
  std::string line = flags.command;
  for (size_t i = 0; i < flags.arguments.size(); ++i) {
    std::string word = flags.arguments[i];
    if (flags.command == "backup") {
      std::error_code ec;
      word = fs::absolute(word, ec).string();
    }
    line += ' ' + QuoteConsoleWord(word);
  }
  return line;
}

// halverin.ini read again on SIGHUP: what the room can take while it runs is the log file
// (reopened, for a rotation); the settings take effect at the next start, and the log says
// which of them differ from the running ones.
void Reload(const fs::path& iniPath, const IniFile& running, OperatorLog& log, bool logFile) {
  if (logFile && !log.Open(kLogFileName)) {
    log.Room("Reload (SIGHUP): cannot reopen " + std::string(kLogFileName));
  }
  std::string text, error;
  IniFile fresh;
  Settings check;
  check.dataDir = fs::current_path();
  if (!ReadText(iniPath, &text) || !ParseIni(text, &fresh, &error) ||
      !ApplyIni(fresh, &check, &error)) {
    log.Room("Reload (SIGHUP): " + iniPath.string() + " is not usable (" +
             (error.empty() ? std::string("cannot read it") : error) +
             "); the room keeps its settings");
    return;
  }
  // The keys set, removed or changed between the two, as "section.key".
  std::set<std::string> changed;
  const auto compare = [&changed](const IniFile& one, const IniFile& other) {
    for (const auto& [section, keys] : one) {
      const auto there = other.find(section);
      for (const auto& [key, value] : keys) {
        if (there == other.end() || there->second.count(key) == 0 || there->second.at(key) != value) {
          changed.insert(section + "." + key);
        }
      }
    }
  };
  compare(fresh, running);
  compare(running, fresh);
  if (changed.empty()) {
    log.Room(std::string("Reload (SIGHUP): ") + (logFile ? "log file reopened, " : "") +
             kIniFileName + " unchanged");
  } else {
    std::string names;
    for (const std::string& name : changed) names += (names.empty() ? " " : ", ") + name;
    log.Room(std::string("Reload (SIGHUP): ") + (logFile ? "log file reopened; " : "") +
             "changed in " + kIniFileName + ":" + names + " (taken at the next start)");
  }
}

std::string UrlOf(const Settings& s, uint16_t port) {
  const bool v6 = s.listenHost.find(':') != std::string::npos;
  return (s.tlsCert.empty() ? "http://" : "https://") + (v6 ? "[" + s.listenHost + "]" : s.listenHost) + ":" + std::to_string(port) +
         "/";
}

int Run(int argc, char** argv) {
  // Everything the room and the module create is their owner's alone: the database holds
  // the password hashes and the unrevealed seeds, the log the players' addresses.
  umask(077);
  Flags flags;
  std::string error;
  if (!ParseFlags(argc, argv, &flags, &error)) return Fail(kExitUsage, error);
  if (flags.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }

  // The data directory: created with working defaults on the first run.
  Settings settings;
  std::error_code ec;
  settings.dataDir = fs::absolute(flags.dataDir, ec).lexically_normal();
  if (ec) return Fail(kExitUsage, "bad data directory " + flags.dataDir.string());
  // A directory named on the command line is taken from where the program was started.
  const fs::path dirArgument =
      flags.command == "backup" || flags.command == "restore" ? fs::absolute(flags.argument, ec)
                                                              : fs::path();
  if (flags.command == "restore") return Restore(dirArgument, settings.dataDir, flags.accepted);
  // A console command goes to the room that runs on the data directory, when one does.
  if (const CommandLineCommand* command = FindCommand(flags.command); command && command->console) {
    bool noRoom = false;
    const int fd = ConnectToRoom(settings.dataDir, &noRoom, &error);
    if (fd >= 0) {
      return flags.command == "console" ? AttachConsole(fd) : RunRoomCommand(fd, ConsoleLine(flags));
    }
    if (!noRoom || !command->offline) return Fail(kExitFailure, error);
  }
  if (flags.command == "backup" && !fs::is_regular_file(settings.dataDir / "halverin.ini", ec)) {
    return Fail(kExitFailure, "no data directory at " + settings.dataDir.string());
  }
  bool created = false;
  if (!CreateDataDir(settings.dataDir, &created, &error)) return Fail(kExitFailure, error);

  std::string iniText;
  IniFile ini;
  const fs::path iniPath = settings.dataDir / kIniFileName;
  if (!ReadText(iniPath, &iniText)) return Fail(kExitFailure, "cannot read " + iniPath.string());
  if (!ParseIni(iniText, &ini, &error) || !ApplyIni(ini, &settings, &error)) {
    return Fail(kExitUsage, iniPath.string() + ": " + error);
  }
  for (const auto& [key, value] : flags.roomSettings) {
    if (!ApplyRoomSetting(key, value, &settings, &error)) return Fail(kExitUsage, error);
  }
  if (const auto conflict = SettingsConflict(settings)) return Fail(kExitUsage, *conflict);
  settings.testSeed = flags.testSeed;
  if (settings.testSeed) {
    boost::system::error_code bad;
    const auto address = net::ip::make_address(settings.listenHost, bad);
    if (bad || !address.is_loopback()) {
      return Fail(kExitUsage, "--test-seed is for tests only: the room must listen on a "
                              "loopback address, not " + settings.listenHost);
    }
  }
  if (!ResolveModulePath(settings.dataDir, settings.screenPath)) {
    return Fail(kExitUsage, "bad setting Config.SCREENPATH=\"" + settings.screenPath +
                                "\": expected a directory without a drive letter");
  }
  if (const auto exposed = PrivateFilesInDownloads(settings)) return Fail(kExitUsage, *exposed);
  // Rooms on several machines share the score file's directory over GlusterFS; a mount that
  // would lose their updates is refused before anything is written to it.
  const fs::path scoreDir = *ResolveModulePath(settings.dataDir, settings.screenPath);
  for (const fs::path& shared : {settings.dataDir, scoreDir}) {
    if (const auto unsafe = CheckSharedDirectory(shared)) return Fail(kExitUsage, *unsafe);
  }

  // The module and the room both work from the data directory: it is the current directory
  // and the module's Windows directory.
  if (chdir(settings.dataDir.c_str()) != 0) {
    return Fail(kExitFailure, "cannot enter the data directory " + settings.dataDir.string());
  }
  setenv("SLOTHOST_WINDIR", settings.dataDir.c_str(), 1);

  if (flags.command == "adduser") return AddUser(settings, flags.argument);
  if (flags.command == "passwd") return Passwd(settings, flags.argument);
  if (flags.command == "disable" || flags.command == "enable") {
    return SetDisabled(settings, flags.argument, flags.command == "disable");
  }
  if (flags.command == "accounts") return ListAccounts(settings);
  if (flags.command == "operator") return SetOperator(settings, flags.argument, flags.remove);
  if (flags.command == "backup") return Backup(settings, dirArgument);

  // Held for the room's whole run: a restore refuses to replace its files meanwhile.
  const auto held = DataDirLock::Take(settings.dataDir, DataDirLock::Mode::kShared, &error);
  if (!held) return Fail(kExitFailure, error);

  if (settings.modulePath.empty()) settings.modulePath = DefaultModulePath();
  settings.modulePath = fs::absolute(settings.modulePath, ec);
  if (settings.webRoot.empty()) settings.webRoot = DefaultWebRoot();
  if (!InstallFiles(settings, settings.webRoot.empty() ? fs::path() : settings.webRoot / "assets" / "reels",
                    &error)) {
    return Fail(kExitFailure, error);
  }

  OperatorLog log;
  if (flags.journal) {
    log.SetJournal(true);
  } else if (!log.Open(settings.dataDir / kLogFileName)) {
    return Fail(kExitFailure, "cannot open " + (settings.dataDir / kLogFileName).string());
  }
  auto module = Module::Load(settings.modulePath, &error);
  if (!module) return Fail(kExitUsage, error);
  AccountStore store;
  if (!OpenAccountStore(settings.accounts, settings.dataDir, &store, &error)) {
    return Fail(kExitFailure, error);
  }
  const std::unique_ptr<Accounts> accounts = std::move(store.accounts);
  const std::unique_ptr<OperatorRecords> operators = std::move(store.operators);
  if (!settings.accounts.empty()) log.Room("The accounts are at " + accounts->Where());

  signal(SIGPIPE, SIG_IGN);
  // Every connection is a descriptor: take all the system grants.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::optional<int> descriptorCap;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const auto cap = ConnectionsForDescriptors(files.rlim_cur);
    if (cap < static_cast<uint64_t>(settings.maxConnections)) {
      settings.maxConnections = static_cast<int>(cap);
      descriptorCap = static_cast<int>(files.rlim_cur);
    }
  }
  // The threads of the connections' socket work. Declared before the room's io_context, so
  // that what is still queued there (connections included) goes before the pool's contexts.
  IoPool pool(settings.threads > 0 ? settings.threads : IoPool::DefaultThreads());
  // The room thread: this one. The module, the room's state, the accounts, the console and
  // the periodic processing all run on it.
  net::io_context ioc(1);
  bool stopping = false;
  std::function<void(const std::string&)> stop;

  std::unique_ptr<OperatorTargets> targets;
  ConsoleOperator* opPtr = nullptr;
  Console* consolePtr = nullptr;
  Console console(ioc, [&](const std::string& line) {
    opPtr->Run(line, *targets, *consolePtr, [&] { stop("the operator's quit"); });
  });
  consolePtr = &console;
  ConsoleOperator op(console);
  opPtr = &op;
  ControlSocket control(ioc, log,
                        [&](const std::string& line, ConsoleIo& io,
                            const std::function<void()>& leave) {
                          return op.Run(line, *targets, io, leave);
                        });
  SpinHistory::Options historyOptions;
  historyOptions.days = settings.historyDays;
  // The history's groups are committed on a thread of their own, through a second
  // connection; their answers come back through a mailbox that wakes each socket thread
  // once per group. Without the connection the room thread commits them.
  std::unique_ptr<Accounts> appender = accounts->OpenAppender(&error);
  if (!appender) log.Room("The spin history is written on the room thread: " + error);
  const auto historyDone = std::make_shared<Mailbox>(ioc.get_executor(), /*holdsOthers=*/true);
  SpinHistory history(ioc, *accounts, log, historyOptions, SpinHistory::SystemMs,
                      std::move(appender), [historyDone](std::function<void()> job) {
                        historyDone->Post(std::move(job));
                      });
  const std::filesystem::path scoreFile =
      *ResolveModulePath(settings.dataDir, settings.screenPath) / "SLOTS.DAT";
  // One account plays in one room at a time, across every room and tool on the score file.
  const std::unique_ptr<lease::LeaseFile> leases = lease::LeaseFile::Open(scoreFile, &error);
  if (!leases) return Fail(kExitFailure, error);
  Room room(*module, log, settings.nodeByte, &op, scoreFile);
  room.SetLeases(leases.get());
  targets.reset(new OperatorTargets{room, *accounts, log, settings, scoreFile, &history,
                                    operators.get()});
  PlayFigures figures;
  history.SetObserver([&figures](const HistoryEntry& entry) { figures.Add(entry); });
  OperatorApi operatorApi(ioc, *targets, *operators, figures,
                          [&](const std::string& name, int minutes) {
                            return op.ConfirmedEject(room, name, minutes);
                          });
  room.SetGameOptions(
      {settings.trustClients, settings.refill, settings.refillHours, settings.jackpotShare});
  room.SetAccounts(accounts.get());
  // An account whose lease the store could not take again after its server came back plays
  // in another room now.
  accounts->SetLeaseLost([&room, &log](int32_t accountId) {
    const size_t closed =
        room.operatorActions().CloseAccount(accountId, "You are playing in another room");
    log.Room("The lease of account " + std::to_string(accountId) +
             " was lost while the accounts database was unavailable: closed " +
             std::to_string(closed) + " of its games");
  });
  room.SetHistory(&history);
  if (settings.testSeed) {
    room.SetStopSource(std::make_unique<game::SeededStops>(*settings.testSeed));
    room.SetSeedSource(std::make_unique<game::FixedSeeds>(*settings.testSeed));
  }
  HashPool hashes(ioc, settings.pwHash, HashThreads(), kMaxPendingHashes, kMaxPendingSignups);
  Server server(ioc, pool, ServerParts{settings, *accounts, hashes, room, log, settings.webRoot,
                                          &history, &operatorApi, &figures});
  // However Run ends, the pool's threads stop before anything they use is destroyed.
  struct PoolStop {
    IoPool& pool;
    ~PoolStop() { pool.Stop(); }
  } poolStop{pool};
  if (!server.LoadCertificate(&error)) return Fail(kExitUsage, error);
  if (!server.Listen(&error)) return Fail(kExitFailure, error);
  std::string controlError;
  const bool controlled = control.Listen(&controlError);

  // Each instance is processed once an interval, a twentieth of them at a time.
  net::steady_timer process(ioc);
  const uint32_t processParts =
      static_cast<uint32_t>(std::clamp(settings.processIntervalMs, 1, kProcessParts));
  uint32_t processPart = 0;
  std::function<void()> tick = [&] {
    process.expires_after(std::chrono::microseconds(int64_t{settings.processIntervalMs} * 1000) /
                          processParts);
    process.async_wait([&](const boost::system::error_code& e) {
      if (e || stopping) return;
      room.ProcessPart(processPart, processParts);
      processPart = (processPart + 1) % processParts;
      tick();
    });
  };
  tick();
  net::steady_timer presence(ioc);
  std::function<void()> tellPresence = [&] {
    presence.expires_after(Room::kPresenceInterval);
    presence.async_wait([&](const boost::system::error_code& e) {
      if (e || stopping) return;
      room.SendPresenceChanges();
      tellPresence();
    });
  };
  tellPresence();
  net::steady_timer news(ioc);
  std::function<void()> tellNews = [&] {
    news.expires_after(Room::kNewsInterval);
    news.async_wait([&](const boost::system::error_code& e) {
      if (e || stopping) return;
      room.SendNews();
      room.CheckScoreFile();  // a fenced room tries its score file again
      tellNews();
    });
  };
  tellNews();
  history.StartPruning();
  operatorApi.Start();
  // A store on a server that went away is looked at twice a second: it connects again and
  // takes its locks back even while nobody asks it anything.
  net::steady_timer storeWatch(ioc);
  bool storeUp = true;
  std::function<void()> watchStore = [&] {
    storeWatch.expires_after(std::chrono::milliseconds(500));
    storeWatch.async_wait([&](const boost::system::error_code& e) {
      if (e || stopping) return;
      accounts->Maintain();
      if (accounts->available() != storeUp) {
        storeUp = accounts->available();
        log.Room(storeUp ? "The accounts database at " + accounts->Where() + " is back"
                         : "The accounts database at " + accounts->Where() +
                               " is unavailable: connecting again");
      }
      watchStore();
    });
  };
  if (!settings.accounts.empty()) watchStore();

  net::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& e, int number) {
    if (!e) stop(number == SIGINT ? "SIGINT" : "SIGTERM");
  });
  // SIGHUP reopens the log, rereads the settings (naming what differs) and reads the
  // certificate again, for the connections that come from then on.
  net::signal_set hangups(ioc, SIGHUP);
  std::function<void()> awaitHangup = [&] {
    hangups.async_wait([&](const boost::system::error_code& e, int) {
      if (e || stopping) return;
      Reload(iniPath, ini, log, !flags.journal);
      if (settings.tlsCert.empty()) {
        log.Room("SIGHUP: no certificate to reload (no TLSCERT)");
      } else if (std::string why; server.LoadCertificate(&why)) {
        log.Room("Reloaded the certificate " + settings.tlsCert.string() +
                 " for new connections");
      } else {
        log.Room("Kept the certificate before: " + why);
      }
      awaitHangup();
    });
  };
  awaitHangup();

  net::steady_timer grace(ioc);
  stop = [&](const std::string& why) {
    if (stopping) return;
    stopping = true;
    log.Room("Stopping on " + why);
    server.StopAccepting();
    process.cancel();
    presence.cancel();
    storeWatch.cancel();
    operatorApi.Stop();
    boost::system::error_code ignored;
    signals.cancel(ignored);
    hangups.cancel(ignored);
    console.Stop();
    control.Stop();
    room.CloseAll("The room is shutting down");
    history.Stop();
    grace.expires_after(kShutdownGrace);
    grace.async_wait([&](const boost::system::error_code& e) {
      if (!e) server.AbortAll();
    });
    server.WhenAllClosed([&] { grace.cancel(); });
  };

  const std::string url = UrlOf(settings, server.port());
  if (created) {
    Console::Write("Created the data directory " + settings.dataDir.string() +
                   " (settings in halverin.ini)\n");
  }
  log.Room("Module " + module->path().string() + ", data directory " + settings.dataDir.string() +
           (settings.webRoot.empty() ? ", no web client" : ", web client " + settings.webRoot.string()));
  log.Room("Listening on " + url);
  if (server.redirectPort() != 0) {
    log.Room("Redirecting plain HTTP to HTTPS on " + settings.redirectHost + ":" +
             std::to_string(server.redirectPort()));
  }
  if (!settings.trustedProxies.empty()) {
    log.Room(std::string("Taking the client's address from the trusted proxies' ") +
             (settings.proxyProtocol ? "PROXY protocol header" : "Forwarded and X-Forwarded-For"));
  }
  log.Room(std::to_string(pool.threads()) + " threads for the connections' socket work");
  if (settings.testSeed) {
    log.Room("Running with fixed draws from the test seed " + std::to_string(*settings.testSeed) +
             ": for tests only");
  }
  if (settings.trustClients) log.Room("Trusting the clients' money commands (TRUSTCLIENTS=on)");
  if (controlled) {
    log.Room("Console commands on the control socket " +
             (settings.dataDir / kControlSocketName).string());
  } else {
    log.Room("No control socket: " + controlError);
  }
  if (descriptorCap) {
    log.Room("At most " + std::to_string(settings.maxConnections) +
             " connections: the limit of open files is " + std::to_string(*descriptorCap));
  }
  Console::Write("The slot room is open; players connect at\n" + url + "\n");
  if (!console.Start()) {
    log.Room(controlled ? "No console on standard input: the game's questions go to the console "
                          "that asks through the control socket"
                        : "No console on standard input: the game's questions are answered No");
  } else {
    Console::Write(
        "Console commands: who, eject NAME [MINUTES], accounts, passwd, disable, enable, credit,"
        " history, operator, backup, quit, help\n");
  }

  ioc.run();
  pool.Stop();
  log.Room("Stopped");
  return 0;
}

}  // namespace
}  // namespace slothost::room

int main(int argc, char** argv) {
  try {
    return slothost::room::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "slotroom: %s\n", e.what());
    return 1;
  }
}
