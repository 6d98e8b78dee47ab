// What a spin came to, shown, heard and said: the result line by tier, the paying symbols
// lit, the win counted up, a celebration and a sound that grow with the tier, and one
// sentence for a screen reader with the landed symbols.

import {kPaytable, kSymbolLabels} from './game.js';
import {Announcement, CountUp, ResultText, WinningReels, WinTier} from './outcome.js';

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
    $('win').textContent = '0';
    $('spoken').textContent = '';
  }

  // `line` is the landed symbols, `amount` what the spin paid.
  Show(line, jackpot, bet, amount) {
    const tier = WinTier({pays: amount, bet, jackpot});
    const won = tier === 'win' || tier === 'bigwin' || tier === 'jackpot';
    this.SetResult(ResultText(tier, amount), tier === 'none' ? '' : tier);
    this.reels.Light(amount > 0 ? WinningReels(line, kPaytable) : []);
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
    $('spoken').textContent = Announcement(line.map((s) => kSymbolLabels[s]), tier, amount);
  }
}
