// The reels on the page: three windows of three symbols, the middle row the pay line, and
// the spin animation that carries each strip down to its new stop.

import {kStrips, kStripLength, kSymbolLabels, Window} from './game.js';

const kReducedMotion = matchMedia('(prefers-reduced-motion: reduce)');
// How many cells a turning reel shows run past its window in one turn.
const kLoopCells = 24;

export class ReelView {
  constructor(root) {
    this.reels = [...root.querySelectorAll('.reel')];
    this.strips = this.reels.map((reel) => reel.querySelector('.strip'));
    this.images = {};
    this.stops = [0, 11, 22];
    this.root = root;
    this.loops = [];
    // The reels whose pay-line symbol is lit.
    this.lit = [];
  }

  // The pictures replace the names; the symbols lit stay lit.
  SetImages(images) {
    this.images = images;
    this.ShowStops(this.stops);
    this.Light(this.lit);
  }

  ShowStops(stops) {
    this.stops = stops.slice();
    this.strips.forEach((strip, reel) => {
      strip.replaceChildren(...Window(reel, stops[reel]).map((s) => this.Cell(s)));
      strip.style.transform = '';
    });
    const line = stops.map((stop, reel) => kSymbolLabels[kStrips[reel][stop]]);
    this.root.setAttribute('aria-label', `Pay line: ${line.join(', ')}`);
    this.root.dataset.line = stops.map((stop, reel) => kStrips[reel][stop]).join(' ');
  }

  // Sets the reels turning while the room decides: each strip runs past its window until
  // Land brings it to the answer. With reduced motion the reels stay still until then.
  Start() {
    this.Halt();
    if (kReducedMotion.matches) return;
    const height = this.reels[0].clientHeight / 3;
    this.loops = this.strips.map((strip, reel) => {
      const cells = [];
      for (let i = 0; i < kLoopCells + 3; i++) {
        cells.push(this.Cell(kStrips[reel][(this.stops[reel] + 2 + i) % kStripLength]));
      }
      strip.replaceChildren(...cells);
      this.reels[reel].classList.add('spinning');
      const distance = kLoopCells * height;
      return strip.animate([{transform: `translateY(${-distance}px)`}, {transform: 'translateY(0)'}],
                           {duration: kLoopCells * 45, iterations: Infinity});
    });
  }

  // The reels stop where they were: the spin had no answer.
  Halt() {
    for (const loop of this.loops) loop.cancel();
    this.loops = [];
    this.reels.forEach((reel) => reel.classList.remove('spinning'));
    this.ShowStops(this.stops);
  }

  // Lands the reels on the given stops; resolves when the last reel has stopped. `onStop(reel)`
  // is told as each reel comes to rest; `quick` lands them in a fraction of the time.
  async Land(stops, onStop = () => {}, {quick = false} = {}) {
    for (const loop of this.loops) loop.cancel();
    this.loops = [];
    const height = this.reels[0].clientHeight / 3;
    const still = kReducedMotion.matches;
    const runs = this.strips.map((strip, reel) => {
      // The strip as it runs past the window, top to bottom: the new window, the symbols
      // that follow it on the reel, then the window shown now. Moving it down by all but
      // the last three cells brings the new window into view.
      const passing = still ? 3 : quick ? 5 + reel * 3 : 16 + reel * 7;
      const target = stops[reel];
      const cells = Window(reel, target).map((s) => this.Cell(s));
      for (let i = 0; i < passing; i++) {
        cells.push(this.Cell(kStrips[reel][(target + 2 + i) % kStripLength]));
      }
      cells.push(...Window(reel, this.stops[reel]).map((s) => this.Cell(s)));
      strip.replaceChildren(...cells);
      const distance = (cells.length - 3) * height;
      strip.style.transform = `translateY(${-distance}px)`;
      this.reels[reel].classList.add('spinning');
      const animation = strip.animate(
          [{transform: `translateY(${-distance}px)`}, {transform: 'translateY(0)'}],
          {
            duration: still ? 120 : quick ? 220 + reel * 110 : 900 + reel * 380,
            easing: 'cubic-bezier(0.25, 0.1, 0.25, 1.06)',
            fill: 'forwards',
          });
      return animation.finished.then(() => {
        this.reels[reel].classList.remove('spinning');
        strip.replaceChildren(...cells.slice(0, 3));
        strip.style.transform = '';
        animation.cancel();
        onStop(reel);
      });
    });
    await Promise.all(runs);
    this.ShowStops(stops);
  }

  // The glow of a win of `tier` around the reels.
  Highlight(on, tier = '') {
    this.root.classList.toggle('winning', on);
    this.root.dataset.tier = on ? tier : '';
  }

  // Lights the pay line's symbols on the given reels (none: all dark).
  Light(reels = []) {
    this.lit = reels.slice();
    this.strips.forEach((strip, reel) => {
      strip.children[1]?.classList.toggle('lit', reels.includes(reel));
    });
  }

  Cell(symbol) {
    const cell = document.createElement('div');
    cell.className = 'cell';
    cell.dataset.symbol = symbol;
    cell.append(SymbolNode(symbol, this.images));
    return cell;
  }
}

// A symbol's picture, or its name while (or if) the picture is not loaded.
export function SymbolNode(symbol, images) {
  if (images[symbol]) {
    const img = document.createElement('img');
    img.src = images[symbol];
    img.alt = kSymbolLabels[symbol];
    img.draggable = false;
    return img;
  }
  const span = document.createElement('span');
  span.className = `glyph glyph-${symbol}`;
  span.textContent = kSymbolLabels[symbol];
  return span;
}
