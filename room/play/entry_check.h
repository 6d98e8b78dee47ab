// The module's single-thread contract, checked: the host calls one entry point at a time,
// always from the same thread. Builds with SLOTHOST_CHECK_ENTRIES (the default) route every
// call of the loaded module through CheckedEntries, so that a room that ever broke the contract stops
// at the call that broke it rather than corrupting the module's shared data.
#pragma once

#include "room/play/module_loader.h"

namespace slothost::room {

// Entry points that call those of `api` after checking that the module is entered from the
// thread of its first call only, and never while another of its calls is under way (from
// that thread either: the module is not reentrant). A breach prints the entry's name and
// what went wrong to standard error and aborts the process. One module per process: a second
// call replaces the entries the checked ones lead to.
ModuleApi CheckedEntries(const ModuleApi& api);

}  // namespace slothost::room
