// The client message protocol of both directions: the kinds, their sizes and layouts, and
// the pure functions between bytes and decoded values, for both ends: the module decodes
// commands and encodes replies, a client (the room, the tests, the load generator) encodes
// commands and decodes replies. Nothing outside this folder indexes a message.
//
// Conventions:
//  1. A message is a run of bytes whose first byte is its kind. The two directions number
//     their kinds independently (client kind 8 asks for the scoreboard, instance kind 8
//     switches the client to scoreboard mode).
//  2. Integers are little-endian; a long is signed 32-bit two's complement.
//  3. A text is 8-bit characters followed by one zero byte. In a command, a text without its
//     zero ends at the message's end. A name field is 41 bytes: at most 40 characters, the
//     zero, and zeros after it.
//  4. A command is read within the length the host passes and only as far as its layout
//     goes: a command shorter than its layout decodes to nothing, bytes beyond it are ignored.
//  5. Every encoder writes one whole message at the start of the caller's buffer and returns
//     its length, or 0 (nothing written) when the buffer is too small or the content does not
//     fit the layout. A MessageBuffer holds every reply.
//  6. A reply decodes only at the length its layout gives it; the module never sends another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace slothost {

// Client commands (client to instance). The kinds 0, 3, 4, 7, 9 and 11 to 255 are no
// commands.
enum class CommandKind : uint8_t {
  CmdOpenFile = 1,     // from offset 1: the path of the wanted file, a text
  CmdSendFile = 2,     // nothing after the kind
  CmdSaveCredits = 5,  // offsets 1-4: the player's credits, long
  CmdJackpot = 6,      // offsets 1-4: the contribution, long; negative: this player won
  CmdScoreboard = 8,   // nothing after the kind
  CmdWinnerName = 10,  // from offset 1: the winner's name, a text
};

// The least length of each command; a text may be empty and unterminated.
inline constexpr size_t kCmdOpenFileMinSize = 1;
inline constexpr size_t kCmdSendFileSize = 1;
inline constexpr size_t kCmdSaveCreditsSize = 5;
inline constexpr size_t kCmdJackpotSize = 5;
inline constexpr size_t kCmdScoreboardSize = 1;
inline constexpr size_t kCmdWinnerNameMinSize = 1;

// Instance messages (instance to client).
enum class ReplyKind : uint8_t {
  ReplyFileChunk = 1,       // kind, 1 to 252 bytes of the file
  ReplyPlayerScore = 4,     // kind, credits (long), name field, newPlayer (16-bit)
  ReplyJackpot = 5,         // kind, JackpotTotal (long)
  ReplyScoreboardLine = 7,  // line form or closing form, see the encoders
  ReplyScoreboardMode = 8,  // kind alone
  ReplyEject = 9,           // kind alone
  ReplyJackpotWon = 10,     // kind, the announcement text and zero padding
  ReplyFileInfo = 11,       // kind, size (long), then the path or one byte
  ReplyFileMore = 12,       // kind alone
  ReplyFileDone = 13,       // kind alone
};

// The kind byte that opens every message, undecoded: a quick look for hosts that only count or
// route messages. 0 (no kind) for an empty message.
inline uint8_t KindByteOf(std::span<const uint8_t> message) {
  return message.empty() ? 0 : message[0];
}

inline constexpr size_t kMaxMessageSize = 256;
inline constexpr size_t kNameFieldSize = 41;  // 40 characters and the zero
inline constexpr size_t kMaxFileChunk = 252;
inline constexpr size_t kMaxJackpotWonText = 253;  // characters, before the zero
inline constexpr size_t kMaxFileInfoPath = 250;    // characters, before the zero

inline constexpr uint16_t kReplyFileChunkMaxSize = 1 + kMaxFileChunk;  // 253
inline constexpr uint16_t kReplyPlayerScoreSize = 48;
inline constexpr uint16_t kReplyJackpotSize = 5;
inline constexpr uint16_t kReplyScoreboardLineSize = 47;
inline constexpr uint16_t kReplyScoreboardModeSize = 1;
inline constexpr uint16_t kReplyEjectSize = 1;
inline constexpr uint16_t kReplyJackpotWonSize = 255;
inline constexpr uint16_t kReplyFileInfoFailedSize = 6;  // opened: path length + 6
inline constexpr uint16_t kReplyFileMoreSize = 1;
inline constexpr uint16_t kReplyFileDoneSize = 1;

// Byte 1 of the closing form of ReplyScoreboardLine.
inline constexpr uint8_t kScoreboardClosingMark = 255;

using MessageBuffer = std::array<uint8_t, kMaxMessageSize>;

// Decoded commands. Texts view the command's bytes and live as long as they do.
struct OpenFileCommand {
  std::string_view path;
};
struct SendFileCommand {};
struct SaveCreditsCommand {
  int32_t credits;
};
struct JackpotCommand {
  int32_t contribution;
};
struct ScoreboardCommand {};
struct WinnerNameCommand {
  std::string_view name;
};

using ClientCommand = std::variant<OpenFileCommand, SendFileCommand, SaveCreditsCommand,
                                   JackpotCommand, ScoreboardCommand, WinnerNameCommand>;

