// The operator's page: the wiring of its parts. The feed's samples move the figures and the
// plots every second, and each one refreshes who is here and the wins; an action refreshes
// the audit log, the accounts and the backups.
import {Get} from './api.js';
import {Feed, ReturnOf} from './feed.js';
import {Plots} from './plots.js';
import {ShowAccounts, ShowAudit, ShowBackups, ShowPlayer, ShowWins, StartBackup} from './panels.js';
import {Toast} from './confirm.js';
import {WhoTable} from './who.js';

const Percent = (share) => share === null ? '–' : `${(share * 100).toFixed(2)}%`;

function ShowPlayerSafely(id) {
  ShowPlayer(id).catch((e) => Toast(`Cannot show the player: ${e.message}`));
}

async function RefreshActions() {
  const [audit, accounts, backups] = await Promise.all([Get('audit'), Get('accounts'), Get('backups')]);
  ShowAudit(audit);
  ShowAccounts(accounts, ShowPlayerSafely, () => RefreshActions().catch(() => {}));
  ShowBackups(backups);
}

async function RefreshRoom(who) {
  const [here, wins] = await Promise.all([Get('who'), Get('wins')]);
  who.Show(here.players);
  ShowWins(wins, ShowPlayerSafely);
}

function ShowFigures(sample) {
  document.getElementById('fig-players').textContent = sample.players;
  document.getElementById('fig-spins').textContent = sample.spins;
  document.getElementById('fig-jackpot').textContent = sample.jackpot ?? '–';
  const hour = document.getElementById('fig-rtp-hour');
  hour.textContent = Percent(ReturnOf(sample.hour));
  hour.dataset.paid = sample.hour.paid;
  hour.dataset.bet = sample.hour.bet;
  document.getElementById('fig-rtp-day').textContent = Percent(ReturnOf(sample.day));
}

async function Main() {
  const me = await Get('me');
  document.getElementById('me').textContent = `Operator ${me.name}`;
  const who = new WhoTable({
    onActed: () => { RefreshActions().catch(() => {}); RefreshRoom(who).catch(() => {}); },
    onShowPlayer: ShowPlayerSafely,
  });
  let plots = null;
  const feed = new Feed({
    onState: (state) => {
      document.body.dataset.feed = state;
      document.getElementById('feed-state').textContent =
          {connecting: 'Connecting…', live: 'Live', lost: 'Connection lost, trying again'}[state];
    },
    onWelcome: (note) => {
      document.getElementById('published').replaceChildren(...note.published.map((p) => {
        const tr = document.createElement('tr');
        tr.append(Object.assign(document.createElement('td'), {textContent: p.bet}),
                  Object.assign(document.createElement('td'), {textContent: Percent(p.return)}));
        return tr;
      }));
      plots = new Plots(feed);
      plots.Build(note.published);
      if (feed.last) ShowFigures(feed.last);
    },
    onSample: (sample) => {
      ShowFigures(sample);
      plots?.Redraw();
      document.body.dataset.samples = String(Number(document.body.dataset.samples || 0) + 1);
      RefreshRoom(who).catch(() => {});
    },
  });
  feed.Open();
  document.getElementById('backup-start').addEventListener('click',
      () => StartBackup(() => RefreshActions().catch(() => {})));
  await Promise.all([RefreshRoom(who), RefreshActions()]);
  setInterval(() => RefreshActions().catch(() => {}), 5000);
}

Main().catch((e) => Toast(`The operator's page cannot start: ${e.message}`));
