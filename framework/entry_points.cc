// The nineteen exported entry points. Each is a thin dispatcher onto one virtual operation of
// Plugin. Whatever escapes an operation is caught here, logged as one line through HostLog
// and answered with the result the Plugin base would give (framework/plugin_defaults.h).
// This is the only place in the module that catches every exception; elsewhere a handler
// takes only running out of memory, where the rules say what follows (SlotHost's Start and
// Process close the instance, the score index skips a merge), and the platform layer
// closes its descriptors on the way out and throws on.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "framework/plugin.h"
#include "framework/plugin_defaults.h"
#include "framework/plugin_factory.h"
#include "hostapi/slothost.h"
#include "util/text.h"

namespace slothost {
namespace {

// PLUGTYPE's buffer holds at least this many bytes; the module writes no more.
constexpr size_t kNameBufferSize = 256;

// PLUGTYPE when no instance could be made: kind 1, the failure result of a start.
constexpr int16_t kFailedType = 1;

// Builds the line without allocating: memory running out is the likeliest failure here.
void LogFailure(HostHandle h, const char* entry, const char* what) {
  char line[256];
  std::snprintf(line, sizeof line, "%s: %s", entry, what);
  HostLog(h, line);
}

// Logs the exception in flight. Never throws: a failure to log is dropped.
void LogCurrentException(HostHandle h, const char* entry) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      LogFailure(h, entry, e.what());
    } catch (...) {
      LogFailure(h, entry, "unknown exception");
    }
  } catch (...) {
  }
}

Plugin* Find(HostHandle h) {
  return static_cast<Plugin*>(HostLookup(h));
}

// Runs `call` on the instance of `h`; answers `fallback` when there is none or it throws.
template <typename Result, typename Call>
Result Dispatch(HostHandle h, const char* entry, Result fallback, Call call) noexcept {
  try {
    Plugin* plugin = Find(h);
    if (plugin == nullptr) {
      LogFailure(h, entry, "no instance for this handle");
      return fallback;
    }
    return call(*plugin);
  } catch (...) {
    LogCurrentException(h, entry);
    return fallback;
  }
}

template <typename Call>
void DispatchVoid(HostHandle h, const char* entry, Call call) noexcept {
  Dispatch(h, entry, 0, [&](Plugin& p) {
    call(p);
    return 0;
  });
}

// Fills PLUGTYPE's buffer after Start. Kind 3: the client module's file name, then the text
// of ExtraName behind its terminator. Other kinds: PluginName, or an empty text.
void FillTypeName(Plugin& plugin, int16_t result, char* name) {
  if ((static_cast<uint16_t>(result) & 0x0FFF) == 3) {
    // One byte stays free for the second text's terminator.
    const size_t first = CopyCut(name, kNameBufferSize - 1, plugin.ClientFileName());
    char extra[kNameBufferSize] = {};
    plugin.ExtraName(extra);
    extra[kNameBufferSize - 1] = '\0';
    CopyCut(name + first + 1, kNameBufferSize - first - 1, extra);
  } else if (plugin.PluginName() != nullptr) {
    // The name is asked for again to fetch the text that is copied.
    const char* text = plugin.PluginName();
    CopyCut(name, kNameBufferSize, text != nullptr ? text : "");
  } else {
    name[0] = '\0';
  }
}

}  // namespace
}  // namespace slothost

using slothost::Plugin;

