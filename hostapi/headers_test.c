/* The boundary headers compile as C, and the records that cross the boundary keep their
 * layout. Compiling is most of the test; the program only checks the constants. */
#include <stddef.h>

#include "hostapi/host_services.h"
#include "hostapi/slothost.h"

_Static_assert(sizeof(HostHandle) == 4, "HostHandle is 32-bit");
_Static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO is 52 bytes");
_Static_assert(offsetof(VS_FIXEDFILEINFO, dwFileVersionMS) == 8, "dwFileVersionMS at 8");
_Static_assert(offsetof(VS_FIXEDFILEINFO, dwFileVersionLS) == 12, "dwFileVersionLS at 12");
_Static_assert(offsetof(VS_FIXEDFILEINFO, dwFileDateLS) == 48, "dwFileDateLS at 48");

/* The exports and imports have the types a host declares its pointers with after dlsym.
 * _Generic does not evaluate its operand, so nothing here needs the symbols themselves. */
typedef int16_t (*PlugType)(HostHandle, char*);
typedef int16_t (*PlugDllVerify)(HostHandle, uint32_t, const VS_FIXEDFILEINFO*, char*, char*, char*,
                                 char*);
typedef void (*HostSendFn)(HostHandle, const void*, uint16_t);
_Static_assert(_Generic(&PLUGTYPE, PlugType : 1, default : 0), "PLUGTYPE's type");
_Static_assert(_Generic(&PLUGDLLVERIFY, PlugDllVerify : 1, default : 0), "PLUGDLLVERIFY's type");
_Static_assert(_Generic(&HostSend, HostSendFn : 1, default : 0), "HostSend's type");

int main(void) {
  return MB_YESNO == 0x04 && MB_ICONQUESTION == 0x20 && IDYES == 6 && IDNO == 7 ? 0 : 1;
}
