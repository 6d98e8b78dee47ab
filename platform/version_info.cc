/*
 * Finds the version resource of an NE or PE executable and turns it into a tree of 16-bit blocks
 * that VerQueryValue walks in place. ReadVersionInfo leads the way: the magics choose
 * FindNeVersion or FindPeVersion, the bytes they locate are copied to memory, ParseTree makes
 * VersionNode objects of them, and Serialize16 writes these out again. A file and a memory buffer
 * share this path through ImageReader, which refuses ranges outside the image. A check that fails
 * on the way ends in an empty vector. Nothing is cached, so asking for the size and then for the
 * data reads the file twice.
 */
#include "platform/version_info.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "util/coding.h"

namespace slothost::platform {
namespace {

constexpr uint16_t kNeVersionType = 0x8010;  // RT_VERSION with the integer-id bit
constexpr uint16_t kNeVersionId = 0x8001;    // id 1 with the integer-id bit
constexpr uint32_t kPeVersionType = 16;
constexpr uint32_t kPeVersionId = 1;
// In an entry's first word this bit marks a name given as a string. In its second word it marks a
// subdirectory, and the low 31 bits are then an offset from the start of the resource directory.
constexpr uint32_t kPeHighBit = 0x80000000u;
constexpr size_t kMaxBlock = 0xFFFF;  // a block's length is 16 bits

// Random access to the bytes of an executable file. Read succeeds only when every byte asked
// for lies inside the file and could be read.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  virtual uint64_t Size() const = 0;
  virtual bool Read(uint64_t offset, void* out, size_t count) const = 0;

  // Compares with a subtraction because offset + count could wrap. In an image of 100 bytes,
  // offset 90 with count 20 fails as 20 > 10, while offset 100 with count 0 passes.
  bool Contains(uint64_t offset, uint64_t count) const {
    uint64_t size = Size();
    return offset <= size && count <= size - offset;
  }
  bool U16(uint64_t offset, uint16_t* value) const {
    uint8_t b[2];
    if (!Read(offset, b, 2)) return false;
    *value = DecodeFixed16(b);
    return true;
  }
  bool U32(uint64_t offset, uint32_t* value) const {
    uint8_t b[4];
    if (!Read(offset, b, 4)) return false;
    *value = DecodeFixed32(b);
    return true;
  }
};

class MemoryImage final : public ImageReader {
 public:
  // A null pointer counts as an empty image whatever size comes with it, so a read of one byte or
  // more fails before the pointer is used.
  MemoryImage(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t count) const override {
    if (!Contains(offset, count)) return false;
    // The pointer may be null when the image is empty, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (count != 0) std::memcpy(out, data_ + offset, count);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class FileImage final : public ImageReader {
 public:
  // A negative result of FileSize becomes 0; converted to unsigned as it is, it would be a huge
  // size that lets Contains pass. The handle is borrowed and must stay open as long as this object
  // reads.
  explicit FileImage(HFILE file) : file_(file), size_(std::max<int64_t>(FileSize(file), 0)) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t count) const override {
    if (!Contains(offset, count)) return false;
    // A read that delivers fewer bytes than asked for counts as a failure, so callers can't go on
    // with a partly filled buffer.
    return ReadAt(file_, static_cast<int64_t>(offset), out, count) == static_cast<int64_t>(count);
  }

