/*
 * Serves the operators' HTTP interface and a live feed of play figures. A request passes Admit,
 * which checks origin and session, then Handle answers a GET from the room's state or hands a POST
 * to Act, which carries out the action, records it in the audit log and only then responds. Apart
 * from requests, Tick takes a sample each second, keeps the latest ones in `samples_` and sends
 * them to the watchers, and a new watcher first gets that stored history. Several actions reuse
 * the console's command functions and read success from the wording of their answers.
 */
#include "room/operator/operator_api.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <system_error>

#include "game/economy.h"
#include "room/accounts/fairness_json.h"
#include "room/accounts/history_json.h"
#include "room/accounts/spin_history.h"
#include "room/operator/backup.h"
#include "room/play/room.h"

namespace slothost::room {
namespace {

constexpr int kAuditListed = 100;
constexpr int kHistoryListed = 100;
// Seven days, 7 * 24 * 60 = 10080 minutes.
constexpr int kMostEjectMinutes = 7 * 24 * 60;
constexpr const char* kBackupFolder = "backups";

Json TotalsJson(const PlayFigures::Totals& t) {
  return {{"spins", t.spins}, {"bet", t.bet}, {"paid", t.paid}, {"jackpots", t.jackpots}};
}

// A whole number within [least, most] from the query's `key`, `fallback` when absent.
std::optional<int> QueryInt(const Request& req, std::string_view key, int fallback, int least,
                            int most) {
  // An absent key gives `fallback` without a range check, which lets a caller pass a value outside
  // the range to mean "not given". A key that is present must be a number from end to end: "50"
  // passes, "50x" and an empty value give nullopt.
  const auto text = QueryValue(QueryOf(req.target()), key);
  if (!text) return fallback;
  int value = 0;
  const auto [at, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || at != text->data() + text->size() || value < least ||
      value > most) {
    return std::nullopt;
  }
  return value;
}

// A new password for a reset: 16 letters and digits, shown once to the operator who asked.
std::string NewPassword() {
  // 24 letters and 8 digits, without l, o, 0 and 1, which are easily misread. With 32 equally
  // likely characters each position carries 5 bits, so 16 of them make 80.
  static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
  std::string password(16, ' ');
  // The array's size counts the closing null, hence the minus one. randombytes_uniform draws
  // without bias from libsodium's random generator.
  for (char& c : password) c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return password;
}

// UTC with the largest unit first, such as 20300102-030405, so the order of names is the order in
// time. BackupsJson sorts by it.
std::string BackupName() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

// The console's line without its closing newline.
std::string Trimmed(std::string line) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

OperatorApi::OperatorApi(boost::asio::io_context& ioc, OperatorTargets& targets,
                         OperatorRecords& records, PlayFigures& figures, Eject eject)
    : ioc_(ioc),
      t_(targets),
      records_(records),
      figures_(figures),
      eject_(std::move(eject)),
      timer_(ioc) {}

OperatorApi::~OperatorApi() { Stop(); }

void OperatorApi::Start() {
  running_ = true;
  Tick();
}

// Also run by the destructor, and harmless when repeated. The watchers are dropped without a last
// message.
void OperatorApi::Stop() {
  running_ = false;
  timer_.cancel();
  watchers_.clear();
}

void OperatorApi::Tick() {
  // Cancelling the timer cannot recall a completion already queued, so a late call ends here
  // instead of arming the timer again.
  if (!running_) return;
  // Dumped once, so that the stored sample and what each watcher gets are the same text.
  const std::string note = Dump(Sample());
  samples_.push_back(note);
  if (samples_.size() > kSamplesKept) samples_.pop_front();
  // A watcher's send only queues: none of them reaches back here before it returns.
  for (const auto& [id, send] : watchers_) send(note);
  // On the next whole second, so that each sample covers the second just ended.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The time left in the current second plus 5 ms: at 12.250 s the wait is 750 + 5 = 755 ms, which
  // ends just past 13 s. Computing it afresh from the clock each time keeps delays from adding up.
  const auto next = std::chrono::seconds(1) -
                    (now - std::chrono::duration_cast<std::chrono::seconds>(now)) +
                    std::chrono::milliseconds(5);
  timer_.expires_after(next);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) Tick();
  });
}

