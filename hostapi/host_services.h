/* What the module imports: the host services and the Yes/No message box. The module does
 * not define these; the program that loads it does (the room host exports them, tests link a
 * recording implementation). Ordinals of the original libraries are in the comments.
 *
 * Conventions:
 *  1. C linkage; every service takes the instance's HostHandle first.
 *  2. Texts and bytes handed to the host often live on the caller's stack: the host uses or
 *     copies them before it returns.
 *  3. A host writes a terminated text of at most `size` bytes, terminator included, into
 *     each buffer it is given.
 *  4. HostSend delivers one message to the instance's client, in call order; `length` is the
 *     message's length in bytes.
 */
#ifndef SLOTHOST_HOSTAPI_HOST_SERVICES_H_
#define SLOTHOST_HOSTAPI_HOST_SERVICES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t HostHandle;

void HostRegister(HostHandle h, void* instance);                  /* 304 */
void* HostLookup(HostHandle h);                                   /* 303 */
void HostRelease(HostHandle h);                                   /* 300 */
int32_t HostPlayerId(HostHandle h);                               /* 123 */
uint16_t HostPlayerByte(HostHandle h);                            /* 233 */
void HostPlayerName(HostHandle h, char* buffer, uint16_t size);   /* 157 */
void HostInstanceText(HostHandle h, char* buffer, uint16_t size); /* 234 */
void HostInfoText(HostHandle h, char* buffer, uint16_t size);     /* 280 */
void HostSetStatus(HostHandle h, const char* text);               /* 235 */
void HostLog(HostHandle h, const char* text);                     /* 236 */
void HostSend(HostHandle h, const void* bytes, uint16_t length);  /* 305 */
uintptr_t HostWindow(HostHandle h);                               /* 306 */
int16_t BWCCMessageBox(uintptr_t parent, const char* text, const char* caption,
                       uint16_t style); /* BWCC ordinal 9 */

#define MB_YESNO 0x04
#define MB_ICONQUESTION 0x20
#define IDYES 6
#define IDNO 7

#ifdef __cplusplus
}
#endif

#endif /* SLOTHOST_HOSTAPI_HOST_SERVICES_H_ */
