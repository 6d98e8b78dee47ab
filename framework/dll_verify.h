// The default version check of Plugin::DllVerify: compares a caller's fixed version record
// with the version information of the client module file and hands back four of its texts.
#pragma once

#include <cstdint>

#include "hostapi/slothost.h"

namespace slothost {

class Plugin;

// Result codes of DllVerify.
inline constexpr int16_t kVerifyMatch = 0;          // or: no translation table
inline constexpr int16_t kVerifyNoInformation = 1;  // or: info is null
inline constexpr int16_t kVerifyOlderBuild = 2;     // same major part, lower build
inline constexpr int16_t kVerifyOlderVersion = 3;   // caller's most significant part lower
inline constexpr int16_t kVerifyNewerMajor = 4;     // caller's major part higher
inline constexpr int16_t kVerifyBadRequest = 5;     // request kind other than 1
inline constexpr int16_t kVerifyOtherCompany = 7;   // company names differ

// Each text buffer receives at most this many bytes, terminator included.
inline constexpr uint32_t kVerifyTextSize = 256;

// Checks the version information of the client module file, plugin.ClientFileName(),
// opened by that bare name as OpenFile searches it. `company` holds on entry the company
// name to compare with and on return the file's "CompanyName"; the other buffers receive
// "InternalName", "FileVersion" and "FileDescription". Buffers are written only when the
// file has version information with a fixed version record and a translation table; then
// all four are, a text the file lacks leaving an empty text, a longer one cut to 255
// characters. Version information that cannot be read or lacks its fixed version record
// counts as none (1, buffers untouched).
int16_t DllVerifyDefault(Plugin& plugin, uint32_t request, const VS_FIXEDFILEINFO* info,
                         char* company, char* internalName, char* fileVersion, char* description);

// The same check on the file `fileName`.
int16_t DllVerifyDefault(const char* fileName, uint32_t request, const VS_FIXEDFILEINFO* info,
                         char* company, char* internalName, char* fileVersion,
                         char* description);

}  // namespace slothost
