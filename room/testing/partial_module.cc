// A library with eighteen of the module's nineteen entry points: WEP is missing. The room's
// loader must refuse it.
#include <stdint.h>

// C linkage leaves the names unmangled, so a lookup by plain name finds them; default visibility
// exports them even if the build hides symbols by default.
#define ENTRY extern "C" __attribute__((visibility("default")))

// These bodies ignore their arguments and keep no state: each returns a constant or nothing.
// Looking up a C symbol reveals its name but not its signature, so the library differs from a full
// set by the absent name, not by a failing call.
ENTRY int16_t LIBMAIN(uint16_t, uint16_t, uint16_t, const char*) { return 1; }
ENTRY int16_t PLUGTYPE(uint32_t, char*) { return 1; }
ENTRY int16_t PLUGPROCESS(uint32_t) { return 0; }
ENTRY void PLUGDESTROY(uint32_t) {}
ENTRY int16_t PLUGUNIQUE(const void*) { return 1; }
ENTRY int16_t PLUGDIALOG(uint32_t, int16_t) { return 0; }
ENTRY int16_t PLUGBUTTON(uint32_t, int16_t) { return 0; }
ENTRY int16_t PLUGDATA(uint32_t, int16_t, int32_t) { return 0; }
ENTRY int16_t PLUGMOUSE(uint32_t, int16_t, int16_t, int16_t) { return 0; }
ENTRY uint32_t PLUGDLLSIZE(uint32_t) { return 0; }
ENTRY int16_t PLUGNEXTDLL(uint32_t, char*, uint16_t, char*, uint16_t) { return 0; }
ENTRY int16_t PLUGDLLVERIFY(uint32_t, uint32_t, const void*, char*, char*, char*, char*) {
  return 5;
}
ENTRY int16_t PLUGCOMMAND(uint32_t, const uint8_t*, uint16_t) { return 0; }
ENTRY int16_t PLUGBROADCAST(uint32_t, const uint8_t*, uint16_t) { return 1; }
ENTRY void PLUGACTIVATE(uint32_t, int16_t) {}
ENTRY void PLUGPAINT(uint32_t, int16_t, int16_t, int32_t) {}
ENTRY void PLUGRESIZE(uint32_t, int16_t, int16_t) {}
ENTRY int16_t PLUGRECEIVE(uint32_t, int32_t, int16_t, int32_t) { return 0; }
