// The machine: the bet, the balance, a spin and a refill from the press of a button to the
// room's answer, the next refill's time, and which of the machine's controls can be used.
// The room draws and saves every spin; the machine shows what it decided.

import {kMaxBet, kMinBet, kPaytable, kStrips, kSymbolLabels} from './game.js';
import {Credits, CountUp, MatchingRule} from './outcome.js';

const $ = (id) => document.getElementById(id);
const kNumber = new Intl.NumberFormat('en-US');
const kQuickKey = 'slotroom.quick';

// "in 4 h 12 min", "in 3 min 5 s", "in 12 s": the wait until `ms`, from `now`.
export function Wait(ms, now = Date.now()) {
  const s = Math.max(0, Math.ceil((ms - now) / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const parts = h > 0 ? [`${h} h`, `${m} min`] : m > 0 ? [`${m} min`, `${s % 60} s`] : [`${s} s`];
  return `in ${parts.join(' ')}`;
}

// The words for a spin that is over: the paytable's name for its line ("Three bells") or the
// symbols, and what it paid: "Three bells, +390", "Cherry, Lemon, Plum, no win".
export function SpinSummary(line, win) {
  const rule = win > 0 ? kPaytable[MatchingRule(line, kPaytable)] : null;
  const what = rule?.label || line.map((s) => kSymbolLabels[s] || s).join(', ');
  return `${what}, ${win > 0 ? `+${kNumber.format(win)}` : 'no win'}`;
}

export class Machine {
  // reels: the ReelView; outcome: the OutcomeView; sounds: the Sounds, for each reel's stop;
  // playing(): whether the page shows the machine rather than the lobby board;
  // held(): whether a result waits to be shown (a dialog covers the machine);
  // ask(note): sends a request and resolves with its answer, an error note, or null when the
  // connection goes first; onSpun(answer) and onRefilled(answer): told once the answer of a
  // spin or a refill is shown; storage keeps the quick-spin setting and the refill's time.
  constructor({reels, outcome, sounds, playing, held = () => false, ask, onSpun, onRefilled,
               storage = globalThis.localStorage}) {
    Object.assign(this, {reels, outcome, sounds, playing, held, ask, onSpun, onRefilled, storage});
    this.credits = null;
    this.bet = 1;
    this.spinning = false;
    this.ready = false;
    this.rules = false;
    this.spins = 0;
    this.creditsShown = null;
    this.stopCreditsCount = () => {};
    this.quick = Read(storage, kQuickKey) === '1';
    // When the player's next refill is possible (ms since 1970): 0 now, Infinity never.
    this.refillAt = 0;
    this.refillKey = '';
    this.refillTimer = 0;
    this.shownBet = null;
    // The outcome of a spin that landed behind a dialog, shown when it closes.
    this.heldOutcome = null;
  }

  // A new connection: no balance until the room's start exchange, and no play.
  Reset() {
    this.credits = null;
    this.ready = false;
    this.RenderCredits();
  }

  // The player whose refills are counted; the time of the next one is kept in the browser.
  ForPlayer(id) {
    this.refillKey = `slotroom.refillAt.${id}`;
    const at = Number(Read(this.storage, this.refillKey));
    this.refillAt = Number.isFinite(at) && at > Date.now() ? at : 0;
  }

  // The room's word on the next refill: `at` ms since 1970, 0 now, Infinity never.
  SetRefillAt(at) {
    this.refillAt = at;
    if (this.refillKey && Number.isFinite(at)) Write(this.storage, this.refillKey, String(at));
    this.UpdateControls();
  }

  SetQuick(quick) {
    this.quick = quick;
    Write(this.storage, kQuickKey, quick ? '1' : '0');
  }

  // The rules have arrived (game.js holds them): the bet is kept within them and the reels
  // drawn from them.
  TakeRules() {
    this.rules = true;
    this.bet = Math.max(kMinBet, Math.min(kMaxBet, this.bet));
    this.reels.ShowStops(this.reels.stops);
    this.UpdateControls();
  }

  SetCredits(credits) {
    this.credits = credits;
    this.RenderCredits();
  }

  SetBet(value) {
    if (this.spinning) return;
    this.bet = Math.max(kMinBet, Math.min(kMaxBet, value));
    this.UpdateControls();
  }

  get refillPossible() {
    return this.refillAt <= Date.now();
  }

  UpdateControls() {
    const canPlay = this.ready && this.rules && !this.spinning && this.playing();
    const credits = this.credits ?? 0;
    const empty = this.credits !== null && credits < kMinBet;
    $('refill').hidden = !(canPlay && empty && this.refillPossible);
    // While the reels turn Spin keeps its focus: it is marked busy rather than disabled.
    $('spin').disabled = !this.spinning && !(canPlay && credits >= this.bet);
    $('spin').setAttribute('aria-disabled', String(this.spinning));
    // Autoplay can be started (or stopped) when Spin can; an empty balance shows the refill
    // in its place.
    $('autoplay').disabled = $('spin').disabled;
    $('autoplay').hidden = !$('refill').hidden;
    $('bet-down').disabled = !canPlay || this.bet <= kMinBet;
    $('bet-up').disabled = !canPlay || this.bet >= kMaxBet;
    $('bet-max').disabled = !canPlay || this.bet === kMaxBet;
    // The bet is a live region: it is written only when it changes, so that it is heard
    // once per change and never because of a spin.
    if (this.shownBet !== this.bet) {
      this.shownBet = this.bet;
      $('bet').textContent = String(this.bet);
    }
    clearTimeout(this.refillTimer);
    // The advice stands beside the last result, which stays in view.
    if (this.ready && !this.spinning) {
      if (empty && this.refillAt === Infinity) {
        this.SetAdvice('You have no credits left, and this room gives no refills.');
      } else if (empty && !this.refillPossible) {
        const at = new Date(this.refillAt);
        const day = at.toDateString() === new Date().toDateString() ? '' :
          `${at.toLocaleDateString([], {weekday: 'short', day: 'numeric', month: 'short'})} `;
        const time = at.toLocaleTimeString([], {hour: '2-digit', minute: '2-digit'});
        // The countdown is for the eye; the live region says the time once.
        this.SetAdvice(`You have no credits left. Your next refill: ${day}${time}.`, ` (${Wait(this.refillAt)})`);
        this.refillTimer = setTimeout(() => this.UpdateControls(), 1000);
      } else if (credits <= 0) {
        this.SetAdvice('You have no credits left.');
      } else if (credits < this.bet) {
        this.SetAdvice(`Not enough credits for a bet of ${this.bet}. Lower the bet.`);
      } else {
        this.SetAdvice('');
      }
    }
  }

  // Spins once; resolves with the room's answer once it is shown, or null when there was
  // no spin.
  async Spin() {
    if (!this.ready || !this.rules || this.spinning || !this.playing()) return null;
    if (this.credits < this.bet) {
      this.UpdateControls();
      return null;
    }
    const bet = this.bet;
    this.spinning = true;
    this.heldOutcome = null;
    this.outcome.Clear();
    this.outcome.SetResult('Good luck…', 'spinning');
    // The reels turn from the press; the answer lands them.
    this.reels.Start();
    const before = this.credits;
    this.credits -= bet;
    this.RenderCredits();
    this.UpdateControls();
    // The room draws, evaluates and saves the spin before it answers: what the reels show
    // next is already the player's.
    const answer = await this.ask({type: 'spin', bet});
    if (!answer || answer.type !== 'spin') {
      this.reels.Halt();
      this.credits = before;
      this.RenderCredits();
      this.outcome.SetResult(answer ? answer.message : 'The spin did not reach the room.', 'lose');
      this.spinning = false;
      this.UpdateControls();
      return null;
    }
    await this.reels.Land(answer.stops, (reel) => this.sounds.Stop(reel), {quick: this.quick});
    this.credits = answer.credits;
    this.spinning = false;
    $('reels').dataset.spins = String(++this.spins);
    const shown = {line: answer.line.map(String), jackpot: Boolean(answer.jackpotWon), bet, win: answer.win,
                   credits: answer.credits};
    if (this.held()) {
      this.heldOutcome = shown;
      this.RenderCredits();
    } else {
      this.ShowOutcome(shown);
    }
    this.UpdateControls();
    this.onSpun(answer);
    return answer;
  }

  ShowOutcome({line, jackpot, bet, win, credits}) {
    this.outcome.Show(line, jackpot, bet, win, credits);
    this.RenderCredits();
  }

  // A dialog has closed: a result that landed behind it is shown now.
  ShowHeld() {
    const held = this.heldOutcome;
    this.heldOutcome = null;
    if (held) this.ShowOutcome(held);
  }

  // The room's record of the account's last spin, sent with the welcome: a page that has
  // shown no spin yet (a reload, a new tab) lands its reels there and says what it paid.
  ShowLast(last) {
    if (this.spinning || this.spins > 0 || !last || !Array.isArray(last.stops) || last.stops.length !== 3) return;
    if (!last.stops.every((s, reel) => Number.isInteger(s) && s >= 0 && s < kStrips[reel].length)) return;
    const line = last.stops.map((s, reel) => kStrips[reel][s]);
    const win = Number(last.win) || 0;
    this.reels.ShowStops(last.stops);
    if (Number.isInteger(last.bet)) this.SetBet(last.bet);
    this.outcome.ShowLast(line, Boolean(last.jackpotWon), last.bet, win, `Last spin: ${SpinSummary(line, win)}.`);
  }

  async Refill() {
    if (!this.ready || this.spinning || !this.playing()) return;
    this.spinning = true;
    this.UpdateControls();
    const answer = await this.ask({type: 'refill'});
    this.spinning = false;
    if (answer && answer.type === 'refill') {
      this.credits = answer.credits;
      this.RenderCredits();
      this.outcome.SetResult(`The house gives you ${Credits(answer.credits)}.`, 'win');
      if (Number.isFinite(answer.nextAt)) this.SetRefillAt(answer.nextAt * 1000);
      this.onRefilled(answer);
    } else if (answer && Number.isFinite(answer.retryAt)) {
      this.SetRefillAt(answer.retryAt * 1000);
      this.outcome.SetResult('', '');
    } else {
      if (answer && /turned off/i.test(answer.message)) this.SetRefillAt(Infinity);
      this.outcome.SetResult(answer ? answer.message : 'The request did not reach the room.', 'lose');
    }
    this.UpdateControls();
  }

  // The balance counts up to a higher value (a win, a refill) and drops to a lower one at once.
  RenderCredits() {
    const credits = this.credits;
    $('credits').dataset.value = credits === null ? '' : String(credits);
    this.stopCreditsCount();
    if (credits === null) {
      this.creditsShown = null;
      $('credits').textContent = '—';
      return;
    }
    this.stopCreditsCount = CountUp(this.creditsShown ?? credits, credits, 700, (v) => {
      this.creditsShown = v;
      $('credits').textContent = kNumber.format(v);
    });
  }

  SetAdvice(text, wait = '') {
    if ($('advice-text').textContent !== text) $('advice-text').textContent = text;
    $('advice-wait').textContent = text ? wait : '';
    $('advice').hidden = !text;
  }
}

function Read(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function Write(storage, key, value) {
  try {
    storage?.setItem(key, value);
  } catch {
    // A browser that refuses storage keeps the setting for this visit.
  }
}
