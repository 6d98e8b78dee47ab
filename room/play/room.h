// The game room: one module instance per connected player, the host services for them, the
// broadcasts of who is present, the periodic processing, the operator's commands and the
// room's figures. Everything here runs on the room thread, and every call into the module
// runs to its end before the next; nothing in this class is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "game/draw.h"
#include "game/fairness.h"
#include "hostlib/host_side.h"
#include "protocol/broadcast.h"
#include "protocol/messages.h"
#include "room/accounts/account_connections.h"
#include "room/base/oplog.h"
#include "room/play/module_loader.h"

namespace slothost::room {

// A player's connection as the room sees it. The calls only queue work: none of them calls
// back into the room before it returns.
class Peer {
 public:
  virtual ~Peer() = default;
  // One module message, as one binary frame.
  virtual void SendBinary(const uint8_t* bytes, size_t length) = 0;
  // One of the room's JSON messages, as one text frame.
  virtual void SendText(std::string text) = 0;
  // One of the room's {"type":"presence"} notes, as one text frame after what is queued.
  // The note is shared by every connection it goes to.
  virtual void SendPresence(std::shared_ptr<const std::string> note) = 0;
  // Sends {"type":"closing","reason":...} after what is queued, then closes.
  virtual void Close(std::string reason) = 0;
};

// Asks the operator a Yes/No question; nullopt when nobody can answer.
class Operator {
 public:
  virtual ~Operator() = default;
  virtual std::optional<bool> AskYesNo(std::string_view caption, std::string_view text) = 0;
};

struct RoomFigures {
  uint64_t instanceStarts = 0;
  uint64_t instanceFailures = 0;
  uint64_t commands[256] = {};
  uint64_t oversizedFrames = 0;
  uint64_t slowClosed = 0;
};

class Accounts;
class SpinHistory;

// How the room plays the game (settings of section "Room").
struct GameOptions {
  bool trustClients = false;  // pass the browsers' money commands to the module
  int32_t refill = 1000;      // credits of a refill; 0: no refills
  int refillHours = 24;       // hours between two refills of an account
};

class Room : public host::HostDelegate, public AccountConnections {
 public:
  enum class View { kPlay, kScoreboard };

  // `module` and `log` outlive the room. `op` may be null (no console). `scoreFile` is the
  // module's score file, whose header holds the jackpot.
  Room(const Module& module, OperatorLog& log, uint8_t nodeByte, Operator* op,
       std::filesystem::path scoreFile);
  // As above, over the entry points `api` (outliving the room), where a test puts its own in
  // front of the module's.
  Room(const ModuleApi& api, OperatorLog& log, uint8_t nodeByte, Operator* op,
       std::filesystem::path scoreFile);
  ~Room() override;
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  // The game's settings; the source of the stops (by default the secure one); the accounts
  // that keep the time of each refill (without them there are no refills). `accounts`
  // outlives the room.
  void SetGameOptions(const GameOptions& options) { game_ = options; }
  void SetStopSource(std::unique_ptr<game::StopSource> stops) { stops_ = std::move(stops); }
  // Where the server seeds of new seed pairs come from (by default the secure source). With
  // accounts, every spin's stops come from the account's seed pair; a room without accounts
  // draws them from the stop source.
  void SetSeedSource(std::unique_ptr<game::SeedSource> seeds) { seeds_ = std::move(seeds); }
  void SetAccounts(Accounts* accounts) { accounts_ = accounts; }
  // Where every spin and refill is recorded (none: not recorded); outlives the room.
  void SetHistory(SpinHistory* history) { history_ = history; }

