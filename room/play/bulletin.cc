/*
 * Turns changes of the score file and of the win record beside it into JSON notes for the pages. A
 * win here is written to the record, which the other rooms' checks pick up by its stamp and tell
 * once by its id. The check ranks the scores again only when the score file's stamp moved or a
 * change was flagged, and hands out a board note only when its text differs from the last one.
 */
#include "room/play/bulletin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "room/accounts/history_json.h"
#include "room/base/windows1252.h"
#include "scorestore/score_rank.h"

namespace slothost::room {
namespace {

using Json = nlohmann::json;

// A record of a win is a few dozen bytes; anything larger is no record of ours.
constexpr std::streamsize kMostWonBytes = 4096;

// Invalid UTF-8 in a name is replaced rather than making dump throw.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string WonNote(const std::string& winner, int64_t amount, const std::string& time) {
  return Dump({{"type", "jackpotWon"}, {"winner", winner}, {"amount", amount}, {"time", time}});
}

}  // namespace

Bulletin::Bulletin(std::filesystem::path scoreFile, OperatorLog& log)
    : scoreFile_(std::move(scoreFile)),
      wonFile_(scoreFile_.parent_path() / kWonFileName),
      log_(log) {
  // The stamp is taken before the record is read, so a record replaced in between shows as changed
  // at the first check.
  wonStamp_ = StampOf(wonFile_);
  if (auto won = ReadWon()) lastWonId_ = won->first;
}

// A file that cannot be examined has no stamp, which differs from every real one, so a file that
// appears or vanishes counts as a change.
std::optional<Bulletin::Stamp> Bulletin::StampOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{st.st_ino, int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec,
               static_cast<int64_t>(st.st_size)};
}

std::optional<std::pair<std::string, std::string>> Bulletin::ReadWon() const {
  std::ifstream in(wonFile_, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(kMostWonBytes), '\0');
  in.read(text.data(), kMostWonBytes);
  text.resize(static_cast<size_t>(in.gcount()));
  // With exceptions off, malformed text gives a discarded value, which is not an object and so is
  // refused below.
  const Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto id = j.find("id");
  const auto winner = j.find("winner");
  const auto amount = j.find("amount");
  const auto time = j.find("time");
  if (id == j.end() || !id->is_string() || winner == j.end() || !winner->is_string() ||
      amount == j.end() || !amount->is_number_integer() || time == j.end() ||
      !time->is_string()) {
    return std::nullopt;
  }
  return std::make_pair(id->get<std::string>(),
                        WonNote(winner->get<std::string>(), amount->get<int64_t>(),
                                time->get<std::string>()));
}

// The note is returned even when the record could not be written: this room's pages still hear of
// the win, and only the other rooms miss it.
std::shared_ptr<const std::string> Bulletin::Won(const std::string& winner, int64_t amount) {
  const int64_t now = NowMs();
  const std::string time = IsoTimeMs(now);
  // Unique across the rooms of the directory: the process and its own count.
  const std::string id = std::to_string(::getpid()) + "-" + std::to_string(now) + "-" +
                         std::to_string(++wins_);
  // Remembering the id keeps this room's own checks from reporting the win a second time.
  lastWonId_ = id;
  // Written whole under another name and renamed over the last: a reader sees one record or
  // the other, never a part.
  const std::filesystem::path next = wonFile_.string() + ".new";
  const std::string text = Dump({{"id", id}, {"winner", winner}, {"amount", amount}, {"time", time}});
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A short write counts as a failure, so a partial record is never renamed into place.
  bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written || ::rename(next.c_str(), wonFile_.c_str()) != 0) {
    log_.Line(0, "", "Cannot tell the other rooms of the jackpot win in " + wonFile_.string() +
                         ": " + std::strerror(errno));
    ::unlink(next.c_str());
  }
  wonStamp_ = StampOf(wonFile_);
  changed_ = true;
  return std::make_shared<const std::string>(WonNote(winner, amount, time));
}

Bulletin::News Bulletin::Check(std::optional<int32_t> jackpot) {
  News news;
  if (const auto stamp = StampOf(wonFile_); stamp != wonStamp_) {
    wonStamp_ = stamp;
    // A new stamp alone is not news: the record must also be well formed and carry an id not yet
    // told. Of several wins between two checks, only the last is still there to read.
    if (auto won = ReadWon(); won && won->first != lastWonId_) {
      lastWonId_ = won->first;
      news.won = std::make_shared<const std::string>(std::move(won->second));
    }
  }
  const auto stamp = StampOf(scoreFile_);
  if (!changed_ && stamp == scoreStamp_) return news;
  // Read after the stamp: a write that comes between is seen now or at the next check.
  scoreStamp_ = stamp;
  changed_ = false;
  const auto board = ReadScoreboard(scoreFile_.c_str(), "");
  if (!board) return news;
  Json lines = Json::array();
  for (const ScoreboardLine& line : board->lines) {
    // The names are converted because JSON text must be UTF-8.
    lines.push_back({{"name", FromWindows1252(line.Name())}, {"score", line.score}});
  }
  Json note = {{"type", "board"}, {"lines", std::move(lines)}, {"players", board->records}};
  note["jackpot"] = jackpot ? Json(*jackpot) : Json(nullptr);
  std::string text = Dump(note);
  // The file can change without moving the top lines, the player count or the jackpot, for
  // instance when a low balance changes; the same text is not sent again.
  if (text == boardText_) return news;
  boardText_ = text;
  board_ = std::make_shared<const std::string>(std::move(text));
  news.board = board_;
  return news;
}

}  // namespace slothost::room
