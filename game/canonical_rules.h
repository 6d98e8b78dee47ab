// The rules as one text that anyone can rebuild from the published rules, and its SHA-256,
// which binds a seed pair to the rules its spins are played by. docs/ROOM_PROTOCOL.md ("The
// rules") writes the text down for implementers of a check.
//
// The text is ASCII, one item per line, each line ended by a line feed (0x0a, the last one
// too), the words of a line separated by one space, numbers in decimal without sign or
// leading zeros:
//   rules 1
//   reels 3
//   stops 64
//   bets <least bet> <largest bet>
//   strip <reel> <the symbol names of its 64 stops, stop 0 first>     (reel 0, 1, 2)
//   pay line <symbol> <symbol> <symbol> <multiple> [meter <bet>]      (one per row, in order)
//   pay cherries <exact count> <multiple>
//   jackpot reset <the meter's value after a win>
//   jackpot share <percent of each bet fed to the meter>
// A row's `meter <bet>` says that from that bet on it pays the meter instead of its multiple.
// Labels are not rules and stay out.
#pragma once

#include <cstdint>
#include <string>

namespace slothost::game {

// The canonical text of the rules of rules.h with `share` (a whole percent) feeding the meter.
std::string CanonicalRules(int32_t share);

// SHA-256 of CanonicalRules(share), in 64 lower-case hex digits.
std::string RulesHash(int32_t share);

}  // namespace slothost::game
