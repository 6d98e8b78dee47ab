#include "room/accounts/account_api.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "room/accounts/fairness_json.h"
#include "room/accounts/history_json.h"
#include "room/accounts/spin_history.h"
#include "room/base/windows1252.h"

namespace slothost::room {
namespace {

constexpr int kSessionMaxAge = 30 * 24 * 3600;
// Entries of /api/history without a limit.
constexpr int kDefaultHistory = 50;


// The answer to a login or sign-up that may not be tried now: 429 with the seconds to wait.
Response TooManyTries(const Request& req, std::chrono::milliseconds wait, const std::string& message) {
  Response res = ErrorResponse(req, http::status::too_many_requests, message);
  const auto seconds = std::max<long long>(1, (wait.count() + 999) / 1000);
  res.set(http::field::retry_after, std::to_string(seconds));
  return res;
}

constexpr char kTooManyAtOnce[] = "Too many logins at once from here, try again";
constexpr char kLockedOut[] = "Too many failed logins, try again later";
constexpr char kTooManySignups[] = "Too many sign-ups from here, try again later";

// Logins of one account name under way at once, at most.
constexpr size_t kTriesPerName = 4;

// At most this much of an invalid name reaches the log.
constexpr size_t kLoggedNameBytes = 40;

}  // namespace

AccountApi::AccountApi(const Settings& settings, Accounts& accounts, HashPool& hashes,
                       AccountConnections& games, OperatorLog& log, ToRoom toRoom,
                       SpinHistory* history)
    : settings_(settings),
      accounts_(accounts),
      hashes_(hashes),
      games_(games),
      log_(log),
      toRoom_(std::move(toRoom)),
      history_(history),
      tries_(static_cast<size_t>(settings.checksPerAddress), kTriesPerName),
      throttle_(settings.loginDelayMs, std::chrono::seconds(settings.failureMemorySeconds)),
      signups_(settings.signupsPerAddress) {
  // A fixed password no account has: its hash costs what a real check costs.
  dummyHash_ = HashPool::HashNow("no account has this password", settings.pwHash)
                   .value_or(std::string());
}

bool AccountApi::SecureRequest(const Exchange& ex, const Request& req) const {
  bool secure = settings_.secureCookie || ex->secure();
  if (const auto origin = req.find(http::field::origin); origin != req.end() && !secure) {
    const std::string o = Lower(origin->value());
    secure = o.rfind("https://", 0) == 0 &&
             std::find(settings_.origins.begin(), settings_.origins.end(), o) != settings_.origins.end();
  }
  return secure;
}

std::string AccountApi::SessionCookie(const Exchange& ex, const Request& req,
                                      const std::string& token, int maxAge) const {
  return std::string(kCookieName) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" +
         std::to_string(maxAge) + (SecureRequest(ex, req) ? "; Secure" : "");
}

std::string AccountApi::DeviceCookie(const Exchange& ex, const Request& req,
                                     const std::string& token) const {
  return std::string(kDeviceCookieName) + "=" + token +
         "; HttpOnly; SameSite=Strict; Path=/api/login; Max-Age=" +
         std::to_string(Accounts::kDeviceSeconds) + (SecureRequest(ex, req) ? "; Secure" : "");
}

bool AccountApi::OwnDevice(const Request& req, const std::string& name) {
  const std::string token = CookieValue(req, kDeviceCookieName);
  if (token.empty()) return false;
  const auto account = accounts_.Find(name, nullptr);
  return account && accounts_.IsDeviceOf(token, account->id);
}

void AccountApi::Handle(Request req, const std::string& path, const Exchange& ex) {
  if (req.method() == http::verb::get &&
      (path == "/api/me" || path == "/api/fairness" || (path == "/api/history" && history_))) {
    int limit = kDefaultHistory;
    if (path == "/api/history") {
      if (const auto text = QueryValue(QueryOf(req.target()), "limit")) {
        const auto [at, error] = std::from_chars(text->data(), text->data() + text->size(), limit);
        if (error != std::errc() || at != text->data() + text->size() || limit < 1 ||
            limit > kMostHistory) {
          ex->Respond(ErrorResponse(req, http::status::bad_request,
                                    "limit is a whole number from 1 to " +
                                        std::to_string(kMostHistory)));
          return;
        }
      }
    }
    toRoom_([this, ex, req = std::move(req), path, limit] { SessionRequest(ex, req, path, limit); });
    return;
  }
  if (req.method() != http::verb::post) {
    ex->Respond(ErrorResponse(req, http::status::method_not_allowed, "Method not allowed"));
    return;
  }
  // A browser names the page that sends a POST; another site's page may not act here.
  if (req.find(http::field::origin) != req.end() &&
      !OriginAllowed(req, settings_.origins, ex->secure())) {
    ex->Respond(ErrorResponse(req, http::status::forbidden, "This origin may not act here"));
    return;
  }
  if (path == "/api/logout") {
    toRoom_([this, ex, req = std::move(req)] { Logout(ex, req); });
    return;
  }
  if (path != "/api/signup" && path != "/api/login") {
    ex->Respond(ErrorResponse(req, http::status::not_found, "Not found"));
    return;
  }
  const Json body = Json::parse(req.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("name") ||
      !body.contains("password") || !body["name"].is_string() ||
      !body["password"].is_string()) {
    ex->Respond(ErrorResponse(req, http::status::bad_request,
                       "Expected {\"name\": \"...\", \"password\": \"...\"}"));
    return;
  }
  std::string name = body["name"].get<std::string>();
  std::string password = body["password"].get<std::string>();
  if (path == "/api/signup") {
    if (!settings_.signup) {
      ex->Respond(ErrorResponse(req, http::status::forbidden, "Sign-up is closed"));
      return;
    }
    if (!Accounts::ValidName(name)) {
      ex->Respond(ErrorResponse(req, http::status::bad_request, Accounts::kNameRule));
      return;
    }
    if (!Accounts::ValidPassword(password)) {
      ex->Respond(ErrorResponse(req, http::status::bad_request, "A password has 6 to 1024 characters"));
      return;
    }
    toRoom_([this, ex, req = std::move(req), name = std::move(name),
             password = std::move(password)]() mutable {
      Signup(ex, std::move(req), std::move(name), std::move(password));
    });
    return;
  }
  // No account has an invalid name: it is refused before any hashing and leaves no entry
  // in the failure tables, whose keys are therefore valid names of bounded length.
  if (!Accounts::PossibleName(name) || !Accounts::ValidPassword(password)) {
    std::string line = "Failed login for \"" + name.substr(0, kLoggedNameBytes) +
                       (name.size() > kLoggedNameBytes ? "\"... (not a valid name)" : "\"") +
                       " from " + ex->address();
    toRoom_([this, line = std::move(line)] { log_.Room(line); });
    ex->Respond(ErrorResponse(req, http::status::unauthorized, "Wrong name or password"));
    return;
  }
  toRoom_([this, ex, req = std::move(req), name = std::move(name),
           password = std::move(password)]() mutable {
    Login(ex, std::move(req), std::move(name), std::move(password));
  });
}

void AccountApi::SessionRequest(const Exchange& ex, const Request& req, const std::string& path,
                                int limit) {
  const auto account = accounts_.SessionAccount(CookieValue(req, kCookieName));
  if (!account && !accounts_.available()) return StoreDown(ex, req);
  if (!account) {
    ex->Respond(ErrorResponse(req, http::status::unauthorized, "Not logged in"));
    return;
  }
  if (path == "/api/me") {
    ex->Respond(JsonResponse(req, http::status::ok, {{"id", account->id}, {"name", account->name}}));
  } else if (path == "/api/fairness") {
    Fairness(ex, req, *account);
  } else {
    History(ex, req, *account, limit);
  }
}

void AccountApi::StoreDown(const Exchange& ex, const Request& req) {
  Response res = ErrorResponse(req, http::status::service_unavailable, kStoreUnavailable);
  res.set(http::field::retry_after, "2");
  ex->Respond(std::move(res));
}

void AccountApi::Logout(const Exchange& ex, const Request& req) {
  const std::string token = CookieValue(req, kCookieName);
  if (!token.empty()) {
    const auto account = accounts_.SessionAccount(token);
    accounts_.EndSession(token);
    if (account) games_.CloseAccount(account->id, "You logged out");
  }
  Response res = JsonResponse(req, http::status::ok, Json::object());
  res.set(http::field::set_cookie, SessionCookie(ex, req, "", 0));
  ex->Respond(std::move(res));
}

void AccountApi::Signup(const Exchange& ex, Request req, std::string name, std::string password) {
  // A sign-up is a try of its address like a login: it waits for its turn among the
  // address's tries, and a name that is taken is a failure of the address, answered as late
  // as a failed login, so that the answer "taken" cannot list the names in use any faster
  // than guesses could. Finding the name taken costs no password check: hashing would spend
  // the room's time, and the queue every player's login waits in, on a refusal.
  auto ticket = tries_.Begin(ex->address(), {});
  if (!ticket) {
    ex->Respond(TooManyTries(req, throttle_.Delay({}, ex->address()), kTooManyAtOnce));
    return;
  }
  const bool taken = accounts_.NameTaken(name);
  if (!accounts_.available()) return StoreDown(ex, req);
  if (taken) {
    RefuseTaken(ex, req, std::move(*ticket));
    return;
  }
  // A new account costs a hash and a row: an address has SIGNUPSPERADDRESS an hour.
  if (const auto wait = signups_.Take(ex->address()); wait.count() > 0) {
    ex->Respond(TooManyTries(req, wait, kTooManySignups));
    return;
  }
  auto shared = std::make_shared<Request>(std::move(req));
  const auto queued = hashes_.Hash(
      std::move(password), [this, ex, shared, name, ticket = *ticket](std::optional<std::string> hash) {
        SignupHashed(ex, *shared, name, hash, ticket);
      });
  if (!queued) {
    signups_.GiveBack(ex->address());
    ex->Respond(ErrorResponse(*shared, http::status::service_unavailable, "The room is busy, try again"));
  }
}

void AccountApi::RefuseTaken(const Exchange& ex, const Request& req, Ticket ticket) {
  const auto wait = throttle_.Delay({}, ex->address());
  throttle_.RecordFailure({}, ex->address());
  ex->RespondAfter(wait, ErrorResponse(req, http::status::conflict, "That name is taken"),
                   std::move(ticket));
}

void AccountApi::SignupHashed(const Exchange& ex, const Request& req, const std::string& name,
                              const std::optional<std::string>& hash, const Ticket& ticket) {
  if (ex->gone()) return;
  if (!hash) {
    ex->Respond(ErrorResponse(req, http::status::service_unavailable, "The room is busy, try again"));
    return;
  }
  Account added;
  switch (accounts_.Add(name, *hash, &added)) {
    case Accounts::AddResult::kTaken:
      RefuseTaken(ex, req, ticket);
      return;
    case Accounts::AddResult::kFailed:
      log_.Room("Cannot add the account " + name + ": " + accounts_.lastError());
      ex->Respond(ErrorResponse(req, http::status::internal_server_error, "The account was not saved"));
      return;
    case Accounts::AddResult::kAdded:
      break;
  }
  log_.Room("New account " + added.name + " (id " + std::to_string(added.id) +
                   ") from " + ex->address());
  LoggedIn(ex, req, added);
}

void AccountApi::Login(const Exchange& ex, Request req, std::string name, std::string password) {
  // The owner's own browser is let past the name's lockout and the name's share of the
  // tries under way, which others' guesses fill; its address's share still holds it.
  const bool ownDevice = OwnDevice(req, name);
  const auto locked = throttle_.LockedFor(name);
  if (locked.count() > 0 && !ownDevice) {
    ex->Respond(TooManyTries(req, locked, kLockedOut));
    return;
  }
  // The owner's login through the lockout leaves the name's failures to hold the others.
  const bool keepFailures = locked.count() > 0;
  auto ticket = tries_.Begin(ex->address(), ownDevice ? std::string() : name);
  if (!ticket) {
    ex->Respond(TooManyTries(req, throttle_.Delay(name, ex->address()), kTooManyAtOnce));
    return;
  }
  std::string hash;
  auto account = accounts_.Find(name, &hash);
  // Not a failure of the name: the accounts could not be asked.
  if (!account && !accounts_.available()) return StoreDown(ex, req);
  if (!account) hash = dummyHash_;
  auto shared = std::make_shared<Request>(std::move(req));
  const auto queued = hashes_.Verify(
      hash, std::move(password),
      [this, ex, shared, name, account, keepFailures, ticket = *ticket](bool ok) {
        LoginChecked(ex, *shared, name, ok ? account : std::nullopt, keepFailures, ticket);
      });
  if (!queued) {
    ex->Respond(ErrorResponse(*shared, http::status::service_unavailable, "The room is busy, try again"));
  }
}

void AccountApi::LoginChecked(const Exchange& ex, const Request& req, const std::string& name,
                              const std::optional<Account>& account, bool keepFailures,
                              const Ticket& ticket) {
  if (ex->gone()) return;
  if (account && !account->disabled) {
    if (!keepFailures) throttle_.Forget(name);
    LoggedIn(ex, req, *account);
    return;
  }
  // A disabled account's right password is answered as a wrong one, as late and in the
  // same words, so that the answer tells nothing of the password.
  const auto wait = throttle_.Delay(name, ex->address());
  throttle_.RecordFailure(name, ex->address());
  if (account) {
    log_.Room("Refused the login of the disabled account " + account->name + " from " +
              ex->address());
  } else {
    log_.Room("Failed login for \"" + name + "\" from " + ex->address());
  }
  // The try stays under way until its late answer is sent.
  ex->RespondAfter(wait, ErrorResponse(req, http::status::unauthorized, "Wrong name or password"),
                   ticket);
}

void AccountApi::Sweep() {
  throttle_.Sweep();
  signups_.Sweep();
}

std::vector<TableSize> AccountApi::tableSizes() const {
  std::vector<TableSize> sizes = throttle_.sizes();
  for (const TableSize& t : tries_.sizes()) sizes.push_back(t);
  sizes.push_back(signups_.size());
  return sizes;
}

void AccountApi::History(const Exchange& ex, const Request& req, const Account& account,
                         int limit) {
  ex->Respond(JsonResponse(req, http::status::ok, HistoryJson(history_->Recent(account.id, limit))));
}

void AccountApi::Fairness(const Exchange& ex, const Request& req, const Account& account) {
  const std::string_view query = QueryOf(req.target());
  // A whole number from `least` to `most`, or the answer 400 saying so.
  const auto number = [&](const char* name, int64_t least, int64_t most, int64_t* value) {
    const auto text = QueryValue(query, name);
    if (!text) return true;
    const auto [at, error] = std::from_chars(text->data(), text->data() + text->size(), *value);
    if (error == std::errc() && at == text->data() + text->size() && *value >= least &&
        *value <= most) {
      return true;
    }
    ex->Respond(ErrorResponse(req, http::status::bad_request,
                              std::string(name) + " is a whole number from " +
                                  std::to_string(least) + " to " + std::to_string(most)));
    return false;
  };
  int64_t limit = kRevealedPairsListed;
  int64_t before = std::numeric_limits<int64_t>::max();
  if (!number("limit", 1, kMostRevealedPairsListed, &limit) ||
      !number("before", 0, std::numeric_limits<int64_t>::max(), &before)) {
    return;
  }
  ex->Respond(JsonResponse(req, http::status::ok,
                           AccountFairnessJson(accounts_, account.id, before,
                                               static_cast<int>(limit))));
}

void AccountApi::LoggedIn(const Exchange& ex, const Request& req, const Account& account) {
  std::vector<std::string> ended;
  const std::string token = accounts_.NewSession(account.id, &ended);
  if (token.empty()) {
    if (!sessionsFailing_) {
      log_.Room("Cannot store the session of " + account.name + ": " + accounts_.lastError() +
                "; logins are refused until sessions can be stored");
    }
    sessionsFailing_ = true;
    ex->Respond(ErrorResponse(req, http::status::service_unavailable,
                              "The session could not be stored, try again later"));
    return;
  }
  if (sessionsFailing_) log_.Room("Sessions are stored again");
  sessionsFailing_ = false;
  // The games of the sessions this one ended beyond the cap leave with them.
  if (!ended.empty()) games_.CloseSessions(account.id, ended, "Your session ended with a newer login");
  Response res = JsonResponse(req, http::status::ok, {{"id", account.id}, {"name", account.name}});
  res.set(http::field::set_cookie, SessionCookie(ex, req, token, kSessionMaxAge));
  res.insert(http::field::set_cookie, DeviceCookie(ex, req, accounts_.NewDevice(account.id)));
  ex->Respond(std::move(res));
}

}  // namespace slothost::room
