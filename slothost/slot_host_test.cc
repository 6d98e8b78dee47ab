// SlotHost through the exports, with the recording host and the bytes of the score file.
#include "slothost/slot_host.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hostapi/slothost.h"
#include "hostlib/testing/recording_host.h"
#include "platform/file_system.h"
#include "platform/testing/open_descriptors.h"
#include "platform/testing/scratch_dir.h"
#include "protocol/testing/message_bytes.h"
#include "scorestore/score_file.h"
#include "scorestore/testing/score_records.h"
#include "slothost/testing/slot_host_test_access.h"
#include "util/coding.h"

namespace slothost {
namespace {

using Bytes = std::vector<uint8_t>;
using host::HostCall;

// Contents are compared as hex text, so a mismatch prints the bytes readably where raw score file
// or message bytes would not print.
std::string Hex(const Bytes& bytes) { return protocol_testing::Hex(bytes); }

std::string Hex(const std::string& bytes) {
  return Hex(Bytes(bytes.begin(), bytes.end()));
}

// Commands as a client sends them.
Bytes LongCommand(uint8_t kind, int32_t value) {
  // The parentheses make five bytes that all hold `kind`; the value then overwrites bytes 1 to 4
  // and leaves the kind in byte 0. Braces would instead build a message of the two bytes 5 and
  // `kind`.
  Bytes bytes(5, kind);
  EncodeSigned32(&bytes[1], value);
  return bytes;
}
Bytes SaveCredits(int32_t credits) {
  return LongCommand(5, credits);
}
// A contribution of 0 or more is added to the jackpot; -1 is what a win sends, and it resets the
// total to 100000.
Bytes Jackpot(int32_t contribution) {
  return LongCommand(6, contribution);
}
Bytes WinnerName(std::string_view name) {
  // The two extra bytes are the kind in front and the terminator behind, which stays 0 from the
  // fill. "Ann" gives the five bytes 10, 'A', 'n', 'n', 0, and an empty name gives 10, 0.
  Bytes bytes(name.size() + 2, 0);
  bytes[0] = 10;
  std::memcpy(&bytes[1], name.data(), name.size());
  return bytes;
}

// A reply as the encoder of the protocol builds it.
template <class Encoder, class... Args>
Bytes Reply(Encoder encode, Args... args) {
  MessageBuffer message;
  // The encoder fills a buffer of fixed size and returns how much of it is the message. Only that
  // part is copied, so comparing with a recorded message checks its length too.
  const uint16_t length = encode(message, args...);
  return Bytes(message.begin(), message.begin() + length);
}
// The text expected in a win announcement. `word` is the winner's name, or "You" when the
// listening player is the winner.
std::string WonText(std::string_view word) {
  return std::string(word) + " just won the Quorbel Jackpot!!";
}

// Score file contents.
using scorestore::testing::Le32;
using scorestore::testing::Record;

// Gives each test a scratch directory with its own profile and screen directory, and drives the
// instances through the PLUG exports. `host_` stands for the room: it supplies player names and
// texts and records what the instances send, log and show. `live_` holds the handles that are
// still to be destroyed.
class SlotHostTest : public platform::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // The module looks for halverin.ini by its bare name. This variable points that lookup at the
    // scratch root, which is where SetScreenPath puts the file.
    SetEnv("SLOTHOST_WINDIR", root_.string());
    MakeDir("screens");
    SetScreenPath(Abs("screens"));
    // The jackpot, the winner's name and the record of what the header held outlive the instances.
    // Without the reset a test would start from whatever the one before it left in the process.
    SlotHostTestAccess::ResetProcessState();
  }

  void TearDown() override {
    // The instances go before the scratch directory does, since they hold the score file in it
    // open. Leave would not do here, because it erases from `live_` while this loop walks it.
    for (HostHandle h : live_) PLUGDESTROY(h);
    live_.clear();
    ScratchDirTest::TearDown();
  }

  void SetScreenPath(const std::string& value) {
    Put("halverin.ini", "[Config]\nSCREENPATH=" + value + "\n");
  }

  // PLUGTYPE for a player; the name buffer is kept in `typeName_`.
  int16_t Arrive(HostHandle h, int32_t id, const std::string& name,
                 const std::string& instanceText = "") {
    // The name, the id and the instance text must be in place before PLUGTYPE, because the start
    // that it runs reads the player from the host.
    host_.SetPlayer(h, id, name);
    host_.SetInstanceText(h, instanceText);
    char buffer[256];
    // The filler shows which bytes PLUGTYPE wrote. The 11 bytes kept hold the nine characters of
    // "slots.dll" and two zero bytes, which could not be told from leftovers in a buffer that
    // began as zeros.
    std::memset(buffer, 0x7f, sizeof buffer);
    const int16_t result = PLUGTYPE(h, buffer);
    typeName_.assign(buffer, buffer + 11);
    // The handle is noted even when the start failed: the instance exists all the same, can still
    // be asked for its state, and has to be destroyed.
    live_.push_back(h);
    return result;
  }

  void Leave(HostHandle h) {
    PLUGDESTROY(h);
    // The handle is taken off the list so that TearDown does not destroy it a second time.
    std::erase(live_, h);
  }

  // PLUGCOMMAND with an exactly sized copy, so that a read past the message is caught.
  int16_t Command(HostHandle h, const Bytes& message) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[message.size() + 1]);
    if (!message.empty()) std::memcpy(copy.get(), message.data(), message.size());
    // An empty message goes in as a null pointer with length 0, so the length has to be looked at
    // before the bytes are.
    return PLUGCOMMAND(h, message.empty() ? nullptr : copy.get(),
                       static_cast<uint16_t>(message.size()));
  }

  // Reaches the instance behind a handle to look at its private state. The stored pointer is taken
  // as a Plugin first and then checked to be a SlotHost; `h` must belong to an instance that has
  // not been destroyed.
  SlotHostTestAccess Instance(HostHandle h) {
    auto* plugin = static_cast<Plugin*>(host::LookupInstance(h));
    auto* slotHost = dynamic_cast<SlotHost*>(plugin);
    EXPECT_NE(slotHost, nullptr) << "no SlotHost for handle " << h;
    return SlotHostTestAccess(*slotHost);
  }

  std::string ScoreFile() const { return Get("screens/SLOTS.DAT"); }
  std::string Header() const { return ScoreFile().substr(0, 4); }

  host::RecordingHost host_;
  std::string typeName_;
  std::vector<HostHandle> live_;
};

// --- Instance start ---

TEST_F(SlotHostTest, FirstStartCreatesTheScoreFile) {
  // 0x1003 is 4099, the result of a start that succeeded.
  EXPECT_EQ(Arrive(1, 1234, "Ann"), 0x1003);
  EXPECT_EQ(typeName_, std::string("slots.dll\0\0", 11));
  // The new file is 53 bytes: the four header bytes a0 86 01 00 for 100000, then one record of 49
  // bytes with the player's id, the opening 5000 credits and the name.
  EXPECT_EQ(Hex(ScoreFile()), Hex(Le32(100000) + Record(1234, 5000, "Ann")));
  SlotHostTestAccess a = Instance(1);
  EXPECT_EQ(a.state(), kStateStarted);
  EXPECT_EQ(a.credits(), 5000);
  EXPECT_EQ(a.newPlayer(), 1);
  EXPECT_EQ(a.jackpotSeen(), 100000);
  EXPECT_EQ(JackpotTotal, 100000);
  EXPECT_EQ(host_.Statuses(1), std::vector<std::string>{"Slots"});
  EXPECT_TRUE(host_.Logs(1).empty());
  EXPECT_TRUE(host_.Sent(1).empty());
  EXPECT_EQ(host_.Count(HostCall::Kind::kInfoText, 1), 1u);
}