 private:
  HFILE file_;
  uint64_t size_;
};

// Where the version resource lies in the file, and which block layout it uses.
struct ResourceSpan {
  uint64_t offset = 0;
  uint64_t size = 0;
  bool wide = false;  // the 32-bit layout of PE files
};

// Walks the type groups between the table's start and `limit`. Within a version group the entry
// with id 1 wins, else the group's first entry. Positions are 64-bit sums of a 32-bit header
// offset and small steps, so they can't wrap.
std::optional<ResourceSpan> FindNeVersion(const ImageReader& image, uint64_t ne) {
  uint16_t tableOffset, residentOffset;
  if (!image.U16(ne + 0x24, &tableOffset) || !image.U16(ne + 0x26, &residentOffset)) return {};
  // The resource table ends where the resident-name table begins.
  if (residentOffset <= tableOffset) return {};
  const uint64_t table = ne + tableOffset;
  const uint64_t limit = ne + residentOffset;
  if (!image.Contains(table, limit - table)) return {};

  uint16_t shift;
  // The limit keeps the shifts below well defined: 0xFFFF units shifted by 16 still fit easily
  // into 64 bits.
  if (!image.U16(table, &shift) || shift > 16) return {};
  uint64_t group = table + 2;
  std::optional<uint64_t> entry;
  while (group + 2 <= limit) {
    uint16_t type, count;
    if (!image.U16(group, &type)) return {};
    // Type 0 ends the table, but a table that runs up to `limit` without it is accepted too.
    if (type == 0) break;
    if (group + 8 > limit || !image.U16(group + 2, &count)) return {};
    const uint64_t entries = group + 8;
    if (entries + uint64_t{count} * 12 > limit) return {};
    // Once an entry is chosen, later version groups are ignored. A version group with no entries
    // chooses nothing and leaves the choice to a later one.
    if (type == kNeVersionType && !entry) {
      for (uint16_t i = 0; i < count; ++i) {
        uint16_t id;
        if (!image.U16(entries + i * 12u + 6, &id)) return {};
        // With the ids 0x8005 and 0x8001, the first round takes entry 0 as the fallback, and the
        // second replaces it with entry 1 and stops.
        if (i == 0 || id == kNeVersionId) entry = entries + i * 12u;
        if (id == kNeVersionId) break;
      }
    }
    group = entries + uint64_t{count} * 12;
  }
  if (!entry) return {};

  uint16_t units, lengthUnits;
  if (!image.U16(*entry, &units) || !image.U16(*entry + 2, &lengthUnits)) return {};
  ResourceSpan span;
  // Offsets count alignment units: 0x20 units with a shift of 4 mean file offset 0x200.
  span.offset = uint64_t{units} << shift;
  // The length is rounded up to the alignment; the file may end before the rounded end.
  const uint64_t length = uint64_t{lengthUnits} << shift;
  if (span.offset >= image.Size()) return {};
  span.size = std::min(length, image.Size() - span.offset);
  return span;
}

struct Section {
  uint32_t address;  // virtual address
  uint32_t extent;   // bytes of the section that the file holds
  uint32_t fileOffset;
};

// Maps [rva, rva + count) to a file offset when one section's file data holds all of it.
std::optional<uint64_t> RvaToOffset(const std::vector<Section>& sections, uint64_t rva,
                                    uint64_t count) {
  // For a section at address 0x1000 with extent 0x200 and file offset 0x400, rva 0x1010 with count
  // 16 gives 0x410, but count 0x200 fails because 0x1F0 bytes remain. The first section that fits
  // wins. The offset found may still lie past the file's end, which the later read detects.
  for (const Section& s : sections) {
    if (rva >= s.address && rva - s.address <= s.extent && count <= s.extent - (rva - s.address))
      return uint64_t{s.fileOffset} + (rva - s.address);
  }
  return {};
}

// One level of the resource tree: the entry with `id` (an integer id), or, when `id` is
// absent or `fallBack` is set and no entry has it, the first entry. Gives the entry's target.
std::optional<uint32_t> FindResourceEntry(const ImageReader& image,
                                          const std::vector<Section>& sections, uint64_t rva,
                                          std::optional<uint32_t> id, bool fallBack) {
  const auto header = RvaToOffset(sections, rva, 16);
  if (!header) return {};
  uint16_t named, ids;
  if (!image.U16(*header + 12, &named) || !image.U16(*header + 14, &ids)) return {};
  // The sum is 32 bits wide because two 16-bit counts can exceed 0xFFFF together.
  const uint32_t total = uint32_t{named} + ids;
  // Mapping the whole entry list at once means that the loop needs no section check of its own for
  // each entry.
  const auto entries = RvaToOffset(sections, rva + 16, uint64_t{total} * 8);
  if (!entries) return {};
  std::optional<uint32_t> first;
  for (uint32_t i = 0; i < total; ++i) {
    uint32_t name, target;
    if (!image.U32(*entries + i * 8u, &name) || !image.U32(*entries + i * 8u + 4, &target))
      return {};
    if (!first) first = target;
    if (!id) break;
    // An entry named by a string has the high bit set and can't match an integer id, though it can
    // still be the fallback in `first`.
    if (!(name & kPeHighBit) && name == *id) return target;
  }
  // In an empty directory `first` was not set, so the fallback gives no entry either.
  if (!id || fallBack) return first;
  return {};
}

// Reads the headers for the resource directory's address and the section table, then goes down the
// resource tree through FindResourceEntry. `pe` is the offset of the four-byte signature, which
// the caller has checked.
std::optional<ResourceSpan> FindPeVersion(const ImageReader& image, uint64_t pe) {
  const uint64_t coff = pe + 4;
  uint16_t sectionCount, optionalSize, magic;
  if (!image.U16(coff + 2, &sectionCount) || !image.U16(coff + 16, &optionalSize)) return {};
  const uint64_t optional = coff + 20;
  if (!image.U16(optional, &magic)) return {};
  uint64_t countField, directories;
  // The optional header's magic tells PE32 from PE32+. The wider fields of PE32+ move the
  // directory count and the directories 16 bytes further on.
  if (magic == 0x10b) {
    countField = 92;
    directories = 96;
  } else if (magic == 0x20b) {
    countField = 108;
    directories = 112;
  } else {
    return {};
  }
  uint32_t directoryCount;
  if (!image.U32(optional + countField, &directoryCount) || directoryCount < 3) return {};
  const uint64_t resourceDirectory = directories + 2 * 8;
  // The third directory entry must lie within the optional header's declared size, which takes 96
  // + 16 + 8 = 120 bytes for PE32 and 136 for PE32+.
  if (resourceDirectory + 8 > optionalSize) return {};
  uint32_t resourceRva, resourceSize;
  if (!image.U32(optional + resourceDirectory, &resourceRva) ||
      !image.U32(optional + resourceDirectory + 4, &resourceSize) || resourceRva == 0 ||
      resourceSize == 0)
    return {};

  const uint64_t table = optional + optionalSize;
  // Checked before the vector is reserved, so a section count that the file can't back costs no
  // memory.
  if (!image.Contains(table, uint64_t{sectionCount} * 40)) return {};
  std::vector<Section> sections;
  sections.reserve(sectionCount);
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = table + i * 40u;
    uint32_t virtualSize, address, rawSize, rawOffset;
    if (!image.U32(at + 8, &virtualSize) || !image.U32(at + 12, &address) ||
        !image.U32(at + 16, &rawSize) || !image.U32(at + 20, &rawOffset))
      return {};
    // The file data beyond the virtual size is padding that is never mapped.
    const uint32_t extent = virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize;
    // A virtual size of 0x1234 with 0x1400 bytes of file data gives an extent of 0x1234; a virtual
    // size of 0 takes the file data's size.
    sections.push_back({address, extent, rawOffset});
  }

