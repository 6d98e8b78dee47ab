#include "room/base/oplog.h"

#include <chrono>
#include <ctime>

namespace slothost::room {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendByteEscape(unsigned char c, std::string* out) {
  *out += "\\x";
  *out += kHex[c >> 4];
  *out += kHex[c & 15];
}

// The length of the well-formed UTF-8 sequence at the start of `s` (its first byte 0x80 or
// above) and its code point; 0 when it is malformed.
size_t DecodeUtf8(std::string_view s, uint32_t* code) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // the allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    n = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3;
    if (lead == 0xe0) lo = 0xa0;  // overlong
    if (lead == 0xed) hi = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4;
    if (lead == 0xf0) lo = 0x90;  // overlong
    if (lead == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  uint32_t c = lead & (0x7f >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    c = (c << 6) | (b(i) & 0x3f);
  }
  *code = c;
  return n;
}

bool IsHiddenCodePoint(uint32_t c) {
  return (c >= 0x80 && c <= 0x9f) || c == 0xad || c == 0x061c || c == 0x180e ||
         (c >= 0x200b && c <= 0x200f) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x2069) || c == 0xfeff ||
         (c >= 0xfff9 && c <= 0xfffb) || (c >= 0xe0000 && c <= 0xe007f);
}

}  // namespace

std::string EscapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      AppendByteEscape(c, &out);
      ++i;
    } else if (c < 0x80) {
      out += text[i++];
    } else {
      uint32_t code = 0;
      const size_t n = DecodeUtf8(text.substr(i), &code);
      if (n == 0) {
        AppendByteEscape(c, &out);
        ++i;
      } else if (IsHiddenCodePoint(code)) {
        const bool wide = code > 0xffff;
        out += wide ? "\\U" : "\\u";
        for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 15];
        i += n;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
    }
  }
  return out;
}

OperatorLog::~OperatorLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool OperatorLog::Open(const std::filesystem::path& path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void OperatorLog::Line(uint32_t handle, std::string_view player, std::string_view text) {
  Write(handle, player, EscapeControl(text));
}

void OperatorLog::ModuleLine(uint32_t handle, std::string_view player, std::string_view text) {
  Write(handle, player, EscapeControl(text));
}

void OperatorLog::Write(uint32_t handle, std::string_view player, const std::string& escaped) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  std::string line = stamp;
  if (handle == 0) {
    line += " [room] ";
  } else {
    line += " [" + std::to_string(handle) + " " + EscapeControl(player) + "] ";
  }
  line += escaped;
  line += '\n';
  if (file_ != nullptr) {
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }
  if (quiet_) return;
  // The journal's line: what follows the time and its blank.
  const size_t from = journal_ ? line.find(' ') + 1 : 0;
  std::fwrite(line.data() + from, 1, line.size() - from, stderr);
}

}  // namespace slothost::room
