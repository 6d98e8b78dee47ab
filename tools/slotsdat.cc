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
//       reported as warnings ("warning: ..." lines) and leave the file sound. At most the
//       first 1000 findings and 1000 warnings are printed, then how many more there were.
//       The file is read in blocks, in as many passes over it as its count of records needs
//       (one per 4 Mi records), so the memory stays bounded however large the file is.
//   slotsdat dump FILE [--json]
//       The jackpot and every record (index, offset, id, credits, name), as text or JSON.
//   slotsdat top FILE [NAME]
//       The scoreboard the module sends: up to ten lines, highest first, and, for NAME, the
//       standing the closing line carries (0 when NAME is on a line).
//   slotsdat credit FILE ID AMOUNT
//       Changes the credits of player ID by AMOUNT (negative to take credits away), in the
//       player's first record, under the append lock every writer of the file takes, so it
//       may run while rooms play. The balance stays within 0 .. 2147483647. It holds the
//       player's lease (SLOTS.LCK beside the file, lease/player_lease.h) meanwhile, and
//       refuses a player whose lease a room holds: that room keeps its own figure and would
//       write it back, so those players are credited from the room's console. Exit status
//       0: changed; 1: no record of ID; 2: usage or I/O; 3: the player is in a room.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lease/player_lease.h"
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
constexpr int kInARoom = 3;

int Usage() {
  std::fputs(
      "usage: slotsdat check FILE [--allow-torn-tail] [--allow-duplicates]\n"
      "       slotsdat dump FILE [--json]\n"
      "       slotsdat top FILE [NAME]\n"
      "       slotsdat credit FILE ID AMOUNT\n",
      stderr);
  return kTrouble;
}

// A score file read in blocks of whole records.
class RecordReader {
 public:
  explicit RecordReader(const char* path) : in_(std::fopen(path, "rb")) {}
  ~RecordReader() {
    if (in_ != nullptr) std::fclose(in_);
  }
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  bool ok() const { return in_ != nullptr; }
  // The file's size in bytes; -1 when it cannot be told.
  int64_t Size() {
    if (std::fseek(in_, 0, SEEK_END) != 0) return -1;
    return static_cast<int64_t>(std::ftell(in_));
  }
  // The header's four bytes; false when the file is shorter.
  bool Header(uint8_t bytes[kScoreHeaderSize]) {
    return std::fseek(in_, 0, SEEK_SET) == 0 &&
           std::fread(bytes, 1, kScoreHeaderSize, in_) == static_cast<size_t>(kScoreHeaderSize);
  }
  // Calls `each(index, record)` for the first `records` records, in order; false on a read
  // error.
  template <typename Each>
  bool ForEach(int64_t records, Each&& each) {
    if (std::fseek(in_, kScoreHeaderSize, SEEK_SET) != 0) return false;
    std::vector<uint8_t> block(kScoreReadBlockRecords * kScoreRecordSize);
    for (int64_t k = 0; k < records;) {
      const int64_t n = std::min<int64_t>(records - k, kScoreReadBlockRecords);
      const size_t want = static_cast<size_t>(n * kScoreRecordSize);
      if (std::fread(block.data(), 1, want, in_) != want) return false;
      for (int64_t i = 0; i < n; ++i, ++k) {
        each(k, DecodeScoreRecord(block.data() + i * kScoreRecordSize));
      }
    }
    return true;
  }

 private:
  std::FILE* in_;
};

// The first `kShown` lines of a kind by record index, and how many there were in all.
class FirstLines {
 public:
  static constexpr size_t kShown = 1000;
  void Add(int64_t index, std::string line) {
    ++count_;
    if (lines_.size() == kShown && index >= lines_.rbegin()->first.first) return;
    lines_.emplace(std::make_pair(index, seq_++), std::move(line));
    if (lines_.size() > kShown) lines_.erase(std::prev(lines_.end()));
  }
  // Whether the line at `index` would be kept: a caller spares building the text otherwise.
  bool Wanted(int64_t index) const {
    return lines_.size() < kShown || index < lines_.rbegin()->first.first;
  }
  void Note(int64_t index) { ++count_; (void)index; }
  uint64_t count() const { return count_; }
  template <typename Print>
  void PrintAll(Print&& print) const {
    for (const auto& [at, line] : lines_) print(line);
    if (count_ > lines_.size()) {
      print("... and " + std::to_string(count_ - lines_.size()) + " more");
    }
  }

 private:
  std::map<std::pair<int64_t, uint64_t>, std::string> lines_;
  uint64_t seq_ = 0;
  uint64_t count_ = 0;
};

// Player ids at most held in memory in one pass of the duplicate check, in a table of
// twice as many slots of 16 bytes: 128 MiB.
constexpr int64_t kIdsPerPass = int64_t{1} << 22;

// The first record of each player id of one part, by open addressing in a fixed table.
class FirstRecords {
 public:
  struct Entry {
    uint64_t first = kEmpty;  // the record's index << 1 | whether its credits are negative
    int32_t id = 0;
  };
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  FirstRecords() : slots_(2 * kIdsPerPass) {}
  void Clear() {
    std::fill(slots_.begin(), slots_.end(), Entry{});
    size_ = 0;
  }
  // The entry of `id`, made for record `index` when there was none (then `*made`); nullptr
  // when the table holds kIdsPerPass ids already.
  Entry* Find(int32_t id, int64_t index, bool negative, bool* made) {
    size_t at = static_cast<size_t>(Hash(id) % slots_.size());
    while (slots_[at].first != kEmpty && slots_[at].id != id) at = (at + 1) % slots_.size();
    *made = slots_[at].first == kEmpty;
    if (*made) {
      if (size_ == kIdsPerPass) return nullptr;
      ++size_;
      slots_[at] = Entry{static_cast<uint64_t>(index) << 1 | (negative ? 1 : 0), id};
    }
    return &slots_[at];
  }
  static uint64_t Hash(int32_t id) {
    return static_cast<uint64_t>(static_cast<uint32_t>(id)) * 0x9E3779B97F4A7C15ULL >> 16;
  }

