/*
 * Renders history entries in two forms: JSON objects for a client and plain lines for a terminal.
 * HistoryJson and HistoryText both walk the entries in the order given and switch on the kind,
 * writing just the fields that kind has. They share no state, and the time is cut into whole
 * seconds and milliseconds in the same way in both.
 */
#include "room/accounts/history_json.h"

#include <cstdio>
#include <ctime>

namespace slothost::room {

// The whole seconds go through the calendar functions and the rest is appended: 1714564800123
// splits into 1714564800 and 123. The rest is padded to three digits, so 5 ms reads ".005Z".
std::string IsoTimeMs(int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  // Fills the caller's struct, where gmtime would use a static one shared between threads.
  gmtime_r(&t, &utc);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // `n` leaves out the terminator, so the milliseconds overwrite it and continue the same string.
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

// Refills and credits also go into the "spins" array; a reader tells them apart by "kind".
nlohmann::json HistoryJson(const std::vector<HistoryEntry>& entries) {
  nlohmann::json spins = nlohmann::json::array();
  for (const HistoryEntry& e : entries) {
    nlohmann::json j = {{"time", IsoTimeMs(e.timeMs)}, {"credits", e.credits}};
    switch (e.kind) {
      case HistoryEntry::Kind::kSpin:
        j["kind"] = "spin";
        j["bet"] = e.bet;
        j["stops"] = e.stops;
        j["win"] = e.win;
        j["jackpotWon"] = e.jackpotWon;
        // A value the entry does not have leaves its key out rather than giving null.
        if (e.nonce) j["nonce"] = *e.nonce;
        if (e.pair) j["pair"] = *e.pair;
        if (e.meterBefore) j["meterBefore"] = *e.meterBefore;
        if (e.meterAfter) j["meterAfter"] = *e.meterAfter;
        break;
      case HistoryEntry::Kind::kRefill:
        j["kind"] = "refill";
        j["change"] = e.change;
        break;
      case HistoryEntry::Kind::kCredit:
        j["kind"] = "credit";
        j["byOperator"] = true;
        j["change"] = e.change;
        break;
    }
    spins.push_back(std::move(j));
  }
  return {{"spins", std::move(spins)}};
}

std::string HistoryText(const std::vector<HistoryEntry>& entries) {
  std::string text;
  for (const HistoryEntry& e : entries) {
    char when[40];
    const std::time_t t = static_cast<std::time_t>(e.timeMs / 1000);
    std::tm utc{};
    gmtime_r(&t, &utc);
    const size_t n = std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);
    std::snprintf(when + n, sizeof when - n, ".%03dZ", static_cast<int>(e.timeMs % 1000));
    text += when;
    // to_string writes a minus sign itself, so just a gain needs its sign added: 50 gives "+50",
    // -20 gives "-20" and 0 gives "0".
    const std::string change = (e.change > 0 ? "+" : "") + std::to_string(e.change);
    switch (e.kind) {
      case HistoryEntry::Kind::kSpin:
        // A spin of bet 5 might read "2024-05-01 12:00:00.123Z  spin  bet 5  stops 1,2,3  win 0
        // credits 95  nonce 7". New fields belong at the end if the earlier ones are to keep their
        // places.
        text += "  spin  bet " + std::to_string(e.bet) + "  stops " +
                std::to_string(e.stops[0]) + "," + std::to_string(e.stops[1]) + "," +
                std::to_string(e.stops[2]) + "  win " + std::to_string(e.win) +
                (e.jackpotWon ? "  jackpot" : "") + "  credits " + std::to_string(e.credits);
        if (e.nonce) text += "  nonce " + std::to_string(*e.nonce);
        if (e.pair) text += "  pair " + std::to_string(*e.pair);
        // The meter is shown as a span and so needs both ends, while the JSON writes either one
        // alone.
        if (e.meterBefore && e.meterAfter) {
          text += "  meter " + std::to_string(*e.meterBefore) + " to " +
                  std::to_string(*e.meterAfter);
        }
        break;
      case HistoryEntry::Kind::kRefill:
        text += "  refill " + change + "  credits " + std::to_string(e.credits);
        break;
      case HistoryEntry::Kind::kCredit:
        text += "  credit by hand " + change + "  credits " + std::to_string(e.credits);
        break;
    }
    text += "\n";
  }
  return text;
}

}  // namespace slothost::room