// Decodes the `length` bytes at `bytes`. Nothing for an empty message, a kind that is no
// command, or a command shorter than its layout.
std::optional<ClientCommand> DecodeCommand(const uint8_t* bytes, size_t length);
// The kind of a decoded command: the first byte of its encoding.
CommandKind KindOf(const ClientCommand& command);

// Commands, encoded. A text command is the kind, the text and its zero (text + 2 bytes);
// 0 for a text that holds a zero or a message over 65535 bytes.
uint16_t EncodeCommand(std::span<uint8_t> out, const OpenFileCommand& command);
uint16_t EncodeCommand(std::span<uint8_t> out, const SendFileCommand& command);
uint16_t EncodeCommand(std::span<uint8_t> out, const SaveCreditsCommand& command);
uint16_t EncodeCommand(std::span<uint8_t> out, const JackpotCommand& command);
uint16_t EncodeCommand(std::span<uint8_t> out, const ScoreboardCommand& command);
uint16_t EncodeCommand(std::span<uint8_t> out, const WinnerNameCommand& command);
uint16_t EncodeCommand(std::span<uint8_t> out, const ClientCommand& command);
// The whole command in a buffer of its own; empty where the encoder above gives 0.
std::vector<uint8_t> EncodeCommand(const ClientCommand& command);

// Replies. `name` arguments are cut at their first zero and at 40 characters.

// ReplyPlayerScore, 48 bytes: 0 kind, 1-4 credits, 5-45 name field, 46-47 newPlayer.
uint16_t EncodePlayerScore(std::span<uint8_t> out, int32_t credits, std::string_view name,
                           int16_t newPlayer);
// ReplyJackpot, 5 bytes: 0 kind, 1-4 the jackpot.
uint16_t EncodeJackpot(std::span<uint8_t> out, int32_t jackpotTotal);
// ReplyScoreboardLine, line form, 47 bytes: 0 kind, 1 line number (0 to 9), 2-5 score,
// 6-46 name field. 0 for a line number of 255, which marks the closing form.
uint16_t EncodeScoreboardLine(std::span<uint8_t> out, uint8_t line, int32_t score,
                              std::string_view name);
// ReplyScoreboardLine, closing form, 47 bytes: 0 kind, 1 the mark 255, 2 lines sent,
// 3-6 standing (0 when the player was on a line), 7-46 zeros.
uint16_t EncodeScoreboardClosing(std::span<uint8_t> out, uint8_t linesSent, int32_t standing);
// ReplyScoreboardMode, ReplyEject, ReplyFileMore, ReplyFileDone: the kind byte alone.
uint16_t EncodeScoreboardMode(std::span<uint8_t> out);
uint16_t EncodeEject(std::span<uint8_t> out);
uint16_t EncodeFileMore(std::span<uint8_t> out);
uint16_t EncodeFileDone(std::span<uint8_t> out);
// ReplyJackpotWon, 255 bytes: 0 kind, 1-254 the text cut to 253 characters, its zero and
// zero padding.
uint16_t EncodeJackpotWon(std::span<uint8_t> out, std::string_view text);
// ReplyFileInfo of an opened file: 0 kind, 1-4 size, from 5 the path and its zero; length
// path + 6. 0 for a path longer than 250 characters or holding a zero.
uint16_t EncodeFileInfo(std::span<uint8_t> out, int32_t size, std::string_view path);
// ReplyFileInfo of a file that was not opened, or of a request that named none: 0 kind,
// 1-4 zero, 5 the first character of the path (0 for an empty path); length 6.
uint16_t EncodeFileInfoFailed(std::span<uint8_t> out, std::string_view path);
// ReplyFileChunk: 0 kind, then the 1 to 252 bytes of `data`; length data + 1. `data` may
// already lie at offset 1 of `out` (the download reads the file straight into its buffer).
uint16_t EncodeFileChunk(std::span<uint8_t> out, std::span<const uint8_t> data);

// Decoded replies. Texts and data view the reply's bytes and live as long as they do.
struct FileChunkReply {
  std::span<const uint8_t> data;  // 1 to 252 bytes
};
struct PlayerScoreReply {
  int32_t credits;
  std::string_view name;
  int16_t newPlayer;
};
struct JackpotReply {
  int32_t jackpotTotal;
};
struct ScoreboardLineReply {
  uint8_t line;
  int32_t score;
  std::string_view name;
};
struct ScoreboardClosingReply {
  uint8_t linesSent;
  int32_t standing;
};
struct ScoreboardModeReply {};
struct EjectReply {};
struct JackpotWonReply {
  std::string_view text;
};
// Both forms of ReplyFileInfo: an opened file's size and path, or size 0 and the one byte
// (empty for a zero) of a file that was not opened.
struct FileInfoReply {
  int32_t size;
  std::string_view path;
};
struct FileMoreReply {};
struct FileDoneReply {};

using InstanceReply =
    std::variant<FileChunkReply, PlayerScoreReply, JackpotReply, ScoreboardLineReply,
                 ScoreboardClosingReply, ScoreboardModeReply, EjectReply, JackpotWonReply,
                 FileInfoReply, FileMoreReply, FileDoneReply>;

// Decodes the `length` bytes at `bytes`. Nothing for an empty message, a kind that is no
// reply, or a reply whose length is not the one its layout gives.
std::optional<InstanceReply> DecodeReply(const uint8_t* bytes, size_t length);

}  // namespace slothost
