// A stand-in for slotroom: the room's HTTP API and game socket as docs/ROOM_PROTOCOL.md
// tells them, with the module's message handling reduced to what the page uses (start
// exchange, credits, jackpot and its announcement, scoreboard, download service). Like the
// room it decides every spin and refuses the page's money commands (unless --trust-clients).
// The browser tests run against it where the real room is not built, and it serves page
// development.
//   node tests/mock_room.mjs [--listen HOST:PORT] [--web DIR] [--download DIR]
//                            [--test-seed N] [--trust-clients] [--exit-with-stdin]
// Prints the room's address on a line of its own once it listens (port 0 picks a free one).
// Standard input is a small operator's console, as the room's: "eject NAME [MINUTES]" (the
// operator's Yes taken as given) sends the player ReplyEject and keeps it out. With
// --exit-with-stdin the mock ends when its standard input does.
import {createHash, randomBytes} from 'node:crypto';
import {existsSync, readFileSync, realpathSync, statSync} from 'node:fs';
import {createServer} from 'node:http';
import {createInterface} from 'node:readline';
import {extname, join, resolve, sep} from 'node:path';

import {Draw, Evaluate, kJackpotShare, kMaxBet, kMinBet, RulesJson, SeededRng} from './mock_rules.mjs';

function Flag(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const [host, port] = Flag('--listen', '127.0.0.1:7717').split(':');
const webRoot = realpathSync(Flag('--web', new URL('..', import.meta.url).pathname));
const downloadDir = realpathSync(Flag('--download', join(webRoot, 'assets')));

const kStartingCredits = 5000;
const kJackpotReset = 100000;
const kRefill = 1000;
const trustClients = process.argv.includes('--trust-clients');
const testSeed = Flag('--test-seed', null);
// Without a test seed the draws come from the crypto generator.
const rng = testSeed === null ?
  () => randomBytes(4).readUInt32LE(0) / 4294967296 : SeededRng(Number(testSeed));

const accounts = new Map();  // lower-case name -> {id, name, password}
const sessions = new Map();  // token -> account
const scores = [];           // {id, credits, name}, in the order players were added
const players = new Map();   // account id -> the peer that plays
const peers = new Set();     // every open connection, scoreboards too
const keptOut = new Map();   // account id -> until (ms) after an eject
let jackpot = kJackpotReset;
let carry = 0;  // hundredths of a credit the bets owe the meter
let lastWinner = '';

const kTypes = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.json': 'application/json', '.png': 'image/png'};

function Json(res, status, body, headers = {}) {
  res.writeHead(status, {'Content-Type': 'application/json', ...headers});
  res.end(JSON.stringify(body));
}

function Session(req) {
  const m = /(?:^|;\s*)slotroom_session=([0-9a-f]+)/.exec(req.headers.cookie || '');
  return m ? sessions.get(m[1]) : undefined;
}

function Body(req) {
  return new Promise((done) => {
    let data = '';
    req.on('data', (c) => (data += c));
    req.on('end', () => {
      try {
        done(JSON.parse(data));
      } catch {
        done(null);
      }
    });
  });
}

function LogIn(res, account) {
  const token = randomBytes(16).toString('hex');
  sessions.set(token, account);
  Json(res, 200, {id: account.id, name: account.name},
       {'Set-Cookie': `slotroom_session=${token}; HttpOnly; SameSite=Strict; Path=/`});
}

// Only a regular file inside `root`, named without a way out of it.
function Inside(root, relative) {
  if (relative.includes('\0') || relative.includes('\\')) return null;
  const file = resolve(root, '.' + sep + relative);
  if (!file.startsWith(root + sep)) return null;
  try {
    const real = realpathSync(file);
    return real.startsWith(root + sep) && statSync(real).isFile() ? real : null;
  } catch {
    return null;
  }
}

async function Api(req, res, url) {
  if (req.method === 'POST' && url.pathname === '/api/signup') {
    const b = await Body(req);
    if (!b || typeof b.name !== 'string' || typeof b.password !== 'string') {
      return Json(res, 400, {error: 'Send a name and a password'});
    }
    if (!/^[\x21-\x7e\xa1-\xff]([\x20-\x7e\xa0-\xff]{0,38}[\x21-\x7e\xa1-\xff])?$/.test(b.name)) {
      return Json(res, 400, {error: 'A name has 1 to 40 printable characters'});
    }
    if (b.password.length < 6) return Json(res, 400, {error: 'A password has at least 6 characters'});
    if (accounts.has(b.name.toLowerCase())) return Json(res, 409, {error: 'That name is taken'});
    const account = {id: accounts.size + 1, name: b.name, password: b.password};
    accounts.set(b.name.toLowerCase(), account);
    return LogIn(res, account);
  }
  if (req.method === 'POST' && url.pathname === '/api/login') {
    const b = await Body(req);
    const account = b && accounts.get(String(b.name).toLowerCase());
    if (!account || account.password !== b.password) {
      return setTimeout(() => Json(res, 401, {error: 'Wrong name or password'}), 200);
    }
    return LogIn(res, account);
  }
  if (req.method === 'POST' && url.pathname === '/api/logout') {
    const m = /slotroom_session=([0-9a-f]+)/.exec(req.headers.cookie || '');
    if (m) sessions.delete(m[1]);
    return Json(res, 200, {}, {'Set-Cookie': 'slotroom_session=; Max-Age=0; Path=/'});
  }
  if (url.pathname === '/api/me') {
    const a = Session(req);
    return a ? Json(res, 200, {id: a.id, name: a.name}) : Json(res, 401, {error: 'Not logged in'});
  }
  return false;
}

const server = createServer(async (req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname.startsWith('/api/')) {
    if ((await Api(req, res, url)) !== false) return;
  }
  const file = req.method === 'GET' &&
      Inside(webRoot, url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname));
  if (file) {
    res.writeHead(200, {'Content-Type': kTypes[extname(file)] || 'application/octet-stream'});
    return res.end(readFileSync(file));
  }
  res.writeHead(404, {'Content-Type': 'text/plain'});
  res.end('not found');
});

