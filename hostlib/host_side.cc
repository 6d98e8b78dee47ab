// The host services of hostapi/host_services.h, defined for a program that loads the module.
// Every function has default visibility, so a program built with -rdynamic (ENABLE_EXPORTS)
// offers them to a module it dlopens even though the rest of the build hides its symbols.
#include "hostlib/host_side.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "util/text.h"

#define SLOTHOST_HOST_SERVICE extern "C" __attribute__((visibility("default")))

namespace slothost::host {
namespace {

std::atomic<HostDelegate*> gDelegate{nullptr};

// The registry. The module calls one entry point at a time, but a host may run several
// rooms' calls on different threads one after another; the lock keeps the map sound then.
struct Registry {
  std::mutex mutex;
  std::unordered_map<HostHandle, void*> instances;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: usable during exit
  return *registry;
}

std::string_view ViewOf(const char* text) {
  return text == nullptr ? std::string_view() : text;
}

}  // namespace

void SetHostDelegate(HostDelegate* delegate) {
  gDelegate.store(delegate);
}
HostDelegate* GetHostDelegate() {
  return gDelegate.load();
}

void* LookupInstance(HostHandle h) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.instances.find(h);
  return it == r.instances.end() ? nullptr : it->second;
}

bool IsRegistered(HostHandle h) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.instances.count(h) != 0;
}

size_t RegisteredCount() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.instances.size();
}

void ClearRegistry() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.instances.clear();
}

}  // namespace slothost::host

using slothost::host::GetHostDelegate;
using slothost::host::HostDelegate;

SLOTHOST_HOST_SERVICE void HostRegister(HostHandle h, void* instance) {
  {
    auto& r = slothost::host::TheRegistry();
    std::lock_guard lock(r.mutex);
    r.instances[h] = instance;
  }
  if (HostDelegate* d = GetHostDelegate()) d->Registered(h, instance);
}

SLOTHOST_HOST_SERVICE void* HostLookup(HostHandle h) {
  if (HostDelegate* d = GetHostDelegate()) {
    if (void* instance = d->InstanceInCall(h)) return instance;
  }
  return slothost::host::LookupInstance(h);
}

SLOTHOST_HOST_SERVICE void HostRelease(HostHandle h) {
  {
    auto& r = slothost::host::TheRegistry();
    std::lock_guard lock(r.mutex);
    r.instances.erase(h);
  }
  if (HostDelegate* d = GetHostDelegate()) d->Released(h);
}

SLOTHOST_HOST_SERVICE int32_t HostPlayerId(HostHandle h) {
  HostDelegate* d = GetHostDelegate();
  return d ? d->PlayerId(h) : 0;
}

SLOTHOST_HOST_SERVICE uint16_t HostPlayerByte(HostHandle h) {
  HostDelegate* d = GetHostDelegate();
  return d ? d->PlayerByte(h) : 0;
}

SLOTHOST_HOST_SERVICE void HostPlayerName(HostHandle h, char* buffer, uint16_t size) {
  HostDelegate* d = GetHostDelegate();
  slothost::CopyCut(buffer, size, d ? d->PlayerName(h) : std::string());
}

SLOTHOST_HOST_SERVICE void HostInstanceText(HostHandle h, char* buffer, uint16_t size) {
  HostDelegate* d = GetHostDelegate();
  slothost::CopyCut(buffer, size, d ? d->InstanceText(h) : std::string());
}

SLOTHOST_HOST_SERVICE void HostInfoText(HostHandle h, char* buffer, uint16_t size) {
  HostDelegate* d = GetHostDelegate();
  slothost::CopyCut(buffer, size, d ? d->InfoText(h) : std::string());
}

SLOTHOST_HOST_SERVICE void HostSetStatus(HostHandle h, const char* text) {
  if (HostDelegate* d = GetHostDelegate()) d->SetStatus(h, slothost::host::ViewOf(text));
}

SLOTHOST_HOST_SERVICE void HostLog(HostHandle h, const char* text) {
  if (HostDelegate* d = GetHostDelegate()) d->Log(h, slothost::host::ViewOf(text));
}

SLOTHOST_HOST_SERVICE void HostSend(HostHandle h, const void* bytes, uint16_t length) {
  if (HostDelegate* d = GetHostDelegate()) {
    d->Send(h, static_cast<const uint8_t*>(bytes), bytes == nullptr ? uint16_t{0} : length);
  }
}

SLOTHOST_HOST_SERVICE uintptr_t HostWindow(HostHandle h) {
  HostDelegate* d = GetHostDelegate();
  return d ? d->Window(h) : 0;
}

SLOTHOST_HOST_SERVICE int16_t BWCCMessageBox(uintptr_t parent, const char* text,
                                             const char* caption, uint16_t style) {
  HostDelegate* d = GetHostDelegate();
  return d ? d->MessageBox(parent, slothost::host::ViewOf(text), slothost::host::ViewOf(caption),
                           style)
           : int16_t{IDNO};
}
