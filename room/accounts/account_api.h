// The account API under /api/ (JSON in, JSON out; docs/ROOM_PROTOCOL.md): sign-up, login
// with its throttle, logout, the session's own account, its seed pairs and its history.
// Handle runs on the connection's socket thread and does there what needs neither the
// accounts database nor the room (the method, the origin, the body, the rules of names and
// passwords); the rest runs on the room thread, where the tables and the database live.
// Passwords are hashed and checked on the hash pool, so an answer may come after Handle has
// returned.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "room/accounts/account_connections.h"
#include "room/accounts/accounts.h"
#include "room/accounts/hash_pool.h"
#include "room/accounts/login_throttle.h"
#include "room/accounts/signup_rate.h"
#include "room/accounts/tries_under_way.h"
#include "room/base/http_common.h"
#include "room/base/oplog.h"
#include "room/base/settings.h"

namespace slothost::room {

class SpinHistory;

// The HTTP connection a request came on, which answers it.
class ApiExchange {
 public:
  virtual ~ApiExchange() = default;
  // True once the connection has ended; a late answer is then dropped.
  virtual bool gone() const = 0;
  virtual void Respond(Response res) = 0;
  // Answers after `wait`, unless the connection ends first; `hold` is kept until then.
  virtual void RespondAfter(std::chrono::milliseconds wait, Response res,
                            std::shared_ptr<void> hold = nullptr) = 0;
  // The client's address, for the log and the throttle.
  virtual const std::string& address() const = 0;
  // Whether the request came over HTTPS: to the room, or to a trusted proxy that says so.
  virtual bool secure() const { return false; }
};

class AccountApi {
 public:
  using Exchange = std::shared_ptr<ApiExchange>;
  // Runs a job on the room thread, after the jobs handed to it before.
  using ToRoom = std::function<void(std::function<void()>)>;

  // `games`: where a logout closes the account's game connections. `history` (may be null:
  // no /api/history) outlives the AccountApi.
  AccountApi(const Settings& settings, Accounts& accounts, HashPool& hashes,
             AccountConnections& games, OperatorLog& log, ToRoom toRoom,
             SpinHistory* history = nullptr);
  AccountApi(const AccountApi&) = delete;
  AccountApi& operator=(const AccountApi&) = delete;

  // Answers the request for `path` (which starts with /api/) through `ex`, from any thread.
  // The exchange is held until the answer has been given; the AccountApi must outlive it.
  void Handle(Request req, const std::string& path, const Exchange& ex);

  // On the room thread: forgets the failures older than the setting FAILUREMEMORY; the room
  // calls it on a timer.
  void Sweep();
  // On the room thread: the sizes of the tables keyed by what clients send (failures, tries
  // under way, sign-ups).
  std::vector<TableSize> tableSizes() const;

 private:
  using Ticket = TriesUnderWay::Ticket;

  // On the room thread: the requests of a session (/api/me, /api/fairness, /api/history
  // with its `limit`) and the logout.
  void SessionRequest(const Exchange& ex, const Request& req, const std::string& path, int limit);
  // Answers 503 with the store's error: the accounts cannot be reached.
  void StoreDown(const Exchange& ex, const Request& req);
  void Logout(const Exchange& ex, const Request& req);

  void Signup(const Exchange& ex, Request req, std::string name, std::string password);
  void SignupHashed(const Exchange& ex, const Request& req, const std::string& name,
                    const std::optional<std::string>& hash, const Ticket& ticket);
  // Answers a sign-up whose name is taken, late by the failures of its address.
  void RefuseTaken(const Exchange& ex, const Request& req, Ticket ticket);
  void Login(const Exchange& ex, Request req, std::string name, std::string password);
  void LoginChecked(const Exchange& ex, const Request& req, const std::string& name,
                    const std::optional<Account>& account, bool keepFailures,
                    const Ticket& ticket);
  // Answers 200 with the cookie of a new session, or 503 when it could not be stored.
  void LoggedIn(const Exchange& ex, const Request& req, const Account& account);
  // Whether the request comes from a browser that logged in to the account of `name`
  // before (its device cookie): such a login is not held back by the name's lockout.
  bool OwnDevice(const Request& req, const std::string& name);
  // The session cookie's Set-Cookie value; Secure when the request comes from an https://
  // origin of ORIGINS or the setting SECURECOOKIE is on.
  std::string SessionCookie(const Exchange& ex, const Request& req, const std::string& token,
                            int maxAge) const;
  // The device cookie's Set-Cookie value, sent to /api/login only.
  std::string DeviceCookie(const Exchange& ex, const Request& req, const std::string& token) const;
  bool SecureRequest(const Exchange& ex, const Request& req) const;
  void History(const Exchange& ex, const Request& req, const Account& account, int limit);
  void Fairness(const Exchange& ex, const Request& req, const Account& account);

  const Settings& settings_;
  Accounts& accounts_;
  HashPool& hashes_;
  AccountConnections& games_;
  OperatorLog& log_;
  const ToRoom toRoom_;
  SpinHistory* history_;
  std::string dummyHash_;  // checked when a login names no account, so both take as long
  TriesUnderWay tries_;
  LoginThrottle throttle_;
  SignupRate signups_;
  // A session could not be stored: logged at the first failure, and again once one is.
  bool sessionsFailing_ = false;
};

}  // namespace slothost::room
