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