// The player's record lies between two others, so the start has to find it by id. A start that
// finds its player must leave the file as it was, byte for byte, and take both the credits and the
// jackpot from it.
TEST_F(SlotHostTest, FoundPlayerWritesNothing) {
  const std::string file =
      Le32(123456) + Record(7, 730, "Bob") + Record(1234, 99, "Ann") + Record(9, -4, "Cy");
  Put("screens/SLOTS.DAT", file);
  EXPECT_EQ(Arrive(1, 1234, "Ann"), 0x1003);
  EXPECT_EQ(Hex(ScoreFile()), Hex(file));
  EXPECT_EQ(Instance(1).credits(), 99);
  EXPECT_EQ(Instance(1).newPlayer(), 0);
  EXPECT_EQ(Instance(1).jackpotSeen(), 123456);
  EXPECT_EQ(JackpotTotal, 123456);
  EXPECT_EQ(PLUGPROCESS(1), 1);
  EXPECT_EQ(host_.Sent(1), std::vector<Bytes>{Reply(EncodePlayerScore, 99, "Ann", 0)});
}

// An unknown id is added behind the existing records. The header keeps its 100500: the 100000 of a
// new file must not replace a jackpot that is already stored.
TEST_F(SlotHostTest, NewPlayerAppendsOneRecord) {
  const std::string file = Le32(100500) + Record(7, 730, "Bob");
  Put("screens/SLOTS.DAT", file);
  EXPECT_EQ(Arrive(1, 8, "Cy"), 0x1003);
  EXPECT_EQ(Hex(ScoreFile()), Hex(file + Record(8, 5000, "Cy")));
  EXPECT_EQ(Instance(1).credits(), 5000);
  EXPECT_EQ(Instance(1).newPlayer(), 1);
  EXPECT_EQ(JackpotTotal, 100500);
}

// Credits of -20 make the start treat Bob as new, so a second record with 5000 is appended and the
// old one stays. From then on the id has two records, and a save goes to the first: 300 replaces
// the -20 while the appended record keeps its 5000.
TEST_F(SlotHostTest, NegativeStoredCreditsCountAsAbsent) {
  const std::string file = Le32(100000) + Record(7, -20, "Bob");
  Put("screens/SLOTS.DAT", file);
  EXPECT_EQ(Arrive(1, 7, "Bob"), 0x1003);
  EXPECT_EQ(Hex(ScoreFile()), Hex(file + Record(7, 5000, "Bob")));
  EXPECT_EQ(Instance(1).credits(), 5000);
  EXPECT_EQ(Instance(1).newPlayer(), 1);
  // The first record of the id stays the one that is updated.
  EXPECT_EQ(Command(1, SaveCredits(300)), 1);
  EXPECT_EQ(Hex(ScoreFile()), Hex(Le32(100000) + Record(7, 300, "Bob") + Record(7, 5000, "Bob")));
}

TEST_F(SlotHostTest, ScreenPathSetting) {
  struct Case {
    const char* ini;  // null: no halverin.ini at all
    std::string expectedScorePath;
  };
  // A missing profile and a missing setting both give the default directory. A backslash is added
  // when the value does not end in one and is not doubled when it does; forward slashes inside the
  // value are kept as written.
  const Case cases[] = {
      {nullptr, "c:\\ulvax\\screens\\SLOTS.DAT"},
      {"[Config]\nOTHER=1\n", "c:\\ulvax\\screens\\SLOTS.DAT"},
      {"[Config]\nSCREENPATH=c:\\ulvax\\screens\n", "c:\\ulvax\\screens\\SLOTS.DAT"},
      {"[Config]\nSCREENPATH=c:\\ulvax\\screens\\\n", "c:\\ulvax\\screens\\SLOTS.DAT"},
      {"[Config]\nSCREENPATH=c:/ulvax/screens\n", "c:/ulvax/screens\\SLOTS.DAT"},
  };
  // Paths on drive c: are led into the scratch directory, so the default path can be used without
  // touching anything outside it.
  SetEnv("SLOTHOST_DRIVE_C", Abs("drive-c"));
  MakeDir("drive-c/ulvax/screens");
  HostHandle h = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "(no halverin.ini)");
    std::filesystem::remove(Abs("halverin.ini"));
    // The score file goes too, so each case has to create it through its own path. Had it stayed,
    // Eve would be found in it and the comparison below would hold even if nothing had been
    // written there.
    std::filesystem::remove(Abs("drive-c/ulvax/screens/SLOTS.DAT"));
    if (c.ini) Put("halverin.ini", c.ini);
    ++h;
    EXPECT_EQ(Arrive(h, 5, "Eve"), 0x1003);
    EXPECT_EQ(Instance(h).scorePath(), c.expectedScorePath);
    const std::string screenPath = Instance(h).screenPath();
    EXPECT_EQ(screenPath.back(), '\\');
    EXPECT_EQ(Hex(Get("drive-c/ulvax/screens/SLOTS.DAT")),
              Hex(Le32(100000) + Record(5, 5000, "Eve")));
    // The instance leaves before the next round removes the file. The process shares one handle
    // for as long as an instance uses it, and a handle kept open would still refer to the removed
    // file.
    Leave(h);
  }
}

// Refuses, with EACCES, every open and path status that `refuse` picks by path and open
// flags (kStatPath for a path status).
class RefusingFileSystem : public platform::FileSystemWrapper {
 public:
  // A value that no open passes as its flags, so that one predicate can tell a path status from an
  // open.
  static constexpr int kStatPath = -1;
  using Refuse = std::function<bool(std::string_view path, int flags)>;
  explicit RefusingFileSystem(Refuse refuse)
      : FileSystemWrapper(platform::DefaultFileSystem()), refuse_(std::move(refuse)) {}

  int Open(const char* path, int flags, uint32_t mode) override {
    // Failures are reported as a negative errno value, and the refused call does not reach the
    // real file system at all.
    if (refuse_(path, flags)) return -EACCES;
    return FileSystemWrapper::Open(path, flags, mode);
  }
  int StatPath(const char* path, platform::FileStat* stat) override {
    if (refuse_(path, kStatPath)) return -EACCES;
    return FileSystemWrapper::StatPath(path, stat);
  }

 private:
  Refuse refuse_;
};

// Counts the entries of the process's descriptor directory. The descriptor that the listing itself
// uses is counted as well, so a result means something only when compared with another from this
// function.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

TEST_F(SlotHostTest, EmptyScreenPathIsTheRoot) {
  // "\SLOTS.DAT" lies at the root of the file system, which the test leaves untouched; the
  // log line shows the path tried.
  const std::string root = root_.string();
  // Everything outside the scratch directory is refused, so the attempt to open the file at the
  // root fails without touching it, while halverin.ini can still be read.
  RefusingFileSystem confined([&](std::string_view path, int) { return !path.starts_with(root); });
  // A setting that is present but empty counts as given: it becomes a lone backslash and not the
  // default directory that a missing setting yields.
  SetScreenPath("");
  int16_t result;
  {
    platform::ScopedFileSystem use(&confined);
    result = Arrive(1, 5, "Eve");
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Instance(1).screenPath(), "\\");
  EXPECT_EQ(Instance(1).scorePath(), "\\SLOTS.DAT");
  EXPECT_EQ(host_.Logs(1), std::vector<std::string>{"Unable to open score file \\SLOTS.DAT"});
  EXPECT_EQ(Instance(1).state(), kStateClosed);
}