// One point of the live feed: the last second's play together with the totals of the past hour and
// day. Without a jackpot the field is null, which a client can tell from a jackpot of 0.
Json OperatorApi::Sample() {
  const PlayFigures::Totals second = figures_.LastSecond();
  const auto jackpot = t_.room.jackpot();
  return {{"type", "sample"},
          {"t", PlayFigures::SystemMs()},
          {"spins", second.spins},
          {"bet", second.bet},
          {"paid", second.paid},
          {"players", t_.room.players()},
          {"jackpot", jackpot ? Json(*jackpot) : Json(nullptr)},
          {"hour", TotalsJson(figures_.Last(PlayFigures::kHour))},
          {"day", TotalsJson(figures_.Last(PlayFigures::kDay))}};
}

Json OperatorApi::Welcome() {
  Json published = Json::array();
  // The return of each bet is worked out for a jackpot standing at its reset value, not at its
  // present one.
  for (int32_t bet = game::kMinBet; bet <= game::kMaxBet; ++bet) {
    published.push_back(
        {{"bet", bet}, {"return", game::ReturnAt(bet).At(game::kJackpotReset).value()}});
  }
  Json samples = Json::array();
  // The samples are kept as text, so they are parsed again here to be nested as objects rather
  // than as strings.
  for (const std::string& s : samples_) samples.push_back(Json::parse(s));
  return {{"type", "welcome"}, {"published", std::move(published)}, {"samples", std::move(samples)}};
}

int OperatorApi::Watch(std::function<void(const std::string&)> send) {
  // The welcome goes out before the watcher is registered, so it precedes any live sample. It also
  // has to come before `send` is moved from.
  send(Dump(Welcome()));
  const int id = nextWatcher_++;
  watchers_.emplace(id, std::move(send));
  return id;
}

void OperatorApi::Unwatch(int watcher) { watchers_.erase(watcher); }

// Gives the reason to turn a request away, or nullopt to let it in. The origin is judged only if
// the header is there, since that is a rule for actions, which Admit adds for POST. The operator's
// role is looked up on each call, so taking it away works on the next request of a session already
// open.
std::optional<OperatorRoutes::Refusal> OperatorApi::Refuse(const Request& req, bool secure) {
  if (req.find(http::field::origin) != req.end() &&
      !OriginAllowed(req, t_.settings.origins, secure)) {
    return Refusal{http::status::forbidden, "This origin may not act here"};
  }
  const auto account = t_.accounts.SessionAccount(CookieValue(req, kCookieName));
  if (!account || !records_.IsOperator(account->id)) {
    return Refusal{http::status::forbidden,
                   "For operators only: log in with an operator's account first"};
  }
  return std::nullopt;
}

// Responds itself when it refuses, so a caller that gets nullopt must not respond again. Each
// refusal is counted under "origin" or "operator".
std::optional<Account> OperatorApi::Admit(const Request& req, const Exchange& ex) {
  if (req.method() == http::verb::post && req.find(http::field::origin) == req.end()) {
    ++t_.room.figures().refused["origin"];
    ex->Respond(ErrorResponse(req, http::status::forbidden, "An action must name its origin"));
    return std::nullopt;
  }
  if (const auto refusal = Refuse(req, ex->secure())) {
    // A Refusal carries only status and message, so the origin is tested once more to choose the
    // counter and to log foreign origins.
    const bool foreign = req.find(http::field::origin) != req.end() &&
                         !OriginAllowed(req, t_.settings.origins, ex->secure());
    ++t_.room.figures().refused[foreign ? "origin" : "operator"];
    if (foreign) {
      t_.log.Room("Refused an operator's request from " + ex->address() + ": foreign origin \"" +
                  std::string(req[http::field::origin]) + "\"");
    }
    ex->Respond(ErrorResponse(req, refusal->status, refusal->message));
    return std::nullopt;
  }
  return t_.accounts.SessionAccount(CookieValue(req, kCookieName));
}

