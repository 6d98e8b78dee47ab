#include "slothost/slot_host.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>
#include <variant>

#include "framework/plugin_factory.h"
#include "hostapi/host_services.h"
#include "scorestore/score_file.h"
#include "util/coding.h"
#include "util/text.h"

namespace slothost {

int32_t JackpotTotal = 0;
std::string LastWinnerName;

std::string SlotHost::sharedWinnerName;
bool SlotHost::winnerFileSeen = false;
int32_t SlotHost::jackpotKnown = 0;
int32_t SlotHost::jackpotUnwritten = 0;

namespace {

constexpr char kScreenPathKey[] = "SCREENPATH";
constexpr char kDefaultScreenPath[] = "c:\\ulvax\\screens\\";
constexpr std::string_view kScoreFileName = "SLOTS.DAT";
constexpr char kClientModule[] = "slots.dll";

constexpr int32_t kStartingCredits = 5000;
constexpr int32_t kStartingJackpot = 100000;
constexpr int16_t kStartSucceeded = 0x1003;  // PluginKind 3, bit 12 set
constexpr int16_t kStartFailed = 1;
constexpr int16_t kLoadAllRecords = 1;

constexpr char kUnableToOpen[] = "Unable to open score file ";
constexpr char kUnableToRead[] = "Unable to read score file ";
constexpr char kUnableToWrite[] = "Unable to write score file ";
constexpr char kUnableToWriteJackpot[] = "Unable to write the jackpot to ";
constexpr char kNoLocks[] =
    "The file system cannot lock, so no other host may share the score file ";
constexpr char kOutOfMemory[] = "An Error Occurred while loading SlotHost.DLL";
constexpr char kStatusSlots[] = "Slots";
constexpr char kStatusRetrievingScore[] = "Slots: Retrieving Score";
constexpr char kStatusUpdatingScore[] = "Updating Score";
constexpr char kStatusJackpot[] = "Slots Jackpot:";
constexpr std::string_view kScoreboardWord = "SCOREBOARD";
constexpr char kEjectQuestion[] = "Eject player from the pit?";
constexpr char kEjectCaption[] = "QBX Slots";
constexpr std::string_view kJackpotWonText = " just won the Quorbel Jackpot!!";

// The client file list after entry 0, which is the client module itself.
constexpr const char* kSupportFiles[] = {"bivbx11.dll", "threed.vbx", "hx000001.wav",
                                         "hx000002.hx"};
constexpr uint16_t kClientFileCount = 1 + std::size(kSupportFiles);

// 32-bit jackpot arithmetic, wrapping.
int32_t Plus(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Minus(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

Plugin* CreatePlugin(HostHandle handle) {
  return new SlotHost(handle);
}

SlotHost::SlotHost(HostHandle handle) : Plugin(handle) {}

SlotHost::~SlotHost() {
  if (scoreTree) {
    scoreTree.reset();  // lets go of scoreFile, closed with the last tree over the file
  } else if (scoreFile != platform::HFILE_ERROR) {
    platform::_lclose(scoreFile);
  }
  downloadStream.reset();
}

const char* SlotHost::ClientFileName() {
  return kClientModule;
}

const char* SlotHost::ClientTargetName() {
  return kClientModule;
}

uint32_t SlotHost::SupportFilesSize() {
  uint32_t total = 0;
  for (const char* name : kSupportFiles) {
    platform::OFSTRUCT of{};
    const platform::HFILE file =
        platform::OpenFile(name, &of, platform::OF_READ | platform::OF_SHARE_DENY_NONE);
    if (file == platform::HFILE_ERROR) continue;
    const int32_t size = platform::_llseek(file, 0, 2);
    if (size > 0) total += static_cast<uint32_t>(size);
    platform::_lclose(file);
  }
  return total;
}

int16_t SlotHost::Start() {
  try {
    return StartScoreStore();
  } catch (const std::bad_alloc&) {
    HostLog(handle_, kOutOfMemory);
    return CloseInstance();
  }
}

void SlotHost::LogScoreFile(const char* prefix) {
  HostLog(handle_, (std::string(prefix) + scorePath.data()).c_str());
}

int16_t SlotHost::FailScoreFile(const char* prefix) {
  LogScoreFile(prefix);
  return CloseInstance();
}

int16_t SlotHost::CloseInstance() {
  HostSetStatus(handle_, kStatusSlots);
  state = kStateClosed;
  return kStartFailed;
}

int16_t SlotHost::StartScoreStore() {
  // The screen directory, read with room to spare so that a value too long for the paths
  // is seen whole rather than cut into another directory.
  char value[1024];
  platform::GetPrivateProfileString(kProfileSection, kScreenPathKey, kDefaultScreenPath, value,
                                    sizeof value, kProfileFile);
  std::string_view directory(value);
  const bool addBackslash = directory.empty() || directory.back() != '\\';
  const size_t screenLength = directory.size() + (addBackslash ? 1 : 0);
  if (screenLength + kScoreFileName.size() >= scorePath.size()) {
    std::string line = kUnableToOpen;
    line.append(directory).append(addBackslash ? "\\" : "").append(kScoreFileName);
    HostLog(handle_, line.c_str());
    return CloseInstance();
  }
  std::memcpy(screenPath.data(), directory.data(), directory.size());
  if (addBackslash) screenPath[directory.size()] = '\\';
  screenPath[screenLength] = '\0';
  std::memcpy(scorePath.data(), screenPath.data(), screenLength);
  std::memcpy(scorePath.data() + screenLength, kScoreFileName.data(), kScoreFileName.size());
  scorePath[screenLength + kScoreFileName.size()] = '\0';
  ReadDownloadPath();

  state = kStateStarted;
  playerId = HostPlayerId(handle_);
  HostPlayerName(handle_, playerName.data(), static_cast<uint16_t>(playerName.size()));
  playerName.back() = '\0';

  constexpr uint16_t kReadWriteShared = platform::OF_READWRITE | platform::OF_SHARE_DENY_NONE;
  platform::OFSTRUCT of{};
  const bool exists = platform::OpenFile(scorePath.data(), &of,
                                         platform::OF_EXIST | platform::OF_SHARE_DENY_NONE) !=
                      platform::HFILE_ERROR;
  // Only a file that is not there is created: an existence test that failed for another
  // reason (access, handles) says nothing about the file.
  if (!exists && of.nErrCode != platform::kErrorFileNotFound &&
      of.nErrCode != platform::kErrorPathNotFound) {
    return FailScoreFile(kUnableToOpen);
  }
  // A missing file is created without truncating: another process that found it missing at
  // the same moment may have created it and written its player already.
  scoreFile = exists ? platform::OpenFile(scorePath.data(), &of, kReadWriteShared)
                     : platform::OpenOrCreate(scorePath.data(), &of);
  if (scoreFile == platform::HFILE_ERROR) return FailScoreFile(kUnableToOpen);
  uint8_t header[4];
  int64_t got = platform::ReadAt(scoreFile, 0, header, sizeof header);
  if (got < 0) return FailScoreFile(kUnableToRead);
  // The jackpot is taken as soon as it is read: a start that fails later leaves an instance
  // whose CmdJackpot writes the stored total, not a stale one, over the header.
  const bool headerWhole = got == static_cast<int64_t>(sizeof header);
  if (headerWhole) {
    TakeStoredJackpot(DecodeSigned32(header));
    jackpotSeen = JackpotTotal;
  }
  scoreTree = std::make_unique<BTreeScore>(scoreFile);
  // The tree works through the process's one handle of this file, which may be another
  // instance's: the handle this start opened is closed then.
  scoreFile = scoreTree->file();
  newPlayer = 0;
  if (!headerWhole) {
    // New, or shorter than its header: Create writes the jackpot 100000 and this player's
    // record, unless another writer has started the file meanwhile; the header is read again
    // either way, and a player the other writer's start left out is appended below.
    if (!scoreTree->Create(playerId, kStartingCredits, playerName.data())) {
      return FailScoreFile(kUnableToWrite);
    }
    got = platform::ReadAt(scoreFile, 0, header, sizeof header);
    if (got != static_cast<int64_t>(sizeof header)) return FailScoreFile(kUnableToRead);
    TakeStoredJackpot(DecodeSigned32(header));
    jackpotSeen = JackpotTotal;
    newPlayer = 1;
  }
  if (!scoreTree->Load(kLoadAllRecords)) return FailScoreFile(kUnableToRead);
  // The credits as the file holds them now: another process may have changed them since this
  // process read the record.
  if (!scoreTree->ReadValue(playerId, &credits)) return FailScoreFile(kUnableToRead);
  if (credits < 0) {  // no record, or a negative balance
    credits = kStartingCredits;
    newPlayer = 1;
    if (scoreTree->Insert(playerId, kStartingCredits, playerName.data()) < 0) {
      LogScoreFile(kUnableToWrite);
    } else if (const int32_t stored = scoreTree->FindValue(playerId); stored >= 0) {
      // Another process stored this player meanwhile: its record holds the balance.
      credits = stored;
    }
  }
  NoteUnlockedAppend();
  if (!winnerFileSeen) {
    sharedWinnerName = ReadWinnerName(scorePath.data()).value_or(std::string());
    winnerFileSeen = true;
  }
  return FinishStart();
}

int16_t SlotHost::FinishStart() {
  HostInfoText(handle_, hostText.data(), static_cast<uint16_t>(hostText.size()));
  HostSetStatus(handle_, kStatusSlots);
  return kStartSucceeded;
}

int16_t SlotHost::Process() {
  switch (state) {
    case kStateStarted:
      break;
    case kStateRunning:
      return 0;
    default:
      return 2;
  }
  try {
    std::array<char, 256> text{};
    HostInstanceText(handle_, text.data(), static_cast<uint16_t>(text.size()));
    text.back() = '\0';
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    MessageBuffer message;
    if (std::string_view(text.data()).find(kScoreboardWord) != std::string_view::npos) {
      Send(message.data(), EncodeScoreboardMode(message));
      state = kStateRunning;
    }
    Send(message.data(), EncodePlayerScore(message, credits, playerName.data(), newPlayer));
    HostSetStatus(handle_, kStatusRetrievingScore);
    state = kStateRunning;
  } catch (const std::bad_alloc&) {
    state = kStateClosed;
  }
  return 1;
}

int16_t SlotHost::Dialog(int16_t /*x*/) {
  return 1;
}

int16_t SlotHost::Button(int16_t /*x*/) {
  return 1;
}

int16_t SlotHost::NextDll(char* first, uint16_t firstSize, char* second, uint16_t secondSize) {
  if (moreFiles == 0) return 0;
  const uint16_t entry = fileIndex++;
  if (entry == 0) {
    CopyCut(first, firstSize, ClientFileName());
    CopyCut(second, secondSize, ClientTargetName());
  } else {
    CopyCut(first, firstSize, kSupportFiles[entry - 1]);
    CopyCut(second, secondSize, kSupportFiles[entry - 1]);
  }
  if (fileIndex == kClientFileCount) moreFiles = 0;
  return 1;
}

int16_t SlotHost::Command(const uint8_t* bytes, uint16_t length) {
  const std::optional<ClientCommand> command = DecodeCommand(bytes, length);
  if (!command) return 1;
  std::visit(Overloaded{
                 [this](const OpenFileCommand& c) { CmdOpenFile(c); },
                 [this](const SendFileCommand&) { CmdSendFile(); },
                 [this](const SaveCreditsCommand& c) { CmdSaveCredits(c); },
                 [this](const JackpotCommand& c) { CmdJackpot(c); },
                 [this](const ScoreboardCommand&) { CmdScoreboard(); },
                 [this](const WinnerNameCommand& c) { CmdWinnerName(c); },
             },
             *command);
  return 1;
}

void SlotHost::Activate(int16_t x) {
  if (x == 0) return;
  const uintptr_t parent = HostWindow(handle_);
  if (BWCCMessageBox(parent, kEjectQuestion, kEjectCaption, MB_YESNO | MB_ICONQUESTION) == IDYES) {
    MessageBuffer message;
    Send(message.data(), EncodeEject(message));
  }
}

void SlotHost::Paint(int16_t /*x*/, int16_t /*y*/, int32_t /*z*/) {}

void SlotHost::CmdSaveCredits(const SaveCreditsCommand& command) {
  credits = command.credits;
  if (scoreTree && !scoreTree->Update(playerId, credits, playerName.data())) {
    LogScoreFile(kUnableToWrite);
  }
  NoteUnlockedAppend();
  HostSetStatus(handle_, kStatusUpdatingScore);
}

void SlotHost::CmdJackpot(const JackpotCommand& command) {
  MessageBuffer message;
  {
    // The total is read, changed and written back under the jackpot lock, so that every
    // process on the score file grows one jackpot.
    JackpotFile jackpot(*this);
    if (command.contribution < 0) {  // this client's player won
      // The player won the total this process knew; what other processes added since then
      // stays in the jackpot. Alone on the file, that is nothing: the reset gives 100000.
      JackpotTotal = Plus(kStartingJackpot, jackpot.addedElsewhere());
      jackpot.Write();
    } else {
      // Somebody won since this instance last looked: the total fell below what it saw.
      if (static_cast<uint32_t>(jackpotSeen) > static_cast<uint32_t>(JackpotTotal)) {
        ReadSharedWinnerName();
        const bool isThisPlayer =
            platform::lstrcmpi(playerName.data(), LastWinnerName.c_str()) == 0;
        // A name too long for the reply is cut, never the phrase after it.
        constexpr size_t kMaxWinnerWord = kMaxJackpotWonText - kJackpotWonText.size();
        std::string text =
            isThisPlayer ? std::string("You") : LastWinnerName.substr(0, kMaxWinnerWord);
        text.append(kJackpotWonText);
        Send(message.data(), EncodeJackpotWon(message, text));
      }
      JackpotTotal = Plus(JackpotTotal, command.contribution);
      jackpot.Write();
      jackpotSeen = JackpotTotal;
    }
  }
  char status[sizeof kStatusJackpot + 12];
  std::memcpy(status, kStatusJackpot, sizeof kStatusJackpot - 1);
  char* end =
      std::to_chars(status + sizeof kStatusJackpot - 1, status + sizeof status - 1, JackpotTotal)
          .ptr;
  *end = '\0';
  HostSetStatus(handle_, status);
  Send(message.data(), EncodeJackpot(message, JackpotTotal));
}

void SlotHost::CmdWinnerName(const WinnerNameCommand& command) {
  LastWinnerName.assign(command.name);
  // The other processes on the score file learn the name from the winner file; a failure
  // to write it leaves them with the name they knew.
  if (WriteWinnerName(scorePath.data(), LastWinnerName)) sharedWinnerName = LastWinnerName;
}

void SlotHost::ReadSharedWinnerName() {
  std::optional<std::string> shared = ReadWinnerName(scorePath.data());
  // A winner file that still holds what this process knows says nothing new; one that
  // holds another name was written by another process since.
  if (shared && !shared->empty() && *shared != sharedWinnerName) {
    LastWinnerName = *shared;
    sharedWinnerName = std::move(*shared);
  }
}

SlotHost::JackpotFile::JackpotFile(SlotHost& host) : host_(host), file_(host.scoreFile) {
  if (file_ == platform::HFILE_ERROR) {
    // No handle of its own (the start failed before opening): open the file for the change.
    file_ = platform::_lopen(host.scorePath.data(),
                             platform::OF_READWRITE | platform::OF_SHARE_DENY_NONE);
    ownsFile_ = file_ != platform::HFILE_ERROR;
  }
  if (file_ == platform::HFILE_ERROR) return;
  lock_.emplace(file_, kScoreJackpotLockOffset, kScoreJackpotLockLength);
  if (!lock_->usable()) return;
  int32_t stored = 0;
  // A header that cannot be read leaves the total this process knows, and is not written:
  // the write would drop what other processes added.
  if (!ReadScoreHeader(file_, &stored)) return;
  read_ = true;
  addedElsewhere_ = Minus(stored, jackpotKnown);
  TakeStoredJackpot(stored);
}

SlotHost::JackpotFile::~JackpotFile() {
  lock_.reset();
  if (ownsFile_) platform::_lclose(file_);
}

void SlotHost::JackpotFile::Write() {
  if (read_ && WriteScoreHeader(file_, JackpotTotal)) {
    jackpotKnown = JackpotTotal;
    jackpotUnwritten = 0;
    return;
  }
  // The command goes on with the new total; the next write that goes through carries the
  // change, so the header never seems to fall and no win is told that nobody made.
  jackpotUnwritten = Minus(JackpotTotal, jackpotKnown);
  host_.LogScoreFile(kUnableToWriteJackpot);
}

void SlotHost::TakeStoredJackpot(int32_t stored) {
  jackpotKnown = stored;
  JackpotTotal = Plus(stored, jackpotUnwritten);
}

void SlotHost::NoteUnlockedAppend() {
  if (TakeUnlockedAppendNotice()) LogScoreFile(kNoLocks);
}

void SlotHost::Send(const uint8_t* bytes, uint16_t length) {
  if (length != 0) HostSend(handle_, bytes, length);
}

}  // namespace slothost