// A score file that is there but cannot be used fails the start and is left as it was; the
// destructor closes a handle that the start left open without a tree.
TEST_F(SlotHostTest, ScoreFileThatCannotBeUsedFailsTheStart) {
  // `faults` is a factory, so that each case gets a file system whose count of calls starts afresh
  // with the start under test.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<platform::FileSystem>()> faults;
    const char* log;  // followed by the score file's path
  };
  // Only the end of the path is compared, which works whichever separators stand in front of the
  // name.
  const auto isScoreFile = [](std::string_view path) { return path.ends_with("SLOTS.DAT"); };
  const Case cases[] = {
      {"not readable and writable",
       [&] {
         return std::make_unique<RefusingFileSystem>([&](std::string_view path, int flags) {
           return isScoreFile(path) && (flags & O_ACCMODE) == O_RDWR;
         });
       },
       "Unable to open score file "},
      // The existence test fails for want of access: the file is not made anew, which
      // would empty it.
      {"existence unknown",
       [&] {
         return std::make_unique<RefusingFileSystem>([&](std::string_view path, int flags) {
           return isScoreFile(path) && flags != RefusingFileSystem::kStatPath &&
                  (flags & O_ACCMODE) == O_RDONLY;
         });
       },
       "Unable to open score file "},
      {"header unreadable",
       [] {
         auto faults =
             std::make_unique<platform::FaultInjectingFileSystem>(platform::DefaultFileSystem());
         // The first read of a start is the header's. Its failure is an error and not a short
         // file, so the file must not be made anew as one without a whole header would be.
         faults->FailNthCall(1, platform::Fault::kEio, platform::FsCall::kReadAt);
         return faults;
       },
       "Unable to read score file "},
  };
  const std::string file = Le32(123456) + Record(5, 730, "Eve");
  HostHandle h = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("screens/SLOTS.DAT", file);
    // 77 is neither the stored 123456 nor the 100000 of a new file, so it shows that a failed
    // start leaves the shared jackpot alone.
    JackpotTotal = 77;
    const size_t descriptors = OpenDescriptors();
    ++h;
    const std::unique_ptr<platform::FileSystem> faults = c.faults();
    {
      platform::ScopedFileSystem use(faults.get());
      EXPECT_EQ(Arrive(h, 5, "Eve"), 1);
    }
    EXPECT_EQ(host_.Logs(h), std::vector<std::string>{c.log + Instance(h).scorePath()});
    EXPECT_EQ(host_.Statuses(h), std::vector<std::string>{"Slots"});
    EXPECT_EQ(Instance(h).state(), kStateClosed);
    EXPECT_FALSE(Instance(h).hasScoreTree());
    EXPECT_EQ(JackpotTotal, 77);
    EXPECT_EQ(PLUGPROCESS(h), 2);
    EXPECT_TRUE(host_.Sent(h).empty());
    Leave(h);
    // Counted after the instance has gone, and equal to the count before it arrived: whatever the
    // failed start opened has been closed, also in the header case, where the file was open but no
    // tree owned the handle.
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(Hex(ScoreFile()), Hex(file));
  }
}

TEST_F(SlotHostTest, OverlongScreenPathFailsTheStart) {
  // The 240 letters and "\SLOTS.DAT" make 250 characters, and the "/screens/" in front of them at
  // least 9 more. That is past the 256 bytes of `scorePath`, so the start must fail and not open a
  // path that was cut. The log line still shows the path whole.
  const std::string directory = Abs("screens") + "/" + std::string(240, 'd');
  SetScreenPath(directory);
  EXPECT_EQ(Arrive(1, 5, "Eve"), 1);
  EXPECT_EQ(host_.Logs(1),
            std::vector<std::string>{"Unable to open score file " + directory + "\\SLOTS.DAT"});
  EXPECT_EQ(Instance(1).state(), kStateClosed);
}

TEST_F(SlotHostTest, ScoreFileThatCannotBeOpenedOrCreated) {
  const char* cases[] = {"directory missing", "a directory in its place"};
  HostHandle h = 0;
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    // The first round points the setting at a directory that does not exist; the second puts a
    // directory where the score file should be.
    if (h == 0) {
      SetScreenPath(Abs("nowhere"));
    } else {
      SetScreenPath(Abs("screens"));
      MakeDir("screens/SLOTS.DAT");
    }
    host_.Clear();
    // The bet at the end of the first round leaves the total at 5. Set back to 0, both rounds
    // answer their bet of 5 with 5.
    JackpotTotal = 0;
    ++h;
    EXPECT_EQ(Arrive(h, 5, "Eve"), 1);
    // A start that fails hands the host an empty type name.
    EXPECT_EQ(typeName_[0], '\0');
    const std::string path = Instance(h).scorePath();
    EXPECT_EQ(host_.Logs(h), std::vector<std::string>{"Unable to open score file " + path});
    EXPECT_EQ(host_.Statuses(h), std::vector<std::string>{"Slots"});
    EXPECT_EQ(Instance(h).state(), kStateClosed);
    EXPECT_FALSE(Instance(h).hasScoreTree());
    EXPECT_EQ(PLUGPROCESS(h), 2);
    EXPECT_TRUE(host_.Sent(h).empty());
    // The jackpot still answers; the write that cannot be made is logged.
    EXPECT_EQ(Command(h, Jackpot(5)), 1);
    EXPECT_EQ(host_.Sent(h), std::vector<Bytes>{Reply(EncodeJackpot, 5)});
    EXPECT_EQ(host_.Logs(h).back(), "Unable to write the jackpot to " + path);
  }
}

TEST_F(SlotHostTest, ScoreFileShorterThanItsHeaderIsMadeAnew) {
  // Zero and three bytes are both too few for the four header bytes. Such a file is treated like a
  // missing one: nothing of it is kept, the header becomes 100000, and the player is appended as
  // new.
  for (const std::string& contents : {std::string(), std::string("\x01\x02\x03", 3)}) {
    SCOPED_TRACE(contents.size());
    Put("screens/SLOTS.DAT", contents);
    JackpotTotal = 7;
    // The size makes the handles differ, 10 for the empty file and 13 for the three bytes, so the
    // recorded calls of the rounds stay apart.
    const HostHandle h = static_cast<HostHandle>(10 + contents.size());
    EXPECT_EQ(Arrive(h, 42, "Gil"), 0x1003);
    EXPECT_EQ(Hex(ScoreFile()), Hex(Le32(100000) + Record(42, 5000, "Gil")));
    EXPECT_EQ(JackpotTotal, 100000);
    EXPECT_EQ(Instance(h).jackpotSeen(), 100000);
    EXPECT_EQ(Instance(h).newPlayer(), 1);
    EXPECT_EQ(Instance(h).credits(), 5000);
    Leave(h);
  }
}

// --- State machine ---

TEST_F(SlotHostTest, StartExchange) {
  struct Case {
    std::string instanceText;
    bool scoreboard;
  };
  // The word is looked for anywhere in the instance text and in any case, but it has to be whole:
  // a space inside it or a missing last letter does not count.
  const Case cases[] = {
      {"", false},
      {"SCOREBOARD", true},
      {"scoreboard", true},
      {"view=ScoreBoard;x", true},
      {"SCORE BOARD", false},
      {"SCOREBOAR", false},
  };
  HostHandle h = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instanceText);
    ++h;
    ASSERT_EQ(Arrive(h, 1234, "Ann", c.instanceText), 0x1003);
    // Every round uses player 1234. The first start creates the record, and the later ones find
    // it, so the new-player flag is 1 in the first answer and 0 after that.
    const bool created = h == 1;
    EXPECT_EQ(PLUGPROCESS(h), 1);
    std::vector<Bytes> expected;
    // The scoreboard message has to come before the score, since the replies are compared in
    // order.
    if (c.scoreboard) expected.push_back(Reply(EncodeScoreboardMode));
    expected.push_back(Reply(EncodePlayerScore, 5000, "Ann", created ? 1 : 0));
    EXPECT_EQ(host_.Sent(h), expected);
    EXPECT_EQ(host_.Statuses(h).back(), "Slots: Retrieving Score");
    EXPECT_EQ(Instance(h).state(), kStateRunning);
    // Later calls: running, nothing sent.
    EXPECT_EQ(PLUGPROCESS(h), 0);
    EXPECT_EQ(PLUGPROCESS(h), 0);
    EXPECT_EQ(host_.Sent(h).size(), expected.size());
  }
}

