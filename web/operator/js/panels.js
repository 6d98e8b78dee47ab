// The page's lists: the wins, the audit log, a player's history and seed pairs, the accounts
// with their actions, and the backups with their manifests.
import {Get, Post} from './api.js';
import {Confirm, Toast} from './confirm.js';

function Row(values) {
  const tr = document.createElement('tr');
  for (const v of values) {
    const td = tr.appendChild(document.createElement('td'));
    if (v instanceof Node) td.append(v); else td.textContent = v ?? '';
  }
  return tr;
}

function PlayerLink(id, name, onShowPlayer) {
  const a = Object.assign(document.createElement('a'), {href: `#player-${id}`, textContent: name});
  a.addEventListener('click', () => onShowPlayer(id));
  return a;
}

function When(seconds) {
  return seconds > 0 ? new Date(seconds * 1000).toISOString().replace('.000', '') : 'never';
}

export function ShowWins(wins, onShowPlayer) {
  const list = (id, entries) => {
    const ol = document.getElementById(id);
    ol.replaceChildren(...entries.map((w) => {
      const li = document.createElement('li');
      li.append(PlayerLink(w.id, w.name, onShowPlayer),
                ` won ${w.win} at bet ${w.bet}${w.jackpot ? ' (jackpot)' : ''}, ${w.time}`);
      return li;
    }));
    if (!entries.length) ol.replaceChildren(Object.assign(document.createElement('li'), {textContent: 'None yet'}));
  };
  list('jackpots', wins.lastJackpots);
  list('largest', wins.largestWins);
}

export function ShowAudit(audit) {
  document.getElementById('audit-rows').replaceChildren(...audit.entries.map((e) => {
    const tr = Row([e.time, e.operator, `${e.action}: ${e.detail}`, e.target, e.address]);
    tr.dataset.action = e.action;
    return tr;
  }));
}

export async function ShowPlayer(id) {
  const p = await Get(`player?id=${id}`);
  const section = document.getElementById('player');
  section.hidden = false;
  document.getElementById('player-title').textContent = `Player ${p.name}`;
  document.getElementById('player-summary').textContent =
      `Account ${p.id}${p.disabled ? ', disabled' : ''}${p.operator ? ', operator' : ''}`;
  const f = p.fairness;
  const lines = [];
  if (f.current) lines.push(`current: commitment ${f.current.commitment}, client seed ${f.current.clientSeed}, next nonce ${f.current.nonce}`);
  for (const r of f.revealed) lines.push(`revealed ${When(r.revealedAt)}: server seed ${r.serverSeed}, client seed ${r.clientSeed}, ${r.nonces} spins`);
  document.getElementById('player-fairness').textContent = lines.join('\n') || 'No seed pair yet';
  document.getElementById('player-history').replaceChildren(...p.history.map((e) =>
    Row([e.time, e.kind, e.bet ?? '', e.kind === 'spin' ? e.win : e.change, e.credits])));
  section.scrollIntoView({block: 'nearest'});
}

export function ShowAccounts(accounts, onShowPlayer, onActed) {
  document.getElementById('account-rows').replaceChildren(...accounts.accounts.map((a) => {
    const actions = document.createElement('span');
    const act = (label, action, question) => {
      const b = Object.assign(document.createElement('button'), {type: 'button', textContent: label});
      b.addEventListener('click', async () => {
        if (!await Confirm(question)) return;
        try {
          const answer = await Post('account', {name: a.name, action});
          Toast(answer.password ? `${answer.message}. The new password: ${answer.password}` : answer.message);
        } catch (e) {
          Toast(`Refused: ${e.message}`);
        }
        onActed();
      });
      actions.append(b, ' ');
    };
    if (a.disabled) act('Enable', 'enable', `Let ${a.name} log in again?`);
    else act('Disable', 'disable', `Disable ${a.name}, ending their sessions?`);
    act('Reset password', 'reset', `Give ${a.name} a new password, ending their sessions?`);
    return Row([PlayerLink(a.id, a.name, onShowPlayer), When(a.created), When(a.lastLogin),
                `${a.disabled ? 'disabled' : 'enabled'}${a.operator ? ', operator' : ''}`, actions]);
  }));
}

export function ShowBackups(backups) {
  document.getElementById('backup-list').replaceChildren(...backups.backups.map((b) => {
    const li = document.createElement('li');
    const m = b.manifest;
    li.textContent = m ? `${b.name}: ${m.time}, ${m.files.map((f) => `${f.name} (${f.size} bytes, sha256 ${f.sha256.slice(0, 12)}…)`).join(', ')}`
                       : `${b.name}: no manifest (not a complete backup)`;
    return li;
  }));
}

export async function StartBackup(onActed) {
  if (!await Confirm('Start a backup of the room\'s state now?')) return;
  try {
    Toast((await Post('backup', {})).message);
  } catch (e) {
    Toast(`Refused: ${e.message}`);
  }
  onActed();
}
