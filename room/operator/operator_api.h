// The operator's page on the room's side (docs/OPERATE.md): who may see it, its API under
// /api/operator/ (JSON in, JSON out), and its live feed of the room's figures. Every action
// an operator takes through it is written to the audit log (OperatorRecords) and the
// operator's log. Runs on the room thread.
//
// Who may: a request whose session is an operator's account, and whose Origin, when it
// names one, is the room's own (as the account API's); an action (POST) must name its
// Origin. Everyone else is answered 403.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "room/accounts/operator_records.h"
#include "room/operator/operator_commands.h"
#include "room/play/operator_actions.h"
#include "room/play/operator_routes.h"
#include "room/play/play_figures.h"

namespace slothost::room {

class OperatorApi : public OperatorRoutes {
 public:
  // Ejects the player `name` from the game for `minutes`, the operator having confirmed it
  // on the page; what the console would print, and whether the player was ejected.
  using Eject = std::function<OperatorActions::Answer(const std::string& name, int minutes)>;

  // Everything given outlives the API.
  OperatorApi(boost::asio::io_context& ioc, OperatorTargets& targets, OperatorRecords& records,
              PlayFigures& figures, Eject eject);
  ~OperatorApi() override;
  OperatorApi(const OperatorApi&) = delete;
  OperatorApi& operator=(const OperatorApi&) = delete;

  // Samples the figures every second for the feed, until Stop.
  void Start();
  void Stop();

  // OperatorRoutes
  std::optional<Refusal> Refuse(const Request& req, bool secure) override;
  void Handle(Request req, const std::string& path,
              const std::shared_ptr<ApiExchange>& ex) override;
  int Watch(std::function<void(const std::string&)> send) override;
  void Unwatch(int watcher) override;

  // The note of one second's figures, as the feed sends it (public for the tests).
  nlohmann::json Sample();
  // How many samples a new watcher is sent first: ten minutes of them.
  static constexpr size_t kSamplesKept = 600;

 private:
  using Exchange = std::shared_ptr<ApiExchange>;
  // The operator's account of a request that may pass; nullopt after answering its refusal.
  std::optional<Account> Admit(const Request& req, const Exchange& ex);
  void Audit(const Account& by, const Exchange& ex, const std::string& action,
             const std::string& target, const std::string& detail);
  nlohmann::json WhoJson();
  nlohmann::json WinsJson();
  nlohmann::json AuditJson(int limit);
  nlohmann::json AccountsJson();
  nlohmann::json BackupsJson();
  nlohmann::json Welcome();
  void Act(const Account& by, const Request& req, const std::string& path, const Exchange& ex);
  void Tick();

  boost::asio::io_context& ioc_;
  OperatorTargets& t_;
  OperatorRecords& records_;
  PlayFigures& figures_;
  Eject eject_;
  boost::asio::steady_timer timer_;
  bool running_ = false;
  std::deque<std::string> samples_;  // the last kSamplesKept notes, oldest first
  std::map<int, std::function<void(const std::string&)>> watchers_;
  int nextWatcher_ = 1;
};

}  // namespace slothost::room
