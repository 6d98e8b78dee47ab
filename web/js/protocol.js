// The module's client messages, both directions, as the room carries them: one WebSocket
// binary frame holds exactly one message. Byte 0 is the kind; integers are little-endian,
// longs signed 32-bit; texts are 8-bit characters ending in a zero byte; a name field is 41
// bytes. Encoders return a Uint8Array ready to send; DecodeReply turns a received frame into
// a plain object and never reads outside the frame.

// Client commands (page to module).
export const CmdOpenFile = 1;
export const CmdSendFile = 2;
export const CmdSaveCredits = 5;
export const CmdJackpot = 6;
export const CmdScoreboard = 8;
export const CmdWinnerName = 10;

// Module messages (module to page). The two directions number their kinds independently.
export const ReplyFileChunk = 1;
export const ReplyPlayerScore = 4;
export const ReplyJackpot = 5;
export const ReplyScoreboardLine = 7;
export const ReplyScoreboardMode = 8;
export const ReplyEject = 9;
export const ReplyJackpotWon = 10;
export const ReplyFileInfo = 11;
export const ReplyFileMore = 12;
export const ReplyFileDone = 13;

export const kNameField = 41;
export const kNameMax = kNameField - 1;
export const kPlayerScoreSize = 48;
export const kScoreboardLineSize = 47;
export const kScoreboardClosing = 255;
export const kJackpotWonSize = 255;
// The longest path the module echoes back in ReplyFileInfo.
export const kPathMax = 250;

const kReplyNames = {
  [ReplyFileChunk]: 'ReplyFileChunk',
  [ReplyPlayerScore]: 'ReplyPlayerScore',
  [ReplyJackpot]: 'ReplyJackpot',
  [ReplyScoreboardLine]: 'ReplyScoreboardLine',
  [ReplyScoreboardMode]: 'ReplyScoreboardMode',
  [ReplyEject]: 'ReplyEject',
  [ReplyJackpotWon]: 'ReplyJackpotWon',
  [ReplyFileInfo]: 'ReplyFileInfo',
  [ReplyFileMore]: 'ReplyFileMore',
  [ReplyFileDone]: 'ReplyFileDone',
};

// Texts travel as 8-bit characters of the Windows-1252 code page, the module's; a character
// the code page lacks (and a zero, which would end the text) is sent as '?'.
const kHigh = [
  0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
  0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017d, 0,
  0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
  0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0, 0x017e, 0x0178,
];
const kByteOf = new Map(kHigh.map((code, i) => [code, 0x80 + i]).filter(([code]) => code));

// The byte of one character in the code page, or -1.
function ByteOf(code) {
  if (code < 0x80 || (code >= 0xa0 && code <= 0xff)) return code;
  return kByteOf.get(code) ?? -1;
}

// Whether every character of `text` has a form in the code page.
export function IsWindows1252(text) {
  for (const ch of text) {
    if (ByteOf(ch.codePointAt(0)) < 0) return false;
  }
  return true;
}

export function EncodeText(text) {
  const bytes = [];
  for (const ch of text) {
    const b = ByteOf(ch.codePointAt(0));
    bytes.push(b <= 0 ? 0x3f : b);
  }
  return Uint8Array.from(bytes);
}

// Reads a text from bytes[begin, end): up to the first zero byte, or to end when the text
// has no terminator inside the range.
export function DecodeText(bytes, begin, end) {
  const stop = Math.min(end, bytes.length);
  let text = '';
  for (let i = begin; i < stop && bytes[i] !== 0; i++) {
    const b = bytes[i];
    text += b >= 0x80 && b < 0xa0 ? String.fromCharCode(kHigh[b - 0x80] || 0xfffd) : String.fromCharCode(b);
  }
  return text;
}

function WithText(kind, text, maxChars) {
  const body = EncodeText(text).subarray(0, maxChars);
  const out = new Uint8Array(body.length + 2);
  out[0] = kind;
  out.set(body, 1);
  return out;
}

function WithLong(kind, value) {
  const out = new Uint8Array(5);
  out[0] = kind;
  new DataView(out.buffer).setInt32(1, value | 0, true);
  return out;
}

export function EncodeOpenFile(path) {
  return WithText(CmdOpenFile, path, kPathMax);
}

export function EncodeSendFile() {
  return Uint8Array.of(CmdSendFile);
}

export function EncodeSaveCredits(credits) {
  return WithLong(CmdSaveCredits, credits);
}

// A negative contribution tells the module that this page's player has won the jackpot; 0
// only asks for the current jackpot (and any pending announcement).
export function EncodeJackpot(contribution) {
  return WithLong(CmdJackpot, contribution);
}

export function EncodeScoreboard() {
  return Uint8Array.of(CmdScoreboard);
}

export function EncodeWinnerName(name) {
  return WithText(CmdWinnerName, name, kNameMax);
}

// Decodes one module message. The result always has `kind` and `name` (the message's name,
// or 'Unknown'); a message shorter than its layout gives {malformed: true} and no fields.
export function DecodeReply(data) {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  if (bytes.length === 0) return {kind: -1, name: 'Empty', malformed: true};
  const kind = bytes[0];
  const out = {kind, name: kReplyNames[kind] || 'Unknown'};
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const need = (n) => {
    if (bytes.length < n) out.malformed = true;
    return bytes.length >= n;
  };
  switch (kind) {
    case ReplyFileChunk:
      if (need(2)) out.data = bytes.slice(1);
      break;
    case ReplyPlayerScore:
      if (need(kPlayerScoreSize)) {
        out.credits = view.getInt32(1, true);
        out.playerName = DecodeText(bytes, 5, 5 + kNameField);
        out.newPlayer = view.getUint16(46, true) !== 0;
      }
      break;
    case ReplyJackpot:
      if (need(5)) out.jackpot = view.getInt32(1, true);
      break;
    case ReplyScoreboardLine:
      if (need(7) && bytes[1] === kScoreboardClosing) {
        out.closing = true;
        out.count = bytes[2];
        out.standing = view.getInt32(3, true);
      } else if (need(7)) {
        out.closing = false;
        out.line = bytes[1];
        out.score = view.getInt32(2, true);
        out.playerName = DecodeText(bytes, 6, 6 + kNameField);
      }
      break;
    case ReplyJackpotWon:
      if (need(2)) out.text = DecodeText(bytes, 1, kJackpotWonSize);
      break;
    case ReplyFileInfo:
      if (need(6)) {
        out.size = view.getInt32(1, true);
        // The long form echoes the path with its zero; the short forms (6 bytes) mean no
        // file was opened.
        out.path = bytes.length > 6 ? DecodeText(bytes, 5, bytes.length) : '';
      }
      break;
    default:
      break;
  }
  return out;
}
