// The one place where the framework meets the concrete plug-in class: PLUGTYPE calls
// CreatePlugin for every new instance. The module defines it in slothost/ (it creates a
// SlotHost); a test program of the framework defines it to create a test plug-in.
#pragma once

#include "framework/plugin.h"

namespace slothost {

// Returns a new instance for `handle`, owned by the caller (PLUGDESTROY deletes it). May throw
// std::bad_alloc, which PLUGTYPE turns into its failure result.
Plugin* CreatePlugin(HostHandle handle);

}  // namespace slothost
