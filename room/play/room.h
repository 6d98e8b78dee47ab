// The game room: one module instance per connected player, the host services for them, the
// broadcasts to the instances, the periodic processing and the room's figures; who is present
// is the Presence's (presence.h), the room's own game the Table's (table.h), and the
// operator's actions on the room are the OperatorActions' (operator_actions.h). Everything
// here runs on the room thread, and every call into the module runs to its end before the
// next; nothing in this class is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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
#include "room/base/oplog.h"
#include "room/play/bulletin.h"
#include "room/play/instance.h"
#include "room/play/module_loader.h"
#include "room/play/operator_actions.h"
#include "room/play/presence.h"
#include "room/play/table.h"

namespace slothost::room {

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
  // Requests and connections the room refused, by reason ("origin", "full", ...); counted on
  // the room thread.
  std::map<std::string, uint64_t> refused;
};

class Accounts;
class SpinHistory;

class Room : public host::HostDelegate, private Table::Seats, private OperatorActions::Floor {
 public:
  using View = room::View;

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
  void SetGameOptions(const GameOptions& options) { table_.SetGameOptions(options); }
  void SetStopSource(std::unique_ptr<game::StopSource> stops) {
    table_.SetStopSource(std::move(stops));
  }
  // Where the server seeds of new seed pairs come from (by default the secure source). With
  // accounts, every spin's stops come from the account's seed pair; a room without accounts
  // draws them from the stop source.
  void SetSeedSource(std::unique_ptr<game::SeedSource> seeds) {
    table_.SetSeedSource(std::move(seeds));
  }
  void SetAccounts(Accounts* accounts) {
    accounts_ = accounts;
    table_.SetAccounts(accounts);
  }
  // Where every spin and refill is recorded (none: not recorded); outlives the room.
  void SetHistory(SpinHistory* history) { table_.SetHistory(history); }
  // The score file's leases (outliving the room): each account plays here only while it
  // holds its lease, which no other room or tool on the file then takes. None: no leases.
  void SetLeases(lease::LeaseFile* leases) { leases_ = leases; }
  lease::LeaseFile* leases() const { return leases_; }

  // A new connection of an account: closes the account's earlier connection of the same
  // view, takes the account's lease for a game (refused, "You are playing in another room",
  // while another process holds it), creates and starts the instance (PLUGTYPE, the client
  // file list, the welcome, the first PLUGPROCESS) and broadcasts the arrival. A start whose
  // record the module could not write is refused too. Returns the handle, or 0 when the
  // instance could not start (the peer has then been told and closed). `session` is the one
  // the connection was opened with, whose end closes it (Account::session).
  HostHandle Join(std::shared_ptr<Peer> peer, int32_t accountId, const std::string& name,
                  View view, const std::string& session = {});
  // A binary frame from the client: PLUGCOMMAND, unless it is no command at all (ignored)
  // or a money command the room keeps for itself (docs/ROOM_PROTOCOL.md).
  void Command(HostHandle h, const uint8_t* bytes, size_t length);
  // A text frame from the client: verify, spin or refill.
  void Text(HostHandle h, std::string_view text);
  // The connection is gone (or the room closes it): the departure is broadcast and the
  // instance destroyed. Unknown handles are ignored.
  void Leave(HostHandle h) override;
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
  // Tells every connection the board and the jackpot when they changed since the last call
  // (in this room or in another on the score file), in one {"type":"board"} note they all
  // share, and a jackpot won in another room; the room's owner calls it every kNewsInterval,
  // so that a busy room ranks its score file at most once an interval, however many spin.
  // A win in this room is told at once, as the module resets the jackpot.
  void SendNews();
  static constexpr std::chrono::milliseconds kNewsInterval{1000};
  // Closes every connection and destroys every instance, without leave broadcasts.
  void CloseAll(const std::string& reason);
  // The room fences itself when the module could not write the score file (it logs "Unable
  // to write score file" or "Unable to write the jackpot to": a write failed, or a lock was
  // not had within its wait; a start's record that could not be appended refuses that start
  // alone) or a lease cannot be asked for: it acts on the file no more,
  // refusing spins, refills, credits, the browsers' money commands and starts with
  // kScoreFileUnreachable, and closes every connection with that text once the call under
  // way ends, so that the module's handle of the file closes with its last instance. One
  // line in the log says so. The owner calls CheckScoreFile every kNewsInterval: while
  // fenced, it opens the lease file anew, then opens the score file, takes the jackpot lock,
  // reads the header and writes it back as read; when all of that goes through, the room
  // plays again (one line more), and a player who comes back starts a new instance, which
  // opens the file anew and reads its record from it.
  bool fenced() const override { return fenced_; }
  void CheckScoreFile();

