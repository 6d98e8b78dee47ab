// What a spin came to, shown, heard and said: the result line by tier, the paying symbols
// lit, the win counted up, a celebration and a sound that grow with the tier, and one
// sentence for a screen reader with the landed symbols.

import {kPaytable, kSymbolLabels} from './game.js';
import {Announcement, CountUp, MatchingRule, ResultText, WinningReels, WinTier} from './outcome.js';
import {LightRule} from './paytable_panel.js';

const $ = (id) => document.getElementById(id);
const kNumber = new Intl.NumberFormat('en-US');
// How long the win counts up, by tier.
const kCountMs = {win: 700, bigwin: 1600, jackpot: 2600};

export class OutcomeView {
  // `reels` is the ReelView, `celebration` the Celebration, `sounds` the Sounds.
  constructor(reels, celebration, sounds) {
    this.reels = reels;
    this.celebration = celebration;
    this.sounds = sounds;
    this.stopWinCount = () => {};
  }

  // The line under the reels; `tone` is a tier, 'spinning' or 'lose'.
  SetResult(text, tone) {
    const result = $('result');
    result.textContent = text || '\u00a0';
    result.dataset.tone = tone;
  }

  Clear() {
    this.stopWinCount();
    this.reels.Highlight(false);
    this.reels.Light([]);
    this.celebration.Stop();
    LightRule(-1);
    $('win').textContent = '0';
  }

  // `line` is the landed symbols, `amount` what the spin paid, `balance` the credits after it.
  // The live region is told once per spin, when the reels have landed.
  Show(line, jackpot, bet, amount, balance = null) {
    const tier = WinTier({pays: amount, bet, jackpot});
    const won = tier === 'win' || tier === 'bigwin' || tier === 'jackpot';
    this.SetResult(ResultText(tier, amount), tier === 'none' ? '' : tier);
    this.reels.Light(amount > 0 ? WinningReels(line, kPaytable) : []);
    LightRule(amount > 0 || jackpot ? MatchingRule(line, kPaytable) : -1);
    this.reels.Highlight(won, tier);
    this.stopWinCount = CountUp(0, amount, kCountMs[tier] || 0, (v) => {
      $('win').textContent = kNumber.format(v);
    });
    $('win').dataset.value = String(amount);
    document.body.dataset.outcome = tier;
    if (won) {
      this.celebration.Start(tier);
      this.sounds.Play(tier);
    }
    $('spoken').textContent = Announcement(line.map((s) => kSymbolLabels[s]), tier, amount, balance);
  }

  // A spin shown again (the page has just joined): its line lit and its win, without the
  // celebration; `text` says it is the last spin.
  ShowLast(line, jackpot, bet, amount, text) {
    const tier = WinTier({pays: amount, bet, jackpot});
    this.SetResult(text, tier === 'none' ? '' : tier);
    this.reels.Light(amount > 0 ? WinningReels(line, kPaytable) : []);
    LightRule(amount > 0 || jackpot ? MatchingRule(line, kPaytable) : -1);
    $('win').textContent = kNumber.format(amount);
    $('win').dataset.value = String(amount);
  }
}