  // A new connection of an account: closes the account's earlier connection of the same
  // view, creates and starts the instance (PLUGTYPE, the client file list, the welcome,
  // the first PLUGPROCESS) and broadcasts the arrival. Returns the handle, or 0 when the
  // instance could not start (the peer has then been told and closed).
  HostHandle Join(std::shared_ptr<Peer> peer, int32_t accountId, const std::string& name,
                  View view);
  // A binary frame from the client: PLUGCOMMAND, unless it is no command at all (ignored)
  // or a money command the room keeps for itself (docs/ROOM_PROTOCOL.md).
  void Command(HostHandle h, const uint8_t* bytes, size_t length);
  // A text frame from the client: verify, spin or refill.
  void Text(HostHandle h, std::string_view text);
  // The connection is gone (or the room closes it): the departure is broadcast and the
  // instance destroyed. Unknown handles are ignored.
  void Leave(HostHandle h);
  // PLUGPROCESS for every instance whose handle is `part` modulo `parts`; a result of 2
  // closes the instance's connection. The periodic processing goes through the parts in
  // turn, so that thousands of instances are not called in one go, which would hold every
  // command behind them.
  void ProcessPart(uint32_t part, uint32_t parts);
  // Tells every connection who arrived and who left since the last call, in one
  // {"type":"presence","joined":[...],"left":[...]} note that all of them share; nothing when
  // nobody came or went. The room's owner calls it every kPresenceInterval, so that an
  // arrival costs the room one name, not a note to every connection.
  void SendPresenceChanges();
  static constexpr std::chrono::milliseconds kPresenceInterval{250};
  // The operator's eject: PLUGACTIVATE(1) for the player's instance. An answered Yes closes
  // the connection after the module's ReplyEject and keeps the account out of the game for
  // `minutes` (0: it may come back at once); its page is told until when. Returns a line
  // for the console.
  std::string Eject(std::string_view name, int minutes = kEjectMinutes);
  static constexpr int kEjectMinutes = 10;
  // Whether a player of that name (by the module's case pairs) is in the game.
  bool IsPlaying(std::string_view name) const;
  // The operator's overview for `who`: the counts and the jackpot, then one line per
  // instance (name, view, state, minutes present, balance when the room knows it, status).
  std::string Who() const;
  // `who NAME`: the details of the instances of the player of that name (any letter case).
  std::string WhoIs(std::string_view name) const;
  // Closes every connection and destroys every instance, without leave broadcasts.
  void CloseAll(const std::string& reason);

  // operator_actions.cc: the operator's changes to an account in the room.
  // Closes every connection of the account (both views), telling each `reason`; how many.
  size_t CloseAccount(int32_t accountId, const std::string& reason) override;
  // Changes the balance of the account's game in the room by `amount`, bounded to
  // 0 .. 2^31 - 1, through the module's CmdSaveCredits on its instance, and tells the page
  // with {"type":"credited","credits":C,"change":D}. nullopt when the account has no started
  // game here (its score file record is then the one to change).
  struct Credited {
    int32_t before = 0;
    int32_t after = 0;
  };
  std::optional<Credited> CreditInRoom(int32_t accountId, int64_t amount);

  size_t players() const;
  size_t instances() const { return instances_.size(); }
  // The jackpot as the score file's header holds it (or as the module last told a client,
  // when the file cannot be read).
  std::optional<int32_t> jackpot() const;
  const RoomFigures& figures() const { return figures_; }
  RoomFigures& figures() { return figures_; }
  // Whether `name` is a client file the module has listed.
  bool IsClientFile(const std::string& name) const { return clientFiles_.count(name) != 0; }

  // host::HostDelegate
  int32_t PlayerId(HostHandle h) override;
  uint16_t PlayerByte(HostHandle h) override;
  std::string PlayerName(HostHandle h) override;
  std::string InstanceText(HostHandle h) override;
  std::string InfoText(HostHandle h) override;
  void SetStatus(HostHandle h, std::string_view text) override;
  void Log(HostHandle h, std::string_view text) override;
  void Send(HostHandle h, const uint8_t* bytes, uint16_t length) override;
  uintptr_t Window(HostHandle h) override;
  int16_t MessageBox(uintptr_t parent, std::string_view text, std::string_view caption,
                     uint16_t style) override;
  void Registered(HostHandle h, void* instance) override;
  void Released(HostHandle h) override;
  void* InstanceInCall(HostHandle h) override;

 private:
  struct Instance {
    HostHandle handle = 0;
    int32_t accountId = 0;
    std::string name;
    View view = View::kPlay;
    std::shared_ptr<Peer> peer;
    std::string status;
    int16_t lastProcess = -1;
    bool announced = false;  // enter broadcast to the others
    // Its record in the broadcasts, made once at entering: every later arrival's list
    // carries it.
    tagKdBroadEnter record;
    std::chrono::steady_clock::time_point since;
    // The balance as the room knows it: from ReplyPlayerScore, then the room's own spins.
    std::optional<int32_t> credits;
    // The total of the module's last ReplyJackpot to this instance.
    std::optional<int32_t> lastJackpot;
    bool spinning = false;
    bool refusedMoney = false;  // a money command of the browser was refused (and logged)
  };

