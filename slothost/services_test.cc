// The file download and the scoreboard of a SlotHost, through the exports with the recording
// host: every message and log line a client's requests give.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostapi/slothost.h"
#include "hostlib/testing/recording_host.h"
#include "platform/file_system.h"
#include "platform/testing/scratch_dir.h"
#include "scorestore/testing/score_records.h"
#include "slothost/slot_host.h"
#include "slothost/testing/slot_host_test_access.h"
#include "util/coding.h"

namespace slothost {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr HostHandle kHandle = 1;
constexpr int32_t kPlayerId = 77;

// The kind byte 1, the path and a closing zero: "a" becomes {1, 'a', 0}. An empty path still gives
// {1, 0}, which is not the same message as the kind alone.
Bytes OpenFile(std::string_view path) {
  Bytes bytes(path.size() + 2, 0);
  bytes[0] = 1;
  std::copy(path.begin(), path.end(), bytes.begin() + 1);
  return bytes;
}
const Bytes kSendFile{2};
const Bytes kScoreboard{8};

// Builds an expected message with the encoders the host itself uses. Comparisons therefore check
// which message was sent and with what values, not how its bytes are laid out.
template <class Encoder, class... Args>
Bytes Reply(Encoder encode, Args... args) {
  MessageBuffer message;
  const uint16_t length = encode(message, args...);
  return Bytes(message.begin(), message.begin() + length);
}

// A file of `size` bytes that no shifted copy of itself matches.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // `i * 7` alone repeats every 256 bytes; adding `i / 251` breaks that. Byte 0 is 0, byte 256 is
  // 1, and byte 252, the first of the second chunk, is 229, so a chunk repeated, skipped or
  // swapped shows up.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

using scorestore::testing::Le32;
using scorestore::testing::Record;

// The count includes the descriptor the directory iterator itself holds. That one is in every
// count, so only differences between two counts mean anything.
size_t OpenDescriptors() {
  namespace fs = std::filesystem;
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// Each test writes its files, lets a player arrive, and then sends commands one at a time.
// `present_` tells whether an instance exists that must still be destroyed.
class ServicesTest : public platform::ScratchDirTest {
 protected:
  // The base class comes first because it provides `root_`. The profile is looked for there, and
  // the screen directory must exist before an arrival, whose start creates the score file in it.
  void SetUp() override {
    ScratchDirTest::SetUp();
    SetEnv("SLOTHOST_WINDIR", root_.string());
    MakeDir("screens");
    Configure("");
  }
  void TearDown() override {
    // A test that called `Leave` has no instance any more, so destroying is conditional; it also
    // comes before the directory is removed, while the instance may still hold files in it.
    if (present_) PLUGDESTROY(kHandle);
    ScratchDirTest::TearDown();
  }

  // halverin.ini with the screen directory and `more` lines after it.
  void Configure(const std::string& more) {
    // `more` falls in the same [Config] section, so a DOWNLOADPATH line can simply be appended.
    // The profile is read during a start, so a change counts only from the next `Arrive`.
    Put("halverin.ini", "[Config]\nSCREENPATH=" + Abs("screens") + "\n" + more);
  }

  // The player arrives; the calls of the start are forgotten.
  void Arrive(const std::string& name = "Ann") {
    // The player has to be known to the host before the start, which asks for the id and the name.
    // 0x1003 is what a successful start returns.
    host_.SetPlayer(kHandle, kPlayerId, name);
    char buffer[256];
    ASSERT_EQ(PLUGTYPE(kHandle, buffer), 0x1003);
    present_ = true;
    host_.Clear();
  }
  void Leave() {
    PLUGDESTROY(kHandle);
    present_ = false;
  }

  // One command; what it sent and logged.
  std::vector<Bytes> Command(const Bytes& message) {
    host_.Clear();
    // The message gets an allocation of exactly its own size, so a read past its end leaves the
    // allocation and a memory checker can report it. It is freed on return, so the instance must
    // not keep a pointer into it.
    auto copy = std::make_unique<uint8_t[]>(message.size());
    std::copy(message.begin(), message.end(), copy.get());
    EXPECT_EQ(PLUGCOMMAND(kHandle, copy.get(), static_cast<uint16_t>(message.size())), 1);
    return host_.Sent(kHandle);
  }
  std::vector<std::string> Logs() const { return host_.Logs(kHandle); }

  // What one CmdSendFile sent, in short: chunk lengths ("252x64" for a run), then "more" or
  // "done". The chunks' bytes are appended to `received`.
  std::string SendFile(std::string* received) {
    // Chunks of equal length are counted in `run` and written as one word when the run ends. Three
    // messages of 252, 252 and 96 data bytes followed by the closing one give "252x2 96 done".
    std::vector<std::string> words;
    size_t run = 0;
    size_t runLength = 0;
    auto flush = [&] {
      if (run == 0) return;
      words.push_back(std::to_string(runLength) + (run > 1 ? "x" + std::to_string(run) : ""));
      run = 0;
    };
    for (const Bytes& m : Command(kSendFile)) {
      // Kind 1 is a chunk: everything after the kind byte is file data.
      if (!m.empty() && m[0] == 1) {
        const size_t length = m.size() - 1;
        received->append(m.begin() + 1, m.end());
        // A chunk of another length ends the run before it is counted, so 252 then 1 gives "252
        // 1".
        if (run > 0 && length != runLength) flush();
        runLength = length;
        ++run;
        continue;
      }
      // The pending run is written first, which keeps the words in the order the messages were
      // sent.
      flush();
      // An unexpected message becomes "kind N", which equals no expected text, so the test fails
      // and names it.
      words.push_back(m == Bytes{12}   ? "more"
                      : m == Bytes{13} ? "done"
                                       : "kind " + std::to_string(m[0]));
    }
    // Chunks with no closing message after them would otherwise vanish from the text.
    flush();
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
  }

  host::RecordingHost host_;
  bool present_ = false;
};

// --- File download ---

TEST_F(ServicesTest, DownloadsInChunksAndBatches) {
  struct Case {
    size_t size;
    std::vector<std::string> batches;  // one per CmdSendFile
  };
  // A batch goes on while at most 16000 bytes are sent: after 63 chunks the count is 15876, so a
  // 64th goes out and 16128 ends it. A file of exactly 16128 bytes is therefore done in one batch,
  // and one byte more needs a second. The last case leaves 300 bytes after two batches, sent as
  // 252 and 48.
  const Case cases[] = {
      {0, {"done"}},
      {1, {"1 done"}},
      {252, {"252 done"}},
      {253, {"252 1 done"}},
      {64 * 252, {"252x64 done"}},
      {64 * 252 + 1, {"252x64 more", "1 done"}},
      {2 * 64 * 252 + 300, {"252x64 more", "252x64 more", "252 48 done"}},
  };
  Arrive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string name = "file" + std::to_string(c.size) + ".bin";
    const std::string content = Pattern(c.size);
    Put("screens/" + name, content);

    const std::vector<Bytes> info = Command(OpenFile(name));
    EXPECT_EQ(info, std::vector<Bytes>{Reply(EncodeFileInfo, static_cast<int32_t>(c.size), name)});
    ASSERT_EQ(info.size(), 1u);
    // The reply is six bytes plus the name; `DownloadDirectorySetting` relies on this to tell a
    // served file from a refused one.
    EXPECT_EQ(info[0].size(), name.size() + 6);
    EXPECT_EQ(Logs(), std::vector<std::string>{"Downloading File: " + name});
    std::string received;
    // `received` is not cleared between batches, so it ends up holding the whole file.
    for (const std::string& batch : c.batches) EXPECT_EQ(SendFile(&received), batch);
    EXPECT_TRUE(received == content) << "the chunks in order are not the file";
    // Nothing is under way any more.
    EXPECT_EQ(SendFile(&received), "done");
  }
}

// A CmdOpenFile of its kind alone carries no text, not even an empty one.
TEST_F(ServicesTest, OpenFileOfTheKindAloneAsksForNoFile) {
  Arrive();
  EXPECT_EQ(Command(Bytes{1}), std::vector<Bytes>{Reply(EncodeFileInfoFailed, "")});
  EXPECT_EQ(Logs(), std::vector<std::string>{"No file specified"});
}

TEST_F(ServicesTest, UnservedRequestsLookLikeMissingFiles) {
  Put("screens/a.txt", "a");
  Put("outside.txt", "secret");
  // The link's own path lies in the download directory, but its target does not, so judging the
  // path text alone would serve it.
  std::filesystem::create_symlink(Abs("outside.txt"), Abs("screens/link.txt"));
  struct Case {
    std::string path;
    std::string log;
  };
  // One byte over the 250 a request may have. `downloadName` still holds all of it, so the log
  // line shows the path whole.
  const std::string longPath = std::string(251, 'a');
  // Longer than `downloadName` can hold: the request is refused on its full length, and the log
  // shows the 255 bytes that were kept.
  const std::string tooLongToKeep = std::string(300, 'b');
  // Only the log separates a missing file from a refused one; the loop expects the same kind of
  // reply for both. The last two paths carry control characters, which must appear escaped so that
  // a request cannot forge a log line of its own.
  const Case cases[] = {
      {"", "No file specified"},
      {"missing.txt", "Unable to open missing.txt"},
      {"sub/missing.txt", "Unable to open sub/missing.txt"},
      {"SLOTS.DAT", "Refused download of SLOTS.DAT"},
      {"slots.dat", "Refused download of slots.dat"},
      {Abs("screens/SLOTS.DAT"), "Refused download of " + Abs("screens/SLOTS.DAT")},
      {"../outside.txt", "Refused download of ../outside.txt"},
      {"..\\outside.txt", "Refused download of ..\\outside.txt"},
      {Abs("outside.txt"), "Refused download of " + Abs("outside.txt")},
      {"link.txt", "Refused download of link.txt"},
      {".", "Refused download of ."},
      {longPath, "Refused download of " + longPath},
      {tooLongToKeep, "Refused download of " + std::string(255, 'b')},
      {"a.txt\nDownloading File: x", "Refused download of a.txt\\x0ADownloading File: x"},
      {"\r\x1b[2Ka.txt\x7f", "Refused download of \\x0D\\x1B[2Ka.txt\\x7F"},
  };
  Arrive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Size 0, and as byte 5 the path's first character (0 for none): nothing more.
    EXPECT_EQ(Command(OpenFile(c.path)), std::vector<Bytes>{Reply(EncodeFileInfoFailed, c.path)});
    EXPECT_EQ(Logs(), std::vector<std::string>{c.log});
    std::string received;
    // No chunk follows an unserved request, only the closing message.
    EXPECT_EQ(SendFile(&received), "done");
  }
}

