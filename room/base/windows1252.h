// Names between the room's UTF-8 and the module's 8-bit texts, which are Windows-1252: the
// room keeps a player's name in UTF-8 (accounts, console, log, the page's JSON) and hands it
// to the module, and so to the score file, in the code page; texts the module gives back
// (log lines, status texts, the eject question) are turned into UTF-8 again.
#pragma once

#include <string>
#include <string_view>

namespace slothost::room {

// The Windows-1252 form of UTF-8 text. A character the code page lacks, and a byte that is
// not part of valid UTF-8, become '?'; `exact` (when given) tells whether none did.
std::string ToWindows1252(std::string_view utf8, bool* exact = nullptr);

// UTF-8 of Windows-1252 text. The five bytes the code page leaves undefined become U+FFFD.
std::string FromWindows1252(std::string_view text);

// One byte in lower case by the case pairs of the module's lstrcmpi: A-Z, À-Þ but ×, Š, Œ,
// Ž and Ÿ.
unsigned char FoldWindows1252(unsigned char c);

// The key that makes a name unique without regard to case: the UTF-8 of its Windows-1252
// form folded to lower case. Two names have one key exactly when lstrcmpi calls them equal.
std::string NameKey(std::string_view utf8);

// The key of what a name looks like: two names with one key render alike, or nearly, in the
// code page. It is the name's Windows-1252 form with each byte mapped to the byte it could
// pass for (capital I and the digit 1 to l, the digit 0 to o, the typographic quotes, dashes,
// ellipsis and angle quotes to their ASCII forms, the superscripts to digits, the invisible
// soft hyphen dropped, the no-break space to a space), "rn" to "m" and "vv" to "w", folded
// to lower case and with runs of spaces made one. Names are unique by NameKey and by this.
std::string LookAlikeKey(std::string_view utf8);

// Whether two UTF-8 names are the same without regard to case, as the module compares them.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace slothost::room
