/*
 * Pins the byte layouts and the refusals of the message protocol in both directions with tables of
 * cases. Decoding rows hold raw bytes and the line that Describe makes of the result; encoding
 * rows hold a command or an encoder call and the exact bytes it must write. Output buffers are
 * filled with 0xee first, so that a write past the message, or a write by a refused call, shows
 * up. Encoded commands also go back through the decoder and must read the same as before.
 */
#include "protocol/messages.h"
#include "protocol/testing/message_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace slothost {
namespace {

using protocol_testing::Bytes;
using protocol_testing::DecodeCopy;
using protocol_testing::Hex;

// One line per decoded command, so a table row reads as what the dispatcher sees.
std::string Describe(const std::optional<ClientCommand>& command) {
  // A refusal becomes the word "none", so refused and accepted messages can stand in one table and
  // be compared as plain strings.
  if (!command) return "none";
  // std::visit needs an overload for each alternative of ClientCommand, so a command added to the
  // variant stops this from compiling until it gets its line here.
  struct Visitor {
    std::string operator()(const OpenFileCommand& c) {
      // The text is copied into the result because the command only views the message, and
      // DecodeCopy frees its bytes before the expectation is compared.
      return "OpenFile[" + std::string(c.path) + "]";
    }
    std::string operator()(const SendFileCommand&) { return "SendFile"; }
    std::string operator()(const SaveCreditsCommand& c) {
      return "SaveCredits " + std::to_string(c.credits);
    }
    std::string operator()(const JackpotCommand& c) {
      return "Jackpot " + std::to_string(c.contribution);
    }
    std::string operator()(const ScoreboardCommand&) { return "Scoreboard"; }
    std::string operator()(const WinnerNameCommand& c) {
      return "WinnerName[" + std::string(c.name) + "]";
    }
  };
  return std::visit(Visitor{}, *command);
}

// The rows fix three rules: a kind that is no command gives nothing whatever follows it, a fixed
// layout needs its full length but tolerates more, and a text ends at its first zero or at the
// message's end. Longs are read lowest byte first: 88 13 00 00 is 0x1388, which is 5000, and 00 00
// 00 80 has only the sign bit set, which is -2147483648.
TEST(DecodeCommandTest, Table) {
  const protocol_testing::DecodeCase cases[] = {
      {{}, "none"},
      {{0}, "none"},
      {{3, 1, 2, 3, 4}, "none"},
      {{4}, "none"},
      {{7}, "none"},
      {{9}, "none"},
      {{11}, "none"},
      {{255, 0}, "none"},
      {{1}, "OpenFile[]"},
      {{1, 0}, "OpenFile[]"},
      {{1, 'a', '.', 't', 0, 'x'}, "OpenFile[a.t]"},
      {{1, 'a', '.', 't'}, "OpenFile[a.t]"},
      {{2}, "SendFile"},
      {{2, 9, 9, 9}, "SendFile"},
      {{5, 0x01, 0x02, 0x03, 0x04}, "SaveCredits 67305985"},
      {{5, 0xff, 0xff, 0xff, 0xff}, "SaveCredits -1"},
      {{5, 0x88, 0x13, 0x00, 0x00, 0x77}, "SaveCredits 5000"},
      {{5, 0x88, 0x13, 0x00}, "none"},
      {{5}, "none"},
      {{6, 0x00, 0x00, 0x00, 0x80}, "Jackpot -2147483648"},
      {{6, 0x0a, 0x00, 0x00, 0x00}, "Jackpot 10"},
      {{6, 0x0a, 0x00, 0x00}, "none"},
      {{8}, "Scoreboard"},
      {{8, 1, 2}, "Scoreboard"},
      {{10}, "WinnerName[]"},
      {{10, 0, 'x'}, "WinnerName[]"},
      {{10, 'B', 'o', 'b'}, "WinnerName[Bob]"},
      {{10, 'B', 0, 'x'}, "WinnerName[B]"},
  };
  for (const auto& c : cases) {
    // Describe has to run inside the lambda, while the heap copy still exists; returning the
    // decoded command itself would leave its text views pointing at freed memory.
    EXPECT_EQ(DecodeCopy(c.bytes, [](auto* p, size_t n) { return Describe(DecodeCommand(p, n)); }), c.expected) << Hex(c.bytes);
  }
  // A null pointer decodes to nothing even with a length of 5, so the decoder must test the
  // pointer before it reads the kind byte.
  EXPECT_EQ(Describe(DecodeCommand(nullptr, 5)), "none");
}

TEST(DecodeCommandTest, TextViewsTheMessage) {
  const uint8_t bytes[] = {10, 'Z', 'o', 'e', 0};
  const auto command = DecodeCommand(bytes, sizeof bytes);
  ASSERT_TRUE(command);
  const auto& name = std::get<WinnerNameCommand>(*command).name;
  // Compares addresses, not characters: a decoder that copied the name elsewhere would give the
  // same text and still fail here.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(name.data()), bytes + 1);
}

// Joins the pieces of a message so that a row shows its fields in layout order, for example kind
// and long, the characters of a name, the zeros that fill its field to 41 bytes, and the 16-bit
// value at the end.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}
Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(EncodeReplyTest, Table) {
  using Encoder = std::function<uint16_t(std::span<uint8_t>)>;
  struct Case {
    const char* name;
    Encoder encode;
    Bytes expected;  // empty: the encoder refuses
  };
  // These lengths sit at or past the limits: a name of 45 and an announcement of 300 characters
  // are cut, while a path of 251 and a chunk of 253 are refused. A path of 250 gives 5 + 250 + 1 =
  // 256 bytes and fills a MessageBuffer exactly. The lambdas below capture these by reference, so
  // they must outlive the table.
  const std::string longName(45, 'n');
  const std::string longText(300, 'x');
  const std::string path250(250, 'p');
  const std::string path251(251, 'p');
  const Bytes chunk252(252, 0x5a);
  const Bytes chunk253(253, 0x5a);
  const Case cases[] = {
      {"player score", [](auto out) { return EncodePlayerScore(out, 5000, "Ann", 1); },
       Concat({{4, 0x88, 0x13, 0x00, 0x00}, Text("Ann"), Zeros(38), {1, 0}})},
      {"player score, long name cut to 40",
       [&](auto out) { return EncodePlayerScore(out, -1, longName, 0); },
       Concat({{4, 0xff, 0xff, 0xff, 0xff}, Bytes(40, 'n'), {0}, {0, 0}})},
      {"player score, name ends at its zero",
       [](auto out) { return EncodePlayerScore(out, 0, std::string_view("Al\0xy", 5), 0); },
       Concat({{4, 0, 0, 0, 0}, Text("Al"), Zeros(39), {0, 0}})},
      {"jackpot", [](auto out) { return EncodeJackpot(out, 100000); }, {5, 0xa0, 0x86, 0x01, 0x00}},
      {"jackpot, negative",
       [](auto out) { return EncodeJackpot(out, -2); },
       {5, 0xfe, 0xff, 0xff, 0xff}},
      {"scoreboard line", [](auto out) { return EncodeScoreboardLine(out, 3, 730, "Bob"); },
       Concat({{7, 3, 0xda, 0x02, 0x00, 0x00}, Text("Bob"), Zeros(38)})},
      {"scoreboard line, number 255 is the closing mark",
       [](auto out) { return EncodeScoreboardLine(out, 255, 1, "Bob"); },
       {}},
      {"scoreboard closing, player shown",
       [](auto out) { return EncodeScoreboardClosing(out, 10, 0); },
       Concat({{7, 255, 10}, Zeros(44)})},
      {"scoreboard closing with standing",
       [](auto out) { return EncodeScoreboardClosing(out, 3, 12); },
       Concat({{7, 255, 3, 12, 0, 0, 0}, Zeros(40)})},
      {"scoreboard mode", [](auto out) { return EncodeScoreboardMode(out); }, {8}},
      {"eject", [](auto out) { return EncodeEject(out); }, {9}},
      {"file more", [](auto out) { return EncodeFileMore(out); }, {12}},
      {"file done", [](auto out) { return EncodeFileDone(out); }, {13}},
      {"jackpot won",
       [](auto out) { return EncodeJackpotWon(out, "You just won the Quorbel Jackpot!!"); },
       Concat({{10}, Text("You just won the Quorbel Jackpot!!"), Zeros(254 - 34)})},
      {"jackpot won, text cut to 253", [&](auto out) { return EncodeJackpotWon(out, longText); },
       Concat({{10}, Bytes(253, 'x'), {0}})},
      {"jackpot won, empty", [](auto out) { return EncodeJackpotWon(out, ""); },
       Concat({{10}, Zeros(254)})},
      {"file info", [](auto out) { return EncodeFileInfo(out, 1234, "a.txt"); },
       Concat({{11, 0xd2, 0x04, 0x00, 0x00}, Text("a.txt"), {0}})},
      {"file info, 250-character path", [&](auto out) { return EncodeFileInfo(out, 1, path250); },
       Concat({{11, 1, 0, 0, 0}, Text(path250), {0}})},
      {"file info, 251-character path refused",
       [&](auto out) { return EncodeFileInfo(out, 1, path251); },
       {}},
      {"file info, path holding a zero refused",
       [](auto out) { return EncodeFileInfo(out, 1, std::string_view("a\0b", 3)); },
       {}},
      {"file info, not opened",
       [](auto out) { return EncodeFileInfoFailed(out, "dir/x"); },
       {11, 0, 0, 0, 0, 'd'}},
      {"file info, no file named",
       [](auto out) { return EncodeFileInfoFailed(out, ""); },
       {11, 0, 0, 0, 0, 0}},
      {"file chunk",
       [](auto out) {
         // The temporary vector lives until the return expression is finished, which is long
         // enough for a span that is read only during the call.
         return EncodeFileChunk(out, Bytes{1, 2, 3});
       },
       {1, 1, 2, 3}},
      {"file chunk of 252", [&](auto out) { return EncodeFileChunk(out, chunk252); },
       Concat({{1}, chunk252})},
      {"file chunk of 253 refused", [&](auto out) { return EncodeFileChunk(out, chunk253); }, {}},
      {"file chunk of 0 refused", [](auto out) { return EncodeFileChunk(out, Bytes{}); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBuffer buffer;
    // None of the expected messages contains 0xee, so a byte that still holds it was not written.
    buffer.fill(0xee);
    const uint16_t length = c.encode(buffer);
    // The length is asserted before it is used to cut the buffer. ASSERT_EQ leaves the test
    // function at once, so a wrong length also ends the rows after it.
    ASSERT_EQ(length, c.expected.size());
    EXPECT_EQ(Hex(Bytes(buffer.begin(), buffer.begin() + length)), Hex(c.expected));
    // For a refused case the length is 0, so this loop covers the whole buffer and shows that the
    // encoder wrote nothing.
    for (size_t i = length; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xee) << "written past the message at " << i;
    }
    // A refused case has no message to shorten: size() - 1 would wrap around to a huge unsigned
    // value below.
    if (c.expected.empty()) continue;
    // One byte short of the message: nothing is written.
    Bytes tooSmall(c.expected.size() - 1, 0xee);
    EXPECT_EQ(c.encode(tooSmall), 0);
    EXPECT_EQ(tooSmall, Bytes(c.expected.size() - 1, 0xee));
  }
}

TEST(EncodeReplyTest, FileChunkInPlace) {
  MessageBuffer buffer{};
  // The data is laid at offsets 1 to 5 as 3, 6, 9, 12 and 15, and the span passed in is that same
  // stretch of the output buffer. The encoder must add the kind at offset 0 and leave the data
  // intact although source and target are the same memory.
  for (int i = 1; i <= 5; ++i) buffer[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(EncodeFileChunk(buffer, std::span<const uint8_t>(buffer.data() + 1, 5)), 6);
  EXPECT_EQ(Hex(Bytes(buffer.begin(), buffer.begin() + 6)), Hex({1, 3, 6, 9, 12, 15}));
}

TEST(EncodeCommandTest, Table) {
  struct Case {
    ClientCommand command;
    Bytes expected;  // empty: the encoder refuses
  };
  // At 300 characters the path is longer than a whole MessageBuffer of 256 bytes: a command is not
  // bound to that size, unlike the path in a file info reply.
  const std::string path(300, 'p');
  const Case cases[] = {
      {OpenFileCommand{"a.t"}, {1, 'a', '.', 't', 0}},
      {OpenFileCommand{""}, {1, 0}},
      {OpenFileCommand{}, {1, 0}},  // a text that views nothing
      {OpenFileCommand{path}, Concat({{1}, Text(path), {0}})},
      {OpenFileCommand{std::string_view("a\0b", 3)}, {}},
      {SendFileCommand{}, {2}},
      {SaveCreditsCommand{5000}, {5, 0x88, 0x13, 0x00, 0x00}},
      {SaveCreditsCommand{-1}, {5, 0xff, 0xff, 0xff, 0xff}},
      {JackpotCommand{-2147483647 - 1}, {6, 0x00, 0x00, 0x00, 0x80}},
      {ScoreboardCommand{}, {8}},
      {WinnerNameCommand{"Bob"}, {10, 'B', 'o', 'b', 0}},
      {WinnerNameCommand{std::string_view("B\0", 2)}, {}},
  };
  for (const Case& c : cases) {
    const std::string what = Describe(c.command);
    SCOPED_TRACE(what);
    const Bytes bytes = EncodeCommand(c.command);
    EXPECT_EQ(Hex(bytes), Hex(c.expected));
    if (c.expected.empty()) continue;
    EXPECT_EQ(Describe(DecodeCommand(bytes.data(), bytes.size())), what);
    // KindOf answers from the variant without seeing bytes, so this check ties it to the kind the
    // encoder really writes.
    EXPECT_EQ(static_cast<uint8_t>(KindOf(c.command)), c.expected[0]);
    // Into a buffer of the caller's: exactly as long, or refused one byte short.
    Bytes exact(c.expected.size(), 0xee);
    EXPECT_EQ(EncodeCommand(std::span<uint8_t>(exact), c.command), c.expected.size());
    EXPECT_EQ(exact, c.expected);
    Bytes tooSmall(c.expected.size() - 1, 0xee);
    EXPECT_EQ(EncodeCommand(std::span<uint8_t>(tooSmall), c.command), 0);
    EXPECT_EQ(tooSmall, Bytes(c.expected.size() - 1, 0xee));
  }
  // The host's 16-bit length bounds a text command.
  EXPECT_EQ(EncodeCommand(WinnerNameCommand{std::string(0xfffd, 'w')}).size(), 0xffffu);
  // The kind, 65534 characters and the zero make 65536 bytes, one more than a uint16_t can hold,
  // so the command is refused rather than returned with a wrapped length.
  EXPECT_TRUE(EncodeCommand(WinnerNameCommand{std::string(0xfffe, 'w')}).empty());
}

// One line per decoded reply, so a table row reads as what a client sees.
std::string Describe(const std::optional<InstanceReply>& reply) {
  if (!reply) return "none";
  struct Visitor {
    // Hex puts a blank after each byte, the last one included, which is why the row for bytes 7
    // and 8 expects "07 08 " with a blank at its end.
    std::string operator()(const FileChunkReply& r) { return "FileChunk " + Hex(Bytes(r.data.begin(), r.data.end())); }
    std::string operator()(const PlayerScoreReply& r) {
      return "PlayerScore " + std::to_string(r.credits) + " [" + std::string(r.name) + "] " +
             std::to_string(r.newPlayer);
    }
    std::string operator()(const JackpotReply& r) {
      return "Jackpot " + std::to_string(r.jackpotTotal);
    }
    std::string operator()(const ScoreboardLineReply& r) {
      return "Line " + std::to_string(r.line) + " " + std::to_string(r.score) + " [" +
             std::string(r.name) + "]";
    }
    std::string operator()(const ScoreboardClosingReply& r) {
      return "Closing " + std::to_string(r.linesSent) + " " + std::to_string(r.standing);
    }
    std::string operator()(const ScoreboardModeReply&) { return "ScoreboardMode"; }
    std::string operator()(const EjectReply&) { return "Eject"; }
    std::string operator()(const JackpotWonReply& r) {
      return "JackpotWon [" + std::string(r.text) + "]";
    }
    std::string operator()(const FileInfoReply& r) {
      return "FileInfo " + std::to_string(r.size) + " [" + std::string(r.path) + "]";
    }
    std::string operator()(const FileMoreReply&) { return "FileMore"; }
    std::string operator()(const FileDoneReply&) { return "FileDone"; }
  };
  return std::visit(Visitor{}, *reply);
}

// Unlike commands, replies must have exactly the length of their layout, so one byte too few or
// too many gives "none". Byte 1 tells the two scoreboard forms apart: 3 makes a line, 255 the
// closing form. A name field without a zero is read to its full 41 characters and no further, so
// the newPlayer bytes after it still decode, ff ff as -1.
TEST(DecodeReplyTest, Table) {
  const protocol_testing::DecodeCase cases[] = {
      {{}, "none"},
      {{0}, "none"},
      {{2}, "none"},
      {{3}, "none"},
      {{6}, "none"},
      {{14}, "none"},
      {{1}, "none"},
      {{1, 7, 8}, "FileChunk 07 08 "},
      {Concat({{1}, Bytes(252, 1)}), "FileChunk " + Hex(Bytes(252, 1))},
      {Concat({{1}, Bytes(253, 1)}), "none"},
      {Concat({{4, 0x88, 0x13, 0x00, 0x00}, Text("Ann"), Zeros(38), {1, 0}}),
       "PlayerScore 5000 [Ann] 1"},
      {Concat({{4, 0xff, 0xff, 0xff, 0xff}, Bytes(41, 'n'), {0xff, 0xff}}),
       "PlayerScore -1 [" + std::string(41, 'n') + "] -1"},
      {Concat({{4, 0x88, 0x13, 0x00, 0x00}, Text("Ann"), Zeros(38), {1}}), "none"},
      {{5, 0xa0, 0x86, 0x01, 0x00}, "Jackpot 100000"},
      {{5, 0xa0, 0x86, 0x01}, "none"},
      {{5, 0xa0, 0x86, 0x01, 0x00, 0x00}, "none"},
      {Concat({{7, 3, 0xda, 0x02, 0x00, 0x00}, Text("Bob"), Zeros(38)}), "Line 3 730 [Bob]"},
      {Concat({{7, 255, 3, 12, 0, 0, 0}, Zeros(40)}), "Closing 3 12"},
      {Concat({{7, 255, 3, 12, 0, 0, 0}, Zeros(39)}), "none"},
      {{8}, "ScoreboardMode"},
      {{8, 0}, "none"},
      {{9}, "Eject"},
      {Concat({{10}, Text("You won"), Zeros(247)}), "JackpotWon [You won]"},
      {Concat({{10}, Text("You won"), Zeros(246)}), "none"},
      {Concat({{11, 0xd2, 0x04, 0x00, 0x00}, Text("a.txt"), {0}}), "FileInfo 1234 [a.txt]"},
      {{11, 0, 0, 0, 0, 'd'}, "FileInfo 0 [d]"},
      {{11, 0, 0, 0, 0, 0}, "FileInfo 0 []"},
      {{11, 0, 0, 0, 0}, "none"},
      {{12}, "FileMore"},
      {{13}, "FileDone"},
      {{13, 0}, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeCopy(c.bytes, [](auto* p, size_t n) { return Describe(DecodeReply(p, n)); }), c.expected) << Hex(c.bytes);
  }
  EXPECT_EQ(Describe(DecodeReply(nullptr, 5)), "none");
}

}  // namespace
}  // namespace slothost
