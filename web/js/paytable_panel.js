// The "Rules" panel beside the machine: each paying line in the reels' pictures (or the
// symbols' names while the pictures are not loaded) and what it pays, the row of the last
// win lit, the return to player at each bet and the jackpot's rule, all from the room's
// rules as its welcome sends them.

import {kMaxBet, kMinBet, kPaytable, kRules, kSymbolLabels, ReturnByBet, ReturnsWithJackpot} from './game.js';
import {SymbolNode} from './reels.js';

const $ = (id) => document.getElementById(id);
const kNumber = new Intl.NumberFormat('en-US');
const kPercent = new Intl.NumberFormat('en-US', {style: 'percent', minimumFractionDigits: 2, maximumFractionDigits: 2});

// The row of the rule the last spin met, -1 for none; lit again when the table is redrawn.
let litRule = -1;

export function ShowPaytable(images) {
  const body = $('paytable').tBodies[0];
  body.replaceChildren(...kPaytable.map((rule, index) => {
    const row = document.createElement('tr');
    row.dataset.rule = String(index);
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
    const name = document.createElement('span');
    name.className = 'visually-hidden';
    name.textContent = rule.label || (rule.line || []).map((s) => kSymbolLabels[s]).join(' ');
    symbols.append(name);
    const pays = document.createElement('td');
    pays.className = 'pt-pays';
    pays.textContent = !rule.jackpot ? `× ${rule.pays}` :
      rule.pays > 0 && Number.isInteger(rule.meterFromBet) && rule.meterFromBet > kMinBet ? `× ${kNumber.format(rule.pays)} · Jackpot` :
      'Jackpot';
    row.title = name.textContent;
    row.append(symbols, pays);
    if (rule.jackpot) row.classList.add('pt-jackpot');
    row.classList.toggle('pt-lit', index === litRule);
    return row;
  }));
  ShowReturn();
}

// The meter the return is shown at: the welcome's until the jackpot meter tells another.
let shownMeter = null;

// The return to player at each bet with the jackpot line counted, at the meter's reset and
// at the meter now, when the rules give the returns by bet; else the fixed pays' return,
// one line when it is the same at every bet, a row per bet otherwise. Then the jackpot's rule.
function ShowReturn() {
  const view = $('rtp');
  view.replaceChildren();
  const jackpotRule = kPaytable.find((r) => r.jackpot);
  const withJackpot = ReturnsWithJackpot(kRules, shownMeter ?? kRules?.meter);
  const rows = withJackpot ? null : ReturnByBet(kRules);
  if (withJackpot) view.append(...ReturnTable(withJackpot));
  if (rows) {
    const same = rows.every((r) => r.share === rows[0].share);
    const lead = document.createElement('p');
    lead.className = 'fineprint';
    const range = kMinBet === kMaxBet ? `${kMinBet}` : `${kMinBet} to ${kMaxBet}`;
    lead.textContent = same ?
      `Return to player: ${kPercent.format(rows[0].share)} at every bet (${range} credits)` :
      'Return to player at each bet';
    lead.textContent += jackpotRule ? ', not counting the jackpot line.' : '.';
    view.append(lead);
    if (!same) {
      const table = document.createElement('table');
      table.className = 'rtp-table';
      const head = table.createTHead().insertRow();
      for (const title of ['Bet', 'Return']) {
        const th = document.createElement('th');
        th.scope = 'col';
        th.textContent = title;
        head.append(th);
      }
      const tbody = table.createTBody();
      for (const {bet, share} of rows) {
        const tr = tbody.insertRow();
        tr.insertCell().textContent = String(bet);
        tr.insertCell().textContent = kPercent.format(share);
      }
      view.append(table);
    }
  }
  if (jackpotRule) {
    const line = (jackpotRule.line || []).map((s) => kSymbolLabels[s] || s);
    const jackpot = document.createElement('p');
    jackpot.className = 'fineprint';
    const count = ['', 'One', 'Two', 'Three'][line.length] || String(line.length);
    const what = line.length ? `${count} ${line[0]} symbol${line.length === 1 ? '' : 's'} on the pay line` : jackpotRule.label;
    const from = jackpotRule.meterFromBet;
    const meter = 'the whole progressive jackpot shown on the meter';
    jackpot.textContent = !Number.isInteger(from) || from <= kMinBet ? `${what} win ${meter}, at any bet.` :
      `${what} win ${meter} at a bet of ${from}${from < kMaxBet ? ' or more' : ''}, and ` +
      `${kNumber.format(jackpotRule.pays)} × the bet below it.`;
    jackpot.textContent += ' Every bet adds to the meter, which starts again after it is won.';
    view.append(jackpot);
  }
}

// The lead and the table of the returns with the jackpot line counted.
function ReturnTable(rows) {
  const reset = kRules.jackpot?.reset;
  const meter = shownMeter ?? kRules.meter;
  const lead = document.createElement('p');
  lead.className = 'fineprint';
  lead.textContent = 'Return to player at each bet, the jackpot line paying the meter' +
    (Number.isFinite(reset) ? ` at its reset (${kNumber.format(reset)} credits)` : ' at its reset') +
    (Number.isFinite(meter) ? ` and as it stands now (${kNumber.format(meter)} credits).` : ' and as it stands now.');
  const table = document.createElement('table');
  table.className = 'rtp-table';
  table.id = 'rtp-table';
  const head = table.createTHead().insertRow();
  for (const title of ['Bet', 'At the reset', 'Now']) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = title;
    head.append(th);
  }
  const tbody = table.createTBody();
  for (const {bet, atReset, atMeter} of rows) {
    const tr = tbody.insertRow();
    tr.dataset.bet = String(bet);
    tr.insertCell().textContent = String(bet);
    tr.insertCell().textContent = kPercent.format(atReset);
    tr.insertCell().textContent = kPercent.format(atMeter);
  }
  const out = [lead, table];
  const longRun = kRules.longRunReturn?.value;
  if (typeof longRun === 'number' && Number.isFinite(longRun)) {
    const note = document.createElement('p');
    note.className = 'fineprint';
    note.textContent = `Over all play, with the jackpot won now and then: ${kPercent.format(longRun)}, ` +
      'every credit fed to the meter paid back to whoever wins it.';
    out.push(note);
  }
  return out;
}

// The jackpot meter moved: the return "now" follows it.
export function ShowReturnAt(meter) {
  if (!Number.isFinite(meter) || meter === shownMeter) return;
  shownMeter = meter;
  if (kRules) ShowReturn();
}

// Lights the paytable's row `index` (the rule the last spin met); -1 lights none.
export function LightRule(index) {
  litRule = index;
  for (const row of $('paytable').tBodies[0].rows) {
    row.classList.toggle('pt-lit', Number(row.dataset.rule) === index);
  }
}
