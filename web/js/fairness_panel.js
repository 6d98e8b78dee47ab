// The "Fairness" panel: the current seed pair (commitment, client seed, nonce), the player's
// own client seed, the reveal, and the check view, which recomputes every revealed pair in the
// browser and shows it beside the answers this page saw from the room.
import {CheckPair, ClientSeedAllowed, SpinJournal} from './fairness.js';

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

  // Fetches the revealed pairs and checks each against the answers kept for it.
  async ShowCheck() {
    const view = $('fairness-check-view');
    view.hidden = false;
    view.replaceChildren();
    let listed;
    try {
      const res = await fetch('/api/fairness', {credentials: 'same-origin'});
      listed = await res.json();
      if (!res.ok) throw new Error(listed.error || res.statusText);
    } catch (error) {
      view.textContent = `The pairs could not be read: ${error.message}`;
      return;
    }
    if (!listed.revealed?.length) {
      view.textContent = 'No pair has been revealed yet.';
      return;
    }
    for (const pair of listed.revealed) {
      const check = await CheckPair(pair, this.journal ? this.journal.Seen(pair.commitment) : {commitment: pair.commitment});
      view.append(this.PairView(pair, check));
    }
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