TEST_F(SlotHostTest, Activate) {
  ASSERT_EQ(Arrive(1, 5, "Eve"), 0x1003);
  host_.SetWindow(1, 0xabc);
  // Drops the calls recorded while the player arrived, so the check below sees only what
  // PLUGACTIVATE does. The window set above is kept, as the prompt's parent shows.
  host_.Clear();

  PLUGACTIVATE(1, 0);
  EXPECT_TRUE(host_.calls().empty()) << host_.Dump();

  host_.AnswerMessageBox(IDNO);
  PLUGACTIVATE(1, 1);
  ASSERT_EQ(host_.Prompts().size(), 1u);
  const HostCall prompt = host_.Prompts()[0];
  EXPECT_EQ(prompt.text, "Eject player from the pit?");
  EXPECT_EQ(prompt.caption, "QBX Slots");
  EXPECT_EQ(prompt.style, MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(prompt.parent, 0xabcu);
  EXPECT_TRUE(host_.Sent(1).empty());

  host_.AnswerMessageBox(IDYES);
  // Any value other than 0 asks, negative ones too. A Yes sends the eject message and nothing
  // more: the instance is still in the state in which the start left it.
  PLUGACTIVATE(1, -3);
  EXPECT_EQ(host_.Prompts().size(), 2u);
  EXPECT_EQ(host_.Sent(1), std::vector<Bytes>{Reply(EncodeEject)});
  EXPECT_EQ(Instance(1).state(), kStateStarted);
}

TEST_F(SlotHostTest, DialogAndButtonAnswerOne) {
  ASSERT_EQ(Arrive(1, 5, "Eve"), 0x1003);
  for (int16_t x : {0, 1, -1, 32767}) {
    EXPECT_EQ(PLUGDIALOG(1, x), 1);
    EXPECT_EQ(PLUGBUTTON(1, x), 1);
  }
}

// --- Dispatch ---

TEST_F(SlotHostTest, MessagesThatAreNoCommandsChangeNothing) {
  ASSERT_EQ(Arrive(1, 5, "Eve"), 0x1003);
  ASSERT_EQ(PLUGPROCESS(1), 1);
  // A name that none of the messages holds, so a message wrongly run as a winner's name would
  // show.
  LastWinnerName = "Zed";
  const std::string file = ScoreFile();
  // The first byte alone decides the kind, so a 10 or a 6 in second place runs nothing. Kinds 5
  // and 6 need four value bytes; with none or three of them the message is dropped whole and no
  // part of a value is used. Each message is still answered with 1.
  const Bytes messages[] = {
      {},  {0},          {3, 1, 2, 3, 4}, {4},        {7},
      {9}, {11},         {255},           {5},        {5, 1, 2, 3},
      {6}, {6, 1, 2, 3}, {0, 10, 'x', 0}, {12, 0, 0}, {128, 6, 1, 0, 0, 0},
  };
  host_.Clear();
  for (const Bytes& message : messages) {
    SCOPED_TRACE(Hex(message));
    EXPECT_EQ(Command(1, message), 1);
  }
  // No call of any sort reached the host: nothing was sent and no status or log line was written.
  EXPECT_TRUE(host_.calls().empty()) << host_.Dump();
  EXPECT_EQ(Hex(ScoreFile()), Hex(file));
  EXPECT_EQ(Instance(1).credits(), 5000);
  EXPECT_EQ(Instance(1).state(), kStateRunning);
  EXPECT_EQ(JackpotTotal, 100000);
  EXPECT_EQ(LastWinnerName, "Zed");
}

TEST_F(SlotHostTest, UnterminatedWinnerNameEndsWithTheMessage) {
  ASSERT_EQ(Arrive(1, 5, "Eve"), 0x1003);
  // There is no zero byte after the name, so the message length has to end it. A message of the
  // kind byte alone then carries an empty name, which replaces "Quin".
  EXPECT_EQ(Command(1, {10, 'Q', 'u', 'i', 'n'}), 1);
  EXPECT_EQ(LastWinnerName, "Quin");
  EXPECT_EQ(Command(1, {10}), 1);
  EXPECT_EQ(LastWinnerName, "");
  EXPECT_TRUE(host_.Sent(1).empty());
}

// --- Credits ---

TEST_F(SlotHostTest, SaveCreditsRewritesFourBytes) {
  Put("screens/SLOTS.DAT", Le32(100000) + Record(7, 730, "Bob") + Record(8, 10, "Cy"));
  ASSERT_EQ(Arrive(1, 8, "Cy"), 0x1003);
  host_.Clear();
  // A save stores any value as it is, also -5, although a later start would treat negative stored
  // credits as a missing player.
  for (int32_t value : {1234, -5, 0, 2147483647}) {
    SCOPED_TRACE(value);
    const std::string before = ScoreFile();
    EXPECT_EQ(Command(1, SaveCredits(value)), 1);
    const std::string after = ScoreFile();
    ASSERT_EQ(after.size(), before.size());
    std::string expected = before;
    // Cy's credits begin at byte 57: 4 for the header, 49 for Bob's record and 4 for Cy's own id.
    // All other bytes must come out unchanged.
    expected.replace(4 + 49 + 4, 4, Le32(value));
    EXPECT_EQ(Hex(after), Hex(expected));
    EXPECT_EQ(Instance(1).credits(), value);
  }
  EXPECT_TRUE(host_.Sent(1).empty());
  EXPECT_EQ(host_.Statuses(1), std::vector<std::string>(4, "Updating Score"));
  EXPECT_TRUE(host_.Logs(1).empty());
}

TEST_F(SlotHostTest, SaveCreditsWriteFailureIsLogged) {
  ASSERT_EQ(Arrive(1, 8, "Cy"), 0x1003);
  platform::FaultInjectingFileSystem faults(platform::DefaultFileSystem());
  // From here on every file call fails, not just the first, so a second try inside the command
  // could not hide the failure.
  faults.FailNthCall(1, platform::Fault::kEio, platform::FsCall::kAny, /*persistent=*/true);
  {
    platform::ScopedFileSystem use(&faults);
    EXPECT_EQ(Command(1, SaveCredits(77)), 1);
  }
  EXPECT_EQ(host_.Logs(1),
            std::vector<std::string>{"Unable to write score file " + Instance(1).scorePath()});
  EXPECT_EQ(host_.Statuses(1).back(), "Updating Score");
}

TEST_F(SlotHostTest, AppendLockHeldElsewhereFailsTheNewPlayersWriteAfterTheWait) {
  const std::string file = Le32(100000) + Record(7, 730, "Bob");
  Put("screens/SLOTS.DAT", file);
  // The lock is taken through a handle of its own. It stands for another process, since it holds
  // off the module's handle although both belong to this process.
  const platform::HFILE holder = platform::_lopen(Abs("screens/SLOTS.DAT").c_str(),
                                                  platform::OF_READWRITE);
  ASSERT_NE(holder, platform::HFILE_ERROR);
  ASSERT_TRUE(platform::LockRange(holder, kScoreAppendLockOffset, 0));
  // Shortens the wait for the lock so the test need not sit through the normal one. The setting
  // belongs to the process, so it is put back right after the start.
  SetScoreLockWait(std::chrono::milliseconds(20));
  // The start succeeds although the record could not be stored: the player plays with 5000 credits
  // held in memory, and the failure shows in the log alone.
  EXPECT_EQ(Arrive(1, 8, "Cy"), 0x1003);
  SetScoreLockWait(kScoreLockWait);
  platform::_lclose(holder);
  EXPECT_EQ(host_.Logs(1),
            std::vector<std::string>{"Unable to write score file " + Instance(1).scorePath()});
  EXPECT_EQ(Hex(ScoreFile()), Hex(file));
  EXPECT_EQ(Instance(1).credits(), 5000);
}

// The instances of one process on one score file hold one descriptor of it: the one the
// first start opened, kept until the last instance goes, whichever goes first. A start that
// fails after it took the shared handle leaves it to the others.
TEST_F(SlotHostTest, InstancesOfOneProcessHoldOneDescriptorOfTheScoreFile) {
  using platform::testing::DescriptorsOf;
  constexpr HostHandle kInstances = 50;
  Put("screens/SLOTS.DAT", Le32(100000) + Record(1, 10, "P1") + Record(2, 20, "P2"));
  const std::string path = Abs("screens/SLOTS.DAT");
  EXPECT_EQ(DescriptorsOf(path), 0u);
  for (HostHandle h = 1; h <= kInstances; ++h) {
    ASSERT_EQ(Arrive(h, static_cast<int32_t>(h), "P" + std::to_string(h)), 0x1003) << h;
  }
  EXPECT_EQ(DescriptorsOf(path), 1u);
  EXPECT_EQ(Instance(kInstances).scoreFile(), Instance(1).scoreFile());

  platform::FaultInjectingFileSystem faults(platform::DefaultFileSystem());
  // The header's read passes and the second read fails, so this start gets as far as sharing the
  // handle and building its tree before it fails. The two assertions after it confirm that this
  // point was reached.
  faults.FailNthCall(2, platform::Fault::kEio, platform::FsCall::kReadAt);  // the index's read
  {
    platform::ScopedFileSystem use(&faults);
    EXPECT_EQ(Arrive(99, 3, "P3"), 1);
  }
  ASSERT_EQ(faults.FaultsInjected(), 1);
  ASSERT_TRUE(Instance(99).hasScoreTree());
  Leave(99);
  // With the failed instance and the one that opened the file both gone, the handle must still be
  // open and usable for the other 49.
  Leave(1);  // the instance whose handle the others use
  EXPECT_EQ(DescriptorsOf(path), 1u);

  host_.Clear();
  EXPECT_EQ(Command(2, SaveCredits(222)), 1);
  EXPECT_EQ(Command(kInstances, Jackpot(7)), 1);
  EXPECT_EQ(Arrive(kInstances + 1, 1000, "New"), 0x1003);
  EXPECT_EQ(Command(kInstances + 1, SaveCredits(1001)), 1);
  for (HostHandle h : {HostHandle{2}, kInstances, kInstances + 1}) {
    EXPECT_TRUE(host_.Logs(h).empty()) << host_.Dump();
  }
  const std::string file = ScoreFile();
  // Fifty players, two stored beforehand and 48 appended, and the new one make 51 records: 4 + 49
  // * 51 = 2503 bytes. The failed start added none.
  ASSERT_EQ(file.size(), 4u + 49u * (kInstances + 1));
  EXPECT_EQ(Hex(file.substr(0, 4)), Hex(Le32(100007)));
  // Player 2's record begins at byte 53, and the last one at 4 + 49 * 50 = 2454. Both saves, one
  // from an early instance and one from the newest, must land in their own records.
  EXPECT_EQ(Hex(file.substr(4 + 49, 49)), Hex(Record(2, 222, "P2")));
  EXPECT_EQ(Hex(file.substr(4 + 49 * kInstances)), Hex(Record(1000, 1001, "New")));
  EXPECT_EQ(DescriptorsOf(path), 1u);

  while (!live_.empty()) Leave(live_.back());
  EXPECT_EQ(DescriptorsOf(path), 0u);
}

// The locks of another description still hold off the instances that share a handle: a new
// player's record and a jackpot change fail after the wait, and go through once it is free
// (the jackpot's next write carrying the change that failed).
TEST_F(SlotHostTest, LocksHeldElsewhereHoldOffInstancesThatShareTheHandle) {
  Put("screens/SLOTS.DAT", Le32(100000) + Record(7, 730, "Bob"));
  ASSERT_EQ(Arrive(1, 7, "Bob"), 0x1003);
  ASSERT_EQ(Arrive(2, 7, "Bob"), 0x1003);
  const std::string before = ScoreFile();
  const platform::HFILE holder = platform::_lopen(Abs("screens/SLOTS.DAT").c_str(),
                                                  platform::OF_READWRITE);
  ASSERT_NE(holder, platform::HFILE_ERROR);
  // Appends and the jackpot are guarded by separate ranges, so both have to be held to stop the
  // new player's record and the bet.
  ASSERT_TRUE(platform::LockRange(holder, kScoreAppendLockOffset, 0));
  ASSERT_TRUE(platform::LockRange(holder, kScoreJackpotLockOffset, kScoreJackpotLockLength));
  SetScoreLockWait(std::chrono::milliseconds(20));
  EXPECT_EQ(Arrive(3, 8, "Cy"), 0x1003);
  EXPECT_EQ(Command(2, Jackpot(5)), 1);
  SetScoreLockWait(kScoreLockWait);
  EXPECT_EQ(host_.Logs(3),
            std::vector<std::string>{"Unable to write score file " + Instance(3).scorePath()});
  EXPECT_EQ(host_.Logs(2), std::vector<std::string>{"Unable to write the jackpot to " +
                                                    Instance(2).scorePath()});
  EXPECT_EQ(Hex(ScoreFile()), Hex(before));

  // Closing the handle gives up both locks.
  platform::_lclose(holder);
  host_.Clear();
  // The failed bet left 100005 in memory and 100000 in the file. This bet adds its own 5 and the
  // write brings both: 100010.
  EXPECT_EQ(Command(1, Jackpot(5)), 1);
  // Cy's record was not stored at the start, so this save has to append it, and it does so with
  // the 40 now being saved and not with the opening 5000.
  EXPECT_EQ(Command(3, SaveCredits(40)), 1);
  EXPECT_TRUE(host_.Logs(1).empty());
  EXPECT_TRUE(host_.Logs(3).empty());
  EXPECT_EQ(Hex(ScoreFile()), Hex(Le32(100010) + Record(7, 730, "Bob") + Record(8, 40, "Cy")));
}

// Answers every lock request with ENOLCK, as a file system without record locks does.
class LocklessFileSystem : public platform::FileSystemWrapper {
 public:
  LocklessFileSystem() : FileSystemWrapper(platform::DefaultFileSystem()) {}
  int Lock(int, platform::LockRequest, int64_t, int64_t) override { return -ENOLCK; }
};

// A file system that has no locks is told apart from a lock that is held: here the records are
// written without one, and a log line warns of it. The second instance stores its player in the
// same way but does not repeat the warning.
TEST_F(SlotHostTest, FileSystemWithoutLocksStoresPlayersAndSaysSoOnce) {
  LocklessFileSystem lockless;
  platform::ScopedFileSystem use(&lockless);
  EXPECT_EQ(Arrive(1, 8, "Cy"), 0x1003);
  EXPECT_EQ(Arrive(2, 9, "Dee"), 0x1003);
  EXPECT_EQ(Hex(ScoreFile()), Hex(Le32(100000) + Record(8, 5000, "Cy") + Record(9, 5000, "Dee")));
  EXPECT_EQ(host_.Logs(1),
            std::vector<std::string>{
                "The file system cannot lock, so no other host may share the score file " +
                Instance(1).scorePath()});
  EXPECT_TRUE(host_.Logs(2).empty()) << "once per process";
}

// --- Jackpot and winner ---

TEST_F(SlotHostTest, TwoInstancesShareTheJackpot) {
  ASSERT_EQ(Arrive(1, 1, "Ann"), 0x1003);
  ASSERT_EQ(Arrive(2, 2, "Bob"), 0x1003);
  host_.Clear();
  struct Step {
    HostHandle h;
    Bytes command;
    std::vector<Bytes> replies;
    int32_t header;      // the score file's first four bytes afterwards
    const char* status;  // null: no status text
  };
  // An instance announces a win when the total has fallen below the one it last saw. Ann and Bob
  // have both seen 100080 when the reset brings 100000. Bob's bet of 10 gives 100010, below
  // 100080, so he is told, and from then on he compares with 100010. Ann's own reset announces
  // nothing; she is told at her next bet, when 100016 is still below 100080.
  const Step steps[] = {
      // The first contribution after a start announces nothing.
      {1, Jackpot(50), {Reply(EncodeJackpot, 100050)}, 100050, "Slots Jackpot:100050"},
      {2, Jackpot(30), {Reply(EncodeJackpot, 100080)}, 100080, "Slots Jackpot:100080"},
      // A contribution of 0 rewrites the unchanged jackpot; now both saw 100080.
      {1, Jackpot(0), {Reply(EncodeJackpot, 100080)}, 100080, "Slots Jackpot:100080"},
      // Ann wins.
      {1, Jackpot(-1), {Reply(EncodeJackpot, 100000)}, 100000, "Slots Jackpot:100000"},
      {1, WinnerName("Ann"), {}, 100000, nullptr},
      // Bob hears of it once.
      {2,
       Jackpot(10),
       {Reply(EncodeJackpotWon, WonText("Ann")), Reply(EncodeJackpot, 100010)},
       100010,
       "Slots Jackpot:100010"},
      {2, Jackpot(5), {Reply(EncodeJackpot, 100015)}, 100015, "Slots Jackpot:100015"},
      // Ann hears of her own win at her next contribution, once.
      {1,
       Jackpot(1),
       {Reply(EncodeJackpotWon, WonText("You")), Reply(EncodeJackpot, 100016)},
       100016,
       "Slots Jackpot:100016"},
      {1, Jackpot(1), {Reply(EncodeJackpot, 100017)}, 100017, "Slots Jackpot:100017"},
      {2, Jackpot(0), {Reply(EncodeJackpot, 100017)}, 100017, "Slots Jackpot:100017"},
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    host_.Clear();
    EXPECT_EQ(Command(step.h, step.command), 1);
    EXPECT_EQ(host_.Sent(step.h), step.replies);
    // The handles are 1 and 2, so 3 minus one gives the other. A command answers its own client
    // and pushes nothing to the other player.
    EXPECT_TRUE(host_.Sent(3 - step.h).empty());
    // The header has to match the total in memory after each step, since a change is written at
    // once and not when an instance leaves.
    EXPECT_EQ(Hex(Header()), Hex(Le32(step.header)));
    EXPECT_EQ(JackpotTotal, step.header);
    const std::vector<std::string> statuses =
        step.status ? std::vector<std::string>{step.status} : std::vector<std::string>{};
    EXPECT_EQ(host_.Statuses(step.h), statuses);
    EXPECT_TRUE(host_.Logs(step.h).empty());
  }
  // Jackpot traffic rewrites the header in place: the file keeps its 102 bytes, the header and two
  // records.
  EXPECT_EQ(ScoreFile().size(), 4u + 2 * 49);
}

TEST_F(SlotHostTest, AnnouncementText) {
  struct Case {
    std::string listener;  // the announcing instance's player
    std::string winner;    // the recorded winner name
    std::string expected;
  };
  // The winner's name is compared with the listener's without regard to case, and two empty names
  // count as equal. The phrase after the name has 31 characters, so the longest whole text is 222
  // + 31 = 253; a longer name loses its end and the phrase stays whole.
  const Case cases[] = {
      {"Bob", "Ann", WonText("Ann")},
      {"Bob", "bOB", WonText("You")},
      {"Bob", "", WonText("")},
      {"", "", WonText("You")},
      // The longest name that fits whole before the phrase, and longer ones cut to it.
      {"Bob", std::string(222, 'w'), WonText(std::string(222, 'w'))},
      {"Bob", std::string(223, 'w'), WonText(std::string(222, 'w'))},
      {"Bob", std::string(300, 'w'), WonText(std::string(222, 'w'))},
  };
  HostHandle h = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listener + " hears of " + c.winner);
    const HostHandle winner = ++h, listener = ++h;
    ASSERT_EQ(Arrive(winner, 1, "Ann"), 0x1003);
    ASSERT_EQ(Arrive(listener, 2, c.listener), 0x1003);
    // Lifts what the listener has seen to 100005. Without this bet it would have seen 100000, and
    // a reset to 100000 would not be a fall to announce.
    Command(listener, Jackpot(5));
    Command(winner, Jackpot(-1));
    Command(winner, WinnerName(c.winner));
    host_.Clear();
    Command(listener, Jackpot(0));
    EXPECT_EQ(host_.Sent(listener), (std::vector<Bytes>{Reply(EncodeJackpotWon, c.expected),
                                                        Reply(EncodeJackpot, 100000)}));
    Leave(winner);
    Leave(listener);
  }
}

