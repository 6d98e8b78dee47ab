/*
 * Builds version resources and the executables around them as byte vectors, low byte first.
 * MakeVersionTree makes a tree of blocks, EncodeBlock16 or EncodeBlock32 flattens it, BuildNe or
 * BuildPe wraps the result in headers and tables, and WriteBytes stores it. Fields whose values
 * depend on later data are appended as zeros and patched once the data is in place. The builders
 * also note where each part landed in the Image they return.
 */
#include "platform/testing/exe_builder.h"

#include <cstring>
#include <fstream>

#include "util/coding.h"

namespace slothost::platform::testing {
namespace {

void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// Overwrites bytes that already exist; unlike Put16 and Put32, these never grow the vector.
void Set16(std::vector<uint8_t>* out, size_t at, uint16_t v) { EncodeFixed16(out->data() + at, v); }
void Set32(std::vector<uint8_t>* out, size_t at, uint32_t v) { EncodeFixed32(out->data() + at, v); }

// Rounds the size up to a multiple of `alignment`: 38 becomes 40 for 4, and 40 stays 40. The
// boundary counts from the start of the vector, not of the current block.
void PadTo(std::vector<uint8_t>* out, size_t alignment) {
  out->resize((out->size() + alignment - 1) / alignment * alignment, 0);
}

// Appends the block's length, value length, type (wide layout only), key and value, then its
// children recursively. Callers start with an empty vector, which keeps the 4-byte padding
// relative to the outermost block.
void Encode(const VersionBlock& block, bool wide, std::vector<uint8_t>* out) {
  const size_t start = out->size();
  // Holds the place of the block's length, which is known only after the children are written.
  Put16(out, 0);
  if (block.isText) {
    // Text length counts characters with the terminator, not bytes: "SLOTS" gives 6 in both
    // layouts, though the wide one stores 12 bytes.
    Put16(out, static_cast<uint16_t>(block.text.size() + 1));
  } else {
    Put16(out, static_cast<uint16_t>(block.binary.size()));
  }
  if (wide) {
    Put16(out, block.isText ? 1 : 0);
    for (char16_t c : block.key) Put16(out, c);
    Put16(out, 0);
  } else {
    for (char16_t c : block.key) out->push_back(static_cast<uint8_t>(c));
    out->push_back(0);
  }
  // The wide root has 6 bytes of fields and a 32-byte key, 38 in all, so its value starts at 40.
  PadTo(out, 4);
  if (block.isText) {
    for (char16_t c : block.text) {
      if (wide) {
        Put16(out, c);
      } else {
        out->push_back(static_cast<uint8_t>(c));
      }
    }
    if (wide) {
      Put16(out, 0);
    } else {
      out->push_back(0);
    }
  } else {
    out->insert(out->end(), block.binary.begin(), block.binary.end());
  }
  for (const VersionBlock& child : block.children) {
    // Padding goes before a child, so it counts in the parent's length but not in that of the
    // preceding child.
    PadTo(out, 4);
    Encode(child, wide, out);
  }
  // The length covers the header, key, value and all children, and must fit in 16 bits.
  Set16(out, start, static_cast<uint16_t>(out->size() - start));
}

}  // namespace

// Thirteen 32-bit values make the 52 bytes. The version pair is written twice, as file version and
// as product version.
std::vector<uint8_t> FixedFileInfo(uint32_t fileVersionMS, uint32_t fileVersionLS) {
  std::vector<uint8_t> info;
  for (uint32_t v : {0xFEEF04BDu, 0x00010000u, fileVersionMS, fileVersionLS, fileVersionMS,
                     fileVersionLS, 0x3Fu, 0u, 0x40004u, 2u, 0u, 0u, 0u})
    Put32(&info, v);
  return info;
}

// push_back copies a block, so each one is completed before it is added to its parent; a later
// change to the local would not reach the tree.
VersionBlock MakeVersionTree(const VersionFixture& fixture) {
  VersionBlock root{u"VS_VERSION_INFO"};
  if (fixture.withFixedInfo) root.binary = FixedFileInfo(fixture.fileVersionMS, fixture.fileVersionLS);

  std::u16string tableKey = fixture.tableKey;
  if (tableKey.empty()) {
    char hex[9];
    // Language 0x0409 and code page 1252 give "040904E4": eight digits, and a ninth char for the
    // terminator that the assign leaves out.
    std::snprintf(hex, sizeof hex, "%04X%04X", fixture.language, fixture.codePage);
    tableKey.assign(hex, hex + 8);
  }
  VersionBlock table{tableKey};
  for (const auto& [name, text] : fixture.strings) {
    VersionBlock entry{name, text};
    // Without this the entry would be encoded from its empty binary value and the text lost.
    entry.isText = true;
    table.children.push_back(entry);
  }
  VersionBlock strings{u"StringFileInfo"};
  strings.children.push_back(table);
  root.children.push_back(strings);

  if (fixture.withTranslation) {
    VersionBlock translation{u"Translation"};
    Put16(&translation.binary, fixture.language);
    Put16(&translation.binary, fixture.codePage);
    VersionBlock var{u"VarFileInfo"};
    var.children.push_back(translation);
    root.children.push_back(var);
  }
  return root;
}

std::vector<uint8_t> EncodeBlock16(const VersionBlock& block) {
  std::vector<uint8_t> out;
  Encode(block, false, &out);
  return out;
}

std::vector<uint8_t> EncodeBlock32(const VersionBlock& block) {
  std::vector<uint8_t> out;
  Encode(block, true, &out);
  return out;
}

Image BuildNe(const std::vector<uint8_t>& block, uint16_t alignShift) {
  Image image;
  std::vector<uint8_t>& b = image.bytes;
  b.assign(64, 0);
  b[0] = 'M';
  b[1] = 'Z';
  image.header = 64;
  // The DOS header's field at 0x3C tells a reader where the new header starts.
  Set32(&b, 0x3C, static_cast<uint32_t>(image.header));
  b.resize(image.header + 64, 0);
  b[image.header] = 'N';
  b[image.header + 1] = 'E';

  image.resourceTable = b.size();
  Put16(&b, alignShift);
  Put16(&b, 0x8010);  // type: version
  Put16(&b, 1);       // one resource
  Put32(&b, 0);
  image.resourceEntry = b.size();
  // Reserves the 12-byte entry; its fields are set below, once the block's position is known.
  for (int i = 0; i < 6; ++i) Put16(&b, 0);
  Put16(&b, 0);  // end of the types
  const size_t resident = b.size();
  b.push_back(0);  // an empty resident-name table
  // Both table offsets are relative to the NE header: the resource table at 128 is stored as 64.
  Set16(&b, image.header + 0x24, static_cast<uint16_t>(image.resourceTable - image.header));
  Set16(&b, image.header + 0x26, static_cast<uint16_t>(resident - image.header));

  // The entry stores position and length in units of 1 << alignShift, so the block must start on
  // such a boundary. With shift 4 it starts at 160, stored as 10, and a 100-byte block takes 7
  // units.
  const size_t unit = size_t{1} << alignShift;
  PadTo(&b, unit);
  image.block = b.size();
  b.insert(b.end(), block.begin(), block.end());
  PadTo(&b, unit);
  Set16(&b, image.resourceEntry, static_cast<uint16_t>(image.block >> alignShift));
  Set16(&b, image.resourceEntry + 2,
        static_cast<uint16_t>((block.size() + unit - 1) >> alignShift));
  Set16(&b, image.resourceEntry + 4, 0x0C50);  // moveable, pure, preloaded
  Set16(&b, image.resourceEntry + 6, 0x8001);  // id 1
  return image;
}

Image BuildPe(const std::vector<uint8_t>& block, bool wide64, uint32_t nameId) {
  constexpr uint32_t kSectionAddress = 0x1000;
  constexpr uint32_t kRawOffset = 0x200;
  Image image;
  std::vector<uint8_t>& b = image.bytes;
  b.assign(64, 0);
  b[0] = 'M';
  b[1] = 'Z';
  image.header = 64;
  Set32(&b, 0x3C, static_cast<uint32_t>(image.header));
  b.insert(b.end(), {'P', 'E', 0, 0});
  const uint16_t optionalSize = wide64 ? 240 : 224;
  Put16(&b, wide64 ? 0x8664 : 0x014C);  // machine
  Put16(&b, 1);                         // one section
  Put32(&b, 0);
  Put32(&b, 0);
  Put32(&b, 0);
  Put16(&b, optionalSize);
  Put16(&b, 0x2102);  // executable, 32-bit, DLL
  image.optionalHeader = b.size();
  b.resize(image.optionalHeader + optionalSize, 0);
  Set16(&b, image.optionalHeader, wide64 ? 0x20B : 0x10B);
  // The data directories end the optional header, and their count sits in the 4 bytes just before
  // them.
  const size_t directories = image.optionalHeader + (wide64 ? 112 : 96);
  Set32(&b, directories - 4, 16);  // NumberOfRvaAndSizes

  // The resource tree: type 16 -> name -> language 0x409 -> data entry -> block.
  std::vector<uint8_t> rsrc;
  // Each directory is a 16-byte header and one 8-byte entry, 0x18 bytes in all. The three
  // therefore start at 0, 0x18 and 0x30, the 16-byte data entry at 0x48 and the block at 0x58; the
  // fixed offsets below rely on this.
  auto directory = [&rsrc](uint32_t id, uint32_t target) {
    for (int i = 0; i < 3; ++i) Put32(&rsrc, 0);
    Put16(&rsrc, 0);  // named entries
    Put16(&rsrc, 1);  // id entries
    Put32(&rsrc, id);
    Put32(&rsrc, target);
  };
  // The high bit marks a target that is another directory; the language level leaves it clear
  // because it leads to the data entry.
  directory(16, 0x80000000u | 0x18);
  directory(nameId, 0x80000000u | 0x30);
  directory(0x409, 0x48);
  // The data entry holds an address in the loaded image, not an offset in the section or file.
  Put32(&rsrc, kSectionAddress + 0x58);
  Put32(&rsrc, static_cast<uint32_t>(block.size()));
  Put32(&rsrc, 0);
  Put32(&rsrc, 0);
  PadTo(&rsrc, 8);
  rsrc.insert(rsrc.end(), block.begin(), block.end());
  const uint32_t rsrcSize = static_cast<uint32_t>(rsrc.size());
  // Directory entries are 8 bytes, so the third, for resources, starts at 16.
  Set32(&b, directories + 16, kSectionAddress);
  Set32(&b, directories + 20, rsrcSize);

  image.sectionTable = b.size();
  b.insert(b.end(), {'.', 'r', 's', 'r', 'c', 0, 0, 0});
  Put32(&b, rsrcSize);
  Put32(&b, kSectionAddress);
  // Rounds up to a multiple of 0x200: 0x258 becomes 0x400.
  const uint32_t rawSize = (rsrcSize + 0x1FF) & ~0x1FFu;
  Put32(&b, rawSize);
  Put32(&b, kRawOffset);
  Put32(&b, 0);
  Put32(&b, 0);
  Put32(&b, 0);
  Put32(&b, 0x40000040);  // initialised data, readable

  // The headers take 352 bytes, or 368 for PE32+, so this pads up to 0x200 and cuts nothing.
  b.resize(kRawOffset, 0);
  image.resourceTable = kRawOffset;
  image.resourceEntry = kRawOffset + 0x48;
  image.block = kRawOffset + 0x58;
  b.insert(b.end(), rsrc.begin(), rsrc.end());
  b.resize(kRawOffset + rawSize, 0);
  return image;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace slothost::platform::testing
