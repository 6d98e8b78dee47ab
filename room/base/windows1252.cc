/*
 * Converts names between UTF-8 and Windows-1252 and derives the keys by which names are compared.
 * The conversions go through code points: a strict decoder and a table lookup one way, the same
 * table and a small encoder the other. Both keys are built on the code-page form, where one
 * character is one byte and folding is a byte operation, and are turned back into UTF-8 at the
 * end. NameKey only folds case, while LookAlikeKey first replaces bytes that resemble others and
 * then merges letter pairs and spaces.
 */
#include "room/base/windows1252.h"

#include <cstdint>

namespace slothost::room {
namespace {

// Code points of the bytes 0x80-0x9F (0 where the code page has none); the other bytes are
// the first 256 code points.
constexpr char32_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The byte of a code point, or -1 when the code page lacks it.
int ByteOf(char32_t code) {
  // U+0080 to U+009F are left out here, because those byte values mean other characters in the
  // code page; they fall through to the table and give -1.
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<int>(code);
  for (int i = 0; i < 32; ++i) {
    // Zero marks an undefined byte and must not match. 0x20AC stands at index 0 and gives 0x80,
    // 0x0178 at index 31 gives 0x9F.
    if (kHigh[i] != 0 && kHigh[i] == code) return 0x80 + i;
  }
  return -1;
}

// Decodes one UTF-8 sequence at text[*at], advancing *at; -1 for an invalid sequence (of
// which one byte is consumed), an overlong form or a surrogate.
int64_t NextCodePoint(std::string_view text, size_t* at) {
  const auto lead = static_cast<unsigned char>(text[*at]);
  // Only the lead byte is consumed until the whole sequence has proved valid. After a failure the
  // next call starts at the following byte, so the surrogate ED A0 80 comes out as three errors.
  ++*at;
  if (lead < 0x80) return lead;
  int more;
  char32_t code;
  // C0 and C1 are no lead bytes, since they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    code = lead & 0x07;
  } else {
    return -1;
  }
  if (text.size() - *at < static_cast<size_t>(more)) return -1;
  for (int i = 0; i < more; ++i) {
    const auto c = static_cast<unsigned char>(text[*at + i]);
    if ((c & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (c & 0x3F);
  }
  if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return -1;
  }
  *at += more;
  return code;
}

// Stops at three bytes, which is enough for its callers: the largest code point they pass is
// 0xFFFD.
void AppendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::string ToWindows1252(std::string_view utf8, bool* exact) {
  std::string out;
  out.reserve(utf8.size());
  bool all = true;
  for (size_t at = 0; at < utf8.size();) {
    const int64_t code = NextCodePoint(utf8, &at);
    // The sign is tested before the cast, which would turn -1 into a huge code point.
    const int byte = code < 0 ? -1 : ByteOf(static_cast<char32_t>(code));
    all = all && byte >= 0;
    // A '?' in the input gives the same byte as a failed character; only `exact` tells them apart.
    out.push_back(byte >= 0 ? static_cast<char>(byte) : '?');
  }
  if (exact) *exact = all;
  return out;
}

std::string FromWindows1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    char32_t code = c;
    if (c >= 0x80 && c < 0xA0) code = kHigh[c - 0x80] ? kHigh[c - 0x80] : 0xFFFD;
    AppendUtf8(code, &out);
  }
  return out;
}

unsigned char FoldWindows1252(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
  // 0xD7 (×) lies among the capitals but has no lower case; adding 0x20 would make it 0xF7 (÷).
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 0x20);
  switch (c) {
    case 0x8A:  // Š
    case 0x8C:  // Œ
    case 0x8E:  // Ž
      return static_cast<unsigned char>(c + 0x10);
    case 0x9F:  // Ÿ
      // Ÿ is the odd one out: its small form ÿ lies at 0xFF, not 0x10 further on like the three
      // above.
      return 0xFF;
    default:
      return c;
  }
}

std::string NameKey(std::string_view utf8) {
  std::string folded = ToWindows1252(utf8);
  for (char& c : folded) c = static_cast<char>(FoldWindows1252(static_cast<unsigned char>(c)));
  return FromWindows1252(folded);
}

namespace {

// The byte (or bytes) that `c` of the code page could pass for, before case folding; "" for
// one that renders as nothing.
std::string_view LookAlike(unsigned char c) {
  switch (c) {
    case 'I': case '1': case '|': case 0xA6: return "l";  // ¦ too
    case '0': case 'O': return "o";
    case 0xAD: return "";                                    // soft hyphen
    case 0x81: case 0x8D: case 0x8F: case 0x90: case 0x9D: return "";  // undefined
    case 0xA0: return " ";                                   // no-break space
    case 0x96: case 0x97: return "-";                        // – —
    case 0x91: case 0x92: case 0xB4: case '`': return "'";   // ‘ ’ ´
    case 0x93: case 0x94: case 0x84: return "\"";           // “ ” „
    case 0x82: case 0xB8: return ",";                        // ‚ ¸
    case 0x8B: return "<";                                   // ‹
    case 0x9B: return ">";                                   // ›
    case 0xAB: return "<<";                                  // «
    case 0xBB: return ">>";                                  // »
    case 0x88: return "^";                                   // ˆ
    case 0x98: return "~";                                   // ˜
    case 0x85: return "...";                                 // …
    case 0x95: case 0xB7: return ".";                        // • ·
    case 0xB9: return "l";                                   // ¹
    case 0xB2: return "2";                                   // ²
    case 0xB3: return "3";                                   // ³
    case 0xAA: return "a";                                   // ª
    case 0xBA: return "o";                                   // º
    case 0xD7: return "x";                                   // ×
    case 0xAF: return "-";                                   // ¯
    default: return {};
  }
}

// LookAlike returns an empty view both for a byte to be dropped and for one it does not know, so
// the dropped bytes are listed here again. A new one must be added in both places.
bool HasLookAlike(unsigned char c) {
  return !LookAlike(c).empty() || c == 0xAD || c == 0x81 || c == 0x8D || c == 0x8F ||
         c == 0x90 || c == 0x9D;
}

}  // namespace

std::string LookAlikeKey(std::string_view utf8) {
  std::string mapped;
  for (char ch : ToWindows1252(utf8)) {
    const auto c = static_cast<unsigned char>(ch);
    if (HasLookAlike(c)) {
      mapped += LookAlike(c);
    } else {
      mapped += static_cast<char>(FoldWindows1252(c));
    }
  }
  std::string key;
  for (size_t i = 0; i < mapped.size(); ++i) {
    const char c = mapped[i];
    const char next = i + 1 < mapped.size() ? mapped[i + 1] : '\0';
    // Skips a space at the start or after another space; trailing ones are removed after the loop.
    if (c == ' ' && (key.empty() || key.back() == ' ')) continue;
    // Works on the mapped, folded text, so "RN" merges as "rn" does. Both letters are consumed at
    // once, and "vvv" becomes "wv".
    if ((c == 'r' && next == 'n') || (c == 'v' && next == 'v')) {
      key += c == 'r' ? 'm' : 'w';
      ++i;
      continue;
    }
    key += c;
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return FromWindows1252(key);
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return NameKey(a) == NameKey(b);
}

}  // namespace slothost::room
