/*
 * Loads the game module as a shared library, fills a table with its entry points and starts it
 * through LIBMAIN. A module is handed out only when every entry was found; otherwise the caller
 * gets null and an error text. Destruction runs the module's own WEP before the library is
 * released.
 */
#include "room/play/module_loader.h"

#include <dlfcn.h>

#ifdef SLOTROOM_CHECK_ENTRIES
#include "room/play/entry_check.h"
#endif

namespace slothost::room {
namespace {

// The function type is deduced from the table field, so each address is cast to its field's type.
// Only the first missing name is kept for the error.
template <typename F>
bool Resolve(void* library, const char* name, F* out, std::string* missing) {
  *out = reinterpret_cast<F>(dlsym(library, name));
  if (*out == nullptr && missing->empty()) *missing = name;
  return *out != nullptr;
}

}  // namespace

std::unique_ptr<Module> Module::Load(const std::filesystem::path& path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail the load here, not in the middle of a game.
  int flags = RTLD_NOW | RTLD_LOCAL;
#ifdef SLOTHOST_SANITIZE
  // The leak checker runs at exit, after dlclose: with the module's pages gone, what its
  // process-wide objects still hold would look lost. The library stays mapped instead.
  flags |= RTLD_NODELETE;
#endif
  void* library = dlopen(path.c_str(), flags);
  if (library == nullptr) {
    const char* why = dlerror();
    *error = "cannot load the module " + path.string() + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  std::unique_ptr<Module> m(new Module);
  m->path_ = path;
  ModuleApi& a = m->api_;
  std::string missing;
  Resolve(library, "WEP", &a.wep, &missing);
  Resolve(library, "LIBMAIN", &a.libMain, &missing);
  Resolve(library, "PLUGTYPE", &a.type, &missing);
  Resolve(library, "PLUGPROCESS", &a.process, &missing);
  Resolve(library, "PLUGDESTROY", &a.destroy, &missing);
  Resolve(library, "PLUGUNIQUE", &a.unique, &missing);
  Resolve(library, "PLUGDIALOG", &a.dialog, &missing);
  Resolve(library, "PLUGBUTTON", &a.button, &missing);
  Resolve(library, "PLUGDATA", &a.data, &missing);
  Resolve(library, "PLUGMOUSE", &a.mouse, &missing);
  Resolve(library, "PLUGDLLSIZE", &a.dllSize, &missing);
  Resolve(library, "PLUGNEXTDLL", &a.nextDll, &missing);
  Resolve(library, "PLUGDLLVERIFY", &a.dllVerify, &missing);
  Resolve(library, "PLUGCOMMAND", &a.command, &missing);
  Resolve(library, "PLUGBROADCAST", &a.broadcast, &missing);
  Resolve(library, "PLUGACTIVATE", &a.activate, &missing);
  Resolve(library, "PLUGPAINT", &a.paint, &missing);
  Resolve(library, "PLUGRESIZE", &a.resize, &missing);
  Resolve(library, "PLUGRECEIVE", &a.receive, &missing);
  if (!missing.empty()) {
    *error = "the module " + path.string() + " lacks the entry point " + missing;
    dlclose(library);
    return nullptr;
  }
  // Stored only after all entries were found: the destructor calls WEP and dlclose only for a
  // stored handle, and the failure path above has already closed the library itself.
  m->library_ = library;
#ifdef SLOTROOM_CHECK_ENTRIES
  a = CheckedEntries(a);
#endif
  a.libMain(0, 0, 0, "");
  return m;
}

Module::~Module() {
  if (library_ == nullptr) return;
  // WEP's code lies in the library, so it must run before dlclose.
  api_.wep(0);
  dlclose(library_);
}

}  // namespace slothost::room
