// Sequences of operations on up to four instances through the entry points, decoded from the
// input, with the recording host. Each operation is one byte, its kind in the low four bits
// and the instance's handle (1 to 4) in the next two, followed by what the kind reads:
//
//   create     PLUGTYPE for a handle without an instance: a byte choosing the player (id and
//              name from a small table, so that players meet again) and the instance text
//   destroy    PLUGDESTROY
//   command    PLUGCOMMAND: a length byte and that many bytes
//   broadcast  PLUGBROADCAST: likewise
//   process    PLUGPROCESS
//   activate   PLUGACTIVATE: a byte, its low bit the operator's answer, the rest x
//   next dll   PLUGNEXTDLL into buffers of exactly the sizes of the next two bytes (mod 24)
//   dll size   PLUGDLLSIZE
//   verify     PLUGDLLVERIFY: a request byte, with and without a caller's version record
//   other      the remaining entry points with the values of the next byte
//
// The host ends its record of a handle after PLUGDESTROY, and calls the entry points of a
// handle without an instance only where they find none. Nothing fails here, so every start
// succeeds, and a balance a CmdSaveCredits saves is in the player's first record when the
// call returns. After the input every instance is destroyed. Then no descriptor is left open,
// every message sent is a whole reply, every log line one line, and the score file holds its
// header with the jackpot the module last wrote, then whole records.
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/module_harness.h"
#include "hostapi/slothost.h"
#include "scorestore/score_file.h"
#include "util/coding.h"