TEST_F(SlotHostTest, InstanceStartedAfterTheResetAnnouncesNothing) {
  ASSERT_EQ(Arrive(1, 1, "Ann"), 0x1003);
  Command(1, Jackpot(500));
  Command(1, Jackpot(-1));
  // Bob starts after the reset and takes 100000 from the header as what he has seen. His bet
  // brings 100003, which is no fall, so a win from before his time is not announced to him.
  ASSERT_EQ(Arrive(2, 2, "Bob"), 0x1003);
  host_.Clear();
  Command(2, Jackpot(3));
  EXPECT_EQ(host_.Sent(2), std::vector<Bytes>{Reply(EncodeJackpot, 100003)});
}

TEST_F(SlotHostTest, ContributionsPastWhatAnInstanceSawHideTheWin) {
  ASSERT_EQ(Arrive(1, 1, "Ann"), 0x1003);
  ASSERT_EQ(Arrive(2, 2, "Bob"), 0x1003);
  Command(1, Jackpot(50));
  Command(2, Jackpot(0));  // both saw 100050
  Command(1, Jackpot(-1));
  Command(1, WinnerName("Ann"));
  host_.Clear();
  // Ann hears of her win and carries the jackpot past what Bob saw.
  Command(1, Jackpot(60));
  EXPECT_EQ(host_.Sent(1), (std::vector<Bytes>{Reply(EncodeJackpotWon, WonText("You")),
                                               Reply(EncodeJackpot, 100060)}));
  Command(2, Jackpot(1));
  EXPECT_EQ(host_.Sent(2), std::vector<Bytes>{Reply(EncodeJackpot, 100061)});
}