  static const char* StateName(const Instance& in);
  Instance* Find(HostHandle h);
  const Instance* Find(HostHandle h) const;
  void Broadcast(Instance& to, const std::vector<uint8_t>& message);
  // What the client's files weigh (PLUGDLLSIZE, the welcome's "size"), asked of the module
  // at most once every kSupportSizeReuse: the module opens each support file, searching its
  // directories, and with thousands arriving that was a fifth of an arrival's room time.
  uint32_t SupportFilesSize(HostHandle h);
  // To every instance, in order of arrival, but `except`.
  void BroadcastToAll(const std::vector<uint8_t>& message, HostHandle except = 0);
  tagKdBroadEnter Record(const Instance& who) const;
  void Destroy(HostHandle h);
  // spin.cc: the room's own game.
  static bool IsMoneyCommand(const ClientCommand& command);
  // Answers the refused command with the message and logs the connection's first refusal.
  void RefuseMoneyCommand(Instance& in, CommandKind kind,
                          std::string_view message = "This room decides the spins");
  void Spin(HostHandle h, int64_t bet);
  void Refill(HostHandle h);
  // Ends the account's seed pair (reveal, or seed with a new client seed) and starts the next.
  void RenewPair(HostHandle h, const std::optional<std::string>& clientSeed);
  // The stops of the next spin of the instance, and the nonce they took (none without
  // accounts); false when the seed pair cannot be read or moved on.
  bool NextStops(Instance& in, game::Stops* stops, std::optional<uint64_t>* nonce);
  // Sends one command to the module as the instance's client.
  void ModuleCommand(HostHandle h, const ClientCommand& command);
  void SendError(HostHandle h, std::string_view message);
  // The {"type":"presence","names":[...]} note a new connection receives: who plays as the
  // last note of changes told everyone, in order of arrival. Built once per change of it.
  std::shared_ptr<const std::string> PresenceList();
  // The ejected account's {"type":"ejected","until":ms} when it is still kept out.
  std::optional<std::string> KeptOut(int32_t accountId);

  const ModuleApi& api_;
  OperatorLog& log_;
  const uint8_t nodeByte_;
  Operator* operator_;
  HostHandle nextHandle_ = 1;
  std::map<HostHandle, Instance> instances_;
  // Every broadcast goes to each instance in turn, and the module asks the room for its
  // player and its own object on each: with thousands present, the fan-out walks a plain
  // array of what it needs of each instance (in order of arrival, as handles grow), and the
  // instance being called is answered from its copy, without a lookup. Others are found by
  // hashing, not through the map's nodes.
  struct Member {
    HostHandle handle = 0;
    int32_t accountId = 0;
    void* module = nullptr;  // what the module registered for the handle
    Instance* in = nullptr;
  };
  std::vector<Member> order_;
  std::vector<Member>::iterator MemberOf(HostHandle h);
  std::unordered_map<HostHandle, Instance*> byHandle_;
  // Who plays, in order of arrival: the records every newcomer's lists carry, and those
  // lists of full batches encoded, each kept until a departure from it or before it.
  struct Players {
    std::vector<tagKdBroadEnter> records;
    std::vector<std::vector<uint8_t>> fullLists;
  } players_;
  // The newcomer's lists of who plays, itself included (when it plays), oldest first.
  void SendPlayers(Instance& newcomer);
  void RemovePlayer(HostHandle h);
  Member calling_;  // the instance a broadcast is in, while it is (else its `in` is null)
  static constexpr std::chrono::seconds kSupportSizeReuse{1};
  std::optional<std::pair<std::chrono::steady_clock::time_point, uint32_t>> supportSize_;
  std::map<std::pair<int32_t, View>, HostHandle> byAccount_;
  std::set<std::string> clientFiles_;
  std::map<int32_t, std::chrono::system_clock::time_point> ejectedUntil_;
  const std::filesystem::path scoreFile_;
  std::optional<int32_t> jackpot_;
  // Who plays as every connection has been told, by handle (so in order of arrival); the
  // arrivals and departures since, for the next SendPresenceChanges; the note of `told`.
  struct Presence {
    std::map<HostHandle, std::string> told;
    std::map<HostHandle, std::string> joined;
    std::vector<HostHandle> left;  // handles of `told`
    std::shared_ptr<const std::string> list;
  } presence_;
  RoomFigures figures_;
  GameOptions game_;
  std::unique_ptr<game::StopSource> stops_;
  std::unique_ptr<game::SeedSource> seeds_;
  Accounts* accounts_ = nullptr;
  SpinHistory* history_ = nullptr;
  // Set while PLUGACTIVATE runs: the handle and the operator's answer.
  HostHandle activating_ = 0;
  bool closingAll_ = false;
  bool answeredYes_ = false;
};

}  // namespace slothost::room
