/*
 * Encodes and decodes the commands a client sends and the replies that answer them, each a kind
 * byte followed by fields at fixed offsets or by text. The encoders write into the caller's buffer
 * and return the bytes used, with 0 meaning that nothing was encoded. Decoded text and file data
 * are views into the message, so the message must outlive them. Commands may be longer than they
 * need, whereas replies of a fixed size must match it exactly.
 */
#include "protocol/messages.h"

#include <algorithm>
#include <cstring>

#include "util/coding.h"

namespace slothost {
namespace {

// The text from `offset` up to its zero, or up to the message's end without one.
std::string_view TextAt(const uint8_t* bytes, size_t length, size_t offset) {
  // Also keeps the subtraction below from wrapping around when the message ends before the text
  // starts.
  if (offset >= length) return {};
  const char* begin = reinterpret_cast<const char*>(bytes) + offset;
  const size_t room = length - offset;
  const void* zero = std::memchr(begin, 0, room);
  const size_t size = zero ? static_cast<size_t>(static_cast<const char*>(zero) - begin) : room;
  return std::string_view(begin, size);
}

// `name` up to its first zero, at most 40 characters.
std::string_view NameText(std::string_view name) {
  // Without a zero, find gives npos and substr keeps the whole name.
  name = name.substr(0, name.find('\0'));
  // Stopping one short of the field leaves room for at least one closing zero.
  return name.substr(0, kNameFieldSize - 1);
}

// Writes the 41-byte name field at `dst`: the name, then zeros.
void PutNameField(uint8_t* dst, std::string_view name) {
  const std::string_view text = NameText(name);
  // The field is cleared first so that no old buffer contents remain after a short name.
  std::memset(dst, 0, kNameFieldSize);
  std::memcpy(dst, text.data(), text.size());
}

uint16_t KindAlone(std::span<uint8_t> out, ReplyKind kind) {
  if (out.empty()) return 0;
  out[0] = static_cast<uint8_t>(kind);
  return 1;
}

// A name field's text: up to its first zero within the field.
std::string_view NameFieldText(const uint8_t* field) {
  return TextAt(field, kNameFieldSize, 0);
}

uint16_t TextCommand(std::span<uint8_t> out, CommandKind kind, std::string_view text) {
  // The two extra bytes are the kind and the closing zero: a path of 5 characters takes 7 bytes.
  const size_t length = text.size() + 2;
  // A zero inside the text is refused because TextAt would stop there and the receiver would see a
  // shorter text. The 0xffff limit keeps the length within the return type.
  if (text.find('\0') != std::string_view::npos || length > 0xffff || out.size() < length) {
    return 0;
  }
  out[0] = static_cast<uint8_t>(kind);
  std::copy(text.begin(), text.end(), out.begin() + 1);
  out[length - 1] = 0;
  return static_cast<uint16_t>(length);
}

uint16_t LongCommand(std::span<uint8_t> out, CommandKind kind, int32_t value) {
  if (out.size() < 5) return 0;
  out[0] = static_cast<uint8_t>(kind);
  EncodeSigned32(&out[1], value);
  return 5;
}

uint16_t CommandKindAlone(std::span<uint8_t> out, CommandKind kind) {
  if (out.empty()) return 0;
  out[0] = static_cast<uint8_t>(kind);
  return 1;
}

}  // namespace

std::optional<ClientCommand> DecodeCommand(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return std::nullopt;
  switch (static_cast<CommandKind>(bytes[0])) {
    case CommandKind::CmdOpenFile:
      // A message of the kind byte alone decodes to an empty path and is not refused.
      return OpenFileCommand{TextAt(bytes, length, 1)};
    case CommandKind::CmdSendFile:
      return SendFileCommand{};
    case CommandKind::CmdSaveCredits:
      // Only a short message is refused; bytes after the value are ignored.
      if (length < kCmdSaveCreditsSize) return std::nullopt;
      return SaveCreditsCommand{DecodeSigned32(bytes + 1)};
    case CommandKind::CmdJackpot:
      if (length < kCmdJackpotSize) return std::nullopt;
      return JackpotCommand{DecodeSigned32(bytes + 1)};
    case CommandKind::CmdScoreboard:
      return ScoreboardCommand{};
    case CommandKind::CmdWinnerName:
      return WinnerNameCommand{TextAt(bytes, length, 1)};
  }
  return std::nullopt;
}

// The visitor has one overload per command type and no catch-all, so a type added to the variant
// without one here fails to compile.
CommandKind KindOf(const ClientCommand& command) {
  struct Kind {
    CommandKind operator()(const OpenFileCommand&) const { return CommandKind::CmdOpenFile; }
    CommandKind operator()(const SendFileCommand&) const { return CommandKind::CmdSendFile; }
    CommandKind operator()(const SaveCreditsCommand&) const { return CommandKind::CmdSaveCredits; }
    CommandKind operator()(const JackpotCommand&) const { return CommandKind::CmdJackpot; }
    CommandKind operator()(const ScoreboardCommand&) const { return CommandKind::CmdScoreboard; }
    CommandKind operator()(const WinnerNameCommand&) const { return CommandKind::CmdWinnerName; }
  };
  return std::visit(Kind{}, command);
}

uint16_t EncodeCommand(std::span<uint8_t> out, const OpenFileCommand& command) {
  return TextCommand(out, CommandKind::CmdOpenFile, command.path);
}

uint16_t EncodeCommand(std::span<uint8_t> out, const SendFileCommand&) {
  return CommandKindAlone(out, CommandKind::CmdSendFile);
}

uint16_t EncodeCommand(std::span<uint8_t> out, const SaveCreditsCommand& command) {
  return LongCommand(out, CommandKind::CmdSaveCredits, command.credits);
}

uint16_t EncodeCommand(std::span<uint8_t> out, const JackpotCommand& command) {
  return LongCommand(out, CommandKind::CmdJackpot, command.contribution);
}

uint16_t EncodeCommand(std::span<uint8_t> out, const ScoreboardCommand&) {
  return CommandKindAlone(out, CommandKind::CmdScoreboard);
}

uint16_t EncodeCommand(std::span<uint8_t> out, const WinnerNameCommand& command) {
  return TextCommand(out, CommandKind::CmdWinnerName, command.name);
}

uint16_t EncodeCommand(std::span<uint8_t> out, const ClientCommand& command) {
  // Overload resolution picks the encoder for the held type. Each type needs its own overload:
  // without one, the value would convert back to ClientCommand and this function would call itself
  // without end.
  return std::visit([out](const auto& c) { return EncodeCommand(out, c); }, command);
}

std::vector<uint8_t> EncodeCommand(const ClientCommand& command) {
  // Five bytes fit a kind with a 32-bit value, the largest command without text.
  size_t size = 5;
  if (const auto* open = std::get_if<OpenFileCommand>(&command)) size = open->path.size() + 2;
  if (const auto* winner = std::get_if<WinnerNameCommand>(&command)) {
    size = winner->name.size() + 2;
  }
  std::vector<uint8_t> bytes(std::min<size_t>(size, 0xffff));
  // Trims the buffer to what was written: a lone kind shrinks from 5 bytes to 1. A refused text
  // returns 0 and so gives an empty vector.
  bytes.resize(EncodeCommand(std::span<uint8_t>(bytes), command));
  return bytes;
}

uint16_t EncodePlayerScore(std::span<uint8_t> out, int32_t credits, std::string_view name,
                           int16_t newPlayer) {
  if (out.size() < kReplyPlayerScoreSize) return 0;
  out[0] = static_cast<uint8_t>(ReplyKind::ReplyPlayerScore);
  EncodeSigned32(&out[1], credits);
  PutNameField(&out[5], name);
  // The name field fills offsets 5 to 45, so this follows it directly. The cast keeps the bits,
  // and DecodeReply casts them back: -1 travels as 0xffff.
  EncodeFixed16(&out[46], static_cast<uint16_t>(newPlayer));
  return kReplyPlayerScoreSize;
}

uint16_t EncodeJackpot(std::span<uint8_t> out, int32_t jackpotTotal) {
  if (out.size() < kReplyJackpotSize) return 0;
  out[0] = static_cast<uint8_t>(ReplyKind::ReplyJackpot);
  EncodeSigned32(&out[1], jackpotTotal);
  return kReplyJackpotSize;
}

uint16_t EncodeScoreboardLine(std::span<uint8_t> out, uint8_t line, int32_t score,
                              std::string_view name) {
  // The closing mark can't serve as a line number, since DecodeReply tells the two messages apart
  // by this byte alone.
  if (out.size() < kReplyScoreboardLineSize || line == kScoreboardClosingMark) return 0;
  out[0] = static_cast<uint8_t>(ReplyKind::ReplyScoreboardLine);
  out[1] = line;
  EncodeSigned32(&out[2], score);
  PutNameField(&out[6], name);
  return kReplyScoreboardLineSize;
}

uint16_t EncodeScoreboardClosing(std::span<uint8_t> out, uint8_t linesSent, int32_t standing) {
  if (out.size() < kReplyScoreboardLineSize) return 0;
  // The closing message has the length of a line but uses only its first 7 bytes, so the rest is
  // zeroed to keep old buffer contents out.
  std::fill_n(out.begin(), kReplyScoreboardLineSize, uint8_t{0});
  out[0] = static_cast<uint8_t>(ReplyKind::ReplyScoreboardLine);
  out[1] = kScoreboardClosingMark;
  out[2] = linesSent;
  EncodeSigned32(&out[3], standing);
  return kReplyScoreboardLineSize;
}

uint16_t EncodeScoreboardMode(std::span<uint8_t> out) {
  return KindAlone(out, ReplyKind::ReplyScoreboardMode);
}

uint16_t EncodeEject(std::span<uint8_t> out) {
  return KindAlone(out, ReplyKind::ReplyEject);
}

uint16_t EncodeFileMore(std::span<uint8_t> out) {
  return KindAlone(out, ReplyKind::ReplyFileMore);
}

uint16_t EncodeFileDone(std::span<uint8_t> out) {
  return KindAlone(out, ReplyKind::ReplyFileDone);
}

uint16_t EncodeJackpotWon(std::span<uint8_t> out, std::string_view text) {
  if (out.size() < kReplyJackpotWonSize) return 0;
  // Cuts at the first zero, then at the maximum. The zero fill below pads whatever the text
  // leaves.
  text = text.substr(0, text.find('\0')).substr(0, kMaxJackpotWonText);
  std::fill_n(out.begin(), kReplyJackpotWonSize, uint8_t{0});
  out[0] = static_cast<uint8_t>(ReplyKind::ReplyJackpotWon);
  std::memcpy(&out[1], text.data(), text.size());
  return kReplyJackpotWonSize;
}

uint16_t EncodeFileInfo(std::span<uint8_t> out, int32_t size, std::string_view path) {
  if (path.size() > kMaxFileInfoPath || path.find('\0') != std::string_view::npos) return 0;
  // Six bytes go to the kind, the 32-bit size and the closing zero, so "a/b" makes a 9-byte
  // message.
  const size_t length = path.size() + 6;
  if (out.size() < length) return 0;
  out[0] = static_cast<uint8_t>(ReplyKind::ReplyFileInfo);
  EncodeSigned32(&out[1], size);
  std::memcpy(&out[5], path.data(), path.size());
  out[5 + path.size()] = 0;
  return static_cast<uint16_t>(length);
}

uint16_t EncodeFileInfoFailed(std::span<uint8_t> out, std::string_view path) {
  if (out.size() < kReplyFileInfoFailedSize) return 0;
  out[0] = static_cast<uint8_t>(ReplyKind::ReplyFileInfo);
  EncodeSigned32(&out[1], 0);
  // Only the path's first character is sent, with no zero after it. TextAt then ends at the
  // message's end, so a failure for "abc" decodes as size 0 and path "a".
  out[5] = path.empty() ? 0 : static_cast<uint8_t>(path[0]);
  return kReplyFileInfoFailedSize;
}

uint16_t EncodeFileChunk(std::span<uint8_t> out, std::span<const uint8_t> data) {
  if (data.empty() || data.size() > kMaxFileChunk || out.size() < data.size() + 1) return 0;
  // The data moves before the kind is written, and with memmove, so it may already lie in `out`.
  // Were it to start at out[0], writing the kind first would overwrite its first byte.
  std::memmove(&out[1], data.data(), data.size());
  out[0] = static_cast<uint8_t>(ReplyKind::ReplyFileChunk);
  return static_cast<uint16_t>(data.size() + 1);
}

std::optional<InstanceReply> DecodeReply(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return std::nullopt;
  switch (static_cast<ReplyKind>(bytes[0])) {
    case ReplyKind::ReplyFileChunk:
      // A chunk without data is refused, just as EncodeFileChunk refuses to make one.
      if (length < 2 || length > kReplyFileChunkMaxSize) return std::nullopt;
      return FileChunkReply{std::span<const uint8_t>(bytes + 1, length - 1)};
    case ReplyKind::ReplyPlayerScore:
      if (length != kReplyPlayerScoreSize) return std::nullopt;
      // The name is searched within its own field only, so a name without a zero can't run on into
      // the number behind it.
      return PlayerScoreReply{DecodeSigned32(bytes + 1), NameFieldText(bytes + 5),
                              static_cast<int16_t>(DecodeFixed16(bytes + 46))};
    case ReplyKind::ReplyJackpot:
      if (length != kReplyJackpotSize) return std::nullopt;
      return JackpotReply{DecodeSigned32(bytes + 1)};
    case ReplyKind::ReplyScoreboardLine:
      if (length != kReplyScoreboardLineSize) return std::nullopt;
      // The mark decides the layout: a closing has its count at offset 2 and its standing at 3,
      // where a line has its score at 2 and its name at 6.
      if (bytes[1] == kScoreboardClosingMark) {
        return ScoreboardClosingReply{bytes[2], DecodeSigned32(bytes + 3)};
      }
      return ScoreboardLineReply{bytes[1], DecodeSigned32(bytes + 2), NameFieldText(bytes + 6)};
    case ReplyKind::ReplyScoreboardMode:
      if (length != kReplyScoreboardModeSize) return std::nullopt;
      return ScoreboardModeReply{};
    case ReplyKind::ReplyEject:
      if (length != kReplyEjectSize) return std::nullopt;
      return EjectReply{};
    case ReplyKind::ReplyJackpotWon:
      if (length != kReplyJackpotWonSize) return std::nullopt;
      return JackpotWonReply{TextAt(bytes, length, 1)};
    case ReplyKind::ReplyFileInfo:
      // The length varies with the path, so this checks a range: from the failure form up to the
      // longest path plus its six other bytes.
      if (length < kReplyFileInfoFailedSize || length > kMaxFileInfoPath + 6) return std::nullopt;
      return FileInfoReply{DecodeSigned32(bytes + 1), TextAt(bytes, length, 5)};
    case ReplyKind::ReplyFileMore:
      if (length != kReplyFileMoreSize) return std::nullopt;
      return FileMoreReply{};
    case ReplyKind::ReplyFileDone:
      if (length != kReplyFileDoneSize) return std::nullopt;
      return FileDoneReply{};
  }
  return std::nullopt;
}

}  // namespace slothost