  // The tree is walked by three fixed lookups and not by recursion, so a subdirectory offset that
  // points back up the tree can't make this run on.
  const auto typeDir =
      FindResourceEntry(image, sections, resourceRva, kPeVersionType, /*fallBack=*/false);
  if (!typeDir || !(*typeDir & kPeHighBit)) return {};
  const auto nameDir = FindResourceEntry(image, sections, uint64_t{resourceRva} +
                                                              (*typeDir & ~kPeHighBit),
                                         kPeVersionId, /*fallBack=*/true);
  if (!nameDir || !(*nameDir & kPeHighBit)) return {};
  const auto leaf = FindResourceEntry(
      image, sections, uint64_t{resourceRva} + (*nameDir & ~kPeHighBit), {}, true);
  if (!leaf || (*leaf & kPeHighBit)) return {};
  // The leaf's offset counts from the resource directory, whereas the address inside the data
  // entry is an rva of its own and is mapped without that base.
  const auto dataEntry = RvaToOffset(sections, uint64_t{resourceRva} + *leaf, 16);
  uint32_t dataRva, dataSize;
  if (!dataEntry || !image.U32(*dataEntry, &dataRva) || !image.U32(*dataEntry + 4, &dataSize))
    return {};
  const auto data = RvaToOffset(sections, dataRva, dataSize);
  if (!data) return {};
  return ResourceSpan{*data, dataSize, /*wide=*/true};
}

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
constexpr size_t Align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

