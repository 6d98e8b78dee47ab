// slotsdat: looks into a score file (SLOTS.DAT) for operators and tests.
//
//   slotsdat check FILE [--allow-torn-tail] [--allow-duplicates]
//       Checks the header, that the records are whole, the tail and the player ids.
//       Exit status 0: sound; 1: unsound (each finding on its own line); 2: usage or I/O.
//       A torn tail (a piece shorter than a record after the last whole record, left by a
//       crash in an append) is repaired by the next append; --allow-torn-tail accepts it.
//       A player id that occurs twice is a finding unless --allow-duplicates is given. The
//       module itself adds a further record at every start of a player whose first record
//       holds negative credits (it counts such a player as absent); those repeats are
//       reported as warnings ("warning: ..." lines) and leave the file sound.
//   slotsdat dump FILE [--json]
//       The jackpot and every record (index, offset, id, credits, name), as text or JSON.
//   slotsdat top FILE [NAME]
//       The scoreboard the module sends: up to ten lines, highest first, and, for NAME, the
//       standing the closing line carries (0 when NAME is on a line).
//   slotsdat credit FILE ID AMOUNT
//       Changes the credits of player ID by AMOUNT (negative to take credits away), in the
//       player's first record, under the append lock every writer of the file takes, so it
//       may run while rooms play. The balance stays within 0 .. 2147483647. A room that has
//       the player in play keeps its own figure and writes it back: change those players'
//       credits from that room's console instead. Exit status 0: changed; 1: no record of
//       ID; 2: usage or I/O.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "scorestore/score_copy.h"
#include "scorestore/score_file.h"
#include "scorestore/score_rank.h"
#include "util/coding.h"

namespace slothost {
namespace {

constexpr int kSound = 0;
constexpr int kUnsound = 1;
constexpr int kTrouble = 2;

int Usage() {
  std::fputs(
      "usage: slotsdat check FILE [--allow-torn-tail] [--allow-duplicates]\n"
      "       slotsdat dump FILE [--json]\n"
      "       slotsdat top FILE [NAME]\n"
      "       slotsdat credit FILE ID AMOUNT\n",
      stderr);
  return kTrouble;
}

std::optional<std::string> ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

const uint8_t* At(const std::string& bytes, int64_t offset) {
  return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
}

// The name with every byte that is no printable ASCII written as \xHH (and \" and \\).
std::string QuotedText(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Code points of Windows-1252's bytes 0x80 to 0x9F (0 where the code page has none).
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The name as a JSON string, its Windows-1252 bytes turned into UTF-8.
std::string JsonText(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    uint32_t code = u;
    if (u >= 0x80 && u < 0xA0) code = kCp1252High[u - 0x80] ? kCp1252High[u - 0x80] : 0xFFFD;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (code < 0x20 || code == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", code);
      out += hex;
    } else if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out + "\"";
}

int Check(const char* path, bool allowTornTail, bool allowDuplicates) {
  const std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes) {
    std::fprintf(stderr, "slotsdat: cannot read %s\n", path);
    return kTrouble;
  }
  const auto size = static_cast<int64_t>(bytes->size());
  std::vector<std::string> findings;
  std::vector<std::string> warnings;
  if (size < kScoreHeaderSize) {
    findings.push_back("no header: the file has " + std::to_string(size) + " bytes");
  }
  const int64_t records = WholeScoreRecords(size);
  const int64_t tail = size < kScoreHeaderSize ? 0 : size - ScoreRecordOffset(records);
  if (tail > 0 && !allowTornTail) {
    findings.push_back("torn tail: " + std::to_string(tail) + " bytes after record " +
                       std::to_string(records - 1) + " (offset " +
                       std::to_string(ScoreRecordOffset(records)) + ")");
  }
  struct FirstRecord {
    int64_t index;
    bool negative;
  };
  std::unordered_map<int32_t, FirstRecord> firstOfId;
  for (int64_t k = 0; k < records; ++k) {
    const ScoreRecord record = DecodeScoreRecord(At(*bytes, ScoreRecordOffset(k)));
    if (std::memchr(record.name, 0, kScoreNameSize) == nullptr) {
      findings.push_back("record " + std::to_string(k) + ": the name has no terminating zero");
    }
    const auto [first, inserted] = firstOfId.emplace(record.id, FirstRecord{k, record.credits < 0});
    if (inserted || allowDuplicates) continue;
    const std::string where = "record " + std::to_string(k) + ": player id " +
                              std::to_string(record.id) + " already in record " +
                              std::to_string(first->second.index);
    if (first->second.negative) {
      warnings.push_back(where + ", whose credits are negative");
    } else {
      findings.push_back(where);
    }
  }
  for (const std::string& warning : warnings) {
    std::printf("%s: warning: %s\n", path, warning.c_str());
  }
  for (const std::string& finding : findings) std::printf("%s: %s\n", path, finding.c_str());
  std::printf("%s: %s, %lld records%s\n", path, findings.empty() ? "sound" : "unsound",
              static_cast<long long>(records),
              tail > 0 ? (", torn tail of " + std::to_string(tail) + " bytes").c_str() : "");
  return findings.empty() ? kSound : kUnsound;
}

int Dump(const char* path, bool json) {
  const std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes) {
    std::fprintf(stderr, "slotsdat: cannot read %s\n", path);
    return kTrouble;
  }
  const auto size = static_cast<int64_t>(bytes->size());
  const bool hasHeader = size >= kScoreHeaderSize;
  const int32_t jackpot = hasHeader ? DecodeSigned32(At(*bytes, 0)) : 0;
  const int64_t records = WholeScoreRecords(size);
  const int64_t tail = hasHeader ? size - ScoreRecordOffset(records) : size;

