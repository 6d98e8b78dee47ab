#include "room/play/room.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <variant>

#include <nlohmann/json.hpp>

#include "protocol/broadcast.h"
#include "protocol/messages.h"
#include "room/accounts/accounts.h"
#include "room/base/windows1252.h"
#include "scorestore/score_file.h"

namespace slothost::room {
namespace {

using Json = nlohmann::json;

constexpr size_t kMaxNameInRecord = 40;  // the player's name in the record's rest
constexpr size_t kMaxClientFiles = 64;

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Copies `text` into a 256-byte buffer as a terminated text.
void CopyText(const std::string& text, char (&buffer)[256]) {
  const size_t n = std::min(text.size(), sizeof buffer - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

uint32_t JsonU32(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return 0;
  const auto v = it->get<int64_t>();
  return v < 0 || v > 0xffffffffLL ? 0 : static_cast<uint32_t>(v);
}

}  // namespace

Room::Room(const Module& module, OperatorLog& log, uint8_t nodeByte, Operator* op,
           std::filesystem::path scoreFile)
    : Room(module.api(), log, nodeByte, op, std::move(scoreFile)) {}

Room::Room(const ModuleApi& api, OperatorLog& log, uint8_t nodeByte, Operator* op,
           std::filesystem::path scoreFile)
    : api_(api),
      log_(log),
      table_(*this, log),
      operatorActions_(*this, log),
      nodeByte_(nodeByte),
      operator_(op),
      scoreFile_(std::move(scoreFile)),
      bulletin_(scoreFile_, log) {
  host::SetHostDelegate(this);
}

Room::~Room() {
  CloseAll("The room is shutting down");
  host::SetHostDelegate(nullptr);
}

Instance* Room::Find(HostHandle h) {
  if (calling_.in != nullptr && calling_.handle == h) return calling_.in;
  auto it = byHandle_.find(h);
  return it == byHandle_.end() ? nullptr : it->second;
}

const Instance* Room::Find(HostHandle h) const {
  if (calling_.in != nullptr && calling_.handle == h) return calling_.in;
  auto it = byHandle_.find(h);
  return it == byHandle_.end() ? nullptr : it->second;
}

std::vector<Room::Member>::iterator Room::MemberOf(HostHandle h) {
  const auto it = std::lower_bound(order_.begin(), order_.end(), h,
                                   [](const Member& m, HostHandle key) { return m.handle < key; });
  return it != order_.end() && it->handle == h ? it : order_.end();
}

void Room::BroadcastToAll(const std::vector<uint8_t>& message, HostHandle except) {
  // The module's objects lie apart in memory: with thousands present, waiting for each in
  // turn was most of a broadcast's time. Each is fetched a few turns ahead.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < order_.size(); ++i) {
    if (i + kAhead < order_.size()) __builtin_prefetch(order_[i + kAhead].module);
    if (order_[i].handle == except) continue;
    calling_ = order_[i];
    api_.broadcast(calling_.handle, message.data(), static_cast<uint16_t>(message.size()));
  }
  calling_ = Member{};
}

std::optional<int32_t> Room::jackpot() const {
  platform::OFSTRUCT of{};
  const platform::HFILE file =
      platform::OpenFile(scoreFile_.c_str(), &of, platform::OF_READ | platform::OF_SHARE_DENY_NONE);
  if (file == platform::HFILE_ERROR) return jackpot_;
  int32_t header = 0;
  const bool got = ReadScoreHeader(file, &header);
  platform::_lclose(file);
  return got ? std::optional<int32_t>(header) : jackpot_;
}

size_t Room::players() const {
  return static_cast<size_t>(std::count_if(instances_.begin(), instances_.end(),
                                           [](const auto& e) { return e.second.view == View::kPlay; }));
}

tagKdBroadEnter Room::Record(const Instance& who) const {
  const std::string name = ToWindows1252(who.name);
  return tagKdBroadEnter::Make(who.handle, who.accountId, nodeByte_,
                               std::string_view(name).substr(0, kMaxNameInRecord));
}

uint32_t Room::SupportFilesSize(HostHandle h) {
  const auto now = std::chrono::steady_clock::now();
  if (!supportSize_ || now - supportSize_->first >= kSupportSizeReuse) {
    supportSize_.emplace(now, api_.dllSize(h));
  }
  return supportSize_->second;
}

void Room::Broadcast(Instance& to, const std::vector<uint8_t>& message) {
  api_.broadcast(to.handle, message.data(), static_cast<uint16_t>(message.size()));
}

HostHandle Room::Join(std::shared_ptr<Peer> peer, int32_t accountId, const std::string& name,
                      View view, const std::string& session) {
  if (fenced_) {
    peer->Close(std::string(kScoreFileUnreachable));
    return 0;
  }
  const HostHandle h = Start(std::move(peer), accountId, name, view, session);
  if (!fenced_) return h;
  CloseIfFenced();  // the newcomer among them
  return 0;
}

HostHandle Room::Start(std::shared_ptr<Peer> peer, int32_t accountId, const std::string& name,
                       View view, const std::string& session) {
  const auto key = std::make_pair(accountId, view);
  if (auto it = byAccount_.find(key); it != byAccount_.end()) {
    const HostHandle old = it->second;
    if (Instance* o = Find(old)) {
      log_.Line(old, o->name, "Replaced by a newer connection");
      o->peer->Close("You joined from another window");
    }
    Leave(old);
  }

  lease::PlayerLease lease;
  bool storeLease = false;
  if (view == View::kPlay) {
    if (auto note = operatorActions_.KeptOut(accountId)) {
      log_.Line(0, name, "Kept out of the room after an eject");
      peer->SendText(*note);
      peer->Close("You were ejected by the operator");
      return 0;
    }
    if (leases_ != nullptr) {
      std::string error;
      switch (leases_->Take(accountId, &lease, &error)) {
        case lease::LeaseFile::Result::kTaken:
          break;
        case lease::LeaseFile::Result::kHeld:
          log_.Line(0, name, "Refused: the account plays in another room");
          peer->Close("You are playing in another room");
          return 0;
        case lease::LeaseFile::Result::kFailed:
          // The lease file's description is unusable (its locks lost with a network file
          // system's connection, say): the room fences itself and opens it anew.
          log_.Line(0, name, "Cannot take the account's lease: " + error);
          Fence();
          peer->Close(std::string(kScoreFileUnreachable));
          return 0;
      }
    }
    // A store shared by rooms on several machines leases the account too: the score file's
    // lease alone does not reach a room on another machine's disk.
    if (accounts_ != nullptr) {
      switch (accounts_->TakeLease(accountId)) {
        case Accounts::LeaseResult::kTaken:
          storeLease = true;
          break;
        case Accounts::LeaseResult::kHeld:
          log_.Line(0, name, "Refused: the account plays in another room");
          peer->Close("You are playing in another room");
          return 0;
        case Accounts::LeaseResult::kFailed:
          log_.Line(0, name, "Cannot take the account's lease: " + accounts_->lastError());
          peer->Close(accounts_->available() ? "The game could not start" : kStoreUnavailable);
          return 0;
      }
    }
  }

  const HostHandle h = nextHandle_++;
  Instance& in = instances_[h];
  byHandle_.emplace(h, &in);
  order_.push_back({h, accountId, nullptr, &in});  // the newest handle: the array stays in order
  in.handle = h;
  in.accountId = accountId;
  in.name = name;
  in.view = view;
  in.session = session;
  in.peer = peer;
  in.since = std::chrono::steady_clock::now();
  in.record = Record(in);
  in.lease = std::move(lease);
  in.storeLease = storeLease;

  char typeName[256] = {};
  starting_ = h;
  const int16_t r = api_.type(h, typeName);
  starting_ = 0;
  ++figures_.instanceStarts;
  if ((r & 0x0FFF) != 3) {
    ++figures_.instanceFailures;
    log_.Line(h, name, "The game could not start (PLUGTYPE answered " + std::to_string(r) + ")");
    peer->Close("The game could not start");
    Destroy(h);
    return 0;
  }
  // A new player whose record could not be appended would play on credits the file does not
  // hold.
  if (in.scoreWriteFailed) {
    ++figures_.instanceFailures;
    log_.Line(h, name, "The game could not start: its record is not in the score file");
    peer->Close("Your game could not be stored, try again later");
    Destroy(h);
    return 0;
  }
  byAccount_[key] = h;

  Json files = Json::array();
  for (size_t i = 0; i < kMaxClientFiles; ++i) {
    char first[256] = {};
    char second[256] = {};
    if (api_.nextDll(h, first, sizeof first, second, sizeof second) == 0) break;
    files.push_back({{"name", first}, {"target", second}});
    clientFiles_.insert(first);
  }
  const uint32_t size = SupportFilesSize(h);
  Json welcome = {
      {"type", "welcome"},   {"handle", h},  {"player", {{"id", accountId}, {"name", name}}},
      {"files", files},      {"size", size}, {"view", view == View::kPlay ? "play" : "scoreboard"},
      {"rules", table_.Rules()}};
  if (auto fairness = table_.CurrentFairness(in)) welcome["fairness"] = std::move(*fairness);
  if (view == View::kPlay) {
    if (auto last = table_.LastResults(in)) welcome["last"] = std::move(*last);
  }
  peer->SendText(Dump(welcome));
  log_.Line(h, name, view == View::kPlay ? "Entered the room" : "Opened the scoreboard");
  // The board as it stood at the last check; a new player's record makes the next one rank.
  if (auto board = bulletin_.board()) peer->SendPresence(std::move(board));
  bulletin_.Changed();

  in.lastProcess = api_.process(h);
  if (in.lastProcess == 2) {
    peer->Close("The game closed");
    Leave(h);
    return 0;
  }

  // Who is present: the newcomer learns everyone, itself included, oldest first, and the
  // others learn the newcomer. Every roster in the room then holds the same records in the
  // same order, which the module's rosters store once (framework/roster.h). Scoreboard
  // displays learn who plays but are not announced themselves.
  if (view == View::kPlay) presence_.AddRecord(in.record);
  SendPlayers(in);
  if (view == View::kPlay) {
    BroadcastToAll(EncodeBroadcastEnter(in.record), h);
    in.announced = true;
    presence_.Joined(h, name);
  }
  in.peer->SendPresence(presence_.List());
  return h;
}

void Room::SendPlayers(Instance& newcomer) {
  presence_.SendLists([&](const std::vector<uint8_t>& list) { Broadcast(newcomer, list); });
}

void Room::SendPresenceChanges() {
  const std::shared_ptr<const std::string> note = presence_.TakeChanges();
  if (!note) return;
  for (auto& [handle, in] : instances_) in.peer->SendPresence(note);
}

void Room::Command(HostHandle h, const uint8_t* bytes, size_t length) {
  Instance* in = Find(h);
  if (length > 0xffff || in == nullptr) return;
  // What is no command the module would ignore; the room ignores it first.
  const std::optional<ClientCommand> command = DecodeCommand(bytes, length);
  if (!command) return;
  // A trusted client's balance, like the room's own, holds only once the score file holds
  // it: the module's word on a failed write during the command refuses it.
  const bool saves = std::holds_alternative<SaveCreditsCommand>(*command);
  const std::optional<int32_t> stored = in->credits;
  if (saves) in->scoreWriteFailed = false;
  if (!table_.Admit(*in, *command)) return;
  if (fenced_ && Table::IsMoneyCommand(*command)) {
    in->peer->SendText(Dump({{"type", "error"}, {"message", kScoreFileUnreachable}}));
    return;
  }
  ToModule(h, *command, bytes, length);
  if (saves) table_.ClientSaved(h, stored);
  CloseIfFenced();
}

void Room::ToModule(HostHandle h, const ClientCommand& command, const uint8_t* bytes,
                    size_t length) {
  ++figures_.commands[static_cast<uint8_t>(KindOf(command))];
  if (std::holds_alternative<SaveCreditsCommand>(command)) bulletin_.Changed();
  if (const auto* named = std::get_if<WinnerNameCommand>(&command)) {
    winner_.emplace(h, FromWindows1252(named->name));
  }
  std::optional<int64_t> won;
  if (const auto* jackpot = std::get_if<JackpotCommand>(&command);
      jackpot != nullptr && jackpot->contribution < 0 && winner_ &&
      winner_->first == h) {
    const Instance* in = Find(h);
    const int32_t total = in && in->lastJackpot ? *in->lastJackpot : jackpot_.value_or(0);
    won = total < 0 ? 0 : total;  // a meter pushed below zero wins nothing
  }
  api_.command(h, bytes, static_cast<uint16_t>(length));
  if (won) {
    SendToAll(bulletin_.Won(winner_->second, *won));
    winner_.reset();
  }
}

void Room::SendToAll(const std::shared_ptr<const std::string>& note) {
  for (auto& [handle, in] : instances_) in.peer->SendPresence(note);
}

void Room::SendNews() {
  const Bulletin::News news = bulletin_.Check(jackpot());
  if (news.won) SendToAll(news.won);
  if (news.board) SendToAll(news.board);
}

void Room::Text(HostHandle h, std::string_view text) {
  TextCall(h, text);
  CloseIfFenced();
}

void Room::TextCall(HostHandle h, std::string_view text) {
  Instance* in = Find(h);
  if (in == nullptr) return;
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("type") || !j["type"].is_string()) {
    in->peer->SendText(Dump({{"type", "error"}, {"message", "Expected a JSON object with a type"}}));
    return;
  }
  if (j["type"] == "spin") {
    const auto bet = j.find("bet");
    // Anything but a whole number is out of the limits.
    table_.Spin(h, bet != j.end() && bet->is_number_integer() ? bet->get<int64_t>() : int64_t{0});
    return;
  }
  if (j["type"] == "refill") {
    table_.Refill(h);
    return;
  }
  if (j["type"] == "reveal") {
    table_.RenewPair(h, std::nullopt);
    return;
  }
  if (j["type"] == "seed") {
    const auto seed = j.find("clientSeed");
    if (seed == j.end() || !seed->is_string() ||
        !game::ClientSeedAllowed(seed->get<std::string>())) {
      in->peer->SendText(Dump(
          {{"type", "error"}, {"message", "A client seed is 1 to 64 printable ASCII characters"}}));
      return;
    }
    table_.RenewPair(h, seed->get<std::string>());
    return;
  }
  if (j["type"] != "verify") {
    in->peer->SendText(Dump({{"type", "error"}, {"message", "Unknown message type"}}));
    return;
  }
  VS_FIXEDFILEINFO info{};
  char company[256] = {};
  char internalName[256] = {};
  char fileVersion[256] = {};
  char description[256] = {};
  const VS_FIXEDFILEINFO* given = nullptr;
  if (auto v = j.find("version"); v != j.end() && v->is_object()) {
    info.dwSignature = 0xFEEF04BD;
    info.dwFileVersionMS = JsonU32(*v, "fileVersionMS");
    info.dwFileVersionLS = JsonU32(*v, "fileVersionLS");
    if (auto c = v->find("company"); c != v->end() && c->is_string()) {
      CopyText(c->get<std::string>(), company);
    }
    given = &info;
  }
  const int16_t r =
      api_.dllVerify(h, 1, given, company, internalName, fileVersion, description);
  if (Instance* still = Find(h)) {
    still->peer->SendText(Dump({{"type", "verify"},
                                {"result", r},
                                {"company", company},
                                {"internalName", internalName},
                                {"fileVersion", fileVersion},
                                {"description", description}}));
  }
}

void Room::Destroy(HostHandle h) {
  api_.destroy(h);
  // The module keeps no hold on its handle after PLUGDESTROY; the registry entry goes with it
  // (handles are never reused, so nothing could look it up again).
  if (host::IsRegistered(h)) ::HostRelease(h);
  if (auto it = MemberOf(h); it != order_.end()) order_.erase(it);
  if (calling_.handle == h) calling_ = Member{};
  // Everyone goes at once when all close: the list is emptied after them, not one by one.
  if (!closingAll_) presence_.RemoveRecord(h);
  byHandle_.erase(h);
  if (auto it = instances_.find(h); it != instances_.end()) {
    // Before its lease goes with the instance, so that a room the player goes to next
    // finds the pair's nonce where this one left it.
    if (it->second.view == View::kPlay) table_.Left(it->second.accountId);
    if (it->second.storeLease && accounts_ != nullptr) {
      accounts_->GiveBackLease(it->second.accountId);
    }
    instances_.erase(it);
  }
}

void Room::Leave(HostHandle h) {
  Instance* in = Find(h);
  if (in == nullptr) return;
  const bool announced = in->announced;
  const auto key = std::make_pair(in->accountId, in->view);
  if (auto it = byAccount_.find(key); it != byAccount_.end() && it->second == h) {
    byAccount_.erase(it);
  }
  log_.Line(h, in->name, in->view == View::kPlay ? "Left the room" : "Closed the scoreboard");
  Destroy(h);
  if (announced && !closingAll_) {
    BroadcastToAll(EncodeBroadcastLeave(h));
    presence_.Left(h);
  }
}

void Room::ProcessPart(uint32_t part, uint32_t parts) {
  std::vector<HostHandle> handles;
  for (const Member& m : order_) {
    if (m.handle % parts == part) handles.push_back(m.handle);
  }
  for (HostHandle h : handles) {
    Instance* in = Find(h);
    if (in == nullptr) continue;
    in->lastProcess = api_.process(h);
    if (in->lastProcess == 2) {
      log_.Line(h, in->name, "The instance is closed");
      in->peer->Close("The game closed");
      Leave(h);
    }
  }
  CloseIfFenced();
}

void Room::CloseAll(const std::string& reason) {
  std::vector<HostHandle> handles;
  for (const auto& [h, in] : instances_) handles.push_back(h);
  // Everyone goes: the departures are not announced to instances that go as well (each
  // announcement costs every remaining instance a search of its roster).
  closingAll_ = true;
  for (HostHandle h : handles) {
    if (Instance* in = Find(h)) {
      in->peer->Close(reason);
      Leave(h);
    }
  }
  closingAll_ = false;
  presence_.Clear();
}

void Room::Fence() {
  if (fenced_) return;
  fenced_ = true;
  log_.Room("The score file " + scoreFile_.string() +
            " cannot be written: the room stops playing on it and closes its games until it "
            "can lock, read and write it again");
}

void Room::CloseIfFenced() {
  if (fenced_ && !instances_.empty()) CloseAll(std::string(kScoreFileUnreachable));
}

bool Room::ScoreFileWritable() const {
  std::error_code error;
  const bool exists = std::filesystem::exists(scoreFile_, error);
  if (error) return false;
  if (!exists) return true;  // the first start makes it under its locks
  platform::OFSTRUCT of{};
  const platform::HFILE file = platform::OpenFile(
      scoreFile_.c_str(), &of, platform::OF_READWRITE | platform::OF_SHARE_DENY_NONE);
  if (file == platform::HFILE_ERROR) return false;
  bool written = false;
  {
    // Under the jackpot lock, as every writer of the header: the value written is the one
    // just read, so nothing another room added is lost.
    ScoreFileLock lock(file, kScoreJackpotLockOffset, kScoreJackpotLockLength);
    int32_t header = 0;
    written = lock.usable() && ReadScoreHeader(file, &header) && WriteScoreHeader(file, header);
  }
  platform::_lclose(file);
  return written;
}

void Room::CheckScoreFile() {
  if (!fenced_) return;
  CloseIfFenced();
  if (leases_ != nullptr) {
    std::string error;
    if (!leases_->Reopen(&error)) return;
  }
  if (!ScoreFileWritable()) return;
  fenced_ = false;
  log_.Room("The score file " + scoreFile_.string() + " can be written again: the room plays on");
}

void Room::ModuleCommand(HostHandle h, const ClientCommand& command) {
  const std::vector<uint8_t> bytes = EncodeCommand(command);
  if (bytes.empty()) {
    // Only a name holding a zero byte encodes to nothing, and account names hold none.
    log_.Line(
        h, "",
        "Cannot encode a command of kind " + std::to_string(static_cast<int>(KindOf(command))));
    return;
  }
  ToModule(h, command, bytes.data(), bytes.size());
}

void Room::EachInstance(const std::function<void(const Instance&)>& visit) const {
  for (const auto& [h, in] : instances_) visit(in);
}

Instance* Room::SeatOf(int32_t accountId, View view) {
  const auto it = byAccount_.find({accountId, view});
  return it == byAccount_.end() ? nullptr : Find(it->second);
}

bool Room::Activate(HostHandle h) {
  activating_ = h;
  answeredYes_ = false;
  api_.activate(h, 1);
  activating_ = 0;
  return answeredYes_;
}

int32_t Room::PlayerId(HostHandle h) {
  if (calling_.in != nullptr && calling_.handle == h) return calling_.accountId;
  const Instance* in = Find(h);
  return in ? in->accountId : 0;
}

uint16_t Room::PlayerByte(HostHandle) { return nodeByte_; }

void Room::Registered(HostHandle h, void* instance) {
  if (auto it = MemberOf(h); it != order_.end()) it->module = instance;
  if (calling_.handle == h) calling_.module = instance;
}

void Room::Released(HostHandle h) { Registered(h, nullptr); }

void* Room::InstanceInCall(HostHandle h) {
  return calling_.in != nullptr && calling_.handle == h ? calling_.module : nullptr;
}

std::string Room::PlayerName(HostHandle h) {
  const Instance* in = Find(h);
  return in ? ToWindows1252(in->name) : std::string();
}

std::string Room::InstanceText(HostHandle h) {
  const Instance* in = Find(h);
  return in && in->view == View::kScoreboard ? "SCOREBOARD" : "";
}

std::string Room::InfoText(HostHandle) { return "slotroom"; }

void Room::SetStatus(HostHandle h, std::string_view text) {
  if (Instance* in = Find(h)) in->status = FromWindows1252(text);
}

void Room::Log(HostHandle h, std::string_view text) {
  // The module's one word on a failed write of a balance or of a start's record: the
  // caller of the call under way refuses what it was storing.
  // Either failed write fences the room, but a new player's record that could not be
  // appended (a full disk, say) refuses that start alone: the records in place still take
  // their writes, and a handle that lost its file fails the next of those.
  static constexpr std::string_view kUnableToWrite = "Unable to write score file ";
  static constexpr std::string_view kUnableToWriteJackpot = "Unable to write the jackpot to ";
  Instance* in = Find(h);
  const bool record = text.substr(0, kUnableToWrite.size()) == kUnableToWrite;
  if (in != nullptr && record) in->scoreWriteFailed = true;
  if ((record && h != starting_) ||
      text.substr(0, kUnableToWriteJackpot.size()) == kUnableToWriteJackpot) {
    Fence();
  }
  log_.ModuleLine(h, in ? in->name : std::string_view(), FromWindows1252(text));
}

void Room::Send(HostHandle h, const uint8_t* bytes, uint16_t length) {
  Instance* in = Find(h);
  if (in == nullptr || bytes == nullptr || length == 0) return;
  // The room's view of the jackpot, and of the instance's balance at its start.
  if (auto reply = DecodeReply(bytes, length)) {
    if (const auto* jackpot = std::get_if<JackpotReply>(&*reply)) {
      jackpot_ = jackpot->jackpotTotal;
      in->lastJackpot = jackpot_;
    } else if (const auto* score = std::get_if<PlayerScoreReply>(&*reply)) {
      in->credits = score->credits;
    }
  }
  in->peer->SendBinary(bytes, length);
}

uintptr_t Room::Window(HostHandle h) { return h; }

int16_t Room::MessageBox(uintptr_t parent, std::string_view text, std::string_view caption,
                         uint16_t) {
  const HostHandle h = static_cast<HostHandle>(parent);
  const Instance* in = Find(h);
  const std::string who = in ? in->name : std::string();
  const std::string title = FromWindows1252(caption);
  // The module's question names no player; the operator's console may hold several asks.
  std::string question = FromWindows1252(text);
  if (in != nullptr && h == activating_) question = "Eject " + who + "? " + question;
  std::optional<bool> answer;
  if (operator_ != nullptr) answer = operator_->AskYesNo(title, question);
  if (!answer) {
    log_.ModuleLine(h, who, "No console to answer \"" + title + ": " + question + "\": the answer is No");
    return IDNO;
  }
  log_.ModuleLine(h, who,
            "The operator answered " + std::string(*answer ? "Yes" : "No") + " to \"" +
                question + "\"");
  if (*answer && h == activating_) answeredYes_ = true;
  return *answer ? IDYES : IDNO;
}

}  // namespace slothost::room
