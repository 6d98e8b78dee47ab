// Version information of executable files: the platform's GetFileVersionInfoSize,
// GetFileVersionInfo and VerQueryValue, reading the version resource (resource type 16) of
// the file itself. Two executable formats carry one:
//
//  - 16-bit NE files: "MZ" header, its word at 0x3C the offset of the "NE" header; the NE
//    header's words at +0x24 and +0x26 bound the resource table (relative to the NE header).
//    The table is an alignment shift, then type groups {type id, count, 4 reserved bytes,
//    count entries of 12 bytes: offset and length in alignment units, flags, id, 2 words},
//    ended by a type id of 0. The version resource has type 0x8010.
//  - 32-bit and 64-bit PE files: "MZ" header, its long at 0x3C the offset of "PE\0\0", the
//    COFF header, the optional header (PE32 or PE32+) whose third data directory is the
//    resource directory, then the section table, through which virtual addresses become file
//    offsets. The resource tree has three levels: type 16, then the name (id 1 when present,
//    else the first), then the first language; its leaf gives the block's address and size.
//
// Block layouts. Every block starts at a multiple of 4 from the start of the resource; its
// length covers its header, key, value and children; children follow, each aligned to 4.
//  - 16-bit: length (16), value length (16, in bytes), key (8-bit, zero-terminated), padding
//    to 4, value, padding to 4, children.
//  - 32-bit: length (16), value length (16; characters for a text, bytes for binary data),
//    type (16; 1 text, 0 binary), key (UTF-16, zero-terminated), padding to 4, value, padding
//    to 4, children.
//
// The information this layer hands back (GetFileVersionInfo) is always in the 16-bit layout:
// the tree of a PE file is rewritten with its keys and texts converted to the ANSI code page
// (Windows-1252; a character without a Windows-1252 form becomes '?'), each text ending in a
// zero byte that its value length counts. Every offset and length read from a file is checked
// against the file, the resource and the enclosing block; a damaged or hostile file, or a tree
// deeper than kMaxVersionDepth, counts as a file without version information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace slothost::platform {

// Size in bytes of the version information of `fileName` (a path after the platform's path
// rules; a bare name is searched as OpenFile searches it), 0 when the file cannot be opened or
// holds no readable version information. Sets *handle (when given) to 0.
uint32_t GetFileVersionInfoSize(const char* fileName, uint32_t* handle);

// Reads the version information of `fileName` into `data`, which holds `size` bytes. A `size`
// below the information's size keeps the information's beginning, its root length cut to fit
// so that VerQueryValue stays inside it. False when there is nothing to read or `size` cannot
// hold the root block's header. `handle` is ignored.
bool GetFileVersionInfo(const char* fileName, uint32_t handle, uint32_t size, void* data);

// Looks up `subBlock` in the information `block` filled by GetFileVersionInfo. The path is
// split on backslashes (empty parts are skipped, so "\" names the root block); each part is
// matched against a whole child key without regard to case. On success *buffer points into
// `block` at the value (the fixed version record for "\", the translation table for
// "\VarFileInfo\Translation", a zero-terminated text for "\StringFileInfo\<translation>\<Name>")
// and *length is its size in bytes, a text's terminator included. False when the path does
// not exist; then *buffer and *length are left as they were.
bool VerQueryValue(const void* block, const char* subBlock, const void** buffer,
                   uint32_t* length);

// The deepest tree read; real version information is four levels deep.
inline constexpr int kMaxVersionDepth = 8;

// The reader behind GetFileVersionInfo, on the bytes of an executable file held in memory:
// the information in the layout GetFileVersionInfo hands back, or empty.
std::vector<uint8_t> VersionInfoFromImage(const uint8_t* image, size_t size);

}  // namespace slothost::platform