// A link that stays in the download directory is served; a FIFO is refused on its type,
// before anything opens it for reading.
TEST_F(ServicesTest, LinkInsideIsServedAndAFifoIsNeverOpened) {
  // Records the opens that lack `O_PATH` and passes every call on. A descriptor opened with
  // `O_PATH` cannot be read and its opening does not act on the FIFO, so such opens are allowed.
  class ReadOpens : public platform::FileSystemWrapper {
   public:
    ReadOpens() : FileSystemWrapper(platform::DefaultFileSystem()) {}
    int OpenAt(int dirFd, const char* path, int flags, uint32_t mode) override {
      if ((flags & O_PATH) == 0) opened.push_back(path);
      return FileSystemWrapper::OpenAt(dirFd, path, flags, mode);
    }
    int OpenAt2(int dirFd, const char* path, int flags, uint64_t resolve) override {
      if ((flags & O_PATH) == 0) opened.push_back(path);
      return FileSystemWrapper::OpenAt2(dirFd, path, flags, resolve);
    }
    std::vector<std::string> opened;
  };
  Put("screens/v2.zip", "zip");
  std::filesystem::create_symlink("v2.zip", Abs("screens/latest.zip"));
  // Opening a FIFO for reading normally blocks until a writer appears, so one client's request
  // could stall the host.
  ASSERT_EQ(::mkfifo(Abs("screens/pipe").c_str(), 0600), 0);
  Arrive();
  // The size is that of the link's target, while the name is the one the client asked for.
  EXPECT_EQ(Command(OpenFile("latest.zip")),
            std::vector<Bytes>{Reply(EncodeFileInfo, 3, "latest.zip")});
  // Put in place only now, so that the opens of the start and of the served link are not recorded.
  ReadOpens reads;
  platform::ScopedFileSystem use(&reads);
  EXPECT_EQ(Command(OpenFile("pipe")), std::vector<Bytes>{Reply(EncodeFileInfoFailed, "pipe")});
  EXPECT_EQ(Logs(), std::vector<std::string>{"Refused download of pipe"});
  EXPECT_EQ(reads.opened, std::vector<std::string>{});
}