  // The operator's actions on the room: `who`, eject, closing an account's connections (which
  // the account API is handed), a credit in the room.
  OperatorActions& operatorActions() { return operatorActions_; }

  size_t players() const;
  size_t instances() const { return instances_.size(); }
  // The jackpot as the score file's header holds it (or as the module last told a client,
  // when the file cannot be read).
  std::optional<int32_t> jackpot() const override;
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
  HostHandle Start(std::shared_ptr<Peer> peer, int32_t accountId, const std::string& name,
                   View view, const std::string& session);
  void TextCall(HostHandle h, std::string_view text);
  void Fence();
  // Closes every connection when the room is fenced; called as each of the owner's calls
  // ends, never within a call of the module.
  void CloseIfFenced();
  // Whether the score file can be locked, read and written (a file not yet made: yes).
  bool ScoreFileWritable() const;
  // Table::Seats and OperatorActions::Floor
  Instance* Seat(HostHandle h) override { return Find(h); }
  std::optional<int32_t> lastJackpot() const override { return jackpot_; }
  // Sends one command to the module as the instance's client.
  void ModuleCommand(HostHandle h, const ClientCommand& command) override;
  // Passes a command to the module, noting on the way what every page is told: a saved
  // balance moves the board, and a winner's name followed by the jackpot's reset is a win of
  // the jackpot as the module last told the instance.
  void ToModule(HostHandle h, const ClientCommand& command, const uint8_t* bytes, size_t length);
  void SendToAll(const std::shared_ptr<const std::string>& note);
  // OperatorActions::Floor
  void EachInstance(const std::function<void(const Instance&)>& visit) const override;
  Instance* SeatOf(int32_t accountId, View view) override;
  bool Activate(HostHandle h) override;
  bool SaveBalance(HostHandle h, int32_t credits, int32_t kept) override {
    return table_.SaveBalance(h, credits, kept);
  }

  const ModuleApi& api_;
  OperatorLog& log_;
  Table table_;
  OperatorActions operatorActions_;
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
  // The newcomer's lists of who plays, itself included (when it plays), oldest first.
  void SendPlayers(Instance& newcomer);
  Member calling_;  // the instance a broadcast is in, while it is (else its `in` is null)
  static constexpr std::chrono::seconds kSupportSizeReuse{1};
  std::optional<std::pair<std::chrono::steady_clock::time_point, uint32_t>> supportSize_;
  std::map<std::pair<int32_t, View>, HostHandle> byAccount_;
  std::set<std::string> clientFiles_;
  const std::filesystem::path scoreFile_;
  lease::LeaseFile* leases_ = nullptr;
  // The accounts' store, whose own lease of an account (a shared server's) a player holds
  // beside the score file's while playing here.
  Accounts* accounts_ = nullptr;
  Bulletin bulletin_;
  // The instance and the name of a CmdWinnerName, until that instance's jackpot reset.
  std::optional<std::pair<HostHandle, std::string>> winner_;
  std::optional<int32_t> jackpot_;
  Presence presence_;
  RoomFigures figures_;
  // Set while the operator's PLUGACTIVATE runs (Activate): the handle and the answer.
  HostHandle activating_ = 0;
  bool closingAll_ = false;
  bool fenced_ = false;
  HostHandle starting_ = 0;  // the instance whose PLUGTYPE runs
  bool answeredYes_ = false;
};

}  // namespace slothost::room
