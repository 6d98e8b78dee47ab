// The "History" panel: the player's last spins, refills and credits by the operator, as the
// room recorded them (GET /api/history, docs/ROOM_PROTOCOL.md "The history"). It is fetched
// when the panel is opened and again after every change of the balance while it is open.

import {kStrips, kSymbolLabels} from './game.js';
import {Credits, ResultText, WinTier} from './outcome.js';

const $ = (id) => document.getElementById(id);
const kNumber = new Intl.NumberFormat('en-US');
export const kHistoryShown = 20;

const Signed = (n) => (n > 0 ? '+' : n < 0 ? '−' : '') + kNumber.format(Math.abs(n));

// The symbols a spin's stops put on the pay line, by the room's strips; null when the stops
// do not fit them.
export function LineOf(stops, strips = kStrips) {
  if (!Array.isArray(stops) || stops.length !== strips.length) return null;
  const line = stops.map((s, reel) => strips[reel][s]);
  return line.every((s) => s !== undefined) ? line : null;
}

// What one entry says, in words: [what, detail]; a spin in the words the machine used for it.
export function DescribeEntry(e) {
  const balance = `balance ${Credits(e.credits)}`;
  if (e.kind === 'credit') return [`The room ${e.change >= 0 ? 'added' : 'took'} ${Credits(Math.abs(e.change))}`, balance];
  if (e.kind === 'refill') return [`Refill ${Signed(e.change)}`, balance];
  const line = LineOf(e.stops);
  const symbols = line ? line.map((s) => kSymbolLabels[s] || s).join(' · ') : '—';
  const said = ResultText(WinTier({pays: e.win, bet: e.bet, jackpot: Boolean(e.jackpotWon)}), e.win);
  return [`${symbols}: ${said}`, `bet ${e.bet} · ${balance}` +
          (Number.isSafeInteger(e.nonce) ? ` · nonce ${e.nonce}` : '')];
}

// "3 May 2025, 14:02:11" in the player's own time.
export function When(time) {
  const at = new Date(time);
  if (Number.isNaN(at.getTime())) return '';
  return at.toLocaleString([], {day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit',
                                minute: '2-digit', second: '2-digit'});
}

export class HistoryPanel {
  constructor(fetcher = (url) => fetch(url, {credentials: 'same-origin'})) {
    this.fetch = fetcher;
    this.open = false;
    this.loading = false;
    this.again = false;
    $('history-toggle').addEventListener('click', () => this.SetOpen(!this.open));
  }

  SetOpen(open) {
    this.open = open;
    $('history-toggle').setAttribute('aria-expanded', String(open));
    $('history-toggle').textContent = open ? 'Hide' : 'Show';
    $('history-body').hidden = !open;
    if (open) this.Refresh();
  }

  // After a spin, a refill or a credit: the open panel fetches the list again.
  Changed() {
    if (this.open) this.Refresh();
  }

  // A player who logs out leaves no list behind.
  Clear() {
    $('history-list').replaceChildren();
    $('history-message').textContent = '';
    if (this.open) this.SetOpen(false);
  }

  async Refresh() {
    // One fetch at a time; a change meanwhile asks for one more after it.
    if (this.loading) {
      this.again = true;
      return;
    }
    this.loading = true;
    try {
      const res = await this.fetch(`/api/history?limit=${kHistoryShown}`);
      const body = await res.json().catch(() => null);
      if (!res.ok || !body || !Array.isArray(body.spins)) {
        $('history-message').textContent = body?.error ?? 'The history could not be read.';
      } else {
        this.Render(body.spins);
      }
    } catch {
      $('history-message').textContent = 'The history could not be read.';
    } finally {
      this.loading = false;
    }
    if (this.again) {
      this.again = false;
      await this.Refresh();
    }
  }

  Render(entries) {
    $('history-message').textContent = entries.length ? '' : 'No spins yet.';
    const rows = entries.map((e) => {
      const li = document.createElement('li');
      li.dataset.kind = String(e.kind ?? 'spin');
      const time = document.createElement('time');
      time.dateTime = String(e.time);
      time.textContent = When(e.time);
      const [what, detail] = DescribeEntry(e);
      const strong = document.createElement('span');
      strong.className = 'history-what';
      strong.textContent = what;
      const small = document.createElement('span');
      small.className = 'history-detail';
      small.textContent = detail;
      li.append(time, strong, small);
      return li;
    });
    $('history-list').replaceChildren(...rows);
  }
}