 private:
  std::vector<Entry> slots_;
  int64_t size_ = 0;
};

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
  RecordReader reader(path);
  const int64_t size = reader.ok() ? reader.Size() : -1;
  if (size < 0) {
    std::fprintf(stderr, "slotsdat: cannot read %s\n", path);
    return kTrouble;
  }
  FirstLines findings;
  FirstLines warnings;
  if (size < kScoreHeaderSize) {
    findings.Add(-1, "no header: the file has " + std::to_string(size) + " bytes");
  }
  const int64_t records = WholeScoreRecords(size);
  const int64_t tail = size < kScoreHeaderSize ? 0 : size - ScoreRecordOffset(records);
  if (tail > 0 && !allowTornTail) {
    findings.Add(records, "torn tail: " + std::to_string(tail) + " bytes after record " +
                              std::to_string(records - 1) + " (offset " +
                              std::to_string(ScoreRecordOffset(records)) + ")");
  }
  // The ids are split by a hash into as many parts as passes, so that one pass holds at
  // most kIdsPerPass of them; every record of an id falls in the same part. A part that
  // holds more starts the check again with twice the passes.
  uint64_t passes =
      static_cast<uint64_t>(std::max<int64_t>(1, (records + kIdsPerPass - 1) / kIdsPerPass));
  FirstRecords table;
  const FirstLines before = findings;
  for (uint64_t pass = 0; pass < passes; ++pass) {
    table.Clear();
    bool full = false;
    const bool read = reader.ForEach(records, [&](int64_t k, const ScoreRecord& record) {
      if (full) return;
      if (pass == 0 && std::memchr(record.name, 0, kScoreNameSize) == nullptr) {
        findings.Add(k, "record " + std::to_string(k) + ": the name has no terminating zero");
      }
      if (allowDuplicates || (FirstRecords::Hash(record.id) >> 8) % passes != pass) return;
      bool made = false;
      const FirstRecords::Entry* first = table.Find(record.id, k, record.credits < 0, &made);
      if (first == nullptr) {
        full = true;
        return;
      }
      if (made) return;
      const int64_t index = static_cast<int64_t>(first->first >> 1);
      const bool negative = (first->first & 1) != 0;
      FirstLines& kind = negative ? warnings : findings;
      if (!kind.Wanted(k)) {
        kind.Note(k);
        return;
      }
      kind.Add(k, "record " + std::to_string(k) + ": player id " + std::to_string(record.id) +
                      " already in record " + std::to_string(index) +
                      (negative ? ", whose credits are negative" : ""));
    });
    if (!read) {
      std::fprintf(stderr, "slotsdat: cannot read %s\n", path);
      return kTrouble;
    }
    if (full) {
      passes *= 2;
      pass = ~uint64_t{0};  // the loop's ++ makes it 0
      findings = before;
      warnings = FirstLines();
    }
  }
  warnings.PrintAll([&](const std::string& w) { std::printf("%s: warning: %s\n", path, w.c_str()); });
  findings.PrintAll([&](const std::string& f) { std::printf("%s: %s\n", path, f.c_str()); });
  const bool sound = findings.count() == 0;
  std::printf("%s: %s, %lld records%s\n", path, sound ? "sound" : "unsound",
              static_cast<long long>(records),
              tail > 0 ? (", torn tail of " + std::to_string(tail) + " bytes").c_str() : "");
  return sound ? kSound : kUnsound;
}

int Dump(const char* path, bool json) {
  RecordReader reader(path);
  const int64_t size = reader.ok() ? reader.Size() : -1;
  uint8_t header[kScoreHeaderSize] = {};
  const bool hasHeader = size >= kScoreHeaderSize;
  if (size < 0 || (hasHeader && !reader.Header(header))) {
    std::fprintf(stderr, "slotsdat: cannot read %s\n", path);
    return kTrouble;
  }
  const int32_t jackpot = hasHeader ? DecodeSigned32(header) : 0;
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
  const bool read = reader.ForEach(records, [&](int64_t k, const ScoreRecord& record) {
    const int64_t offset = ScoreRecordOffset(k);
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
  });
  if (json) std::printf("%s]}\n", records > 0 ? "\n" : "");
  if (!read) {
    std::fprintf(stderr, "slotsdat: cannot read %s\n", path);
    return kTrouble;
  }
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
  std::string why;
  const std::unique_ptr<lease::LeaseFile> leases = lease::LeaseFile::Open(path, &why);
  if (!leases) {
    std::fprintf(stderr, "slotsdat: %s\n", why.c_str());
    platform::_lclose(file);
    return kTrouble;
  }
  lease::PlayerLease held;
  switch (leases->Take(*id, &held, &why)) {
    case lease::LeaseFile::Result::kTaken:
      break;
    case lease::LeaseFile::Result::kHeld:
      std::fprintf(stderr,
                   "slotsdat: player %d is playing in a room: credit them from its console\n",
                   *id);
      platform::_lclose(file);
      return kInARoom;
    case lease::LeaseFile::Result::kFailed:
      std::fprintf(stderr, "slotsdat: cannot take the lease of player %d: %s\n", *id,
                   why.c_str());
      platform::_lclose(file);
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