// One block as it lies in a buffer, all positions relative to the resource's start.
struct BlockView {
  size_t start = 0;
  size_t end = 0;
  std::string_view key;  // the 16-bit layout's 8-bit key
  size_t keyEnd = 0;     // position after the key's terminator
  size_t valueStart = 0;
  size_t valueSize = 0;  // bytes
  bool text = false;     // only the 32-bit layout says
  // May lie past `end` when the block has no children, so a loop has to test it against `end`
  // before subtracting.
  size_t children = 0;
};

// Reads the header of the 16-bit block at `start`, which must lie inside [start, limit).
bool ViewBlock16(const uint8_t* base, size_t start, size_t limit, BlockView* view) {
  if (start > limit || limit - start < 4) return false;
  const size_t length = DecodeFixed16(base + start);
  const size_t valueSize = DecodeFixed16(base + start + 2);
  // Without the lower bound, a length of 0 would keep the loops over siblings on the same spot.
  if (length < 4 || length > limit - start) return false;
  const size_t end = start + length;
  const uint8_t* key = base + start + 4;
  // The search ends with the block, so a key lacking its terminator is refused and not read on
  // into the next block.
  const void* nul = std::memchr(key, 0, end - (start + 4));
  if (!nul) return false;
  const size_t keySize = static_cast<const uint8_t*>(nul) - key;
  view->start = start;
  view->end = end;
  view->key = std::string_view(reinterpret_cast<const char*>(key), keySize);
  view->keyEnd = start + 4 + keySize + 1;
  // A block may end right after its key without padding. With keyEnd and end both at 13, the
  // aligned 16 is cut back to 13, and then just a value of size 0 is accepted.
  view->valueStart = std::min(Align4(view->keyEnd), end);
  if (valueSize > end - view->valueStart) return false;
  view->valueSize = valueSize;
  view->children = Align4(view->valueStart + valueSize);
  return true;
}

// Reads the header of the 32-bit block at `start`; `start` is a multiple of 4.
bool ViewBlock32(const uint8_t* base, size_t start, size_t limit, BlockView* view) {
  if (start > limit || limit - start < 6) return false;
  const size_t length = DecodeFixed16(base + start);
  const size_t valueLength = DecodeFixed16(base + start + 2);
  const uint16_t type = DecodeFixed16(base + start + 4);
  if (length < 6 || length > limit - start) return false;
  const size_t end = start + length;
  size_t at = start + 6;
  for (;; at += 2) {
    // The subtraction can't wrap: `at` starts no later than `end`, as the length is at least 6,
    // and moves by 2 only after 2 bytes were found to remain.
    if (end - at < 2) return false;
    if (DecodeFixed16(base + at) == 0) break;
  }
  view->start = start;
  view->end = end;
  view->keyEnd = at + 2;
  view->valueStart = std::min(Align4(view->keyEnd), end);
  view->text = type == 1;
  if (view->text) {
    // Some writers count a text's length in bytes rather than characters; a text ends at
    // its terminator or at its block's end.
    view->valueSize = std::min(valueLength * 2, end - view->valueStart);
  } else {
    if (valueLength > end - view->valueStart) return false;
    view->valueSize = valueLength;
  }
  view->children = Align4(view->valueStart + view->valueSize);
  return true;
}

// Windows-1252 bytes 0x80-0x9F; the rest of the code page equals the first 256 characters of
// Unicode. The five undefined bytes stand for the C1 controls of the same numbers.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The table goes first because 0x20AC must become 0x80. U+0081 stands in the table and keeps its
// number, while U+0080 does not and becomes '?', since byte 0x80 belongs to the euro sign.
char ToWindows1252(uint16_t unit) {
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == unit) return static_cast<char>(0x80 + i);
  }
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
  return '?';
}

