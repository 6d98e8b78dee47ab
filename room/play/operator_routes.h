// What the network side asks of the operator's page, which the operator's side implements
// (operator/operator_api.h) and the wiring hands to the server: who may see the page, the
// answers of its API, and the live feed of the room's figures.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "room/accounts/account_api.h"
#include "room/base/http_common.h"

namespace slothost::room {

class OperatorRoutes {
 public:
  virtual ~OperatorRoutes() = default;

  struct Refusal {
    http::status status;
    std::string message;
  };
  // Why the request may not reach the page, its API or its feed: its Origin is another
  // site's, or its session is no operator's; nullopt when it may. `secure`: the request came
  // over HTTPS, so the room's own origin is https://.
  virtual std::optional<Refusal> Refuse(const Request& req, bool secure) = 0;
  // Answers a request under /api/operator/ through `ex`, refusals included.
  virtual void Handle(Request req, const std::string& path,
                      const std::shared_ptr<ApiExchange>& ex) = 0;

  // The live feed: `send` receives each text note for one watcher, first the figures kept so
  // far, then one every second. Returns the watcher's number for Unwatch.
  virtual int Watch(std::function<void(const std::string&)> send) = 0;
  virtual void Unwatch(int watcher) = 0;
};

}  // namespace slothost::room
