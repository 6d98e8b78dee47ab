#include "slothost/slot_host.h"

#include "framework/plugin_factory.h"

namespace slothost {

SlotHost::SlotHost(HostHandle handle) : Plugin(handle) {}

int16_t SlotHost::Start() {
  return 0x1003;
}

const char* SlotHost::ClientFileName() {
  return "slots.dll";
}

Plugin* CreatePlugin(HostHandle handle) {
  return new SlotHost(handle);
}

}  // namespace slothost
