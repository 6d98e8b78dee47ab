// The mock room's copy of the room's rules (game/ of the room host): the symbols, the strips,
// the paytable, the evaluation and a seeded draw, so that the mock decides spins as the room
// does. The page itself keeps no rules: it shows the ones the room sends.

export const kSymbols = ['cherry', 'lemon', 'orange', 'plum', 'bell', 'bar', 'seven', 'jackpot'];

export const kMinBet = 1;
export const kMaxBet = 10;
export const kStartingCredits = 5000;

// How often each symbol stands on one strip of 64 stops. The jackpot symbol appears once per
// strip, so the jackpot line comes up once in 64^3 = 262144 spins.
const kStops = {
  cherry: 11,
  lemon: 14,
  orange: 12,
  plum: 11,
  bell: 7,
  bar: 5,
  seven: 3,
  jackpot: 1,
};

// Lays the symbols out along a strip so that equal symbols are spread apart, the same way
// for every page (the strips are part of the rules, not of the draw).
function BuildStrip(rotation) {
  const entries = [];
  for (const symbol of kSymbols) {
    const n = kStops[symbol];
    for (let i = 0; i < n; i++) entries.push({symbol, key: (i + 0.5) / n});
  }
  entries.sort((a, b) => a.key - b.key || kSymbols.indexOf(a.symbol) - kSymbols.indexOf(b.symbol));
  const strip = entries.map((e) => e.symbol);
  return strip.slice(rotation).concat(strip.slice(0, rotation));
}

export const kStrips = [BuildStrip(0), BuildStrip(21), BuildStrip(42)];
export const kStripLength = kStrips[0].length;

// Pays are multiples of the bet, for the symbols on the pay line. `jackpot: true` pays the
// progressive jackpot (the meter) instead at the largest bet.
export const kPaytable = [
  {line: ['jackpot', 'jackpot', 'jackpot'], jackpot: true, pays: 10000, label: 'Progressive jackpot'},
  {line: ['seven', 'seven', 'seven'], pays: 200, label: 'Three sevens'},
  {line: ['bar', 'bar', 'bar'], pays: 60, label: 'Three bars'},
  {line: ['bell', 'bell', 'bell'], pays: 40, label: 'Three bells'},
  {line: ['plum', 'plum', 'plum'], pays: 20, label: 'Three plums'},
  {line: ['orange', 'orange', 'orange'], pays: 14, label: 'Three oranges'},
  {line: ['lemon', 'lemon', 'lemon'], pays: 7, label: 'Three lemons'},
  {line: ['cherry', 'cherry', 'cherry'], pays: 10, label: 'Three cherries'},
  {cherries: 2, pays: 2, label: 'Any two cherries'},
  {cherries: 1, pays: 1, label: 'Any one cherry'},
];

// The jackpot's share of each bet (percent), its reset value and the bet that wins the meter.
export const kJackpotShare = 2;
export const kJackpotReset = 100000;
export const kMeterBet = kMaxBet;

// What a pay line is worth: {pays, jackpot, meter, rule} where pays is the fixed win for the
// given bet (0 for the jackpot line at kMeterBet, whose value is the meter's), jackpot whether
// the line is the jackpot line, meter whether it pays the meter, and rule the paytable entry,
// or null.
export function Evaluate(line, bet) {
  const cherries = line.filter((s) => s === 'cherry').length;
  for (const rule of kPaytable) {
    if (rule.line && rule.line.every((s, i) => s === line[i])) {
      const meter = !!rule.jackpot && bet >= kMeterBet;
      return {pays: meter ? 0 : rule.pays * bet, jackpot: !!rule.jackpot, meter, rule};
    }
    if (rule.cherries && cherries === rule.cherries) {
      return {pays: rule.pays * bet, jackpot: false, meter: false, rule};
    }
  }
  return {pays: 0, jackpot: false, meter: false, rule: null};
}

// Draws one spin: a stop per reel. `rng` returns a float in [0, 1).
export function Draw(rng) {
  const stops = kStrips.map(() => Math.floor(rng() * kStripLength) % kStripLength);
  const line = stops.map((stop, reel) => kStrips[reel][stop]);
  return {stops, line};
}

// A small seeded generator (mulberry32): the same seed gives the same spins.
export function SeededRng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The share of the bets that the fixed pays return, over every combination of stops.
export function ReturnToPlayer() {
  const counts = kStrips.map((strip) => {
    const c = {};
    for (const s of strip) c[s] = (c[s] || 0) + 1;
    return c;
  });
  let total = 0;
  for (const a of kSymbols)
    for (const b of kSymbols)
      for (const c of kSymbols) {
        const weight = (counts[0][a] || 0) * (counts[1][b] || 0) * (counts[2][c] || 0);
        const line = [a, b, c];
        if (line.every((s) => s === 'jackpot')) continue;
        total += weight * Evaluate(line, 1).pays;
      }
  return total / kStripLength ** 3;
}

// The rules as the welcome frame carries them (docs/ROOM_PROTOCOL.md, "The rules").
export function RulesJson() {
  return {minBet: kMinBet, maxBet: kMaxBet, stripLength: kStripLength, symbols: kSymbols,
    strips: kStrips, paytable: kPaytable, returnToPlayer: ReturnToPlayer(),
    jackpot: {share: kJackpotShare, reset: kJackpotReset, meterBet: kMeterBet, fixedPay: 10000}};
}
