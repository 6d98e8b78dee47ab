// The machine: the bet, the balance, a spin and a refill from the press of a button to the
// room's answer, and which of the machine's controls can be used. The room draws and saves
// every spin; the machine shows what it decided.

import {kMaxBet, kMinBet} from './game.js';
import {CountUp} from './outcome.js';

const $ = (id) => document.getElementById(id);
const kNumber = new Intl.NumberFormat('en-US');

export class Machine {
  // reels: the ReelView; outcome: the OutcomeView; sounds: the Sounds, for each reel's stop;
  // playing(): whether the page shows the machine rather than the lobby board;
  // ask(note): sends a request and resolves with its answer, an error note, or null when the
  // connection goes first; onSpun(answer) and onRefilled(answer): told once the answer of a
  // spin or a refill is shown.
  constructor({reels, outcome, sounds, playing, ask, onSpun, onRefilled}) {
    Object.assign(this, {reels, outcome, sounds, playing, ask, onSpun, onRefilled});
    this.credits = null;
    this.bet = 1;
    this.spinning = false;
    this.ready = false;
    this.rules = false;
    this.spins = 0;
    this.creditsShown = null;
    this.stopCreditsCount = () => {};
  }

  // A new connection: no balance until the room's start exchange, and no play.
  Reset() {
    this.credits = null;
    this.ready = false;
    this.RenderCredits();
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

  UpdateControls() {
    const canPlay = this.ready && this.rules && !this.spinning && this.playing();
    const credits = this.credits ?? 0;
    $('refill').hidden = !(canPlay && this.credits !== null && credits < kMinBet);
    // While the reels turn Spin keeps its focus: it is marked busy rather than disabled.
    $('spin').disabled = !this.spinning && !(canPlay && credits >= this.bet);
    $('spin').setAttribute('aria-disabled', String(this.spinning));
    $('bet-down').disabled = !canPlay || this.bet <= kMinBet;
    $('bet-up').disabled = !canPlay || this.bet >= kMaxBet;
    $('bet-max').disabled = !canPlay || this.bet === kMaxBet;
    $('bet').textContent = String(this.bet);
    // The advice stands beside the last result, which stays in view.
    if (this.ready && !this.spinning) {
      if (credits <= 0) this.SetAdvice('You have no credits left.');
      else if (credits < this.bet) this.SetAdvice(`Not enough credits for a bet of ${this.bet}. Lower the bet.`);
      else this.SetAdvice('');
    }
  }

  async Spin() {
    if (!this.ready || !this.rules || this.spinning || !this.playing()) return;
    if (this.credits < this.bet) {
      this.UpdateControls();
      return;
    }
    const bet = this.bet;
    this.spinning = true;
    this.outcome.Clear();
    this.outcome.SetResult('Good luck…', 'spinning');
    const before = this.credits;
    this.credits -= bet;
    this.RenderCredits();
    this.UpdateControls();
    // The room draws, evaluates and saves the spin before it answers: what the reels show
    // next is already the player's.
    const answer = await this.ask({type: 'spin', bet});
    if (!answer || answer.type !== 'spin') {
      this.credits = before;
      this.RenderCredits();
      this.outcome.SetResult(answer ? answer.message : 'The spin did not reach the room.', 'lose');
      this.spinning = false;
      this.UpdateControls();
      return;
    }
    await this.reels.Spin(answer.stops, (reel) => this.sounds.Stop(reel));
    this.credits = answer.credits;
    this.outcome.Show(answer.line.map(String), Boolean(answer.jackpotWon), bet, answer.win);
    this.RenderCredits();
    this.spinning = false;
    $('reels').dataset.spins = String(++this.spins);
    this.UpdateControls();
    this.onSpun(answer);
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
      this.outcome.SetResult(`The house gives you ${kNumber.format(answer.credits)} credits.`, 'win');
      this.onRefilled(answer);
    } else {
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

  SetAdvice(text) {
    $('advice').textContent = text;
    $('advice').hidden = !text;
  }
}
