// Spins a player can verify: the derivation of a spin's stops from a revealed seed pair
// (docs/ROOM_PROTOCOL.md, "Spins a player can verify"), recomputed here with Web Crypto, and
// the journal of the answers the page saw, kept in the browser's storage so that a check
// compares the room's answers at the time with what the revealed seeds give.

const kStripLength = 64;
const kReels = 3;
const kSeedHex = /^[0-9a-f]{64}$/;
const kClientSeed = /^[\x20-\x7e]{1,64}$/;

const Hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

// The 32 bytes of a server seed written as 64 hex digits; throws on anything else.
export function SeedBytes(hex) {
  const lower = String(hex).toLowerCase();
  if (!kSeedHex.test(lower)) throw new Error('A server seed is 64 hex digits');
  const bytes = new Uint8Array(32);
  for (let i = 0; i < 32; ++i) bytes[i] = Number.parseInt(lower.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

export const ClientSeedAllowed = (text) => typeof text === 'string' && kClientSeed.test(text);

// SHA-256 of the server seed's bytes, in lower-case hex.
export async function Commitment(serverSeedHex, subtle = globalThis.crypto.subtle) {
  return Hex(new Uint8Array(await subtle.digest('SHA-256', SeedBytes(serverSeedHex))));
}

// A key for FairStops, to be imported once per pair.
export function SeedKey(serverSeedHex, subtle = globalThis.crypto.subtle) {
  return subtle.importKey('raw', SeedBytes(serverSeedHex), {name: 'HMAC', hash: 'SHA-256'},
                          false, ['sign']);
}

// The stops of the spin with `nonce`: HMAC-SHA256(server seed, clientSeed + ":" + nonce),
// reel i at digest[i] mod 64. `key` is a SeedKey or the seed's hex.
export async function FairStops(key, clientSeed, nonce, subtle = globalThis.crypto.subtle) {
  if (!Number.isSafeInteger(nonce) || nonce < 0) throw new Error('A nonce is a whole number');
  const cryptoKey = typeof key === 'string' ? await SeedKey(key, subtle) : key;
  // The client seed is ASCII, so its UTF-8 bytes are its characters.
  const message = new TextEncoder().encode(`${clientSeed}:${nonce}`);
  const digest = new Uint8Array(await subtle.sign('HMAC', cryptoKey, message));
  return Array.from(digest.subarray(0, kReels), (b) => b % kStripLength);
}

const SameStops = (a, b) =>
  Array.isArray(a) && a.length === kReels && a.every((s, i) => s === b[i]);

// Checks a revealed pair ({serverSeed, clientSeed, nonces}) against what the page saw while
// it was current: `seen` = {commitment, clientSeed, spins: {nonce: stops}}. The commitment
// must be SHA-256 of the server seed, the client seed the one shown, and every answer's
// stops those derived for its nonce. Every nonce of the pair is recomputed; a row's
// `answered` is null when the page saw no answer for that nonce, and `ok` is false when the
// room's answer differs from the derivation or names a nonce the pair never reached.
export async function CheckPair(pair, seen, subtle = globalThis.crypto.subtle) {
  const computed = await Commitment(pair.serverSeed, subtle);
  const key = await SeedKey(pair.serverSeed, subtle);
  const nonces = Number.isSafeInteger(pair.nonces) && pair.nonces > 0 ? pair.nonces : 0;
  const answers = seen.spins ?? {};
  const rows = [];
  for (let nonce = 0; nonce < nonces; ++nonce) {
    const stops = await FairStops(key, pair.clientSeed, nonce, subtle);
    const answered = answers[nonce] ?? null;
    rows.push({nonce, stops, answered, ok: answered === null || SameStops(answered, stops)});
  }
  for (const [nonce, answered] of Object.entries(answers)) {
    if (Number(nonce) >= nonces) rows.push({nonce: Number(nonce), stops: null, answered, ok: false});
  }
  const commitmentOk = computed === seen.commitment;
  const clientSeedOk = seen.clientSeed === undefined || seen.clientSeed === pair.clientSeed;
  return {
    commitment: computed,
    commitmentOk,
    clientSeedOk,
    rows,
    ok: commitmentOk && clientSeedOk && rows.every((r) => r.ok),
  };
}

// The answers the page saw, per account and pair (named by its commitment), in `storage`
// (the page's localStorage; anything with getItem and setItem). The latest kPairsKept pairs
// are kept, and of each the latest kSpinsKept answers.
export class SpinJournal {
  static kPairsKept = 20;
  static kSpinsKept = 2000;

  constructor(storage, playerId) {
    this.storage = storage;
    this.key = `slotroom.fairness.${playerId}`;
    this.data = null;
  }

  // The journal as stored, read once (one page plays for its account at a time).
  Data() {
    this.data ??= this.Load();
    return this.data;
  }

  Load() {
    try {
      const data = JSON.parse(this.storage.getItem(this.key) ?? 'null');
      if (data && Array.isArray(data.pairs)) return data;
    } catch {
      // A damaged journal starts again.
    }
    return {pairs: []};
  }

  Save(data) {
    try {
      this.storage.setItem(this.key, JSON.stringify(data));
    } catch {
      // Storage full or turned off: the check then has fewer answers to compare.
    }
  }

  // The pair named `commitment`, created (as the latest) when absent.
  Pair(data, commitment, clientSeed) {
    let pair = data.pairs.find((p) => p.commitment === commitment);
    if (!pair) {
      pair = {commitment, clientSeed, spins: {}};
      data.pairs.push(pair);
      data.pairs.splice(0, Math.max(0, data.pairs.length - SpinJournal.kPairsKept));
    }
    return pair;
  }

  // A pair the room committed to (from the welcome or a fairness frame).
  Commit(commitment, clientSeed) {
    const data = this.Data();
    this.Pair(data, commitment, clientSeed);
    this.Save(data);
  }

  // A spin answer seen while `commitment` was current.
  Record(commitment, clientSeed, nonce, stops) {
    const data = this.Data();
    const pair = this.Pair(data, commitment, clientSeed);
    pair.spins[nonce] = stops;
    const nonces = Object.keys(pair.spins);
    if (nonces.length > SpinJournal.kSpinsKept) {
      nonces.sort((a, b) => a - b);
      for (const old of nonces.slice(0, nonces.length - SpinJournal.kSpinsKept)) delete pair.spins[old];
    }
    this.Save(data);
  }

  // What the page saw of the pair of `commitment` ({commitment, clientSeed, spins}), for
  // CheckPair; with no spins when the page never saw the pair.
  Seen(commitment) {
    return this.Data().pairs.find((p) => p.commitment === commitment) ?? {commitment, spins: {}};
  }
}

// The canonical text of `rules` (the welcome's) played with `share` percent feeding the meter
// (docs/ROOM_PROTOCOL.md, "The canonical rules and their hash").
export function CanonicalRules(rules, share) {
  const lines = ['rules 1', `reels ${rules.strips.length}`, `stops ${rules.stripLength}`,
                 `bets ${rules.minBet} ${rules.maxBet}`];
  rules.strips.forEach((strip, k) => lines.push(`strip ${k} ${strip.join(' ')}`));
  for (const row of rules.paytable) {
    if (Array.isArray(row.line)) {
      lines.push(`pay line ${row.line.join(' ')} ${row.pays}` +
                 (row.jackpot ? ` meter ${rules.jackpot.meterBet}` : ''));
    } else {
      lines.push(`pay cherries ${row.cherries} ${row.pays}`);
    }
  }
  lines.push(`jackpot reset ${rules.jackpot.reset}`, `jackpot share ${share}`);
  return lines.map((l) => `${l}\n`).join('');
}

export async function RulesHash(rules, share, subtle = globalThis.crypto.subtle) {
  const text = new TextEncoder().encode(CanonicalRules(rules, share));
  return Hex(new Uint8Array(await subtle.digest('SHA-256', text)));
}

const kMostCredits = 2 ** 31 - 1;

// The fixed win of `line` at `bet` by the rules' paytable, and whether it pays the meter.
function PayOf(rules, line, bet) {
  const cherries = line.filter((s) => s === 'cherry').length;
  for (const row of rules.paytable) {
    if (Array.isArray(row.line) && row.line.every((s, i) => s === line[i])) {
      if (row.jackpot && bet >= rules.jackpot.meterBet) return {fixed: 0, meter: true};
      return {fixed: row.pays * bet, meter: false};
    }
    if (row.cherries && cherries === row.cherries) return {fixed: row.pays * bet, meter: false};
  }
  return {fixed: 0, meter: false};
}

// Why a spin of the history does not follow from its revealed pair and the entry before it,
// or null when it does. `pair` = {clientSeed, nonces, jackpotShare, key}; `before` is the
// balance before the spin (null when the history starts with it).
async function SpinMismatch(rules, entry, pair, before, subtle) {
  const {nonce, bet} = entry;
  if (!Number.isSafeInteger(nonce) || nonce < 0 || nonce >= pair.nonces) {
    return `the nonce ${nonce} is not one the pair reached`;
  }
  if (!Number.isInteger(bet) || bet < rules.minBet || bet > rules.maxBet) return `the bet ${bet} is outside the limits`;
  const stops = await FairStops(pair.key, pair.clientSeed, nonce, subtle);
  if (!SameStops(entry.stops, stops)) return `the stops ${entry.stops} are not ${stops}`;
  const line = stops.map((s, reel) => rules.strips[reel][s]);
  const {fixed, meter} = PayOf(rules, line, bet);
  const {meterBefore, meterAfter} = entry;
  if (!Number.isSafeInteger(meterBefore) || !Number.isSafeInteger(meterAfter)) return 'the entry has no meter';
  const share = pair.jackpotShare;
  const feeds = [];
  for (let f = Math.floor(bet * share / 100); f <= Math.floor((bet * share + 99) / 100); ++f) feeds.push(f);
  let wins = [fixed];
  if (meter) {
    if (meterAfter !== rules.jackpot.reset) return `the meter after a win is ${meterAfter}`;
    wins = feeds.map((f) => fixed + Math.max(meterBefore + f, 0));
  } else if (!feeds.includes(meterAfter - meterBefore)) {
    return `the meter went from ${meterBefore} to ${meterAfter} on a bet of ${bet}`;
  }
  if (entry.jackpotWon !== meter) return `jackpotWon is ${entry.jackpotWon} for the line ${line.join(' ')}`;
  if (before !== null) wins = wins.map((w) => Math.min(w, kMostCredits - (before - bet)));
  if (!wins.includes(entry.win)) return `the win ${entry.win} is not ${wins.join(' or ')} (${line.join(' ')})`;
  if (before !== null && entry.credits !== before - bet + entry.win) {
    return `the balance ${entry.credits} is not ${before} − ${bet} + ${entry.win}`;
  }
  return null;
}

// Checks the server's history (GET /api/history's `spins`, the latest first) against the
// revealed pairs (GET /api/fairness's `revealed`, every page) by `rules`: for every revealed
// pair its commitment and rules hash, for every spin of a revealed pair its stops, line, win,
// meter and balance, and the balance across refills and credits by hand. Answers {verified,
// spins, waiting, mismatch}: `waiting` counts the spins of pairs not revealed yet, `mismatch`
// is null or {entry (the entry, the oldest first), index, why} of the first that disagrees.
export async function CheckHistory(rules, spins, revealed, subtle = globalThis.crypto.subtle) {
  const pairs = new Map();
  const result = {verified: 0, spins: 0, waiting: 0, mismatch: null};
  for (const pair of revealed) {
    const why = await Commitment(pair.serverSeed, subtle) !== pair.commitment ?
      'the server seed does not match its commitment' :
      await RulesHash(rules, pair.jackpotShare, subtle) !== pair.rulesHash ?
        'its rules hash is not that of the rules shown' : null;
    if (why) {
      result.mismatch = {pair: pair.number, why: `pair ${pair.number}: ${why}`};
      return result;
    }
    pairs.set(pair.number, {...pair, key: await SeedKey(pair.serverSeed, subtle)});
  }
  const entries = spins.slice().reverse();
  let before = null;
  for (const [index, entry] of entries.entries()) {
    let why = null;
    if (entry.kind === 'spin') {
      ++result.spins;
      const pair = pairs.get(entry.pair);
      if (!pair) {
        ++result.waiting;
      } else {
        why = await SpinMismatch(rules, entry, pair, before, subtle);
        if (!why) ++result.verified;
      }
    } else if (before !== null && entry.credits !== before + entry.change) {
      why = `the balance ${entry.credits} is not ${before} + ${entry.change}`;
    }
    if (why) {
      result.mismatch = {entry, index, why};
      return result;
    }
    before = entry.credits;
  }
  return result;
}
