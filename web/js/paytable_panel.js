// The paytable beside the machine: each paying line in the reels' pictures (or the symbols'
// names while the pictures are not loaded) and what it pays, from the room's rules.

import {kPaytable, kSymbolLabels} from './game.js';
import {SymbolNode} from './reels.js';

export function ShowPaytable(images) {
  const body = document.getElementById('paytable').tBodies[0];
  body.replaceChildren(...kPaytable.map((rule) => {
    const row = document.createElement('tr');
    const symbols = document.createElement('td');
    symbols.className = 'pt-symbols';
    const shown = rule.line || Array(rule.cherries).fill('cherry');
    for (const s of shown) {
      const box = document.createElement('span');
      box.className = 'pt-symbol';
      box.append(SymbolNode(s, images));
      symbols.append(box);
    }
    if (rule.cherries) {
      const any = document.createElement('span');
      any.className = 'pt-any';
      any.textContent = 'any';
      symbols.append(any);
    }
    const pays = document.createElement('td');
    pays.className = 'pt-pays';
    pays.textContent = rule.jackpot ? 'Jackpot' : `× ${rule.pays}`;
    row.title = rule.label || rule.line.map((s) => kSymbolLabels[s]).join(' ');
    row.append(symbols, pays);
    if (rule.jackpot) row.className = 'pt-jackpot';
    return row;
  }));
}