extern "C" {

int16_t WEP(int16_t /*exitType*/) {
  return 1;
}

// The data segment lock that the original released here does not exist on this platform.
int16_t LIBMAIN(uint16_t /*instance*/, uint16_t /*dataSegment*/, uint16_t /*heapSize*/,
                const char* /*commandLine*/) {
  return 1;
}

int16_t PLUGTYPE(HostHandle h, char* name) {
  char scratch[slothost::kNameBufferSize];
  if (name == nullptr) name = scratch;
  Plugin* plugin = nullptr;
  try {
    plugin = slothost::CreatePlugin(h);
    const int16_t result = plugin->Start();
    slothost::FillTypeName(*plugin, result, name);
    plugin->Created();
    HostRegister(h, plugin);
    return result;
  } catch (...) {
    // Nothing is registered for the handle: the instance, if made, is deleted again, and
    // the host finds no instance for it afterwards.
    slothost::LogCurrentException(h, "PLUGTYPE");
    delete plugin;
    name[0] = '\0';
    return slothost::kFailedType;
  }
}

int16_t PLUGPROCESS(HostHandle h) {
  return slothost::Dispatch(h, "PLUGPROCESS", slothost::plugin_defaults::kProcess,
                            [](Plugin& p) { return p.Process(); });
}

void PLUGDESTROY(HostHandle h) {
  try {
    delete slothost::Find(h);
  } catch (...) {
    slothost::LogCurrentException(h, "PLUGDESTROY");
  }
}

int16_t PLUGUNIQUE(const void* /*block*/) {
  return 1;
}

int16_t PLUGDIALOG(HostHandle h, int16_t x) {
  return slothost::Dispatch(h, "PLUGDIALOG", slothost::plugin_defaults::kDialog,
                            [&](Plugin& p) { return p.Dialog(x); });
}

int16_t PLUGBUTTON(HostHandle h, int16_t x) {
  return slothost::Dispatch(h, "PLUGBUTTON", slothost::plugin_defaults::kButton,
                            [&](Plugin& p) { return p.Button(x); });
}

// The two values change places on their way to Data.
int16_t PLUGDATA(HostHandle h, int16_t x, int32_t y) {
  return slothost::Dispatch(h, "PLUGDATA", slothost::plugin_defaults::kData,
                            [&](Plugin& p) { return p.Data(y, x); });
}

int16_t PLUGMOUSE(HostHandle h, int16_t x, int16_t y, int16_t z) {
  return slothost::Dispatch(h, "PLUGMOUSE", slothost::plugin_defaults::kMouse,
                            [&](Plugin& p) { return p.Mouse(x, y, z); });
}

uint32_t PLUGDLLSIZE(HostHandle h) {
  return slothost::Dispatch(h, "PLUGDLLSIZE", slothost::plugin_defaults::kDllSize,
                            [](Plugin& p) { return p.DllSize(); });
}

int16_t PLUGNEXTDLL(HostHandle h, char* first, uint16_t firstSize, char* second,
                    uint16_t secondSize) {
  return slothost::Dispatch(h, "PLUGNEXTDLL", slothost::plugin_defaults::kNextDll, [&](Plugin& p) {
    return p.NextDll(first, firstSize, second, secondSize);
  });
}

int16_t PLUGDLLVERIFY(HostHandle h, uint32_t request, const VS_FIXEDFILEINFO* info, char* company,
                      char* internalName, char* fileVersion, char* description) {
  return slothost::Dispatch(h, "PLUGDLLVERIFY", slothost::plugin_defaults::kDllVerify, [&](Plugin& p) {
    return p.DllVerify(request, info, company, internalName, fileVersion, description);
  });
}

int16_t PLUGCOMMAND(HostHandle h, const uint8_t* bytes, uint16_t length) {
  return slothost::Dispatch(h, "PLUGCOMMAND", slothost::plugin_defaults::kCommand,
                            [&](Plugin& p) { return p.Command(bytes, length); });
}

int16_t PLUGBROADCAST(HostHandle h, const uint8_t* bytes, uint16_t length) {
  return slothost::Dispatch(h, "PLUGBROADCAST", slothost::plugin_defaults::kBroadcast,
                            [&](Plugin& p) { return p.Broadcast(bytes, length); });
}

void PLUGACTIVATE(HostHandle h, int16_t x) {
  slothost::DispatchVoid(h, "PLUGACTIVATE", [&](Plugin& p) { p.Activate(x); });
}

void PLUGPAINT(HostHandle h, int16_t x, int16_t y, int32_t z) {
  slothost::DispatchVoid(h, "PLUGPAINT", [&](Plugin& p) { p.Paint(x, y, z); });
}

void PLUGRESIZE(HostHandle h, int16_t x, int16_t y) {
  slothost::DispatchVoid(h, "PLUGRESIZE", [&](Plugin& p) { p.Resize(x, y); });
}

int16_t PLUGRECEIVE(HostHandle h, int32_t x, int16_t y, int32_t z) {
  return slothost::Dispatch(h, "PLUGRECEIVE", slothost::plugin_defaults::kReceive,
                            [&](Plugin& p) { return p.Receive(x, y, z); });
}

}  // extern "C"