TEST_F(SlotHostTest, JackpotWrapsAt32Bits) {
  Put("screens/SLOTS.DAT", Le32(2147483647) + Record(1, 10, "Ann"));
  ASSERT_EQ(Arrive(1, 1, "Ann"), 0x1003);
  host_.Clear();
  // 2147483647 + 1 wraps to -2147483648, and both the status text and the stored header show the
  // wrapped value.
  Command(1, Jackpot(1));
  EXPECT_EQ(host_.Statuses(1), std::vector<std::string>{"Slots Jackpot:-2147483648"});
  // Written as a subtraction because 2147483648 does not fit an int, so the plain literal with a
  // minus sign would have a wider type.
  EXPECT_EQ(Hex(Header()), Hex(Le32(-2147483647 - 1)));
  // Compared unsigned, 0x80000000 did not fall below what the instance saw: no announcement.
  host_.Clear();
  Command(1, Jackpot(0));
  EXPECT_EQ(host_.Sent(1), std::vector<Bytes>{Reply(EncodeJackpot, -2147483647 - 1)});
}

TEST_F(SlotHostTest, JackpotWriteFailureIsLogged) {
  ASSERT_EQ(Arrive(1, 1, "Ann"), 0x1003);
  platform::FaultInjectingFileSystem faults(platform::DefaultFileSystem());
  faults.FailNthCall(1, platform::Fault::kEnospc, platform::FsCall::kAny, /*persistent=*/true);
  {
    platform::ScopedFileSystem use(&faults);
    EXPECT_EQ(Command(1, Jackpot(9)), 1);
  }
  EXPECT_EQ(host_.Logs(1),
            std::vector<std::string>{"Unable to write the jackpot to " + Instance(1).scorePath()});
  // The player is answered from memory, 100009, although the file still holds 100000. The failure
  // shows in the log and not in the reply.
  EXPECT_EQ(host_.Sent(1), std::vector<Bytes>{Reply(EncodeJackpot, 100009)});
  EXPECT_EQ(Hex(Header()), Hex(Le32(100000)));
}

