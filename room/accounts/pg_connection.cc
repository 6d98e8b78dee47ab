#include "room/accounts/pg_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "room/accounts/accounts.h"

namespace slothost::room {

bool IsPostgresTarget(std::string_view setting) {
  return setting.rfind("postgresql://", 0) == 0 || setting.rfind("postgres://", 0) == 0 ||
         setting.find('=') != std::string_view::npos;
}

std::string MaskedTarget(std::string_view target) {
  std::string text(target);
  const size_t scheme = text.find("://");
  if (scheme != std::string::npos) {
    // postgresql://user:password@host/...: what lies between the first ':' after the scheme
    // and the last '@' of the authority.
    const size_t start = scheme + 3;
    const size_t end = text.find_first_of("/?", start);
    const size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
    if (at != std::string::npos && at >= start) {
      const size_t colon = text.find(':', start);
      if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // password=... in a key=value text, or in a URI's query.
  for (size_t at = 0; (at = text.find("password=", at)) != std::string::npos;) {
    if (at > 0 && text[at - 1] != ' ' && text[at - 1] != '?' && text[at - 1] != '&') {
      at += 9;
      continue;
    }
    const size_t from = at + 9;
    size_t to = from;
    if (to < text.size() && text[to] == '\'') {
      to = text.find('\'', to + 1);
      to = to == std::string::npos ? text.size() : to + 1;
    } else {
      to = text.find_first_of(" &", from);
      if (to == std::string::npos) to = text.size();
    }
    text.replace(from, to - from, "***");
    at = from + 3;
  }
  return text;
}

PgResult::PgResult(pg_result* r) : r_(r) {}
PgResult::~PgResult() { PQclear(r_); }
PgResult::PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
PgResult& PgResult::operator=(PgResult&& o) noexcept {
  std::swap(r_, o.r_);
  return *this;
}

bool PgResult::ok() const {
  if (r_ == nullptr) return false;
  const ExecStatusType s = PQresultStatus(r_);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

std::string PgResult::state() const {
  const char* s = r_ ? PQresultErrorField(r_, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

std::string PgResult::message() const {
  const char* s = r_ ? PQresultErrorField(r_, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return s ? s : "";
}

int PgResult::rows() const { return r_ ? PQntuples(r_) : 0; }

int64_t PgResult::changed() const {
  const char* n = r_ ? PQcmdTuples(r_) : nullptr;
  return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

int64_t PgResult::Row::Int(int col) const {
  const char* v = PQgetvalue(r_.r_, row_, col);
  if (v == nullptr) return 0;
  // A boolean column reads as 1 or 0.
  if (v[0] == 't' && v[1] == '\0') return 1;
  if (v[0] == 'f' && v[1] == '\0') return 0;
  return std::strtoll(v, nullptr, 10);
}

std::string PgResult::Row::Text(int col) const {
  const char* v = PQgetvalue(r_.r_, row_, col);
  return v ? std::string(v, static_cast<size_t>(PQgetlength(r_.r_, row_, col))) : std::string();
}

bool PgResult::Row::IsNull(int col) const { return PQgetisnull(r_.r_, row_, col) != 0; }

std::unique_ptr<PgConnection> PgConnection::Open(const std::string& target, std::string* error) {
  std::unique_ptr<PgConnection> c(new PgConnection);
  c->target_ = target;
  if (!c->Connect()) {
    *error = "cannot connect to " + MaskedTarget(target) + ": " + c->lastError_;
    return nullptr;
  }
  return c;
}

PgConnection::~PgConnection() { PQfinish(conn_); }

bool PgConnection::Connect() {
  PQfinish(conn_);
  // A server that does not answer within 5 s is taken as down; the connection's own
  // keepalives find a peer gone silent within some 20 s. The target comes last: what it
  // sets itself overrides these.
  const char* keys[] = {"connect_timeout",  "keepalives",       "keepalives_idle",
                        "keepalives_interval", "keepalives_count", "application_name",
                        "dbname",           nullptr};
  const char* values[] = {"5", "1", "10", "3", "3", "slotroom", target_.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    lastError_ = conn_ ? PQerrorMessage(conn_) : "out of memory";
    while (!lastError_.empty() && (lastError_.back() == '\n' || lastError_.back() == ' ')) {
      lastError_.pop_back();
    }
    up_ = false;
    return false;
  }
  PQsetClientEncoding(conn_, "UTF8");
  // Notices (a table that exists already) are not the room's log's business.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  up_ = true;
  wait_ = std::chrono::milliseconds(100);
  return true;
}

bool PgConnection::Check() {
  // Reads what the server sent without waiting: a connection it closed reads as its end.
  if (up_ && (PQconsumeInput(conn_) == 0 || PQstatus(conn_) == CONNECTION_BAD)) {
    up_ = false;
    nextTry_ = std::chrono::steady_clock::now();
    lastError_ = kStoreUnavailable;
  }
  return up_;
}

bool PgConnection::Reconnect() {
  if (up_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextTry_) return false;
  if (Connect()) return true;
  nextTry_ = now + wait_;
  wait_ = std::min<std::chrono::milliseconds>(wait_ * 2, std::chrono::seconds(5));
  return false;
}

PgResult PgConnection::Exec(const char* sql, std::initializer_list<PgParam> params) {
  if (!up_) {
    lastError_ = kStoreUnavailable;
    return PgResult();
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const PgParam& p : params) values.push_back(p.value() ? p.value()->c_str() : nullptr);
  PgResult r(PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                          nullptr, nullptr, 0));
  if (!r.ok()) {
    if (PQstatus(conn_) == CONNECTION_BAD) {
      up_ = false;
      nextTry_ = std::chrono::steady_clock::now();
      lastError_ = kStoreUnavailable;
    } else {
      lastError_ = r.message();
      if (lastError_.empty()) lastError_ = PQerrorMessage(conn_);
      while (!lastError_.empty() && lastError_.back() == '\n') lastError_.pop_back();
    }
  }
  return r;
}

}  // namespace slothost::room
