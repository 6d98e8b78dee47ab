// The "Fairness" panel: the current seed pair (commitment, client seed, nonce), the player's
// own client seed, the reveal, and the check view, which recomputes the room's history of the
// account from its revealed pairs (stops, line, win, meter and balance of every spin) and
// shows every revealed pair beside the answers this page saw from the room.
import {CheckHistory, CheckPair, ClientSeedAllowed, SpinJournal} from './fairness.js';

// The most entries the room's history gives at once (GET /api/history).
const kHistoryEntries = 500;

async function GetJson(url) {
  const res = await fetch(url, {credentials: 'same-origin'});
  const body = await res.json();
  if (!res.ok) throw new Error(body.error || res.statusText);
  return body;
}

// Every revealed pair, page by page, and the account's history.
async function ReadRecords() {
  const revealed = [];
  let listed = await GetJson('/api/fairness?limit=100');
  revealed.push(...listed.revealed);
  while (listed.more !== null && listed.more !== undefined) {
    listed = await GetJson(`/api/fairness?limit=100&before=${listed.more}`);
    revealed.push(...listed.revealed);
  }
  const history = await GetJson(`/api/history?limit=${kHistoryEntries}`);
  return {revealed, spins: history.spins};
}

const $ = (id) => document.getElementById(id);
const SpinCount = (n) => `${n} spin${n === 1 ? '' : 's'}`;
const Stops = (stops) => (Array.isArray(stops) ? stops.join(' ') : '—');

export class FairnessPanel {
  // `sendNote(note)` sends a text frame to the room; false when there is no connection.
  constructor(sendNote) {
    this.sendNote = sendNote;
    this.journal = null;
    this.current = null;
    $('fairness-seed-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.SetClientSeed($('fairness-client-seed').value);
    });
    $('fairness-reveal').addEventListener('click', () => this.sendNote({type: 'reveal'}));
    $('fairness-check').addEventListener('click', () => this.ShowCheck());
  }

  OnWelcome(note) {
    this.rules = note.rules ?? null;
    this.journal = new SpinJournal(globalThis.localStorage, note.player?.id ?? 0);
    this.Show(note.fairness);
  }

  // The room's `spin`, `reveal` and `fairness` frames.
  OnNote(note) {
    if (note.type === 'spin' && this.current && Number.isSafeInteger(note.nonce)) {
      this.journal?.Record(this.current.commitment, this.current.clientSeed, note.nonce, note.stops);
      this.current.nonce = note.nonce + 1;
      this.Render();
    } else if (note.type === 'fairness') {
      this.Show(note);
    } else if (note.type === 'reveal') {
      this.ShowCheck();
    }
  }

  Show(pair) {
    if (!pair || typeof pair.commitment !== 'string') return;
    this.current = {commitment: pair.commitment, clientSeed: pair.clientSeed, nonce: pair.nonce};
    this.journal?.Commit(pair.commitment, pair.clientSeed);
    $('fairness-client-seed').value = pair.clientSeed;
    this.Render();
  }

  Render() {
    $('fairness-commitment').textContent = this.current?.commitment ?? '—';
    $('fairness-nonce').textContent = this.current ? String(this.current.nonce) : '—';
  }

  SetClientSeed(text) {
    if (!ClientSeedAllowed(text)) {
      $('fairness-message').textContent = 'A client seed is 1 to 64 printable ASCII characters.';
      return;
    }
    $('fairness-message').textContent = '';
    this.sendNote({type: 'seed', clientSeed: text});
  }

  // Reads the history and the revealed pairs, checks every outcome of the history, then each
  // revealed pair against the answers kept for it.
  async ShowCheck() {
    const view = $('fairness-check-view');
    view.hidden = false;
    view.replaceChildren();
    let records;
    try {
      records = await ReadRecords();
    } catch (error) {
      view.textContent = `The pairs could not be read: ${error.message}`;
      return;
    }
    if (this.rules) view.append(await this.HistoryView(records));
    if (!records.revealed.length) {
      view.append('No pair has been revealed yet.');
      return;
    }
    for (const pair of records.revealed.slice(0, 20)) {
      const check = await CheckPair(pair, this.journal ? this.journal.Seen(pair.commitment) : {commitment: pair.commitment});
      view.append(this.PairView(pair, check));
    }
  }

  // "N of N verified", or the first entry of the history that does not agree and why.
  async HistoryView({revealed, spins}) {
    const verdict = document.createElement('p');
    verdict.id = 'fairness-history-verdict';
    verdict.className = 'fairness-verdict';
    const check = await CheckHistory(this.rules, spins, revealed);
    verdict.dataset.ok = String(check.mismatch === null);
    if (check.mismatch?.entry) {
      const e = check.mismatch.entry;
      const which = e.kind === 'spin' ? `The spin of ${e.time} (pair ${e.pair}, nonce ${e.nonce})` :
        `The ${e.kind} of ${e.time}`;
      verdict.textContent = `${which} does not agree: ${check.mismatch.why}.`;
    } else if (check.mismatch) {
      verdict.textContent = `Not verified: ${check.mismatch.why}.`;
    } else {
      const checkable = check.spins - check.waiting;
      verdict.textContent = `History: ${check.verified} of ${checkable} verified` +
        (check.waiting ? `; ${check.waiting} wait for their pair's reveal.` : '.');
    }
    return verdict;
  }

  PairView(pair, check) {
    const block = document.createElement('div');
    block.className = 'fairness-pair';
    block.dataset.ok = String(check.ok);
    const verdict = document.createElement('p');
    verdict.className = 'fairness-verdict';
    const seen = check.rows.filter((r) => r.answered !== null);
    const agree = seen.filter((r) => r.ok).length;
    verdict.textContent = !check.commitmentOk ? 'The seed does not match its commitment.' :
      !check.clientSeedOk ? 'The client seed differs from the one shown.' :
      seen.length === 0 ? 'None of this seed\'s spins was seen in this browser.' :
      check.ok ? `${agree} of ${seen.length} verified.` :
      `${agree} of ${seen.length} verified: ${seen.length - agree} ${seen.length - agree === 1 ? 'differs' : 'differ'} ` +
      'from the room\'s seeds.';
    const scope = document.createElement('p');
    scope.className = 'fineprint';
    const others = pair.nonces - seen.length;
    scope.textContent = `The seed made ${SpinCount(pair.nonces)}; this browser saw ${seen.length} of them` +
      (others > 0 ? ` (the other ${others} were played in another browser or before this one kept a record).` : '.');
    const seed = document.createElement('p');
    seed.className = 'fairness-seed';
    seed.textContent = `Server seed ${pair.serverSeed}, client seed "${pair.clientSeed}"`;
    const table = document.createElement('table');
    table.className = 'fairness-rows';
    const head = table.createTHead().insertRow();
    for (const title of ['Nonce', 'Room answered', 'Recomputed', '']) {
      const th = document.createElement('th');
      th.textContent = title;
      head.append(th);
    }
    const body = table.createTBody();
    for (const row of check.rows) {
      if (row.answered === null) continue;
      const tr = body.insertRow();
      tr.dataset.ok = String(row.ok);
      for (const text of [String(row.nonce), Stops(row.answered), Stops(row.stops), row.ok ? '✓' : 'Mismatch']) {
        tr.insertCell().textContent = text;
      }
    }
    block.append(verdict, scope, seed, table);
    return block;
  }
}