// A jackpot write that fails, whether the lock is held elsewhere past the wait or the file
// fails it, leaves the new total in memory: every instance of the process is answered it,
// nobody is told of a win that was not made, and the next write that goes through carries
// the change that was lost. A reset that fails is told as a win by the first change after
// it, and the next write stores it.
TEST_F(SlotHostTest, FailedJackpotWritesAreHealedNeverAWin) {
  struct FaultCase {
    const char* name;
    // Arms the fault on the score file at the path; what it returns disarms it when
    // destroyed.
    std::function<std::shared_ptr<void>(const std::string&)> arm;
  };
  const auto injected = [](platform::Fault fault, platform::FsCall call, bool persistent) {
    // The outer call picks the fault, and the function it returns builds a fresh injector each
    // time it is armed, so the count of calls starts again for every faulty step.
    return [=](const std::string&) -> std::shared_ptr<void> {
      auto faults =
          std::make_shared<platform::FaultInjectingFileSystem>(platform::DefaultFileSystem());
      faults->FailNthCall(1, fault, call, persistent);
      auto use = std::make_shared<platform::ScopedFileSystem>(faults.get());
      // The pair keeps both objects alive and destroys its second member first, so the injector
      // stops being the file system in use before it is freed.
      return std::make_shared<std::pair<decltype(faults), decltype(use)>>(faults, use);
    };
  };
  const FaultCase faults[] = {
      {"the jackpot lock held elsewhere past the wait",
       [](const std::string& path) -> std::shared_ptr<void> {
         const platform::HFILE holder = platform::_lopen(path.c_str(), platform::OF_READWRITE);
         EXPECT_TRUE(
             platform::LockRange(holder, kScoreJackpotLockOffset, kScoreJackpotLockLength));
         SetScoreLockWait(std::chrono::milliseconds(20));
         // A shared_ptr runs its deleter even when it holds null. The pointer here serves only to
         // restore the wait and let go of the lock when the step ends.
         return std::shared_ptr<void>(nullptr, [holder](void*) {
           SetScoreLockWait(kScoreLockWait);
           platform::_lclose(holder);
         });
       }},
      {"the header write fails (EIO)",
       injected(platform::Fault::kEio, platform::FsCall::kWriteAt, false)},
      {"the header read fails (EIO)",
       injected(platform::Fault::kEio, platform::FsCall::kReadAt, false)},
      {"the disk is full",
       injected(platform::Fault::kEnospc, platform::FsCall::kAny, true)},
  };
  struct Step {
    HostHandle h;
    Bytes command;
    bool faulty;
    std::vector<Bytes> sent;  // to the instance's client
    int32_t header;           // the file's jackpot afterwards
  };
  struct Script {
    const char* name;
    std::vector<Step> steps;
  };
  // The failed reset is the hard case. Memory holds 100000, the file still 100025, and the change
  // of -25 is owed. Bob's bet of 10 reads 100025, applies the -25 and adds 10, so 100010 is
  // stored. That is below the 100025 he saw, so he is told of Ann's win. Without the owed change
  // the total would have risen to 100035 and the win would be lost.
  const Script scripts[] = {
      {"one instance",
       {
           {1, Jackpot(25), true, {Reply(EncodeJackpot, 100025)}, 100000},
           {1, Jackpot(5), false, {Reply(EncodeJackpot, 100030)}, 100030},
       }},
      {"two instances",
       {
           {1, Jackpot(25), true, {Reply(EncodeJackpot, 100025)}, 100000},
           {2, Jackpot(10), true, {Reply(EncodeJackpot, 100035)}, 100000},
           {2, Jackpot(0), false, {Reply(EncodeJackpot, 100035)}, 100035},
           {1, Jackpot(5), false, {Reply(EncodeJackpot, 100040)}, 100040},
       }},
      {"two instances, the reset fails",
       {
           {1, Jackpot(25), false, {Reply(EncodeJackpot, 100025)}, 100025},
           {2, Jackpot(0), false, {Reply(EncodeJackpot, 100025)}, 100025},
           {1, WinnerName("Ann"), false, {}, 100025},
           {1, Jackpot(-1), true, {Reply(EncodeJackpot, 100000)}, 100025},
           {2,
            Jackpot(10),
            false,
            {Reply(EncodeJackpotWon, WonText("Ann")), Reply(EncodeJackpot, 100010)},
            100010},
           {2, Jackpot(1), false, {Reply(EncodeJackpot, 100011)}, 100011},
           {1,
            Jackpot(1),
            false,
            {Reply(EncodeJackpotWon, WonText("You")), Reply(EncodeJackpot, 100012)},
            100012},
       }},
  };
  HostHandle base = 0;
  for (const FaultCase& fault : faults) {
    for (const Script& script : scripts) {
      SCOPED_TRACE(std::string(fault.name) + ", " + script.name);
      // All combinations run in one process. A change still owed to the header from one of them
      // would otherwise be added to the next one's fresh file.
      SlotHostTestAccess::ResetProcessState();
      Put("screens/SLOTS.DAT", Le32(100000) + Record(1, 10, "Ann") + Record(2, 20, "Bob"));
      ASSERT_EQ(Arrive(base + 1, 1, "Ann"), 0x1003);
      ASSERT_EQ(Arrive(base + 2, 2, "Bob"), 0x1003);
      for (const Step& step : script.steps) {
        const HostHandle h = base + step.h;
        SCOPED_TRACE("step of instance " + std::to_string(step.h) + ": " + Hex(step.command));
        host_.Clear();
        {
          // The fault lasts for this one command and is lifted at the end of the block, before the
          // file is read back. A step without a fault holds an empty pointer.
          const std::shared_ptr<void> armed =
              step.faulty ? fault.arm(Abs("screens/SLOTS.DAT")) : nullptr;
          EXPECT_EQ(Command(h, step.command), 1);
        }
        EXPECT_EQ(host_.Sent(h), step.sent);
        EXPECT_EQ(Hex(Header()), Hex(Le32(step.header)));
        // A failed write is logged once, by the instance that made the bet, and the step that
        // later carries the lost change logs nothing.
        const std::vector<std::string> logged =
            step.faulty ? std::vector<std::string>{"Unable to write the jackpot to " +
                                                   Instance(h).scorePath()}
                        : std::vector<std::string>{};
        EXPECT_EQ(host_.Logs(h), logged);
      }
      Leave(base + 1);
      Leave(base + 2);
      base += 2;
    }
  }
}

// Runs `body` in a child process of its own and waits for it; true when it ended well.
template <class Body>
pid_t Spawn(Body body) {
  const pid_t child = fork();
  // The child leaves through _exit, so it runs neither the fixture's teardown nor any destructors;
  // those would remove the scratch directory that the parent and the other child still use. Its
  // result reaches the parent through the exit status alone, as its memory is a copy.
  if (child == 0) _exit(body() ? 0 : 1);
  return child;
}
bool EndedWell(pid_t child) {
  int status = 0;
  // A failed fork returns -1, and waitpid would take that as a wait for any child, so it is ruled
  // out first.
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST_F(SlotHostTest, ProcessesBettingAtOnceGrowOneJackpot) {
  constexpr int kBets = 1000;
  Put("screens/SLOTS.DAT", Le32(100000) + Record(1, 10, "Ann") + Record(2, 20, "Bob"));
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    // Both children are started before either is waited for, so their bets overlap. Each works on
    // its own copy of the fixture, which is why both can use handle 1.
    children[p] = Spawn([&] {
      if (Arrive(1, p + 1, p ? "Bob" : "Ann") != 0x1003) return false;
      for (int i = 0; i < kBets; ++i) Command(1, Jackpot(1));
      return true;
    });
  }
  for (pid_t child : children) EXPECT_TRUE(EndedWell(child));
  // 2000 bets of 1 bring 102000. A smaller number would mean that one process read the header, the
  // other wrote it, and the first then wrote over that change.
  EXPECT_EQ(Hex(Header()), Hex(Le32(100000 + 2 * kBets)));
}

// The total of the last ReplyJackpot sent to `h`, or -1 when none was sent.
int32_t LastJackpotAnswer(const host::RecordingHost& host, HostHandle h) {
  // Each jackpot reply overwrites the one before it and other replies are passed over, so a win
  // announcement sent ahead of the total does no harm.
  int32_t total = -1;
  for (const Bytes& m : host.Sent(h)) {
    const std::optional<InstanceReply> reply = DecodeReply(m.data(), m.size());
    if (const auto* jackpot = reply ? std::get_if<JackpotReply>(&*reply) : nullptr) {
      total = jackpot->jackpotTotal;
    }
  }
  return total;
}

