/*
 * Appends each host call to one list in arrival order, and answers queries from settings a test
 * made per handle. Query overrides such as PlayerId go through Record and then Find, while actions
 * such as SetStatus, Log and Send only fill in the new entry. The test accessors read that same
 * list afresh each time, so Clear() empties what they all report. The constructor remembers the
 * delegate it replaces and the destructor puts it back, so nested recorders must be destroyed in
 * reverse order of construction.
 */
#include "hostlib/testing/recording_host.h"

#include <cstdio>

namespace slothost::host {

const char* KindName(HostCall::Kind kind) {
  switch (kind) {
    case HostCall::Kind::kRegister:
      return "HostRegister";
    case HostCall::Kind::kRelease:
      return "HostRelease";
    case HostCall::Kind::kPlayerId:
      return "HostPlayerId";
    case HostCall::Kind::kPlayerByte:
      return "HostPlayerByte";
    case HostCall::Kind::kPlayerName:
      return "HostPlayerName";
    case HostCall::Kind::kInstanceText:
      return "HostInstanceText";
    case HostCall::Kind::kInfoText:
      return "HostInfoText";
    case HostCall::Kind::kSetStatus:
      return "HostSetStatus";
    case HostCall::Kind::kLog:
      return "HostLog";
    case HostCall::Kind::kSend:
      return "HostSend";
    case HostCall::Kind::kWindow:
      return "HostWindow";
    case HostCall::Kind::kMessageBox:
      return "BWCCMessageBox";
  }
  return "?";
}

std::string Describe(const HostCall& call) {
  std::string line = KindName(call.kind);
  line += "(" + std::to_string(call.handle);
  // An empty status or log line is still printed, as in HostSetStatus(7, ""), because clearing a
  // text is a real call; for queries an empty text just means there is none.
  if (!call.text.empty() || call.kind == HostCall::Kind::kSetStatus ||
      call.kind == HostCall::Kind::kLog) {
    line += ", \"" + call.text + "\"";
  }
  if (call.kind == HostCall::Kind::kMessageBox) {
    line += ", \"" + call.caption + "\", style " + std::to_string(call.style);
  }
  if (call.kind == HostCall::Kind::kSend) {
    line += ",";
    // Room for a space, two hex digits and the terminator. Bytes 05 ff sent to handle 7 give
    // "HostSend(7, 05 ff)".
    char hex[4];
    for (uint8_t b : call.bytes) {
      std::snprintf(hex, sizeof hex, " %02x", b);
      line += hex;
    }
  }
  return line + ")";
}

// previous_ is read before the body runs; read after SetHostDelegate(this), it would hold this
// object and the destructor would reinstall a dying delegate.
RecordingHost::RecordingHost() : previous_(GetHostDelegate()) {
  ClearRegistry();
  SetHostDelegate(this);
}

RecordingHost::~RecordingHost() {
  SetHostDelegate(previous_);
  ClearRegistry();
}

// Replaces only the id and name; a byte, text or window set earlier for the handle stays.
void RecordingHost::SetPlayer(HostHandle h, int32_t id, std::string name) {
  Player& p = players_[h];
  p.id = id;
  p.name = std::move(name);
}

// Looks up without operator[], so asking about an unknown handle adds no entry to players_.
const RecordingHost::Player& RecordingHost::Find(HostHandle h) const {
  static const Player kUnknown;
  auto it = players_.find(h);
  return it == players_.end() ? kUnknown : it->second;
}

// The reference points into a vector and the next Record may move it, so callers fill in the entry
// at once.
HostCall& RecordingHost::Record(HostCall::Kind kind, HostHandle h) {
  HostCall& call = calls_.emplace_back();
  call.kind = kind;
  call.handle = h;
  return call;
}

std::vector<HostCall> RecordingHost::CallsOf(HostCall::Kind kind) const {
  std::vector<HostCall> out;
  for (const HostCall& c : calls_) {
    if (c.kind == kind) out.push_back(c);
  }
  return out;
}

std::vector<HostCall> RecordingHost::CallsOf(HostCall::Kind kind, HostHandle h) const {
  std::vector<HostCall> out;
  for (const HostCall& c : calls_) {
    if (c.kind == kind && c.handle == h) out.push_back(c);
  }
  return out;
}

std::vector<std::vector<uint8_t>> RecordingHost::Sent(HostHandle h) const {
  std::vector<std::vector<uint8_t>> out;
  for (const HostCall& c : CallsOf(HostCall::Kind::kSend, h)) out.push_back(c.bytes);
  return out;
}

std::vector<std::string> RecordingHost::Logs(HostHandle h) const {
  std::vector<std::string> out;
  for (const HostCall& c : CallsOf(HostCall::Kind::kLog, h)) out.push_back(c.text);
  return out;
}

std::vector<std::string> RecordingHost::Statuses(HostHandle h) const {
  std::vector<std::string> out;
  for (const HostCall& c : CallsOf(HostCall::Kind::kSetStatus, h)) out.push_back(c.text);
  return out;
}

// Message boxes are filed under handle 0, so they are missing from the sequence of any other
// handle.
std::vector<HostCall::Kind> RecordingHost::Kinds(HostHandle h) const {
  std::vector<HostCall::Kind> out;
  for (const HostCall& c : calls_) {
    if (c.handle == h) out.push_back(c.kind);
  }
  return out;
}

std::string RecordingHost::Dump() const {
  std::string out;
  for (const HostCall& c : calls_) out += Describe(c) + "\n";
  return out;
}

int32_t RecordingHost::PlayerId(HostHandle h) {
  Record(HostCall::Kind::kPlayerId, h);
  return Find(h).id;
}

uint16_t RecordingHost::PlayerByte(HostHandle h) {
  Record(HostCall::Kind::kPlayerByte, h);
  return Find(h).byte;
}

std::string RecordingHost::PlayerName(HostHandle h) {
  Record(HostCall::Kind::kPlayerName, h);
  return Find(h).name;
}

std::string RecordingHost::InstanceText(HostHandle h) {
  Record(HostCall::Kind::kInstanceText, h);
  return Find(h).instanceText;
}

std::string RecordingHost::InfoText(HostHandle h) {
  Record(HostCall::Kind::kInfoText, h);
  return Find(h).infoText;
}

void RecordingHost::SetStatus(HostHandle h, std::string_view text) {
  Record(HostCall::Kind::kSetStatus, h).text = text;
}

void RecordingHost::Log(HostHandle h, std::string_view text) {
  Record(HostCall::Kind::kLog, h).text = text;
}

void RecordingHost::Send(HostHandle h, const uint8_t* bytes, uint16_t length) {
  HostCall& call = Record(HostCall::Kind::kSend, h);
  // A null pointer still leaves a recorded send, with no bytes whatever the length says.
  if (bytes != nullptr) call.bytes.assign(bytes, bytes + length);
}

uintptr_t RecordingHost::Window(HostHandle h) {
  Record(HostCall::Kind::kWindow, h);
  return Find(h).window;
}

int16_t RecordingHost::MessageBox(uintptr_t parent, std::string_view text, std::string_view caption,
                                  uint16_t style) {
  HostCall& call = Record(HostCall::Kind::kMessageBox, 0);
  call.parent = parent;
  call.text = text;
  call.caption = caption;
  call.style = style;
  return messageBoxAnswer_;
}

void RecordingHost::Registered(HostHandle h, void* instance) {
  // Only the address is kept, and it may outlive the instance: compare it, but don't dereference
  // it after a release.
  Record(HostCall::Kind::kRegister, h).instance = instance;
}

void RecordingHost::Released(HostHandle h) {
  Record(HostCall::Kind::kRelease, h);
}

}  // namespace slothost::host
