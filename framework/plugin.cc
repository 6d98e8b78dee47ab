/*
 * Supplies what a plug-in does when its class overrides nothing but Start. Most operations ignore
 * their arguments and return a constant. DllSize and DllVerify instead work on the file named by
 * the virtual ClientFileName, so overriding that name redirects both. Broadcast feeds roster_, so
 * an override that neither calls it nor updates roster_ itself leaves the roster stale.
 */
#include "framework/plugin.h"

#include "framework/dll_verify.h"
#include "framework/plugin_defaults.h"
#include "platform/platform.h"
#include "protocol/broadcast.h"

namespace slothost {
namespace {

// Two separate constant texts, as the system defines them.
const char kNoClientFileName[] = "";
const char kNoClientTargetName[] = "";

}  // namespace

Plugin::Plugin(HostHandle handle) : handle_(handle) {}

Plugin::~Plugin() {
  if (releaseOnDestroy != 0) HostRelease(handle_);
  // Returns the shared cells to the store; Roster's own destructor calls Clear again, which then
  // finds a null head and does nothing.
  roster_.Clear();
}

void Plugin::Created() {}

const char* Plugin::PluginName() {
  return nullptr;
}

const char* Plugin::ClientFileName() {
  return kNoClientFileName;
}

const char* Plugin::ClientTargetName() {
  return kNoClientTargetName;
}

void Plugin::ExtraName(char* buffer) {
  if (buffer != nullptr) buffer[0] = '\0';
}

uint32_t Plugin::SupportFilesSize() {
  return plugin_defaults::kSupportFilesSize;
}

int16_t Plugin::Process() {
  return plugin_defaults::kProcess;
}

int16_t Plugin::Dialog(int16_t /*x*/) {
  return plugin_defaults::kDialog;
}

int16_t Plugin::Data(int32_t /*y*/, int16_t /*x*/) {
  return plugin_defaults::kData;
}

int16_t Plugin::Mouse(int16_t /*x*/, int16_t /*y*/, int16_t /*z*/) {
  return plugin_defaults::kMouse;
}

int16_t Plugin::Button(int16_t /*x*/) {
  return plugin_defaults::kButton;
}

uint32_t Plugin::DllSize() {
  namespace pf = platform;
  uint32_t size = 0;
  pf::OFSTRUCT of{};
  const pf::HFILE file = pf::OpenFile(ClientFileName(), &of, pf::OF_READ);
  if (file >= 0) {
    // Origin 2 is the end of the file, so offset 0 yields its length: 5000 bytes plus a
    // SupportFilesSize of 200 gives 5200. An error or an empty file leaves size at 0.
    const int32_t end = pf::_llseek(file, 0, 2);
    if (end > 0) size = static_cast<uint32_t>(end);
    pf::_lclose(file);
  }
  return size + SupportFilesSize();
}

int16_t Plugin::NextDll(char* /*first*/, uint16_t /*firstSize*/, char* /*second*/,
                        uint16_t /*secondSize*/) {
  return plugin_defaults::kNextDll;
}

int16_t Plugin::DllVerify(uint32_t request, const VS_FIXEDFILEINFO* info, char* company,
                          char* internalName, char* fileVersion, char* description) {
  return DllVerifyDefault(*this, request, info, company, internalName, fileVersion, description);
}

int16_t Plugin::Command(const uint8_t* /*bytes*/, uint16_t /*length*/) {
  return plugin_defaults::kCommand;
}

int16_t Plugin::Broadcast(const uint8_t* bytes, uint16_t length) {
  const std::optional<HostBroadcast> broadcast = DecodeBroadcast(bytes, length);
  // Undecodable bytes leave the roster alone and get the same answer as a handled broadcast.
  if (!broadcast) return plugin_defaults::kBroadcast;
  if (const auto* list = std::get_if<ListBroadcast>(&*broadcast)) {
    roster_.AddFront(*list);
  } else if (const auto* enter = std::get_if<EnterBroadcast>(&*broadcast)) {
    // HostPlayerId is asked only when the byte matches.
    const bool own = HostPlayerByte(handle_) == enter->record.entryPlayerByte() &&
                     HostPlayerId(handle_) == enter->record.entryPlayerId();
    if (own) {
      // The own record still enters the shared list, so instances given the same broadcasts keep
      // sharing cells, but iteration and count() skip it.
      roster_.AddHiddenFront(enter->record);
    } else {
      roster_.AddFront(enter->record);
    }
  } else if (const auto* leave = std::get_if<LeaveBroadcast>(&*broadcast)) {
    // Removes the frontmost record with this key that is not hidden; without a match the roster
    // stays as it is.
    roster_.RemoveFirst(leave->entryKey);
  }
  return plugin_defaults::kBroadcast;
}

int16_t Plugin::Receive(int32_t /*x*/, int16_t /*y*/, int32_t /*z*/) {
  return plugin_defaults::kReceive;
}

void Plugin::Activate(int16_t /*x*/) {}

void Plugin::Paint(int16_t /*x*/, int16_t /*y*/, int32_t /*z*/) {}

void Plugin::Resize(int16_t /*x*/, int16_t /*y*/) {}

}  // namespace slothost