// A start that fails before the download directory is known leaves an instance that takes
// every command; it serves nothing, in particular nothing of the current directory.
TEST_F(ServicesTest, AStartThatFailedEarlyServesNothing) {
  Put("SLOTS.DAT", Le32(100000));
  Put("screens/a.txt", "a");
  // The screen path is too long for the score file's path, so the start gives up before it reads
  // DOWNLOADPATH. That setting names a real directory, and still nothing in it may be served.
  Put("halverin.ini", "[Config]\nSCREENPATH=" + Abs("screens") + "/" + std::string(300, 'x') +
                          "\nDOWNLOADPATH=" + Abs("screens") + "\n");
  host_.SetPlayer(kHandle, kPlayerId, "Ann");
  char buffer[256];
  ASSERT_EQ(PLUGTYPE(kHandle, buffer), 1);
  // `Arrive` would insist on a successful start, so the test notes the instance itself; `TearDown`
  // then destroys it.
  present_ = true;
  for (const std::string& path :
       std::vector<std::string>{"halverin.ini", "SLOTS.DAT", "a.txt", Abs("screens/a.txt")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Command(OpenFile(path)), std::vector<Bytes>{Reply(EncodeFileInfoFailed, path)});
    EXPECT_EQ(Logs(), std::vector<std::string>{"Refused download of " + path});
  }
}

