// Test helpers: a score file in a fresh temporary directory, built and inspected as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scorestore/score_file.h"
#include "util/coding.h"

namespace slothost {

using Bytes = std::vector<uint8_t>;

// The buffer is sized by `kScoreHeaderSize`, so a header placed before records puts the first
// record at the offset the store expects.
inline Bytes HeaderBytes(int32_t jackpot) {
  Bytes bytes(kScoreHeaderSize);
  EncodeSigned32(bytes.data(), jackpot);
  return bytes;
}

// A name longer than `kScoreNameSize` is cut to it and then has no terminating zero. The bytes
// come from `EncodeScoreRecord` itself, so a test built on them cannot notice a wrong record
// layout.
inline Bytes RecordBytes(int32_t id, int32_t credits, const std::string& name) {
  ScoreRecord record;
  record.id = id;
  record.credits = credits;
  std::memcpy(record.name, name.data(), std::min(name.size(), kScoreNameSize));
  Bytes bytes(kScoreRecordSize);
  EncodeScoreRecord(record, bytes.data());
  return bytes;
}

// The left operand is taken by value, so a chain such as header + record + record leaves its
// operands unchanged.
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A 41-byte name buffer holding `text`.
struct Name41 {
  // The text may be at most 41 bytes long; one of exactly 41 fills the buffer and leaves no
  // terminating zero.
  explicit Name41(const std::string& text) { std::memcpy(bytes, text.data(), text.size()); }
  char bytes[kScoreNameSize] = {};
};

class ScoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the six X's in place, which is why the pattern is a modifiable string and
    // serves as the directory's path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "scorestore-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "SLOTS.DAT").string();
  }
  // Handles from `Open` are closed before the directory goes. Those from `OpenOwned` are not in
  // `opened_`, since their owner closes them and a second close could hit a reused handle.
  void TearDown() override {
    for (platform::HFILE file : opened_) platform::_lclose(file);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Replaces the whole content, so a shorter file leaves no tail of the earlier one.
  void WriteFile(const Bytes& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  // A missing file reads as empty, the same as a file of no bytes.
  Bytes ReadFile() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Opens the file read/write with sharing, as an instance does; the fixture closes it.
  platform::HFILE Open() {
    platform::OFSTRUCT of{};
    platform::HFILE file = platform::OpenFile(
        path_.c_str(), &of, platform::OF_READWRITE | platform::OF_SHARE_DENY_NONE);
    EXPECT_NE(file, platform::HFILE_ERROR) << path_;
    opened_.push_back(file);
    return file;
  }
  // Opens the file for a BTreeScore, which owns and closes the handle.
  platform::HFILE OpenOwned() {
    platform::OFSTRUCT of{};
    platform::HFILE file = platform::OpenFile(
        path_.c_str(), &of, platform::OF_READWRITE | platform::OF_SHARE_DENY_NONE);
    EXPECT_NE(file, platform::HFILE_ERROR) << path_;
    return file;
  }

  std::filesystem::path dir_;
  std::string path_;
  std::vector<platform::HFILE> opened_;
};

}  // namespace slothost
