// RecordingHost: a HostDelegate for tests that records every host call in order and answers
// from values a test sets per handle. Constructing one installs it and empties the registry;
// destroying it uninstalls it and empties the registry again.
//
//   host::RecordingHost host;
//   host.SetPlayer(7, 1234, "Ann");
//   PLUGTYPE(7, name);
//   EXPECT_EQ(host.Statuses(7), std::vector<std::string>{"Slots"});
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hostlib/host_side.h"

namespace slothost::host {

struct HostCall {
  enum class Kind {
    kRegister,
    kRelease,
    kPlayerId,
    kPlayerByte,
    kPlayerName,
    kInstanceText,
    kInfoText,
    kSetStatus,
    kLog,
    kSend,
    kWindow,
    kMessageBox,
  };
  Kind kind;
  HostHandle handle = 0;       // 0 for kMessageBox, which has no handle
  std::string text;            // status, log line, prompt text
  std::string caption;         // prompt caption
  std::vector<uint8_t> bytes;  // message sent
  uint16_t style = 0;          // prompt style
  uintptr_t parent = 0;        // prompt parent window
  void* instance = nullptr;    // registered instance
};

const char* KindName(HostCall::Kind kind);
// One line per call, for failure messages.
std::string Describe(const HostCall& call);

class RecordingHost : public HostDelegate {
 public:
  // What the host answers for one handle. Unknown handles answer with these defaults.
  struct Player {
    int32_t id = 0;
    uint16_t byte = 0;
    std::string name;
    std::string instanceText;
    std::string infoText;
    uintptr_t window = 0;
  };

  RecordingHost();
  ~RecordingHost() override;
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // Settings.
  Player& player(HostHandle h) { return players_[h]; }
  void SetPlayer(HostHandle h, int32_t id, std::string name);
  void SetPlayerByte(HostHandle h, uint16_t byte) { players_[h].byte = byte; }
  void SetInstanceText(HostHandle h, std::string text) {
    players_[h].instanceText = std::move(text);
  }
  void SetInfoText(HostHandle h, std::string text) { players_[h].infoText = std::move(text); }
  void SetWindow(HostHandle h, uintptr_t window) { players_[h].window = window; }
  // The answer of every following message box (IDNO until set).
  void AnswerMessageBox(int16_t answer) { messageBoxAnswer_ = answer; }

  // What happened.
  const std::vector<HostCall>& calls() const { return calls_; }
  std::vector<HostCall> CallsOf(HostCall::Kind kind) const;
  std::vector<HostCall> CallsOf(HostCall::Kind kind, HostHandle h) const;
  size_t Count(HostCall::Kind kind, HostHandle h) const { return CallsOf(kind, h).size(); }
  std::vector<std::vector<uint8_t>> Sent(HostHandle h) const;
  std::vector<std::string> Logs(HostHandle h) const;
  std::vector<std::string> Statuses(HostHandle h) const;
  std::vector<HostCall> Prompts() const { return CallsOf(HostCall::Kind::kMessageBox); }
  // The kinds of all calls for `h`, in order, for tests of call sequences.
  std::vector<HostCall::Kind> Kinds(HostHandle h) const;
  // Every call, one per line.
  std::string Dump() const;
  // Forgets the recorded calls (settings and registry stay).
  void Clear() { calls_.clear(); }

  // HostDelegate.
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

 private:
  const Player& Find(HostHandle h) const;
  HostCall& Record(HostCall::Kind kind, HostHandle h);

  std::map<HostHandle, Player> players_;
  std::vector<HostCall> calls_;
  int16_t messageBoxAnswer_ = IDNO;
  HostDelegate* previous_ = nullptr;
};

}  // namespace slothost::host
