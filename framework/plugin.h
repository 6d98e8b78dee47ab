// Plugin: the abstract base of every plug-in instance. The order of the virtual operations
// is the order the system defines, and every default lives in plugin.cc (the results in
// plugin_defaults.h). The exported entry points (entry_points.cc) reach an instance only
// through these operations, and catch whatever escapes one.
#pragma once

#include <cstdint>

#include "framework/roster.h"
#include "hostapi/slothost.h"

namespace slothost {

class Plugin {
 public:
  explicit Plugin(HostHandle handle);
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Calls HostRelease(handle) first when releaseOnDestroy is non-zero, then empties the roster.
  virtual ~Plugin();

  virtual void Created();
  virtual const char* PluginName();            // null in the base
  virtual const char* ClientFileName();        // "" in the base
  virtual const char* ClientTargetName();      // "" in the base
  virtual void ExtraName(char* buffer);        // writes one NUL in the base
  virtual uint32_t SupportFilesSize();         // 0 in the base
  virtual int16_t Start() = 0;                 // low 12 bits of the result: the PluginKind
  virtual int16_t Process();                   // 0
  virtual int16_t Dialog(int16_t x);           // 2
  virtual int16_t Data(int32_t y, int16_t x);  // 0
  virtual int16_t Mouse(int16_t x, int16_t y, int16_t z);  // 1
  virtual int16_t Button(int16_t x);                       // 1
  virtual uint32_t DllSize();  // client module file size + SupportFilesSize()
  virtual int16_t NextDll(char* first, uint16_t firstSize, char* second, uint16_t secondSize);  // 0
  virtual int16_t DllVerify(uint32_t request, const VS_FIXEDFILEINFO* info, char* company,
                            char* internalName, char* fileVersion, char* description);
  virtual int16_t Command(const uint8_t* bytes, uint16_t length);    // 2
  virtual int16_t Broadcast(const uint8_t* bytes, uint16_t length);  // keeps the roster; 1
  virtual int16_t Receive(int32_t x, int16_t y, int32_t z);          // 1
  virtual void Activate(int16_t x);                                  // nothing
  virtual void Paint(int16_t x, int16_t y, int32_t z);               // nothing
  virtual void Resize(int16_t x, int16_t y);                         // nothing

  HostHandle handle() const { return handle_; }
  const Roster& roster() const { return roster_; }

 protected:
  // Non-zero: destruction releases the handle at the host. Zero at construction; nothing in
  // the module writes it.
  uint16_t releaseOnDestroy = 0;
  Roster roster_;
  const HostHandle handle_;
};

}  // namespace slothost
