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

// Takes the room's rules (the `rules` of its welcome); false when they are not usable.
export function SetRules(rules) {
  if (!rules || !Array.isArray(rules.strips) || rules.strips.length !== 3 ||
      !rules.strips.every((s) => Array.isArray(s) && s.length > 0 && s.length === rules.strips[0].length) ||
      !Array.isArray(rules.paytable) || !Number.isInteger(rules.minBet) ||
      !Number.isInteger(rules.maxBet)) {
    return false;
  }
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
