// The rules the page shows: the symbols, the strips, the paytable and the bet limits, as the
// room sends them in its welcome. The room draws and evaluates every spin; the page keeps no
// rules of its own, so the two can never disagree. The bindings below are live: they change
// when SetRules is called.

export const kSymbolLabels = {
  cherry: 'Cherry',
  lemon: 'Lemon',
  orange: 'Orange',
  plum: 'Plum',
  bell: 'Bell',
  bar: 'Bar',
  seven: 'Seven',
  jackpot: 'Jackpot',
};

export let kMinBet = 1;
export let kMaxBet = 10;
export let kStrips = [[], [], []];
export let kStripLength = 0;
export let kPaytable = [];
export let kReturnToPlayer = null;
// The rules as the room sent them, for what the page shows as it is (the return to player).
export let kRules = null;

// Takes the room's rules (the `rules` of its welcome); false when they are not usable.
export function SetRules(rules) {
  if (!rules || !Array.isArray(rules.strips) || rules.strips.length !== 3 ||
      !rules.strips.every((s) => Array.isArray(s) && s.length > 0 && s.length === rules.strips[0].length) ||
      !Array.isArray(rules.paytable) || !Number.isInteger(rules.minBet) ||
      !Number.isInteger(rules.maxBet)) {
    return false;
  }
  kRules = rules;
  kMinBet = rules.minBet;
  kMaxBet = rules.maxBet;
  kStrips = rules.strips.map((s) => s.map(String));
  kStripLength = kStrips[0].length;
  kPaytable = rules.paytable;
  kReturnToPlayer = typeof rules.returnToPlayer === 'number' ? rules.returnToPlayer : null;
  return true;
}

// The symbols a reel shows at a stop: the one above the pay line, on it, and below it.
export function Window(reel, stop) {
  const strip = kStrips[reel];
  if (strip.length === 0) return [];
  const at = (i) => strip[((i % strip.length) + strip.length) % strip.length];
  return [at(stop - 1), at(stop), at(stop + 1)];
}

// A share as the rules give it: 0.9512, or 95.12 when written as a percentage.
const Share = (v) => (typeof v === 'number' && Number.isFinite(v) ? (v > 1.5 ? v / 100 : v) : null);

// The return to player at each bet, [{bet, share}] from minBet to maxBet, from whichever form
// the rules give: one share for every bet, a list by bet (of shares or of {bet, share}), or
// an object keyed by bet. Null when the rules say nothing usable.
export function ReturnByBet(rules, minBet = kMinBet, maxBet = kMaxBet) {
  const given = rules?.returnToPlayerByBet ?? rules?.returnToPlayer;
  const one = Share(given) ?? Share(given?.share);
  const byBet = new Map();
  if (Array.isArray(given)) {
    given.forEach((v, i) => {
      if (v && typeof v === 'object') byBet.set(Number(v.bet), Share(v.share ?? v.returnToPlayer));
      else byBet.set(minBet + i, Share(v));
    });
  } else if (given && typeof given === 'object' && one === null) {
    for (const [bet, v] of Object.entries(given)) byBet.set(Number(bet), Share(v?.share ?? v));
  }
  const rows = [];
  for (let bet = minBet; bet <= maxBet; bet++) {
    const share = one ?? byBet.get(bet) ?? null;
    if (share !== null) rows.push({bet, share});
  }
  return rows.length ? rows : null;
}

// The return to player at each bet with the jackpot line counted, from the welcome's
// `returns`: [{bet, atReset, atMeter}] as shares, the line paying the meter at its reset
// (rules.jackpot.reset) and at `meter` (the meter now; the welcome's own when not given).
// Null when the rules carry no returns by bet.
export function ReturnsWithJackpot(rules, meter = rules?.meter) {
  if (!Array.isArray(rules?.returns)) return null;
  const value = (f) => (typeof f?.value === 'number' && Number.isFinite(f.value) ? f.value : null);
  const rows = [];
  for (const r of rules.returns) {
    if (!Number.isInteger(r?.bet) || r.bet <= 0) continue;
    const exact = Number.isSafeInteger(r.combinations) && r.combinations > 0 &&
        Number.isSafeInteger(r.fixedPays) && Number.isSafeInteger(r.meterLines);
    // (fixed pays + meter lines × meter) / (bet × combinations), as the room reckons it.
    const at = (m) => (exact && Number.isFinite(m) ? (r.fixedPays + r.meterLines * m) / (r.bet * r.combinations) : null);
    const atReset = at(rules.jackpot?.reset) ?? value(r.atReset);
    const atMeter = at(meter) ?? value(r.atMeter);
    if (atReset !== null && atMeter !== null) rows.push({bet: r.bet, atReset, atMeter});
  }
  return rows.length ? rows.sort((a, b) => a.bet - b.bet) : null;
}