TEST_F(ServicesTest, DownloadDirectorySetting) {
  Put("screens/screen.txt", "screen");
  Put("files/top.txt", "top");
  Put("files/sub/deep.txt", "deep");
  struct Case {
    std::string setting;  // empty: no DOWNLOADPATH line
    std::string path;
    bool served;
  };
  // An empty DOWNLOADPATH counts as none and falls back to the screen directory. Once another
  // directory is set, the screen directory is no longer served, neither by absolute path nor
  // through "..".
  const Case cases[] = {
      {"", "screen.txt", true},
      {"", Abs("screens/screen.txt"), true},
      {"", Abs("files/top.txt"), false},
      {"DOWNLOADPATH=\n", "screen.txt", true},
      {"DOWNLOADPATH=" + Abs("files") + "\n", "top.txt", true},
      {"DOWNLOADPATH=" + Abs("files") + "\n", "sub\\deep.txt", true},
      {"DOWNLOADPATH=" + Abs("files") + "\n", Abs("files/sub/deep.txt"), true},
      {"DOWNLOADPATH=" + Abs("files") + "\\\n", "top.txt", true},
      {"DOWNLOADPATH=" + Abs("files") + "\n", "screen.txt", false},
      {"DOWNLOADPATH=" + Abs("files") + "\n", Abs("screens/screen.txt"), false},
      {"DOWNLOADPATH=" + Abs("files") + "\n", "../screens/screen.txt", false},
      {"DOWNLOADPATH=" + Abs("nowhere") + "\n", "top.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting + c.path);
    Configure(c.setting);
    // The download directory is read during the start, so each case needs an arrival of its own
    // after the profile is written.
    Arrive();
    const std::vector<Bytes> sent = Command(OpenFile(c.path));
    ASSERT_EQ(sent.size(), 1u);
    // A served reply carries the path after its first six bytes; a failed one ends there at the
    // latest.
    EXPECT_EQ(sent[0].size() > 6, c.served);
    Leave();
  }
}

TEST_F(ServicesTest, SendFileWithoutATransferBeforeTheFirstProcess) {
  Arrive();
  ASSERT_EQ(SlotHostTestAccess(
                *dynamic_cast<SlotHost*>(static_cast<Plugin*>(host::LookupInstance(kHandle))))
                .state(),
            kStateStarted);
  std::string received;
  // With nothing left to send, the command skips its loop and answers "done", but it still sets
  // the state to running.
  EXPECT_EQ(SendFile(&received), "done");
  // The instance now runs: the start exchange is not made any more.
  host_.Clear();
  // A started instance would send the player's score here and return 1; a running one returns 0
  // and sends nothing.
  EXPECT_EQ(PLUGPROCESS(kHandle), 0);
  EXPECT_TRUE(host_.Sent(kHandle).empty());
}

TEST_F(ServicesTest, ANewRequestOrTheDepartureClosesAnUnfinishedTransfer) {
  // Three full batches, so after one `SendFile` the transfer is still unfinished and its stream
  // open.
  const std::string big = Pattern(3 * 64 * 252);
  Put("screens/big.bin", big);
  Put("screens/small.txt", "small");
  const size_t before = OpenDescriptors();
  Arrive();
  // Counted with the player present, because the instance keeps the score file open; what exceeds
  // this count belongs to a transfer.
  const size_t present = OpenDescriptors();
  std::string received;

  Command(OpenFile("big.bin"));
  EXPECT_EQ(SendFile(&received), "252x64 more");
  EXPECT_EQ(OpenDescriptors(), present + 1);
  // Replaced by another file: its transfer starts from its own beginning.
  Command(OpenFile("small.txt"));
  // Still one more than at rest: the first file's stream was closed when the second was opened.
  EXPECT_EQ(OpenDescriptors(), present + 1);
  // The first file's bytes are dropped, so the comparison below sees only what the second transfer
  // sent.
  received.clear();
  EXPECT_EQ(SendFile(&received), "5 done");
  EXPECT_EQ(received, "small");
  EXPECT_EQ(OpenDescriptors(), present);
  // Replaced by a file that is not served.
  Command(OpenFile("big.bin"));
  EXPECT_EQ(SendFile(&received), "252x64 more");
  Command(OpenFile("SLOTS.DAT"));
  // Checked before any further `SendFile`, since the refused request itself has to close the
  // stream.
  EXPECT_EQ(OpenDescriptors(), present);
  // Replaced by a request that names no file.
  Command(OpenFile("big.bin"));
  EXPECT_EQ(SendFile(&received), "252x64 more");
  Command(OpenFile(""));
  EXPECT_EQ(OpenDescriptors(), present);
  EXPECT_EQ(SendFile(&received), "done");
  // Left unfinished when the player goes.
  Command(OpenFile("big.bin"));
  EXPECT_EQ(SendFile(&received), "252x64 more");
  Leave();
  // Compared with the count from before the arrival: the departure must release the score file as
  // well as the unfinished stream.
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ServicesTest, FileThatShrinksSendsZerosForWhatIsGone) {
  const std::string content = Pattern(600);
  Put("screens/shrinks.bin", content);
  Arrive();
  EXPECT_EQ(Command(OpenFile("shrinks.bin")),
            std::vector<Bytes>{Reply(EncodeFileInfo, 600, "shrinks.bin")});
  // The size was announced as 600 and the client waits for that much. The first chunk is whole,
  // the second has 48 bytes of the file and 204 zeros, and the last 96 bytes are zeros.
  std::filesystem::resize_file(Abs("screens/shrinks.bin"), 300);
  std::string received;
  EXPECT_EQ(SendFile(&received), "252x2 96 done");
  EXPECT_TRUE(received == content.substr(0, 300) + std::string(300, '\0'));
}

// --- Scoreboard ---

Bytes Line(uint8_t k, int32_t score, std::string_view name) {
  return Reply(EncodeScoreboardLine, k, score, name);
}
// A standing of 0 means that the player is on one of the lines sent before.
Bytes Closing(uint8_t lines, int32_t standing) {
  return Reply(EncodeScoreboardClosing, lines, standing);
}

TEST_F(ServicesTest, Scoreboard) {
  std::string fifteen;
  // Credits rise with the index, from p0 with 0 to p14 with 140, so the file order is the reverse
  // of the expected one.
  for (int i = 0; i < 15; ++i) fifteen += Record(i, i * 10, "p" + std::to_string(i));
  std::vector<Bytes> topTen;
  // From p14 with 140 down to p5 with 50, which makes p5 the last player shown and p4 the first
  // left out.
  for (int k = 0; k < 10; ++k) {
    topTen.push_back(Line(static_cast<uint8_t>(k), (14 - k) * 10, "p" + std::to_string(14 - k)));
  }
  // The lines are taken by value, so `topTen` stays as it is for the next case.
  auto with = [](std::vector<Bytes> lines, const Bytes& closing) {
    lines.push_back(closing);
    return lines;
  };
  struct Case {
    const char* what;
    std::string records;  // after the header
    std::string player;
    std::vector<Bytes> expected;
  };
  // A player with a record but no line stands one past the rank: eleventh gives 12. A player with
  // no record stands two past the number of records: 0 gives 2, 2 gives 4 and 15 gives 17. The
  // torn tail of 30 bytes is shorter than a record and does not count, so that case gives 3.
  const Case cases[] = {
      {"header only", "", "Ann", {Closing(0, 2)}},
      {"three records, the player shown",
       Record(1, 5, "Bob") + Record(2, 9, "Ann") + Record(3, 7, "Cy"),
       "Ann",
       {Line(0, 9, "Ann"), Line(1, 7, "Cy"), Line(2, 5, "Bob"), Closing(3, 0)}},
      {"ties: the later record first, negatives below zero",
       Record(1, 0, "zero") + Record(2, -5, "neg") + Record(3, 0, "later") + Record(4, 3, "Ann"),
       "Ann",
       {Line(0, 3, "Ann"), Line(1, 0, "later"), Line(2, 0, "zero"), Line(3, -5, "neg"),
        Closing(4, 0)}},
      {"fifteen records, the player eleventh", fifteen, "p4", with(topTen, Closing(10, 12))},
      {"fifteen records, the player shown", fifteen, "p5", with(topTen, Closing(10, 0))},
      {"fifteen records, the player absent", fifteen, "Ann", with(topTen, Closing(10, 17))},
      {"a name differing only in case is not the player's",
       Record(1, 5, "ann") + Record(2, 4, "Ann"),
       "ANN",
       {Line(0, 5, "ann"), Line(1, 4, "Ann"), Closing(2, 4)}},
      {"a torn tail is no record",
       Record(1, 5, "Bob") + std::string(30, '\x7f'),
       "Ann",
       {Line(0, 5, "Bob"), Closing(1, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The arrival comes before the file is written, because a start adds a record for a player it
    // does not find. In the other order the "absent" players would be in the file.
    Arrive(c.player);
    // The scoreboard reads the file afresh: what it holds now is what counts.
    Put("screens/SLOTS.DAT", Le32(100000) + c.records);
    EXPECT_EQ(Command(kScoreboard), c.expected);
    EXPECT_TRUE(Logs().empty());
    Leave();
  }
}

TEST_F(ServicesTest, ScoreboardOfAMissingScoreFileSendsNothing) {
  Arrive();
  // Removed only after the arrival, since a start creates a missing score file. The instance's own
  // handle does not help the scoreboard, which opens the file by its path.
  std::filesystem::remove(Abs("screens/SLOTS.DAT"));
  EXPECT_TRUE(Command(kScoreboard).empty());
  EXPECT_TRUE(Logs().empty());
}

}  // namespace
}  // namespace slothost
