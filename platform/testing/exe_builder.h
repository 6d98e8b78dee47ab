// Builds small NE and PE files that carry a version resource, for tests: just the headers
// and tables a reader of version information walks, no code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace slothost::platform::testing {

// One block of version information. A text value is written as text (UTF-16 in the 32-bit
// layout, the low byte of each character in the 16-bit layout, terminated in both); binary
// values are written as they are.
struct VersionBlock {
  std::u16string key;
  std::u16string text;
  std::vector<uint8_t> binary;
  bool isText = false;
  std::vector<VersionBlock> children;
};

// What a typical file holds: the fixed record, a string table and a translation table.
struct VersionFixture {
  uint32_t fileVersionMS = 0x00010003;
  uint32_t fileVersionLS = 0;
  uint16_t language = 0x0409;
  uint16_t codePage = 1252;
  bool withFixedInfo = true;
  bool withTranslation = true;
  // Key of the string table; empty gives the translation in upper-case hexadecimal.
  std::u16string tableKey;
  std::vector<std::pair<std::u16string, std::u16string>> strings = {
      {u"CompanyName", u"Halverin Games"},
      {u"FileDescription", u"Slots client"},
      {u"FileVersion", u"1.3.0.0"},
      {u"InternalName", u"SLOTS"}};
};

VersionBlock MakeVersionTree(const VersionFixture& fixture);

// The 52-byte fixed version record.
std::vector<uint8_t> FixedFileInfo(uint32_t fileVersionMS, uint32_t fileVersionLS);

std::vector<uint8_t> EncodeBlock16(const VersionBlock& block);
std::vector<uint8_t> EncodeBlock32(const VersionBlock& block);

// An executable image and where its parts lie, so that tests can damage them.
struct Image {
  std::vector<uint8_t> bytes;
  size_t header = 0;          // the "NE" or "PE\0\0" header
  size_t resourceTable = 0;   // NE: the resource table; PE: the resource directory's root
  size_t resourceEntry = 0;   // NE: the version entry (12 bytes); PE: the data entry (16)
  size_t block = 0;           // the version block
  size_t sectionTable = 0;    // PE only
  size_t optionalHeader = 0;  // PE only
};

// An NE file whose resource table holds `block` (16-bit layout) as type 0x8010, id 1.
Image BuildNe(const std::vector<uint8_t>& block, uint16_t alignShift = 4);
// A PE file (PE32, or PE32+ when `wide64`) whose .rsrc section holds `block` (32-bit layout)
// as type 16, name `nameId`, language 0x409.
Image BuildPe(const std::vector<uint8_t>& block, bool wide64 = false, uint32_t nameId = 1);

// Writes `bytes` to `path`; false on failure.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace slothost::platform::testing
