/*
 * Writes the reels, limits, paytable and jackpot settings out as text and hashes exactly those
 * bytes. Only the share is passed in; the rest comes from the rules' own constants and tables, so
 * a changed strip or pay changes the hash.
 */
#include "game/canonical_rules.h"

#include <sodium.h>

#include "game/rules.h"

namespace slothost::game {

std::string CanonicalRules(int32_t share) {
  std::string text = "rules 1\n";
  text += "reels " + std::to_string(kReels) + "\n";
  text += "stops " + std::to_string(kStripLength) + "\n";
  text += "bets " + std::to_string(kMinBet) + " " + std::to_string(kMaxBet) + "\n";
  for (int r = 0; r < kReels; ++r) {
    text += "strip " + std::to_string(r);
    // The space goes before each name, so the line ends without one.
    for (Symbol s : Strips()[r]) (text += ' ') += SymbolName(s);
    text += '\n';
  }
  for (const PayRule& rule : Paytable()) {
    if (rule.line) {
      text += "pay line";
      for (Symbol s : *rule.line) (text += ' ') += SymbolName(s);
    } else {
      text += "pay cherries " + std::to_string(rule.cherries);
    }
    text += " " + std::to_string(rule.pays);
    // The multiple stays in front because smaller bets are still paid by it.
    if (rule.jackpot) text += " meter " + std::to_string(kJackpotBet);
    text += '\n';
  }
  text += "jackpot reset " + std::to_string(kJackpotReset) + "\n";
  text += "jackpot share " + std::to_string(share) + "\n";
  return text;
}

std::string RulesHash(int32_t share) {
  const std::string text = CanonicalRules(share);
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // Two digits per byte plus the closing zero that sodium_bin2hex writes: 65 characters for 32
  // bytes.
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace slothost::game
