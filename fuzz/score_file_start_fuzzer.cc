// An instance start over arbitrary score file bytes, a few commands, then a second player's
// start over what the first left. Input: a byte choosing the first player, the file's length
// (16 bits, little-endian) and bytes, then commands, each a length byte and that many bytes.
//
// The oracle is the score file's own rules:
//  - every start succeeds (the file is there and readable, whatever it holds) and takes the
//    jackpot from the header, or 100000 when the file was shorter than its header;
//  - the start exchange reports the credits of the player's first whole record, or 5000 when
//    there is none or they are negative;
//  - afterwards the file is no shorter, its header holds the jackpot the module last wrote,
//    the records of other players are byte for byte as they were, the players' own differ at
//    most in their credits, and whatever follows the old whole records is either the old torn
//    tail or whole records of the two players.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/module_harness.h"
#include "hostapi/slothost.h"
#include "scorestore/score_file.h"
#include "util/coding.h"

namespace {

using namespace slothost;

struct Player {
  int32_t id;
  const char* name;
};
const Player kPlayers[] = {
    {1234, "Ann"}, {0, "Zero"}, {-1, "Minus"}, {2147483647, "Max"}, {7, "A"}, {31337, "Second"},
};
const Player kSecond = {31337, "Second"};
constexpr size_t kMaxCommands = 8;

int32_t Signed32At(std::string_view bytes, size_t offset) {
  return DecodeSigned32(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

size_t WholeRecords(std::string_view file) {
  return file.size() < 4 ? 0 : (file.size() - 4) / kScoreRecordSize;
}

std::string_view RecordAt(std::string_view file, size_t index) {
  return file.substr(4 + index * kScoreRecordSize, kScoreRecordSize);
}

// What a start over `file` must find: the jackpot and the player's credits.
void Expected(std::string_view file, int32_t id, int32_t* jackpot, int32_t* credits) {
  *jackpot = file.size() >= 4 ? Signed32At(file, 0) : 100000;
  *credits = 5000;
  for (size_t r = 0; r < WholeRecords(file); ++r) {
    const std::string_view record = RecordAt(file, r);
    if (Signed32At(record, 0) == id) {
      if (Signed32At(record, 4) >= 0) *credits = Signed32At(record, 4);
      break;
    }
  }
}

// Starts the instance of `h` for `player` over the file as it is and makes the start
// exchange, checking both against the file.
void StartAndCheck(host::RecordingHost& host, HostHandle h, const Player& player) {
  const std::string before = [&] {
    bool exists = false;
    return fuzz::Room::Get().ScoreBytes(&exists);
  }();
  int32_t jackpot = 0, credits = 0;
  Expected(before, player.id, &jackpot, &credits);
  host.SetPlayer(h, player.id, player.name);
  char name[256];
  FUZZ_CHECK(PLUGTYPE(h, name) == 0x1003);
  FUZZ_CHECK(JackpotTotal == jackpot);
  host.Clear();
  FUZZ_CHECK(PLUGPROCESS(h) == 1);
  const std::vector<std::vector<uint8_t>> sent = host.Sent(h);
  FUZZ_CHECK(sent.size() == 1);
  const auto reply = DecodeReply(sent[0].data(), sent[0].size());
  const auto* score = reply ? std::get_if<PlayerScoreReply>(&*reply) : nullptr;
  FUZZ_CHECK(score != nullptr && score->credits == credits);
}

void Destroy(HostHandle h) {
  PLUGDESTROY(h);
  HostRelease(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const Player& first = kPlayers[data[0] % std::size(kPlayers)];
  const size_t fileSize = std::min<size_t>(DecodeFixed16(data + 1), size - 3);
  const std::string original(reinterpret_cast<const char*>(data + 3), fileSize);
  const fuzz::Room& room = fuzz::Room::Get();
  const fuzz::InRoom inRoom(room);
  room.Reset(&original);
  const int freeBefore = fuzz::LowestFreeDescriptor();
  {
    host::RecordingHost host;
    StartAndCheck(host, 1, first);
    size_t at = 3 + fileSize;
    for (size_t n = 0; n < kMaxCommands && at < size; ++n) {
      const size_t length = std::min<size_t>(data[at], size - at - 1);
      fuzz::SendMessage(false, 1, data + at + 1, length);
      at += 1 + length;
    }
    Destroy(1);
    StartAndCheck(host, 2, kSecond);
    Destroy(2);
    fuzz::CheckHostCalls(host);
  }
  FUZZ_CHECK(fuzz::LowestFreeDescriptor() == freeBefore);

  bool exists = false;
  const std::string file = room.ScoreBytes(&exists);
  FUZZ_CHECK(exists && file.size() >= original.size() && file.size() >= 4);
  FUZZ_CHECK(Signed32At(file, 0) == JackpotTotal);
  auto ours = [&](std::string_view record) {
    const int32_t id = Signed32At(record, 0);
    return id == first.id || id == kSecond.id;
  };
  const size_t kept = WholeRecords(original);
  for (size_t r = 0; r < kept; ++r) {
    const std::string_view was = RecordAt(original, r), is = RecordAt(file, r);
    if (ours(was)) {
      FUZZ_CHECK(was.substr(0, 4) == is.substr(0, 4) && was.substr(8) == is.substr(8));
    } else {
      FUZZ_CHECK(was == is);
    }
  }
  const size_t tail = 4 + kept * kScoreRecordSize;
  if (original.size() >= 4 && WholeRecords(file) == kept) {
    FUZZ_CHECK(std::string_view(file).substr(tail) == std::string_view(original).substr(tail));
  }
  for (size_t r = kept; r < WholeRecords(file); ++r) FUZZ_CHECK(ours(RecordAt(file, r)));
  return 0;
}
