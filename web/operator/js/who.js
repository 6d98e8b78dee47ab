// Who is here: one row per game in the room, searchable, with the eject (minutes) and the
// credit (amount, reason) of each, confirmed before the room is asked. Rows are kept by
// account and view, so what the operator is typing survives the refresh every second.
import {Post} from './api.js';
import {Confirm, Duration, Toast} from './confirm.js';

export class WhoTable {
  constructor({onActed, onShowPlayer}) {
    this.body = document.getElementById('who-rows');
    this.empty = document.getElementById('who-empty');
    this.search = document.getElementById('who-search');
    this.rows = new Map();
    this.onActed = onActed;
    this.onShowPlayer = onShowPlayer;
    this.search.addEventListener('input', () => this.Filter());
  }

  Show(players) {
    const seen = new Set();
    for (const p of players) {
      const key = `${p.id}/${p.view}`;
      seen.add(key);
      let row = this.rows.get(key);
      if (!row) {
        row = this.MakeRow(p);
        this.rows.set(key, row);
        this.body.append(row.tr);
      }
      row.name = p.name;
      row.cells.address.textContent = p.address;
      row.cells.view.textContent = p.view;
      row.cells.state.textContent = p.state;
      row.cells.balance.textContent = p.credits ?? '–';
      row.cells.time.textContent = Duration(p.seconds);
    }
    for (const [key, row] of this.rows) {
      if (!seen.has(key)) {
        row.tr.remove();
        this.rows.delete(key);
      }
    }
    this.Filter();
  }

  Filter() {
    const wanted = this.search.value.trim().toLowerCase();
    let shown = 0;
    for (const row of this.rows.values()) {
      row.tr.hidden = wanted !== '' && !row.name.toLowerCase().includes(wanted);
      if (!row.tr.hidden) ++shown;
    }
    this.empty.hidden = shown > 0;
  }

  MakeRow(p) {
    const tr = document.createElement('tr');
    tr.dataset.player = p.name;
    const cell = () => tr.appendChild(document.createElement('td'));
    const nameCell = cell();
    const link = document.createElement('a');
    link.href = `#player-${p.id}`;
    link.textContent = p.name;
    link.addEventListener('click', () => this.onShowPlayer(p.id));
    nameCell.append(link);
    const cells = {address: cell(), view: cell(), state: cell(), balance: cell(), time: cell()};
    const ejectCell = cell();
    const creditCell = cell();
    if (p.view === 'play') {
      const minutes = Object.assign(document.createElement('input'),
                                    {type: 'number', min: 0, max: 10080, value: 10, className: 'eject-minutes'});
      minutes.setAttribute('aria-label', `Minutes to keep ${p.name} out`);
      const eject = Object.assign(document.createElement('button'),
                                  {type: 'button', textContent: 'Eject', className: 'eject'});
      eject.addEventListener('click', () => this.Eject(p.name, Number(minutes.value)));
      ejectCell.append(minutes, ' ', eject);
      const amount = Object.assign(document.createElement('input'),
                                   {type: 'number', step: 1, className: 'credit-amount'});
      amount.setAttribute('aria-label', `Credits for ${p.name}`);
      const reason = Object.assign(document.createElement('input'),
                                   {type: 'text', maxLength: 200, placeholder: 'reason', className: 'credit-reason'});
      reason.setAttribute('aria-label', `Reason of the credit for ${p.name}`);
      const credit = Object.assign(document.createElement('button'),
                                   {type: 'button', textContent: 'Credit', className: 'credit'});
      credit.addEventListener('click', () => this.Credit(p.name, amount, reason));
      creditCell.append(amount, ' ', reason, ' ', credit);
    }
    return {tr, name: p.name, cells};
  }

  async Eject(name, minutes) {
    if (!Number.isInteger(minutes) || minutes < 0) return Toast('Minutes are a whole number, 0 or more');
    if (!await Confirm(`Eject ${name} and keep them out for ${minutes} minutes?`)) return;
    await this.Act('eject', {name, minutes});
  }

  async Credit(name, amountInput, reasonInput) {
    const amount = Number(amountInput.value);
    const reason = reasonInput.value.trim();
    if (!Number.isInteger(amount) || amount === 0) return Toast('An amount is a whole number other than 0');
    if (!reason) return Toast('A credit needs a reason');
    const what = amount > 0 ? `Give ${name} ${amount} credits` : `Take ${-amount} credits from ${name}`;
    if (!await Confirm(`${what} (${reason})?`)) return;
    if (await this.Act('credit', {name, amount, reason})) {
      amountInput.value = '';
      reasonInput.value = '';
    }
  }

  async Act(path, body) {
    try {
      const answer = await Post(path, body);
      Toast(answer.message);
      this.onActed();
      return answer.ok;
    } catch (e) {
      Toast(`Refused: ${e.message}`);
      return false;
    }
  }
}
