#include "room/play/entry_check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace slothost::room {
namespace {

ModuleApi real;
std::atomic<std::thread::id> owner{};
std::atomic<int> inside{0};

[[noreturn]] void Breach(const char* entry, const char* what) {
  std::fprintf(stderr, "slotroom: the module's %s %s\n", entry, what);
  std::fflush(stderr);
  std::abort();
}

// One call into the module, from its start to its end.
class Entry {
 public:
  explicit Entry(const char* name) {
    // The checks cost no locked instruction once the owner is known: a broadcast to every
    // instance makes thousands of calls. Only the owner passes the first check, so only the
    // owner ever writes `inside`.
    const std::thread::id me = std::this_thread::get_id();
    std::thread::id first = owner.load(std::memory_order_relaxed);
    if (first == std::thread::id() && owner.compare_exchange_strong(first, me)) first = me;
    if (first != me) Breach(name, "was entered from a second thread");
    if (inside.load(std::memory_order_relaxed) != 0) {
      Breach(name, "was entered while another call into the module was under way");
    }
    inside.store(1, std::memory_order_relaxed);
  }
  ~Entry() { inside.store(0, std::memory_order_relaxed); }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
};

}  // namespace

ModuleApi CheckedEntries(const ModuleApi& api) {
  real = api;
  ModuleApi c{};
  // Each lambda converts to the entry's own function pointer type.
#define SLOTROOM_CHECKED(field, name)   \
  c.field = [](auto... args) {          \
    const Entry entry(name);            \
    return real.field(args...);         \
  }
  SLOTROOM_CHECKED(wep, "WEP");
  SLOTROOM_CHECKED(libMain, "LIBMAIN");
  SLOTROOM_CHECKED(type, "PLUGTYPE");
  SLOTROOM_CHECKED(process, "PLUGPROCESS");
  SLOTROOM_CHECKED(destroy, "PLUGDESTROY");
  SLOTROOM_CHECKED(unique, "PLUGUNIQUE");
  SLOTROOM_CHECKED(dialog, "PLUGDIALOG");
  SLOTROOM_CHECKED(button, "PLUGBUTTON");
  SLOTROOM_CHECKED(data, "PLUGDATA");
  SLOTROOM_CHECKED(mouse, "PLUGMOUSE");
  SLOTROOM_CHECKED(dllSize, "PLUGDLLSIZE");
  SLOTROOM_CHECKED(nextDll, "PLUGNEXTDLL");
  SLOTROOM_CHECKED(dllVerify, "PLUGDLLVERIFY");
  SLOTROOM_CHECKED(command, "PLUGCOMMAND");
  SLOTROOM_CHECKED(broadcast, "PLUGBROADCAST");
  SLOTROOM_CHECKED(activate, "PLUGACTIVATE");
  SLOTROOM_CHECKED(paint, "PLUGPAINT");
  SLOTROOM_CHECKED(resize, "PLUGRESIZE");
  SLOTROOM_CHECKED(receive, "PLUGRECEIVE");
#undef SLOTROOM_CHECKED
  return c;
}

}  // namespace slothost::room
