/*
 * Checks the version information that a caller expects against the version resource of a file, and
 * hands the file's own texts back through the caller's buffers. The resource is read into one
 * block, and the fixed version record, the translation and the texts are all looked up in it. The
 * company name is compared first, the version numbers only when it agrees. The Plugin overload
 * runs the same check on the plugin's client file.
 */
#include "framework/dll_verify.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/plugin.h"
#include "platform/platform.h"
#include "platform/version_info.h"
#include "util/coding.h"

namespace slothost {
namespace {

// A text of the version information, empty when the file lacks it. Ends at its terminator
// or at the end of its value.
std::string QueryText(const std::vector<uint8_t>& block, const char* translation,
                      const char* name) {
  char path[64];
  std::snprintf(path, sizeof path, "\\StringFileInfo\\%s\\%s", translation, name);
  const void* value = nullptr;
  uint32_t length = 0;
  if (!platform::VerQueryValue(block.data(), path, &value, &length)) return {};
  const char* text = static_cast<const char*>(value);
  return std::string(text, strnlen(text, length));
}

// A null buffer skips that text; any other must have room for kVerifyTextSize bytes, since longer
// text is cut to one less and then terminated.
void CopyText(const std::string& text, char* buffer) {
  if (!buffer) return;
  const size_t n = std::min<size_t>(text.size(), kVerifyTextSize - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The first test takes major and minor together: caller 1.5 against file 1.6 is 0x00010005 <
// 0x00010006, an older version. Caller 2.0 against file 1.9 passes it and reports a newer major.
int16_t Compare(const VS_FIXEDFILEINFO& caller, const VS_FIXEDFILEINFO& file) {
  if (caller.dwFileVersionMS < file.dwFileVersionMS) return kVerifyOlderVersion;
  const uint16_t callerMajor = caller.dwFileVersionMS >> 16;
  const uint16_t fileMajor = file.dwFileVersionMS >> 16;
  if (callerMajor > fileMajor) {
    // The original compares the major parts a second time as signed numbers.
    return static_cast<int16_t>(callerMajor) > static_cast<int16_t>(fileMajor) ? kVerifyNewerMajor
                                                                             : kVerifyMatch;
  }
  return caller.dwFileVersionLS < file.dwFileVersionLS ? kVerifyOlderBuild : kVerifyMatch;
}

}  // namespace

int16_t DllVerifyDefault(const char* fileName, uint32_t request, const VS_FIXEDFILEINFO* info,
                         char* company, char* internalName, char* fileVersion,
                         char* description) {
  if (request != 1) return kVerifyBadRequest;
  uint32_t handle = 0;
  const uint32_t size = platform::GetFileVersionInfoSize(fileName, &handle);
  if (size == 0) return kVerifyNoInformation;
  // The block is released when it goes out of scope, on every path.
  std::vector<uint8_t> block(size);
  if (!platform::GetFileVersionInfo(fileName, handle, size, block.data()))
    return kVerifyNoInformation;

  const void* value = nullptr;
  uint32_t length = 0;
  if (!platform::VerQueryValue(block.data(), "\\", &value, &length) ||
      length < sizeof(VS_FIXEDFILEINFO))
    return kVerifyNoInformation;
  // Copied out because the block is plain bytes, with no alignment promised for the struct.
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);

  length = 0;
  // Without a translation no text can be looked up, so this returns a match with nothing compared
  // and the buffers untouched.
  if (!platform::VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length) ||
      length < 4)
    return kVerifyMatch;
  const uint8_t* entry = static_cast<const uint8_t*>(value);
  // Eight hex digits and the terminator: the words 0x0409 and 0x04B0 give "040904b0". Only the
  // first translation listed is used.
  char translation[9];
  std::snprintf(translation, sizeof translation, "%04x%04x", DecodeFixed16(entry),
                DecodeFixed16(entry + 2));

  int16_t result;
  if (!info) {
    result = kVerifyNoInformation;
  } else if (platform::lstrcmpi(company ? company : "",
                                QueryText(block, translation, "CompanyName").c_str()) != 0) {
    result = kVerifyOtherCompany;
  } else {
    VS_FIXEDFILEINFO caller;
    std::memcpy(&caller, info, sizeof caller);
    result = Compare(caller, fixed);
  }

  // These copies must follow the comparison, because company is both input and output. They run
  // whatever the result, so a caller with a mismatch or a null info still receives the file's
  // texts.
  CopyText(QueryText(block, translation, "CompanyName"), company);
  CopyText(QueryText(block, translation, "FileVersion"), fileVersion);
  CopyText(QueryText(block, translation, "FileDescription"), description);
  CopyText(QueryText(block, translation, "InternalName"), internalName);
  return result;
}

int16_t DllVerifyDefault(Plugin& plugin, uint32_t request, const VS_FIXEDFILEINFO* info,
                         char* company, char* internalName, char* fileVersion, char* description) {
  return DllVerifyDefault(plugin.ClientFileName(), request, info, company, internalName,
                          fileVersion, description);
}

}  // namespace slothost