void OperatorApi::Audit(const Account& by, const Exchange& ex, const std::string& action,
                        const std::string& target, const std::string& detail) {
  // The operator's name is stored beside the id, so the entry can be listed without looking up the
  // account.
  AuditEntry entry;
  entry.operatorId = by.id;
  entry.operatorName = by.name;
  entry.action = action;
  entry.target = target;
  entry.detail = detail;
  entry.address = ex->address();
  // A failed write goes to the room's log and no further: the action has been tried by then, and
  // its result is still reported to the operator.
  if (!records_.Audit(entry)) {
    t_.log.Room("Cannot write the audit log: " + records_.lastError());
  }
}

void OperatorApi::Handle(Request req, const std::string& path, const Exchange& ex) {
  const auto by = Admit(req, ex);
  if (!by) return;
  // Every POST goes to Act whatever its path, so the paths below answer to GET alone.
  if (req.method() == http::verb::post) {
    Act(*by, req, path, ex);
    return;
  }
  if (req.method() != http::verb::get) {
    ex->Respond(ErrorResponse(req, http::status::method_not_allowed, "Method not allowed"));
    return;
  }
  if (path == "/api/operator/me") {
    ex->Respond(JsonResponse(req, http::status::ok, {{"id", by->id}, {"name", by->name}}));
  } else if (path == "/api/operator/who") {
    ex->Respond(JsonResponse(req, http::status::ok, WhoJson()));
  } else if (path == "/api/operator/wins") {
    ex->Respond(JsonResponse(req, http::status::ok, WinsJson()));
  } else if (path == "/api/operator/audit") {
    const auto limit = QueryInt(req, "limit", kAuditListed, 1, 1000);
    if (!limit) {
      ex->Respond(ErrorResponse(req, http::status::bad_request, "limit is 1 to 1000"));
      return;
    }
    ex->Respond(JsonResponse(req, http::status::ok, AuditJson(*limit)));
  } else if (path == "/api/operator/player") {
    // The fallback 0 lies outside the range and so marks a missing id, which the next lookup
    // treats like an unknown account.
    const auto id = QueryInt(req, "id", 0, 1, std::numeric_limits<int>::max());
    const auto limit = QueryInt(req, "limit", kHistoryListed, 1, kMostHistory);
    const auto account = id && *id != 0 ? t_.accounts.FindById(*id) : std::nullopt;
    if (!account || !limit) {
      ex->Respond(ErrorResponse(req, http::status::not_found, "No such account"));
      return;
    }
    Json body = {{"id", account->id},
                 {"name", account->name},
                 {"disabled", account->disabled},
                 {"operator", records_.IsOperator(account->id)},
                 {"fairness", AccountFairnessJson(t_.accounts, account->id)}};
    // Without a history store the list is empty, so the field is an array either way.
    body["history"] = t_.history != nullptr
                          ? HistoryJson(t_.history->Recent(account->id, *limit))["spins"]
                          : Json::array();
    ex->Respond(JsonResponse(req, http::status::ok, body));
  } else if (path == "/api/operator/accounts") {
    ex->Respond(JsonResponse(req, http::status::ok, AccountsJson()));
  } else if (path == "/api/operator/backups") {
    ex->Respond(JsonResponse(req, http::status::ok, BackupsJson()));
  } else {
    ex->Respond(ErrorResponse(req, http::status::not_found, "Not found"));
  }
}