// ---- WebSocket framing (server side: unmasked frames out, masked frames in).
function Frame(opcode, payload) {
  const n = payload.length;
  const head = n < 126 ? Buffer.from([0x80 | opcode, n]) :
      Buffer.from([0x80 | opcode, 126, n >> 8, n & 255]);
  return Buffer.concat([head, payload]);
}

server.on('upgrade', (req, socket) => {
  const account = Session(req);
  if (!account) return socket.end('HTTP/1.1 401 Unauthorized\r\n\r\n');
  if (String(req.headers.origin).toLowerCase() !== `http://${req.headers.host}`.toLowerCase()) {
    return socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
  }
  const accept = createHash('sha1').update(req.headers['sec-websocket-key'] +
      '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
               `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
  const scoreboard = new URL(req.url, 'http://x').searchParams.get('view') === 'scoreboard';
  const peer = {
    account, seen: jackpot, download: null, open: true,
    send: (bytes) => peer.open && socket.write(Frame(2, Buffer.from(bytes))),
    text: (obj) => peer.raw(JSON.stringify(obj)),
    raw: (text) => peer.open && socket.write(Frame(1, Buffer.from(text))),
    Close: (reason) => {
      peer.text({type: 'closing', reason});
      socket.write(Frame(8, Buffer.from([0x03, 0xe8])));
      peer.Gone();
      socket.end();
    },
    Gone: () => {
      peer.open = false;
      peers.delete(peer);
      if (players.get(account.id) === peer) {
        players.delete(account.id);
        PresenceChanges({left: [account.name]});
      }
    },
  };
  if (!scoreboard && keptOut.get(account.id) > Date.now()) {
    peer.text({type: 'ejected', until: keptOut.get(account.id)});
    return peer.Close('You were ejected by the operator');
  }
  if (!scoreboard) {
    players.get(account.id)?.Close('You joined from another window');
    players.set(account.id, peer);
  }
  let record = scores.find((r) => r.id === account.id);
  const fresh = !record;
  if (!record) scores.push(record = {id: account.id, credits: kStartingCredits, name: account.name});
  peer.text({type: 'welcome', handle: account.id, player: {id: account.id, name: account.name},
             files: [], size: 0, view: scoreboard ? 'scoreboard' : 'play', rules: RulesJson()});
  if (boardText) peer.raw(boardText);
  if (scoreboard) peer.send([8]);
  const ps = Buffer.alloc(48);
  ps[0] = 4;
  ps.writeInt32LE(record.credits, 1);
  ps.write(account.name, 5, 'latin1');
  ps.writeUInt16LE(fresh ? 1 : 0, 46);
  peer.send(ps);
  peers.add(peer);
  Presence(peer);
  if (!scoreboard) PresenceChanges({joined: [account.name]}, peer);
  let buffer = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    while (buffer.length >= 6) {
      const opcode = buffer[0] & 15;
      let n = buffer[1] & 127;
      let at = 2;
      if (n === 126) {
        n = buffer.readUInt16BE(2);
        at = 4;
      }
      if (buffer.length < at + 4 + n) return;
      const mask = buffer.subarray(at, at + 4);
      const data = Buffer.from(buffer.subarray(at + 4, at + 4 + n));
      for (let i = 0; i < n; i++) data[i] ^= mask[i & 3];
      buffer = buffer.subarray(at + 4 + n);
      if (opcode === 8) {
        peer.Gone();
        socket.end();
        return;
      }
      if (opcode === 2 && data.length > 0) {
        if (!trustClients && IsMoney(data)) peer.text({type: 'error', message: 'This room decides the spins'});
        else Command(peer, record, data);
      }
      if (opcode === 1) Note(peer, record, scoreboard, data.toString('utf8'));
    }
  });
  socket.on('close', () => peer.Gone());
  socket.on('error', () => peer.Gone());
});

function IsMoney(m) {
  return m[0] === 5 || m[0] === 10 || (m[0] === 6 && (m.length < 5 || m.readInt32LE(1) !== 0));
}

function Long(kind, value) {
  const m = Buffer.alloc(5);
  m[0] = kind;
  m.writeInt32LE(value, 1);
  return m;
}

// The room's JSON requests: the spin, decided here and driven through the module's commands
// as the room does, and the refill (without the room's wait between two refills).
function Note(peer, record, scoreboard, text) {
  let note;
  try {
    note = JSON.parse(text);
  } catch {
    return peer.text({type: 'error', message: 'Expected a JSON object with a type'});
  }
  const refuse = (message) => peer.text({type: 'error', message});
  if (note.type !== 'spin' && note.type !== 'refill') return refuse('Unknown message type');
  if (scoreboard) return refuse('A scoreboard display does not play');
  if (note.type === 'refill') {
    if (record.credits >= kMinBet) return refuse('A refill is only for a balance below the least bet');
    Command(peer, record, Long(5, kRefill));
    return peer.text({type: 'refill', credits: kRefill});
  }
  const bet = note.bet;
  if (!Number.isInteger(bet) || bet < kMinBet || bet > kMaxBet) return refuse('Bet between 1 and 10 credits');
  if (bet > record.credits) return refuse('Not enough credits for that bet');
  const {stops, line} = Draw(rng);
  const result = Evaluate(line, bet);
  // The bet's share feeds the meter in whole credits; the rest is carried to the next bet.
  const owed = bet * kJackpotShare + carry;
  carry = owed % 100;
  Command(peer, record, Long(6, Math.floor(owed / 100)));
  const meterBefore = jackpot - Math.floor(owed / 100);
  let win = result.pays;
  if (result.meter) {
    const amount = Math.max(0, jackpot);
    win += amount;
    for (const p of peers) p.text({type: 'jackpotWon', winner: peer.account.name, amount, time: new Date().toISOString()});
    Command(peer, record, Buffer.concat([Buffer.from([10]), Buffer.from(peer.account.name, 'latin1'), Buffer.from([0])]));
    Command(peer, record, Long(6, -1));
  }
  const credits = Math.min(record.credits - bet + win, 0x7fffffff);
  Command(peer, record, Long(5, credits));
  peer.text({type: 'spin', bet, stops, line, win, jackpotWon: result.meter, credits, meterBefore,
             meterAfter: jackpot});
}

// The top ten and the jackpot to every connection when they changed, once a second at most,
// as the room does; a newcomer gets the last one.
let boardText = '';
function BoardNote() {
  const top = scores.map((s, i) => ({...s, i})).sort((a, b) => b.credits - a.credits || b.i - a.i).slice(0, 10);
  return JSON.stringify({type: 'board', lines: top.map((s) => ({name: s.name, score: s.credits})),
                         players: scores.length, jackpot});
}
setInterval(() => {
  const text = BoardNote();
  if (text === boardText) return;
  boardText = text;
  for (const p of peers) p.open && p.raw(text);
}, 1000).unref();

// Who plays, in order of arrival, to a newcomer.
function Presence(peer) {
  peer.text({type: 'presence', names: [...players.values()].map((p) => p.account.name)});
}

// Who arrived or left, to every connection but `except`, as the room's notes of changes.
function PresenceChanges({joined = [], left = []}, except = null) {
  for (const p of peers) if (p !== except) p.text({type: 'presence', joined, left});
}

function Text(m) {
  const end = m.indexOf(0, 1);
  return m.subarray(1, end < 0 ? m.length : end).toString('latin1');
}

function Command(peer, record, m) {
  switch (m[0]) {
    case 1: {  // CmdOpenFile
      const path = Text(m);
      const file = path && Inside(downloadDir, path);
      peer.download = file ? {data: readFileSync(file), at: 0} : null;
      const info = Buffer.alloc(file ? path.length + 6 : 6);
      info[0] = 11;
      if (file) {
        info.writeInt32LE(peer.download.data.length, 1);
        info.write(path, 5, 'latin1');
      } else {
        info[5] = path.charCodeAt(0) || 0;
      }
      peer.send(info);
      break;
    }
    case 2: {  // CmdSendFile
      const d = peer.download;
      let batch = 0;
      while (d && d.at < d.data.length && batch <= 16000) {
        const chunk = d.data.subarray(d.at, d.at + 252);
        peer.send(Buffer.concat([Buffer.from([1]), chunk]));
        d.at += chunk.length;
        batch += chunk.length;
      }
      if (d && d.at < d.data.length) {
        peer.send([12]);
      } else {
        peer.download = null;
        peer.send([13]);
      }
      break;
    }
    case 5:  // CmdSaveCredits
      if (m.length >= 5) record.credits = m.readInt32LE(1);
      break;
    case 6: {  // CmdJackpot
      if (m.length < 5) break;
      const v = m.readInt32LE(1);
      if (v < 0) {
        jackpot = kJackpotReset;
      } else {
        if ((peer.seen >>> 0) > (jackpot >>> 0)) {
          const word = lastWinner.toLowerCase() === peer.account.name.toLowerCase() ? 'You' : lastWinner;
          const won = Buffer.alloc(255);
          won[0] = 10;
          won.write(`${word} just won the Quorbel Jackpot!!`, 1, 'latin1');
          peer.send(won);
        }
        jackpot = (jackpot + v) | 0;
        peer.seen = jackpot;
      }
      const r = Buffer.alloc(5);
      r[0] = 5;
      r.writeInt32LE(jackpot, 1);
      peer.send(r);
      break;
    }
    case 8: {  // CmdScoreboard: highest first, equal scores later-added first
      const sorted = scores.map((s, i) => ({...s, i}))
          .sort((a, b) => b.credits - a.credits || b.i - a.i);
      const top = sorted.slice(0, 10);
      top.forEach((s, k) => {
        const line = Buffer.alloc(47);
        line[0] = 7;
        line[1] = k;
        line.writeInt32LE(s.credits, 2);
        line.write(s.name, 6, 'latin1');
        peer.send(line);
      });
      const close = Buffer.alloc(47);
      close[0] = 7;
      close[1] = 255;
      close[2] = top.length;
      const me = peer.account.name;
      if (!top.some((s) => s.name === me)) {
        const index = sorted.findIndex((s) => s.name === me);
        close.writeInt32LE((index < 0 ? sorted.length + 1 : index + 1) + 1, 3);
      }
      peer.send(close);
      break;
    }
    case 10:  // CmdWinnerName
      lastWinner = Text(m);
      break;
    default:
      break;
  }
}

server.listen(Number(port), host, () => {
  console.log(`http://${host}:${server.address().port}/`);
});
createInterface({input: process.stdin}).on('line', (line) => {
  const m = /^eject (.+?)(?: (\d+))?$/.exec(line.trim());
  const account = m && accounts.get(m[1].toLowerCase());
  const peer = account && players.get(account.id);
  const minutes = m && m[2] !== undefined ? Number(m[2]) : 10;
  if (peer) {
    peer.send([9]);
    if (minutes > 0) {
      keptOut.set(account.id, Date.now() + minutes * 60000);
      peer.text({type: 'ejected', until: keptOut.get(account.id)});
    }
    peer.Close('You were ejected by the operator');
  } else if (m) {
    console.log(`No player named ${m[1]} is in the room`);
  }
});
if (process.argv.includes('--exit-with-stdin')) process.stdin.on('end', () => process.exit(0));
