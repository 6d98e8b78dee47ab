/* What the module libslothost.so exports: the nineteen entry points a host calls.
 *
 * Conventions:
 *  1. C linkage. Widths are those of the original 16-bit module: int16_t results, uint16_t
 *     lengths and sizes, 32-bit handles. Every integer in a message is little-endian.
 *  2. Buffers belong to the caller. The module writes at most 256 bytes, terminator included,
 *     into the buffers of PLUGTYPE and PLUGDLLVERIFY, and at most the given size into those of
 *     PLUGNEXTDLL. Texts the module returns stay owned by the module.
 *  3. The length passed with PLUGCOMMAND and PLUGBROADCAST is the message's length in bytes;
 *     the module never reads past it.
 *  4. A host calls LIBMAIN(0, 0, 0, "") once after loading and WEP(0) once before unloading,
 *     and calls one entry point at a time, on one thread.
 *  5. No C++ exception ever leaves an entry point.
 */
#ifndef SLOTHOST_HOSTAPI_SLOTHOST_H_
#define SLOTHOST_HOSTAPI_SLOTHOST_H_

#include <stdint.h>

#include "hostapi/host_services.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(SLOTHOST_BUILDING_MODULE)
#define SLOTHOST_EXPORT __attribute__((visibility("default")))
#else
#define SLOTHOST_EXPORT
#endif

typedef struct VS_FIXEDFILEINFO { /* 52 bytes, as in the platform's version resource */
  uint32_t dwSignature;           /* 0xFEEF04BD */
  uint32_t dwStrucVersion;
  uint32_t dwFileVersionMS; /* offset 8 */
  uint32_t dwFileVersionLS; /* offset 12 */
  uint32_t dwProductVersionMS, dwProductVersionLS;
  uint32_t dwFileFlagsMask, dwFileFlags, dwFileOS, dwFileType, dwFileSubtype;
  uint32_t dwFileDateMS, dwFileDateLS;
} VS_FIXEDFILEINFO;

SLOTHOST_EXPORT int16_t WEP(int16_t exitType); /* 1 */
SLOTHOST_EXPORT int16_t LIBMAIN(uint16_t instance, uint16_t dataSegment, uint16_t heapSize,
                                const char* commandLine);                         /* 2 */
SLOTHOST_EXPORT int16_t PLUGTYPE(HostHandle h, char* name);                       /* 3 */
SLOTHOST_EXPORT int16_t PLUGPROCESS(HostHandle h);                                /* 4 */
SLOTHOST_EXPORT void PLUGDESTROY(HostHandle h);                                   /* 5 */
SLOTHOST_EXPORT int16_t PLUGUNIQUE(const void* block);                            /* 6 */
SLOTHOST_EXPORT int16_t PLUGDIALOG(HostHandle h, int16_t x);                      /* 7 */
SLOTHOST_EXPORT int16_t PLUGBUTTON(HostHandle h, int16_t x);                      /* 8 */
SLOTHOST_EXPORT int16_t PLUGDATA(HostHandle h, int16_t x, int32_t y);             /* 9 */
SLOTHOST_EXPORT int16_t PLUGMOUSE(HostHandle h, int16_t x, int16_t y, int16_t z); /* 10 */
SLOTHOST_EXPORT uint32_t PLUGDLLSIZE(HostHandle h);                               /* 11 */
SLOTHOST_EXPORT int16_t PLUGNEXTDLL(HostHandle h, char* first, uint16_t firstSize, char* second,
                                    uint16_t secondSize); /* 12 */
SLOTHOST_EXPORT int16_t PLUGDLLVERIFY(HostHandle h, uint32_t request, const VS_FIXEDFILEINFO* info,
                                      char* company, char* internalName, char* fileVersion,
                                      char* description);                                   /* 13 */
SLOTHOST_EXPORT int16_t PLUGCOMMAND(HostHandle h, const uint8_t* bytes, uint16_t length);   /* 14 */
SLOTHOST_EXPORT int16_t PLUGBROADCAST(HostHandle h, const uint8_t* bytes, uint16_t length); /* 15 */
SLOTHOST_EXPORT void PLUGACTIVATE(HostHandle h, int16_t x);                                 /* 16 */
SLOTHOST_EXPORT void PLUGPAINT(HostHandle h, int16_t x, int16_t y, int32_t z);              /* 17 */
SLOTHOST_EXPORT void PLUGRESIZE(HostHandle h, int16_t x, int16_t y);                        /* 18 */
SLOTHOST_EXPORT int16_t PLUGRECEIVE(HostHandle h, int32_t x, int16_t y, int32_t z);         /* 19 */

#ifdef __cplusplus
}
#endif

#endif /* SLOTHOST_HOSTAPI_SLOTHOST_H_ */