// Two processes bet into one jackpot and each wins it now and then as a room plays a win:
// the player wins the total its bet was answered, then the name and the reset follow. The
// other process bets all the while, between a winner's bet and its reset too; what it adds
// then stays in the jackpot, so the header and the amounts won hold every bet, exactly.
TEST_F(SlotHostTest, WinsInTwoProcessesKeepEveryBet) {
  constexpr int kSpins = 3000;
  // Two different intervals keep the wins of the processes from falling on the same spins. Over
  // 3000 spins they give 29 and 33 wins, 62 together.
  constexpr int kWinEvery[] = {101, 89};
  Put("screens/SLOTS.DAT", Le32(100000) + Record(1, 10, "Ann") + Record(2, 20, "Bob"));
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = Spawn([&] {
      const char* name = p ? "Bob" : "Ann";
      if (Arrive(1, p + 1, name) != 0x1003) return false;
      int64_t bets = 0;
      int64_t won = 0;
      int wins = 0;
      for (int i = 1; i <= kSpins; ++i) {
        // Bets run from 1 to 10 and differ between the processes: the first spin bets 8 in one and
        // 9 in the other.
        const int32_t bet = 1 + (i * 7 + p) % 10;
        // Cleared at each spin, so that the last jackpot reply found below answers this spin's
        // bet.
        host_.Clear();
        Command(1, Jackpot(bet));
        bets += bet;
        if (i % kWinEvery[p] != 0) continue;
        const int32_t jackpot = LastJackpotAnswer(host_, 1);
        if (jackpot < 0) return false;
        // The time a room takes between the bet and the reset, for the other process's bets.
        usleep(300);
        // The name goes out before the reset, so an instance that notices the fall finds the new
        // winner's name in place.
        Command(1, WinnerName(name));
        Command(1, Jackpot(-1));
        // The winner gets the total its bet was answered, not the one at the moment of the reset.
        // What the other process added in between was not paid out, so the reset has to leave it
        // in the jackpot.
        won += jackpot;
        ++wins;
      }
      // The sums go back through a file, since the parent cannot see the child's variables.
      std::FILE* out = std::fopen(Abs("tally" + std::to_string(p)).c_str(), "w");
      if (out == nullptr) return false;
      std::fprintf(out, "%lld %lld %d\n", static_cast<long long>(bets),
                   static_cast<long long>(won), wins);
      // The close is checked because it writes out what is still buffered; a failure there would
      // leave the parent an incomplete tally.
      return std::fclose(out) == 0 && host_.Logs(1).empty();
    });
  }
  for (pid_t child : children) ASSERT_TRUE(EndedWell(child));
  int64_t bets = 0;
  int64_t won = 0;
  int wins = 0;
  for (int p = 0; p < 2; ++p) {
    long long b = 0, w = 0;
    int n = 0;
    ASSERT_EQ(std::sscanf(Get("tally" + std::to_string(p)).c_str(), "%lld %lld %d", &b, &w, &n),
              3);
    bets += b;
    won += w;
    wins += n;
  }
  ASSERT_EQ(wins, kSpins / kWinEvery[0] + kSpins / kWinEvery[1]);
  // The temporary string from Header lives until the end of this statement, long enough for the
  // bytes to be decoded.
  const int32_t header = DecodeSigned32(reinterpret_cast<const uint8_t*>(Header().data()));
  // Each win pays out the jackpot and puts a new 100000 in its place, so the header and the
  // payouts together hold one 100000 for the start, one for each win, and all the bets. With a
  // single bet of 8 that wins: 100000 + 100008 = 100000 * 2 + 8. A lost or doubled bet would break
  // the equality.
  EXPECT_EQ(header + won, 100000 * int64_t{1 + wins} + bets)
      << "header " << header << ", won " << won << " in " << wins << " wins, bets " << bets;
}

TEST_F(SlotHostTest, WinInAnotherProcessIsAnnouncedOnceWithTheWinnersName) {
  ASSERT_EQ(Arrive(1, 2, "Bob"), 0x1003);
  ASSERT_EQ(Command(1, Jackpot(500)), 1);  // Bob saw 100500
  EXPECT_TRUE(EndedWell(Spawn([&] {
    // The child stands for a second room on the same score file. Its reset and its winner's name
    // can reach Bob's process through files alone, since its changes in memory are lost with it.
    if (Arrive(2, 1, "Ann") != 0x1003) return false;
    Command(2, Jackpot(-1));
    Command(2, WinnerName("Ann"));
    return true;
  })));
  EXPECT_EQ(Hex(Header()), Hex(Le32(100000)));
  host_.Clear();
  // Bob's process last knew 100500 and now reads 100000. With his 10 the total is 100010, below
  // what he saw, so the win is announced with the name the other process left. The second bet
  // compares with 100010 and announces nothing.
  Command(1, Jackpot(10));
  Command(1, Jackpot(10));
  EXPECT_EQ(host_.Sent(1), (std::vector<Bytes>{Reply(EncodeJackpotWon, WonText("Ann")),
                                                Reply(EncodeJackpot, 100010),
                                                Reply(EncodeJackpot, 100020)}));
  EXPECT_EQ(JackpotTotal, 100020);
}

// --- Client support files ---

TEST_F(SlotHostTest, NextDllHandsOutTheListOnce) {
  const char* names[] = {"slots.dll", "bivbx11.dll", "threed.vbx", "hx000001.wav", "hx000002.hx"};
  ASSERT_EQ(Arrive(1, 1, "Ann"), 0x1003);
  char first[32], second[32];
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::memset(first, 'x', sizeof first);
    std::memset(second, 'x', sizeof second);
    EXPECT_EQ(PLUGNEXTDLL(1, first, sizeof first, second, sizeof second), 1);
    EXPECT_STREQ(first, name);
    EXPECT_STREQ(second, name);
  }
  std::memset(first, 'x', sizeof first);
  std::memset(second, 'y', sizeof second);
  // Once the list is used up, further calls return 0 without starting over and write to neither
  // buffer, which is why the fillers must still be whole.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(PLUGNEXTDLL(1, first, sizeof first, second, sizeof second), 0);
  }
  EXPECT_EQ(std::string(first, sizeof first), std::string(sizeof first, 'x'));
  EXPECT_EQ(std::string(second, sizeof second), std::string(sizeof second, 'y'));

  // A second instance starts at the first entry.
  ASSERT_EQ(Arrive(2, 2, "Bob"), 0x1003);
  // The place in the list belongs to the instance, so the first one having reached the end does
  // not affect this one.
  EXPECT_EQ(PLUGNEXTDLL(2, first, sizeof first, second, sizeof second), 1);
  EXPECT_STREQ(first, "slots.dll");
}

TEST_F(SlotHostTest, NextDllKeepsToTheBufferSizes) {
  struct Case {
    uint16_t firstSize, secondSize;
    std::string first, second;  // what each buffer holds up to its size
  };
  // "slots.dll" needs ten bytes with its terminator. Nine hold "slots.dl", three hold "sl", one
  // holds the terminator alone, and a size of 0 means that nothing may be written. The two sizes
  // apply independently of each other.
  const Case cases[] = {
      {0, 0, "", ""},
      {1, 3, std::string(1, '\0'), std::string("sl\0", 3)},
      {9, 10, std::string("slots.dl\0", 9), std::string("slots.dll\0", 10)},
      {13, 13, std::string("slots.dll\0", 10), std::string("slots.dll\0", 10)},
  };
  HostHandle h = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.firstSize) + "/" + std::to_string(c.secondSize));
    ++h;
    ASSERT_EQ(Arrive(h, 1, "Ann"), 0x1003);
    // Exactly sized buffers, so that a write past them is caught.
    std::unique_ptr<char[]> first(new char[c.firstSize + 1]);
    std::unique_ptr<char[]> second(new char[c.secondSize + 1]);
    std::memset(first.get(), '#', c.firstSize + 1);
    std::memset(second.get(), '#', c.secondSize + 1);
    EXPECT_EQ(PLUGNEXTDLL(h, first.get(), c.firstSize, second.get(), c.secondSize), 1);
    EXPECT_EQ(std::string(first.get(), c.first.size()), c.first);
    EXPECT_EQ(std::string(second.get(), c.second.size()), c.second);
    // The byte behind each buffer must keep its filler. For a size of 0 that is the first byte, so
    // there the check shows that not even a terminator was written.
    EXPECT_EQ(first[c.firstSize], '#');
    EXPECT_EQ(second[c.secondSize], '#');
    Leave(h);
  }
}

TEST_F(SlotHostTest, SupportFilesSize) {
  ASSERT_EQ(Arrive(1, 1, "Ann"), 0x1003);
  // Each size fills a decimal place of its own, so the sum tells which files were counted: 43210
  // for all four, and 43010 once threed.vbx is gone, which adds 0 and is no error.
  Put("bivbx11.dll", std::string(10, 'b'));
  Put("threed.vbx", std::string(200, 't'));
  Put("HX000001.WAV", std::string(3000, 'w'));  // found whatever its case
  Put("hx000002.hx", std::string(40000, 'h'));
  SlotHostTestAccess a = Instance(1);
  EXPECT_EQ(a.SupportFilesSize(), 43210u);
  std::filesystem::remove(Abs("threed.vbx"));
  EXPECT_EQ(a.SupportFilesSize(), 43010u);
  Put("slots.dll", std::string(5, 's'));
  // This export adds the size of slots.dll to that of the support files: 43010 + 5 = 43015.
  EXPECT_EQ(PLUGDLLSIZE(1), 43015u);
}

}  // namespace
}  // namespace slothost
