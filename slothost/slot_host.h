// SlotHost: the module's plug-in, one instance per player in the game room.
//
// This is the first stage of the class: it starts as an instance with a client module and
// keeps every other default of Plugin.
#pragma once

#include "framework/plugin.h"

namespace slothost {

class SlotHost : public Plugin {
 public:
  explicit SlotHost(HostHandle handle);

  int16_t Start() override;               // 0x1003
  const char* ClientFileName() override;  // "slots.dll"
};

}  // namespace slothost