// Converts UTF-16 code units up to the first zero; a surrogate pair gives one '?'.
std::string Utf16ToWindows1252(const uint8_t* units, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t unit = DecodeFixed16(units + 2 * i);
    if (unit == 0) break;
    // The pair 0xD83D 0xDE00 skips its second unit, and the first converts to '?'. A lone
    // surrogate gives one '?' as well.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
      const uint16_t next = DecodeFixed16(units + 2 * i + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) ++i;
    }
    out.push_back(ToWindows1252(unit));
  }
  return out;
}

struct VersionNode {
  std::string key;
  std::string value;
  std::vector<VersionNode> children;
};

bool ParseTree(const uint8_t* base, size_t start, size_t limit, bool wide, int depth,
               VersionNode* node) {
  // The root has depth 1. The check stops the recursion itself, so deep nesting in a file can't
  // use up the stack.
  if (depth > kMaxVersionDepth) return false;
  BlockView view;
  if (wide) {
    if (!ViewBlock32(base, start, limit, &view)) return false;
    node->key = Utf16ToWindows1252(base + start + 6, (view.keyEnd - start - 6) / 2);
    const uint8_t* value = base + view.valueStart;
    if (view.text) {
      node->value = Utf16ToWindows1252(value, view.valueSize / 2);
      // Added whether or not the file had a terminator, because the conversion stops before the
      // zero: "ab" gives 3 bytes and an empty text gives 1.
      node->value.push_back('\0');
    } else {
      node->value.assign(reinterpret_cast<const char*>(value), view.valueSize);
    }
  } else {
    if (!ViewBlock16(base, start, limit, &view)) return false;
    node->key = view.key;
    node->value.assign(reinterpret_cast<const char*>(base + view.valueStart), view.valueSize);
  }
  const size_t headerSize = wide ? 6 : 4;
  // Fewer bytes than a header at the end are taken as padding. The first test also covers a
  // position that alignment has moved past the end.
  for (size_t at = view.children; at < view.end && view.end - at >= headerSize;) {
    VersionNode& child = node->children.emplace_back();
    if (!ParseTree(base, at, view.end, wide, depth + 1, &child)) return false;
    // The child has just been parsed, so its length is at least a header's size and the loop moves
    // forward.
    at = Align4(at + DecodeFixed16(base + at));
  }
  return true;
}

void Pad4(std::vector<uint8_t>* out) { out->resize(Align4(out->size()), 0); }

// Appends `node` in the 16-bit layout at a multiple of 4; false when a length overflows.
bool Serialize16(const VersionNode& node, std::vector<uint8_t>* out) {
  const size_t start = out->size();
  if (node.value.size() > kMaxBlock) return false;
  // Leaves room for the two header words. The block's length is known only after its children are
  // written, so it is filled in last, through a fresh data() since the vector may have moved.
  out->resize(start + 4, 0);
  EncodeFixed16(out->data() + start + 2, static_cast<uint16_t>(node.value.size()));
  out->insert(out->end(), node.key.begin(), node.key.end());
  out->push_back(0);
  Pad4(out);
  out->insert(out->end(), node.value.begin(), node.value.end());
  for (const VersionNode& child : node.children) {
    // Padding before a child counts in this block's length and not in that of the child before it.
    // Key "A" with a 4-byte value and no children gives 4 + 2 + 2 + 4 = 12.
    Pad4(out);
    if (!Serialize16(child, out)) return false;
  }
  const size_t length = out->size() - start;
  if (length > kMaxBlock) return false;
  EncodeFixed16(out->data() + start, static_cast<uint16_t>(length));
  return true;
}