namespace {

using namespace slothost;

constexpr int kHandles = 4;
constexpr size_t kMaxOperations = 32;

struct Player {
  int32_t id;
  const char* name;
};
const Player kPlayers[] = {
    {1234, "Ann"}, {7, "Bob"},
    {1234, "ANN"}, {-1, "Neg"},
    {0, ""},       {99, "A name of exactly forty characters, long"},
    {100, "You"},  {2147483647, "Max"},
};
const char* const kInstanceTexts[] = {"", "SCOREBOARD", "scoreboard view", "Pit 3"};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ == size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Up to `n` bytes; fewer at the end.
  std::pair<const uint8_t*, size_t> Bytes(size_t n) {
    n = std::min(n, size_ - at_);
    const uint8_t* p = data_ + at_;
    at_ += n;
    return {p, n};
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A buffer of exactly `size` bytes on the heap, so that a write beyond it is caught.
std::unique_ptr<char[]> Buffer(size_t size) {
  return std::unique_ptr<char[]>(size == 0 ? nullptr : new char[size]);
}

// The credits of the first record of `id` in the score file; none: INT32_MIN.
int32_t FirstCredits(const fuzz::Room& room, int32_t id) {
  bool exists = false;
  const std::string file = room.ScoreBytes(&exists);
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  for (size_t at = 4; at + kScoreRecordSize <= file.size(); at += kScoreRecordSize) {
    if (DecodeSigned32(bytes + at) == id) return DecodeSigned32(bytes + at + 4);
  }
  return INT32_MIN;
}

void CheckScoreFile(const fuzz::Room& room, bool anyStarted) {
  bool exists = false;
  const std::string file = room.ScoreBytes(&exists);
  if (!exists) {
    FUZZ_CHECK(!anyStarted);
    return;
  }
  FUZZ_CHECK(file.size() >= 4 + kScoreRecordSize);
  FUZZ_CHECK((file.size() - 4) % kScoreRecordSize == 0);
  FUZZ_CHECK(DecodeSigned32(reinterpret_cast<const uint8_t*>(file.data())) == JackpotTotal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Room& room = fuzz::Room::Get();
  const fuzz::InRoom inRoom(room);
  room.Reset(nullptr);
  const int freeBefore = fuzz::LowestFreeDescriptor();
  bool anyStarted = false;
  {
    host::RecordingHost host;
    bool live[kHandles + 1] = {};
    int32_t playerOf[kHandles + 1] = {};
    Input in(data, size);
    for (size_t op = 0; op < kMaxOperations && !in.empty(); ++op) {
      const uint8_t code = in.Byte();
      const HostHandle h = static_cast<HostHandle>(((code >> 4) & 3) + 1);
      switch (code & 0x0F) {
        case 0: {  // create
          const uint8_t choice = in.Byte();
          if (live[h]) break;
          const Player& player = kPlayers[choice % std::size(kPlayers)];
          host.SetPlayer(h, player.id, player.name);
          host.SetInstanceText(h, kInstanceTexts[(choice >> 4) % std::size(kInstanceTexts)]);
          auto name = Buffer(256);
          FUZZ_CHECK(PLUGTYPE(h, name.get()) == 0x1003);
          FUZZ_CHECK(std::memchr(name.get(), '\0', 256) != nullptr);
          anyStarted = true;
          live[h] = true;
          playerOf[h] = player.id;
          break;
        }
        case 1:  // destroy, and the host's record of the handle goes with it
          PLUGDESTROY(h);
          HostRelease(h);
          live[h] = false;
          break;
        case 2:
        case 3: {  // command, broadcast
          const auto [bytes, length] = in.Bytes(in.Byte());
          const bool broadcast = (code & 0x0F) == 3;
          fuzz::SendMessage(broadcast, h, bytes, length);
          const auto command = broadcast ? std::nullopt : DecodeCommand(bytes, length);
          const auto* save = command ? std::get_if<SaveCreditsCommand>(&*command) : nullptr;
          if (live[h] && save != nullptr) {
            // A saved balance is in the player's first record at once.
            FUZZ_CHECK(FirstCredits(room, playerOf[h]) == save->credits);
          }
          break;
        }
        case 4:
          PLUGPROCESS(h);
          break;
        case 5: {
          const uint8_t x = in.Byte();
          host.AnswerMessageBox((x & 1) ? IDYES : IDNO);
          PLUGACTIVATE(h, static_cast<int16_t>(x >> 1));
          break;
        }
        case 6: {
          const uint16_t firstSize = in.Byte() % 24, secondSize = in.Byte() % 24;
          auto first = Buffer(firstSize), second = Buffer(secondSize);
          const int16_t result = PLUGNEXTDLL(h, first.get(), firstSize, second.get(), secondSize);
          FUZZ_CHECK(result == 0 || result == 1);
          if (result == 1 && firstSize != 0) {
            FUZZ_CHECK(std::memchr(first.get(), '\0', firstSize) != nullptr);
          }
          break;
        }
        case 7:
          PLUGDLLSIZE(h);
          break;
        case 8: {
          const uint8_t request = in.Byte();
          VS_FIXEDFILEINFO info{};
          info.dwSignature = 0xFEEF04BD;
          info.dwFileVersionMS = 0x00010000u * (request & 7);
          auto company = Buffer(256), internal = Buffer(256), version = Buffer(256),
               description = Buffer(256);
          std::strcpy(company.get(), "Halverin Games");
          PLUGDLLVERIFY(h, request >> 4, (request & 8) ? &info : nullptr, company.get(),
                        internal.get(), version.get(), description.get());
          break;
        }
        default: {
          const uint8_t x = in.Byte();
          const auto v = static_cast<int16_t>(x);
          switch (code & 7) {
            case 0:
              PLUGDIALOG(h, v);
              break;
            case 1:
              PLUGBUTTON(h, v);
              break;
            case 2:
              PLUGDATA(h, v, x * 65537);
              break;
            case 3:
              PLUGMOUSE(h, v, v, v);
              break;
            case 4:
              PLUGPAINT(h, v, v, x);
              break;
            case 5:
              PLUGRESIZE(h, v, v);
              break;
            case 6:
              PLUGRECEIVE(h, x, v, x);
              break;
            default: {
              const uint8_t block[12] = {x};
              PLUGUNIQUE(block);
              break;
            }
          }
          break;
        }
      }
    }
    for (HostHandle h = 1; h <= kHandles; ++h) {
      if (live[h]) PLUGDESTROY(h);
    }
    fuzz::CheckHostCalls(host);
  }
  CheckScoreFile(room, anyStarted);
  FUZZ_CHECK(fuzz::LowestFreeDescriptor() == freeBefore);
  return 0;
}