  if (json) {
    std::printf("{\"jackpot\": %s, \"tornTailBytes\": %lld, \"records\": [",
                hasHeader ? std::to_string(jackpot).c_str() : "null", static_cast<long long>(tail));
  } else {
    if (hasHeader) {
      std::printf("jackpot %d\n", jackpot);
    } else {
      std::printf("jackpot none (%lld bytes)\n", static_cast<long long>(size));
    }
    std::printf("records %lld\n", static_cast<long long>(records));
    if (tail > 0) std::printf("torn tail %lld bytes\n", static_cast<long long>(tail));
  }
  for (int64_t k = 0; k < records; ++k) {
    const int64_t offset = ScoreRecordOffset(k);
    const ScoreRecord record = DecodeScoreRecord(At(*bytes, offset));
    if (json) {
      std::printf(
          "%s\n  {\"index\": %lld, \"offset\": %lld, \"id\": %d, \"credits\": %d, "
          "\"name\": %s}",
          k == 0 ? "" : ",", static_cast<long long>(k), static_cast<long long>(offset), record.id,
          record.credits, JsonText(record.NameText()).c_str());
    } else {
      std::printf("%lld offset %lld id %d credits %d name %s\n", static_cast<long long>(k),
                  static_cast<long long>(offset), record.id, record.credits,
                  QuotedText(record.NameText()).c_str());
    }
  }
  if (json) std::printf("%s]}\n", records > 0 ? "\n" : "");
  return kSound;
}

int Top(const char* path, const char* name) {
  const std::optional<Scoreboard> board = ReadScoreboard(path, name == nullptr ? "" : name);
  if (!board) {
    std::fprintf(stderr, "slotsdat: cannot open %s\n", path);
    return kTrouble;
  }
  for (size_t k = 0; k < board->lines.size(); ++k) {
    std::printf("%zu %d %s\n", k, board->lines[k].score,
                QuotedText(board->lines[k].Name()).c_str());
  }
  std::printf("lines %zu", board->lines.size());
  if (name != nullptr) std::printf(" standing %d", board->standing);
  std::printf("\n");
  return kSound;
}

template <typename T>
std::optional<T> ParseInteger(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || text.empty()) return std::nullopt;
  return value;
}

int Credit(const char* path, std::string_view idText, std::string_view amountText) {
  const std::optional<int32_t> id = ParseInteger<int32_t>(idText);
  const std::optional<int64_t> amount = ParseInteger<int64_t>(amountText);
  if (!id || !amount) return Usage();
  platform::OFSTRUCT of{};
  const platform::HFILE file =
      platform::OpenFile(path, &of, platform::OF_READWRITE | platform::OF_SHARE_DENY_NONE);
  if (file == platform::HFILE_ERROR) {
    std::fprintf(stderr, "slotsdat: cannot open %s: %s\n", path, platform::ErrorText(of.nErrCode));
    return kTrouble;
  }
  CreditChange change;
  const CreditResult result = CreditScoreRecord(file, *id, *amount, &change);
  const uint16_t error = platform::LastError();
  platform::_lclose(file);
  switch (result) {
    case CreditResult::kChanged:
      std::printf("player %d: credits %d -> %d\n", *id, change.before, change.after);
      return kSound;
    case CreditResult::kNoRecord:
      std::fprintf(stderr, "slotsdat: %s has no record of player %d\n", path, *id);
      return kUnsound;
    case CreditResult::kFailed:
      break;
  }
  std::fprintf(stderr, "slotsdat: cannot change %s: %s\n", path, platform::ErrorText(error));
  return kTrouble;
}

int Main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string_view command = argv[1];
  const char* path = argv[2];
  std::vector<std::string_view> rest(argv + 3, argv + argc);
  if (command == "check") {
    bool allowTornTail = false;
    bool allowDuplicates = false;
    for (std::string_view option : rest) {
      if (option == "--allow-torn-tail") {
        allowTornTail = true;
      } else if (option == "--allow-duplicates") {
        allowDuplicates = true;
      } else {
        return Usage();
      }
    }
    return Check(path, allowTornTail, allowDuplicates);
  }
  if (command == "dump") {
    if (rest.size() > 1 || (rest.size() == 1 && rest[0] != "--json")) return Usage();
    return Dump(path, rest.size() == 1);
  }
  if (command == "top") {
    if (rest.size() > 1) return Usage();
    return Top(path, rest.empty() ? nullptr : argv[3]);
  }
  if (command == "credit") {
    if (rest.size() != 2) return Usage();
    return Credit(path, rest[0], rest[1]);
  }
  return Usage();
}

}  // namespace
}  // namespace slothost

int main(int argc, char** argv) {
  return slothost::Main(argc, argv);
}