std::vector<uint8_t> ReadVersionInfo(const ImageReader& image) {
  uint8_t magic[4];
  uint32_t header;
  if (!image.Read(0, magic, 2) || magic[0] != 'M' || magic[1] != 'Z') return {};
  if (!image.U32(0x3C, &header) || !image.Read(header, magic, 2)) return {};
  std::optional<ResourceSpan> span;
  if (magic[0] == 'N' && magic[1] == 'E') {
    span = FindNeVersion(image, header);
  } else if (magic[0] == 'P' && magic[1] == 'E' && image.Read(header + 2, magic + 2, 2) &&
             magic[2] == 0 && magic[3] == 0) {
    span = FindPeVersion(image, header);
  }
  if (!span) return {};

  uint16_t rootLength;
  // The span may be larger than the block, as NE lengths are rounded up, so the root's own length
  // decides how much is read. Being 16 bits wide, it also limits the buffer to 0xFFFF bytes.
  if (span->size < 4 || !image.U16(span->offset, &rootLength) || rootLength > span->size)
    return {};
  std::vector<uint8_t> raw(rootLength);
  if (!image.Read(span->offset, raw.data(), raw.size())) return {};
  VersionNode root;
  if (!ParseTree(raw.data(), 0, raw.size(), span->wide, 1, &root)) return {};
  std::vector<uint8_t> block;
  if (!Serialize16(root, &block)) return {};
  return block;
}

std::vector<uint8_t> ReadVersionInfoOfFile(const char* fileName) {
  if (!fileName) return {};
  OFSTRUCT of;
  const HFILE file = OpenFile(fileName, &of, OF_READ);
  if (file == HFILE_ERROR) return {};
  std::vector<uint8_t> block = ReadVersionInfo(FileImage(file));
  // FileImage does not close the handle, so it is closed here, after the last read.
  _lclose(file);
  return block;
}

}  // namespace

std::vector<uint8_t> VersionInfoFromImage(const uint8_t* image, size_t size) {
  return ReadVersionInfo(MemoryImage(image, size));
}

uint32_t GetFileVersionInfoSize(const char* fileName, uint32_t* handle) {
  if (handle) *handle = 0;
  return static_cast<uint32_t>(ReadVersionInfoOfFile(fileName).size());
}

bool GetFileVersionInfo(const char* fileName, uint32_t /*handle*/, uint32_t size, void* data) {
  if (!data || size < 4) return false;
  const std::vector<uint8_t> block = ReadVersionInfoOfFile(fileName);
  if (block.empty()) return false;
  // With a block of 300 bytes and a size of 100, 100 bytes are copied and the root length is
  // rewritten to 100. A larger buffer keeps its old bytes after the block.
  const size_t copied = std::min<size_t>(size, block.size());
  std::memcpy(data, block.data(), copied);
  if (copied < block.size()) EncodeFixed16(static_cast<uint8_t*>(data), uint16_t(copied));
  return true;
}

bool VerQueryValue(const void* block, const char* subBlock, const void** buffer,
                   uint32_t* length) {
  if (!block || !subBlock) return false;
  const uint8_t* base = static_cast<const uint8_t*>(block);
  BlockView node;
  // The block's own length word serves as the limit, so the caller's buffer must hold at least as
  // many bytes as that word says.
  if (!ViewBlock16(base, 0, DecodeFixed16(base), &node)) return false;
  std::string part;
  const char* p = subBlock;
  for (;;) {
    while (*p == '\\') ++p;
    // Reached at once for "" and "\", which leaves `node` at the root, and also after a trailing
    // backslash.
    if (*p == '\0') break;
    const char* partEnd = std::strchr(p, '\\');
    if (!partEnd) partEnd = p + std::strlen(p);
    part.assign(p, partEnd);
    p = partEnd;
    bool found = false;
    for (size_t at = node.children; at < node.end && node.end - at >= 4;) {
      BlockView child;
      // A malformed child ends the whole lookup, even if a later sibling would have matched. In a
      // block cut short this is what happens at the child that crosses the new end.
      if (!ViewBlock16(base, at, node.end, &child)) return false;
      if (lstrcmpi(std::string(child.key).c_str(), part.c_str()) == 0) {
        // Positions in `child` count from the same base, so the next part can search below it
        // directly. Among children with equal keys the first one wins.
        node = child;
        found = true;
        break;
      }
      at = Align4(child.end);
    }
    if (!found) return false;
  }
  if (buffer) *buffer = base + node.valueStart;
  if (length) *length = static_cast<uint32_t>(node.valueSize);
  return true;
}

}  // namespace slothost::platform
