// SlotHost: the slots game's plug-in, one object per player in the game room. It binds the
// instance to its player and to the score file at start, carries the instance through its
// SlotState, names the files the client needs, and handles the client's commands.
//
// The fields below are the instance's whole state; what every instance shares lives in
// JackpotTotal, LastWinnerName and the static members (the winner file as last seen). Every operation runs on the host's one thread, inside one
// export call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/plugin.h"
#include "platform/platform.h"
#include "scorestore/btree_score.h"
#include "protocol/messages.h"
#include "scorestore/score_file.h"

namespace slothost {

// The process-wide jackpot: 0 until the first instance starts; set by every start from the
// score file's header (100000 when the start creates the file) and changed afterwards only
// by CmdJackpot, which writes every change to the header at once.
extern int32_t JackpotTotal;
// The name the last CmdWinnerName gave, any length; empty when the library loads, never
// stored.
extern std::string LastWinnerName;

// The profile the module reads its settings from ("SCREENPATH", "DOWNLOADPATH"), found as a
// bare name (platform.h), and their section.
inline constexpr char kProfileFile[] = "halverin.ini";
inline constexpr char kProfileSection[] = "Config";

// SlotState values of the `state` field.
inline constexpr uint8_t kStateStarted = 2;  // the start exchange is still to be made
inline constexpr uint8_t kStateRunning = 4;
inline constexpr uint8_t kStateClosed = 5;  // the start failed, or the start exchange did

class SlotHost : public Plugin {
 public:
  explicit SlotHost(HostHandle handle);
  // Releases the score tree, which lets go of the shared score file handle; closes the
  // handle the start opened when the start failed before the tree existed; closes a
  // download left open.
  ~SlotHost() override;

  const char* ClientFileName() override;    // "slots.dll"
  const char* ClientTargetName() override;  // "slots.dll"
  // Total size of the four client support files; a file that cannot be opened adds 0.
  uint32_t SupportFilesSize() override;
  // Binds the instance to its player and the score file. 4099 (kind 3) when it started;
  // 1 when it failed, with a log line, the status "Slots" and state 5.
  int16_t Start() override;
  // One step of the state machine: in state 2 the start exchange (result 1); in state 4
  // nothing (0); in state 5 nothing (2).
  int16_t Process() override;
  int16_t Dialog(int16_t x) override;  // 1
  int16_t Button(int16_t x) override;  // 1
  // Copies the next entry of the client file list, each name cut to its buffer's size
  // (terminator included); 1, or 0 once the five entries have been handed out.
  int16_t NextDll(char* first, uint16_t firstSize, char* second, uint16_t secondSize) override;
  // Decodes one client command of `length` bytes and runs its handler; 1 for every message.
  int16_t Command(const uint8_t* bytes, uint16_t length) override;
  // A non-zero value asks the operator whether to eject the player; Yes sends ReplyEject.
  void Activate(int16_t x) override;
  void Paint(int16_t x, int16_t y, int32_t z) override;  // nothing

 private:
  friend struct SlotHostTestAccess;

  // Command handlers (credits, jackpot and winner here; download and scoreboard in
  // download.cc and scoreboard.cc).
  void CmdOpenFile(const OpenFileCommand& command);
  void CmdSendFile();
  void CmdSaveCredits(const SaveCreditsCommand& command);
  void CmdJackpot(const JackpotCommand& command);
  void CmdScoreboard();
  void CmdWinnerName(const WinnerNameCommand& command);

  // The start after the paths are set; throws std::bad_alloc when memory runs out.
  int16_t StartScoreStore();
  // The last steps of a start that succeeded; returns 4099.
  int16_t FinishStart();
  // Ends a failed start: the status "Slots", state 5; returns 1.
  int16_t CloseInstance();
  // Logs `prefix` followed by the score file's path.
  void LogScoreFile(const char* prefix);
  // Both of the above.
  int16_t FailScoreFile(const char* prefix);
  // Sets downloadPath from the DOWNLOADPATH setting, or to the screen directory.
  void ReadDownloadPath();
  // The score file's jackpot header for one CmdJackpot: on construction the jackpot lock
  // is taken (bounded wait) and the header read (TakeStoredJackpot); Write puts JackpotTotal
  // back when the header was read under the lock, logs a failure, and remembers what the
  // header lacks; the lock is given back at the end.
  class JackpotFile {
   public:
    explicit JackpotFile(SlotHost& host);
    JackpotFile(const JackpotFile&) = delete;
    JackpotFile& operator=(const JackpotFile&) = delete;
    ~JackpotFile();
    // What other processes added to the header since this process last knew it; 0 when the
    // header could not be read.
    int32_t addedElsewhere() const { return addedElsewhere_; }
    void Write();

   private:
    SlotHost& host_;
    platform::HFILE file_;
    bool ownsFile_ = false;
    bool read_ = false;  // the header was read under the lock
    int32_t addedElsewhere_ = 0;
    std::optional<ScoreFileLock> lock_;
  };
  // The header as read from the file: JackpotTotal becomes it plus what this process changed
  // that the header does not hold yet (the changes of failed writes), and jackpotKnown it.
  static void TakeStoredJackpot(int32_t stored);
  // The header as this process last read or wrote it, and the change of JackpotTotal it
  // lacks because a jackpot write failed (0 once a write went through): the next read of
  // the header tells what other processes added meanwhile, and the next write carries the
  // lost change. A reset keeps what others added after this process last knew the header.
  static int32_t jackpotKnown;
  static int32_t jackpotUnwritten;
  // Takes the winner's name from the winner file when another process wrote it since.
  void ReadSharedWinnerName();
  // The winner file's content as this process last wrote or read it, from the first start
  // on (empty and unseen when the library loads): only a change of it tells of another
  // process's winner.
  static std::string sharedWinnerName;
  static bool winnerFileSeen;
  // Logs, once per process, that the score file is written without locks.
  void NoteUnlockedAppend();
  void Send(const uint8_t* bytes, uint16_t length);

  // The client file list.
  int16_t moreFiles = 1;
  uint16_t fileIndex = 0;
  // The file download: only files beneath downloadPath are served, none while it is empty
  // (a start that failed before it was read).
  std::string downloadPath;
  std::unique_ptr<platform::ReadStream> downloadStream;
  int32_t downloadLeft = 0;
  int16_t batchBytes = 0;
  std::array<char, 256> downloadName{};
  MessageBuffer outMessage{};
  // The score store. Until the tree exists, `scoreFile` is the handle this start opened; from
  // then on it is the tree's, the process's one handle of the score file, shared by every
  // instance on that file and closed with the last of them.
  std::unique_ptr<BTreeScore> scoreTree;
  platform::HFILE scoreFile = platform::HFILE_ERROR;
  uint8_t state = 0;  // SlotState: 2, 4 or 5 once Start has begun
  // The player.
  int32_t playerId = 0;
  std::array<char, kNameFieldSize> playerName{};
  std::array<char, 255> hostText{};
  int32_t jackpotSeen = 0;  // the JackpotTotal this instance last saw
  int16_t newPlayer = 0;
  int32_t credits = 0;
  // The paths: the screen directory, ending in a backslash, and the score file in it.
  std::array<char, 256> screenPath{};
  std::array<char, 256> scorePath{};
};

}  // namespace slothost
