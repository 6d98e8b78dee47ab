/*
 * Builds one text in the Prometheus exposition format, section by section, in a string stream.
 * Single figures go through two lambdas that write the HELP, TYPE and sample lines together;
 * labelled families write their header once, then a sample per label value. A jackpot, play
 * figures, refusals or tables that are absent or empty leave out their whole section, header
 * included. It takes no lock of its own while reading the room's figures, so it has to run on the
 * room's thread, where the HTTP session calls it through ToRoom.
 */
#include "room/http/metrics.h"

#include <sstream>

namespace slothost::room {

std::string MetricsText(const Room& room, const std::vector<TableSize>& tables,
                        const PlayFigures* play, size_t connections) {
  const RoomFigures& f = room.figures();
  std::ostringstream out;
  auto gauge = [&](const char* name, const char* help, auto value) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n"
        << name << ' ' << value << '\n';
  };
  auto counter = [&](const char* name, const char* help, uint64_t value) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " counter\n"
        << name << ' ' << value << '\n';
  };
  gauge("slotroom_players_online", "Players in the game room.", room.players());
  // An instance that is not a player counts as a scoreboard: 5 instances with 3 players give 2.
  gauge("slotroom_scoreboards_open", "Scoreboard displays connected.",
        room.instances() - room.players());
  if (const auto jackpot = room.jackpot()) {
    gauge("slotroom_jackpot", "The progressive jackpot.", *jackpot);
  }
  out << "# HELP slotroom_commands_total Client messages passed to the module, by kind.\n"
         "# TYPE slotroom_commands_total counter\n";
  // Kinds never seen are skipped. `kind` is an int so that it prints as a number: 65 gives
  // kind="65", where a char type would print A.
  for (int kind = 0; kind < 256; ++kind) {
    if (f.commands[kind] != 0) {
      out << "slotroom_commands_total{kind=\"" << kind << "\"} " << f.commands[kind] << '\n';
    }
  }
  gauge("slotroom_connections_open", "Open connections of every kind (HTTP, game, feed).",
        connections);
  if (play != nullptr) {
    const auto& byBet = play->byBet();
    // `field` is a pointer to a member of Totals, so one loop serves all four families. The totals
    // are indexed by the bet itself, not by its distance from kMinBet, and zeros are written too.
    auto perBet = [&](const char* name, const char* help, auto field) {
      out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " counter\n";
      for (int32_t bet = game::kMinBet; bet <= game::kMaxBet; ++bet) {
        out << name << "{bet=\"" << bet << "\"} " << byBet[bet].*field << '\n';
      }
    };
    perBet("slotroom_spins_total", "Spins the room decided, by bet.", &PlayFigures::Totals::spins);
    perBet("slotroom_credits_bet_total", "Credits bet, by bet.", &PlayFigures::Totals::bet);
    perBet("slotroom_credits_paid_total", "Credits paid, the jackpots included, by bet.",
           &PlayFigures::Totals::paid);
    perBet("slotroom_jackpots_won_total", "Jackpots won, by bet.", &PlayFigures::Totals::jackpots);
  }
  if (!room.figures().refused.empty()) {
    out << "# HELP slotroom_refused_total Requests and connections refused, by reason.\n"
           "# TYPE slotroom_refused_total counter\n";
    // Reasons are written unescaped, so one must hold no quote, backslash or newline; the HTTP
    // session uses fixed words such as "per_address".
    for (const auto& [reason, count] : room.figures().refused) {
      out << "slotroom_refused_total{reason=\"" << reason << "\"} " << count << '\n';
    }
  }
  counter("slotroom_instance_starts_total", "Instances created (PLUGTYPE).", f.instanceStarts);
  counter("slotroom_instance_failures_total", "Instances that could not start.",
          f.instanceFailures);
  counter("slotroom_oversized_frames_total", "Connections closed for a message over its limit.",
          f.oversizedFrames);
  counter("slotroom_slow_clients_closed_total", "Connections closed for falling behind.",
          f.slowClosed);
  if (!tables.empty()) {
    out << "# HELP slotroom_table_entries Entries of the tables keyed by what clients send.\n"
           "# TYPE slotroom_table_entries gauge\n";
    for (const TableSize& t : tables) {
      out << "slotroom_table_entries{table=\"" << t.name << "\"} " << t.entries << '\n';
    }
    // A second pass over the tables, because the format wants the samples of one metric together
    // under their header.
    out << "# HELP slotroom_table_bytes Memory of those tables' entries and buckets, about.\n"
           "# TYPE slotroom_table_bytes gauge\n";
    for (const TableSize& t : tables) {
      out << "slotroom_table_bytes{table=\"" << t.name << "\"} " << t.bytes << '\n';
    }
  }
  return out.str();
}

}  // namespace slothost::room