// Carries out one action. The backup comes first because it names no player, while every path
// after it needs an account and ends with 404 if there is none. Input that is refused before the
// action is tried leaves no audit entry, but an action that was tried and failed does.
void OperatorApi::Act(const Account& by, const Request& req, const std::string& path,
                      const Exchange& ex) {
  // With exceptions turned off, malformed text yields a discarded value, which is checked on the
  // next line.
  const Json body = Json::parse(req.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    ex->Respond(ErrorResponse(req, http::status::bad_request, "Expected a JSON object"));
    return;
  }
  // A missing key and a value that is not a string both read as empty, and the checks further down
  // then refuse them.
  auto text = [&](const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // An action that failed is answered with 409 and the command's own words, in the same shape as a
  // success.
  auto answer = [&](bool ok, const std::string& message, Json more = Json::object()) {
    more["ok"] = ok;
    more["message"] = message;
    ex->Respond(JsonResponse(req, ok ? http::status::ok : http::status::conflict, more));
  };
  if (path == "/api/operator/backup") {
    const std::string dir = std::string(kBackupFolder) + "/" + BackupName();
    const std::string line = Trimmed(BackupCommand(t_, dir).text);
    // Success is known only from how the answer begins, so rewording BackupCommand's failure text
    // would make failures count as done.
    const bool ok = line.rfind("Backup failed", 0) != 0;
    Audit(by, ex, "backup", dir, line);
    answer(ok, line, {{"name", dir}});
    return;
  }
  const std::string name = text("name");
  const auto account = t_.accounts.Find(name, nullptr);
  if (!account) {
    ex->Respond(ErrorResponse(req, http::status::not_found, "There is no player " + name));
    return;
  }
  if (path == "/api/operator/eject") {
    const auto minutes = body.find("minutes");
    if (minutes == body.end() || !minutes->is_number_integer() || *minutes < 0 ||
        *minutes > kMostEjectMinutes) {
      ex->Respond(ErrorResponse(req, http::status::bad_request,
                                "minutes is a whole number from 0 to " +
                                    std::to_string(kMostEjectMinutes)));
      return;
    }
    const int m = minutes->get<int>();
    // From here on the stored spelling `account->name` is used rather than the name in the
    // request.
    const OperatorActions::Answer ejected = eject_(account->name, m);
    const std::string line = Trimmed(ejected.text);
    Audit(by, ex, "eject", account->name,
          std::to_string(m) + (m == 1 ? " minute: " : " minutes: ") + line);
    answer(ejected.done, line);
  } else if (path == "/api/operator/credit") {
    const auto amount = body.find("amount");
    const std::string reason = text("reason");
    // The bound is symmetric: -2147483647 passes, -2147483648 does not.
    constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
    if (amount == body.end() || !amount->is_number_integer() || *amount == 0 ||
        amount->get<int64_t>() > kMost || amount->get<int64_t>() < -kMost) {
      ex->Respond(ErrorResponse(req, http::status::bad_request,
                                "amount is a whole number of credits other than 0"));
      return;
    }
    if (reason.empty() || reason.size() > 200) {
      ex->Respond(ErrorResponse(req, http::status::bad_request,
                                "A credit needs a reason of 1 to 200 characters"));
      return;
    }
    const int64_t a = amount->get<int64_t>();
    std::string line;
    // The note handed over with the amount names reason and operator, for example "-50, refund, by
    // Mia".
    const auto done = CreditAccount(t_, *account, a, std::to_string(a) + ", " + reason + ", by " +
                                                         by.name, &line);
    // Recorded before the result is examined, so that failed credits are logged too. Only a plus
    // sign has to be added, as to_string writes the minus itself: "+50" or "-50".
    Audit(by, ex, "credit", account->name,
          (a > 0 ? "+" : "") + std::to_string(a) + " (" + reason + "): " + line);
    if (!done) {
      answer(false, line);
      return;
    }
    answer(true, line, {{"before", done->before}, {"after", done->after}});
  } else if (path == "/api/operator/account") {
    const std::string action = text("action");
    std::string line;
    Json more = Json::object();
    if (action == "disable" || action == "enable") {
      line = Trimmed(SetDisabledCommand(t_, account->name, action == "disable").text);
    } else if (action == "reset") {
      const std::string password = NewPassword();
      line = Trimmed(PasswdCommand(t_, account->name, password).text);
      // The new password is returned only if the change went through. It travels in `more`, while
      // the audit entry below is given `line` alone.
      if (line.rfind("Operator changed", 0) == 0) more["password"] = password;
    } else {
      ex->Respond(ErrorResponse(req, http::status::bad_request,
                                "action is disable, enable or reset"));
      return;
    }
    Audit(by, ex, action == "reset" ? "password reset" : action, account->name, line);
    // These commands share answers that begin with "Operator " when they succeed. Their wording
    // and this test have to change together.
    answer(line.rfind("Operator ", 0) == 0, line, more);
  } else {
    ex->Respond(ErrorResponse(req, http::status::not_found, "Not found"));
  }
}

Json OperatorApi::WhoJson() {
  Json players = Json::array();
  for (const OperatorActions::Present& p : t_.room.operatorActions().Here()) {
    players.push_back({{"id", p.accountId},
                       {"name", p.name},
                       {"address", p.address},
                       {"view", p.view == View::kPlay ? "play" : "scoreboard"},
                       {"state", p.state},
                       {"credits", p.credits ? Json(*p.credits) : Json(nullptr)},
                       {"seconds", p.seconds}});
  }
  const auto jackpot = t_.room.jackpot();
  return {{"players", std::move(players)},
          {"jackpot", jackpot ? Json(*jackpot) : Json(nullptr)}};
}

Json OperatorApi::WinsJson() {
  // Shared by both lists below, so an account with several wins is looked up once.
  std::map<int32_t, std::string> names;
  auto list = [&](const auto& wins) {
    Json out = Json::array();
    for (const PlayFigures::Win& w : wins) {
      auto [it, added] = names.try_emplace(w.accountId);
      if (added) {
        const auto account = t_.accounts.FindById(w.accountId);
        // An account that is no longer found gets an empty name, and its win stays in the list
        // under its id.
        it->second = account ? account->name : std::string();
      }
      out.push_back({{"time", IsoTimeMs(w.timeMs)},
                     {"id", w.accountId},
                     {"name", it->second},
                     {"bet", w.bet},
                     {"win", w.win},
                     {"jackpot", w.jackpot}});
    }
    return out;
  };
  Json byBet = Json::array();
  for (int32_t bet = game::kMinBet; bet <= game::kMaxBet; ++bet) {
    // byBet() is indexed by the bet itself, not by its distance from kMinBet.
    Json row = TotalsJson(figures_.byBet()[bet]);
    row["bet"] = bet;
    byBet.push_back(std::move(row));
  }
  return {{"lastJackpots", list(figures_.lastJackpots())},
          {"largestWins", list(figures_.largestWins())},
          {"byBet", std::move(byBet)}};
}

Json OperatorApi::AuditJson(int limit) {
  Json entries = Json::array();
  for (const AuditEntry& e : records_.RecentAudit(limit)) {
    entries.push_back({{"time", IsoTimeMs(e.timeMs)},
                       {"operator", e.operatorName},
                       {"action", e.action},
                       {"target", e.target},
                       {"detail", e.detail},
                       {"address", e.address}});
  }
  return {{"entries", std::move(entries)}};
}

Json OperatorApi::AccountsJson() {
  Json accounts = Json::array();
  const std::vector<int32_t> operators = records_.Operators();
  for (const AccountInfo& a : t_.accounts.List()) {
    accounts.push_back(
        {{"id", a.account.id},
         {"name", a.account.name},
         {"disabled", a.account.disabled},
         {"operator", std::binary_search(operators.begin(), operators.end(), a.account.id)},
         {"created", a.created},
         {"lastLogin", a.lastLogin}});
  }
  return {{"accounts", std::move(accounts)}};
}

Json OperatorApi::BackupsJson() {
  Json backups = Json::array();
  std::error_code ec;
  const std::filesystem::path folder = t_.settings.dataDir / kBackupFolder;
  std::vector<std::filesystem::path> dirs;
  // With the error code passed in, a folder that does not exist yet gives an empty range, so the
  // list is empty instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_directory(ec)) dirs.push_back(entry.path());
  }
  // Sorting through reverse iterators puts the largest name first, which for names made by
  // BackupName is the newest backup.
  std::sort(dirs.rbegin(), dirs.rend());
  for (const auto& dir : dirs) {
    std::string text;
    FILE* f = std::fopen((dir / kManifestName).c_str(), "rb");
    if (f != nullptr) {
      char chunk[4096];
      size_t n;
      // At most 65536 bytes are kept, 16 full chunks of 4096, so a huge file in place of a
      // manifest cannot fill the memory.
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < 65536) {
        text.append(chunk, n);
      }
      std::fclose(f);
    }
    // A manifest that is missing, empty or cut off does not parse and is reported as null, so the
    // backup is still listed.
    const Json manifest = Json::parse(text, nullptr, false);
    backups.push_back({{"name", std::string(kBackupFolder) + "/" + dir.filename().string()},
                       {"manifest", manifest.is_discarded() ? Json(nullptr) : manifest}});
  }
  return {{"backups", std::move(backups)}};
}

}  // namespace slothost::room
