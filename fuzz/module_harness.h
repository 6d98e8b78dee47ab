// What the fuzz targets of the module share: a room set up once per process in the scratch
// directory, and the checks every input ends with.
//
// The room: SLOTHOST_WINDIR is the scratch directory (the current directory too during an
// input, see InRoom), which holds "halverin.ini" (the screen directory "screens", the default
// download directory), the client module "slots.dll" (an NE file with version information,
// 1.3.0.0 of "Halverin Games") and its four support files; "screens" holds files to download
// (empty, one chunk, several batches), a subdirectory and a link out. The score file is
// "screens/SLOTS.DAT".
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/scratch.h"
#include "hostapi/slothost.h"
#include "hostlib/host_side.h"
#include "hostlib/testing/recording_host.h"
#include "platform/testing/exe_builder.h"
#include "protocol/messages.h"
#include "slothost/slot_host.h"
#include "slothost/testing/slot_host_test_access.h"

namespace slothost::fuzz {

class Room {
 public:
  friend class InRoom;
  static const Room& Get() {
    static const Room room;
    return room;
  }

  const std::string& scoreFile() const { return scoreFile_; }

  // Puts the process-wide state back as a freshly loaded module has it and gives the input
  // a score file of `bytes`, or none.
  void Reset(const std::string* bytes) const {
    SlotHostTestAccess::ResetProcessState();
    if (bytes == nullptr) {
      ::unlink(scoreFile_.c_str());
    } else {
      std::ofstream(scoreFile_, std::ios::binary | std::ios::trunc) << *bytes;
    }
  }

  // The score file's bytes; `exists` false when there is none.
  std::string ScoreBytes(bool* exists) const {
    std::ifstream in(scoreFile_, std::ios::binary);
    *exists = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  Room() {
    namespace fs = std::filesystem;
    const fs::path top = ScratchDir();
    const fs::path screens = top / "screens";
    fs::create_directories(screens / "sub");
    Write(top / "halverin.ini", "[Config]\r\nSCREENPATH=" + screens.string() + "\r\n");
    const std::vector<uint8_t> client =
        platform::testing::BuildNe(
            platform::testing::EncodeBlock16(platform::testing::MakeVersionTree({})))
            .bytes;
    Write(top / "slots.dll", std::string(client.begin(), client.end()));
    Write(top / "bivbx11.dll", std::string(1000, 'b'));
    Write(top / "threed.vbx", std::string(200, 't'));
    Write(top / "hx000001.wav", std::string(300, 'w'));
    Write(top / "hx000002.hx", std::string(400, 'h'));
    Write(screens / "empty.txt", "");
    Write(screens / "one.txt", std::string(252, '1'));
    Write(screens / "batches.bin", std::string(64 * 252 + 1, 'x'));
    Write(screens / "sub" / "deep.txt", "deep");
    Write(top / "secret.txt", "secret");
    fs::create_symlink("../secret.txt", screens / "link_out");
    ::setenv("SLOTHOST_WINDIR", top.c_str(), 1);
    top_ = top.string();
    home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(home_ >= 0);
    ::setenv("SLOTHOST_DRIVE_C", top.c_str(), 1);
    scoreFile_ = (screens / "SLOTS.DAT").string();
    LIBMAIN(0, 0, 0, "");
  }

  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  std::string top_;
  std::string scoreFile_;
  int home_ = -1;  // the current directory of the fuzzing program
};

// The current directory is the room's while it lives, so that the search of bare names
// (current directory first) stays in memory too; libFuzzer's own relative paths, used
// between inputs, see the directory it started in.
class InRoom {
 public:
  explicit InRoom(const Room& room) : room_(room) { FUZZ_CHECK(::chdir(room.top_.c_str()) == 0); }
  ~InRoom() { FUZZ_CHECK(::fchdir(room_.home_) == 0); }
  InRoom(const InRoom&) = delete;
  InRoom& operator=(const InRoom&) = delete;

 private:
  const Room& room_;
};

// The lowest free descriptor: the same after an input as before it, or the input leaked one.
inline int LowestFreeDescriptor() {
  const int fd = ::open("/dev/null", O_RDONLY);
  FUZZ_CHECK(fd >= 0);
  ::close(fd);
  return fd;
}

// PLUGCOMMAND or PLUGBROADCAST with a copy of exactly `length` bytes, so that a read past
// the message is caught.
inline int16_t SendMessage(bool broadcast, HostHandle h, const uint8_t* bytes, size_t length) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length == 0 ? 1 : length]);
  if (length != 0) std::memcpy(copy.get(), bytes, length);
  const auto n = static_cast<uint16_t>(length);
  return broadcast ? PLUGBROADCAST(h, copy.get(), n) : PLUGCOMMAND(h, copy.get(), n);
}

inline bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// What every call the module made to the host must look like: each message a whole reply
// of a known kind within the message size, each log line and status one line of text.
inline void CheckHostCalls(const host::RecordingHost& host) {
  using Kind = host::HostCall::Kind;
  for (const host::HostCall& call : host.calls()) {
    switch (call.kind) {
      case Kind::kSend: {
        FUZZ_CHECK(!call.bytes.empty() && call.bytes.size() <= kMaxMessageSize);
        FUZZ_CHECK(DecodeReply(call.bytes.data(), call.bytes.size()).has_value());
        break;
      }
      case Kind::kLog:
      case Kind::kSetStatus:
        FUZZ_CHECK(!HasControlCharacter(call.text));
        break;
      default:
        break;
    }
  }
}

}  // namespace slothost::fuzz
