// What every page hears of the room's numbers without asking (docs/ROOM_PROTOCOL.md, "The
// board and the jackpot's winners"): the top ten and the jackpot when they change, at most
// once a check, and a jackpot win at once, in this room and in every other room on the same
// score file.
//
// The rooms of one data directory share the score file, so a check looks at the file itself:
// its change time and size say whether anything was written since the last look (a spin, a
// credit, a refill or a new player, in any room), and only then is it ranked again. A win is
// written beside the score file as a small record of its own (kWonFileName): the winner file
// the module keeps holds the name alone, and the jackpot's header, which falls at a win, does
// not say how much was won. Each check looks at that record's identity (inode and change
// time) and reads it only when it changed. A check is two stat(2) calls when nothing changed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "room/base/oplog.h"

namespace slothost::room {

inline constexpr const char* kWonFileName = "JACKPOT.WON";

class Bulletin {
 public:
  // `scoreFile` is the module's score file; the record of wins lies beside it. The record
  // already there is not news.
  Bulletin(std::filesystem::path scoreFile, OperatorLog& log);

  // Something this room saved or started may have changed the board: the next check ranks.
  void Changed() { changed_ = true; }

  // A jackpot won in this room: recorded for the other rooms, and the note to send at once
  // to every page, {"type":"jackpotWon","winner":"…","amount":A,"time":"…"}.
  std::shared_ptr<const std::string> Won(const std::string& winner, int64_t amount);

  struct News {
    std::shared_ptr<const std::string> board;  // a new {"type":"board",...}, or null
    std::shared_ptr<const std::string> won;    // another room's win, or null
  };
  // Looks for what changed since the last check; `jackpot` is the header's value now.
  News Check(std::optional<int32_t> jackpot);

  // The last board note made (null before the first check), for a page that joins.
  std::shared_ptr<const std::string> board() const { return board_; }

 private:
  struct Stamp {
    ino_t inode = 0;
    int64_t changedNs = 0;
    int64_t size = -1;
    bool operator==(const Stamp&) const = default;
  };
  static std::optional<Stamp> StampOf(const std::filesystem::path& path);
  // The record of the last win: its id, and the note it makes.
  std::optional<std::pair<std::string, std::string>> ReadWon() const;

  const std::filesystem::path scoreFile_;
  const std::filesystem::path wonFile_;
  OperatorLog& log_;
  bool changed_ = true;
  std::optional<Stamp> scoreStamp_;
  std::optional<Stamp> wonStamp_;
  std::string lastWonId_;
  uint64_t wins_ = 0;  // wins written by this room, in its record's ids
  std::string boardText_;
  std::shared_ptr<const std::string> board_;
};

}  // namespace slothost::room
