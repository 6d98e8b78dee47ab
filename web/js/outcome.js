// What a spin's outcome means to the player: its tier, the result line, and the sentence a
// screen reader says once the reels have landed.

const kNumber = new Intl.NumberFormat('en-US');

// A pay of at least this many bets is a big win.
export const kBigWinBets = 20;

// 'jackpot', 'bigwin' (at least 20 bets), 'win' (more than the bet), 'returned' (the bet
// back: the balance does not move) or 'none'.
export function WinTier({pays, bet, jackpot = false}) {
  if (jackpot) return 'jackpot';
  if (pays >= bet * kBigWinBets) return 'bigwin';
  if (pays > bet) return 'win';
  if (pays > 0) return 'returned';
  return 'none';
}

export function Credits(amount) {
  return `${kNumber.format(amount)} credit${amount === 1 ? '' : 's'}`;
}

// The result line under the reels.
export function ResultText(tier, amount) {
  switch (tier) {
    case 'jackpot':
      return `JACKPOT! You win ${Credits(amount)}.`;
    case 'bigwin':
      return `Big win! You win ${Credits(amount)}.`;
    case 'win':
      return `You win ${Credits(amount)}.`;
    case 'returned':
      return 'Bet returned.';
    default:
      return 'No win this time.';
  }
}

// "Cherry, Cherry, Lemon. You win 20 credits. Balance: 5,019 credits." from the landed
// symbols' names; the balance is left out when it is not known.
export function Announcement(labels, tier, amount, balance = null) {
  const said = `${labels.join(', ')}. ${ResultText(tier, amount)}`;
  return Number.isFinite(balance) ? `${said} Balance: ${Credits(balance)}.` : said;
}

// The index of the first rule of `paytable` the line meets (the one that pays), or -1.
export function MatchingRule(line, paytable) {
  const cherries = line.filter((s) => s === 'cherry').length;
  return paytable.findIndex((rule) => (Array.isArray(rule.line) && rule.line.every((s, i) => s === line[i])) ||
                                      (rule.cherries && cherries === rule.cherries));
}

// The reels whose symbol on the line made the pay, by the first rule of `paytable` the line
// meets: all three for a line of a kind, the cherries' reels for a pay by cherries, none
// without a pay.
export function WinningReels(line, paytable) {
  const rule = paytable[MatchingRule(line, paytable)];
  if (!rule) return [];
  if (Array.isArray(rule.line)) return [0, 1, 2];
  return line.flatMap((symbol, reel) => (symbol === 'cherry' ? [reel] : []));
}

// Counts a shown number from `from` to `to` over `ms`, easing out, and calls `show` with
// every value (the last call is `to`). A count that goes down, or has nothing to count, shows
// `to` at once. `frames` replaces requestAnimationFrame and `now` performance.now in tests.
// Returns a stop function that shows `to` at once.
export function CountUp(from, to, ms, show, {frames = globalThis.requestAnimationFrame,
                                            now = () => performance.now()} = {}) {
  let done = false;
  const finish = () => {
    if (!done) {
      done = true;
      show(to);
    }
  };
  if (!(to > from) || ms <= 0 || !frames) {
    finish();
    return finish;
  }
  const start = now();
  const step = () => {
    if (done) return;
    const t = Math.min(1, (now() - start) / ms);
    if (t >= 1) {
      finish();
      return;
    }
    show(Math.round(from + (to - from) * (1 - (1 - t) ** 3)));
    frames(step);
  };
  step();
  return finish;
}

// A live region that is told only settled values: a text is announced once it has not
// changed for `settleMs`, and no sooner than `gapMs` after the previous announcement; a value
// equal to the last one announced is not repeated.
export class SettledAnnouncer {
  constructor(element, {settleMs = 1000, gapMs = 5000, now = () => Date.now()} = {}) {
    this.element = element;
    this.settleMs = settleMs;
    this.gapMs = gapMs;
    this.now = now;
    this.pending = null;
    this.said = null;
    this.saidAt = -Infinity;
    this.timer = 0;
  }

  Set(text) {
    this.pending = text;
    clearTimeout(this.timer);
    const wait = Math.max(this.settleMs, this.saidAt + this.gapMs - this.now());
    this.timer = setTimeout(() => this.Flush(), wait);
  }

  Flush() {
    if (this.pending === null || this.pending === this.said) return;
    this.element.textContent = this.pending;
    this.said = this.pending;
    this.saidAt = this.now();
  }

  Cancel() {
    clearTimeout(this.timer);
  }
}
