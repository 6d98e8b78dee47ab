// The operator's page in a real browser against slotroom: an operator (made one on the
// room's console) and a player. The player is refused the page, its API and its feed; the
// operator sees the player arrive and spin (the plots move), ejects and credits them (the
// player's page shows both, the audit log records both); a request from another origin is
// refused; the return the page shows for the last hour equals the one the history gives.
import assert from 'node:assert/strict';
import {existsSync} from 'node:fs';
import {after, before, test} from 'node:test';

import {ClickSpin, kPassword, kWait, Playable} from './pages.mjs';
import {LaunchBrowser, RealRoom, StartRoom} from './room.mjs';

if (!RealRoom() || !existsSync(process.env.SLOTROOM)) {
  console.log('slotroom is not built: skipping the operator page test');
  process.exit(77);
}

let room;
let browser;

before(async () => {
  room = await StartRoom({seed: 7});
  browser = await LaunchBrowser();
});

after(async () => {
  await browser?.close();
  await room?.stop();
});

async function NewPage() {
  const context = await browser.newContext({reducedMotion: 'reduce', viewport: {width: 1280, height: 1000}});
  return context.newPage();
}

async function SignUp(page, name) {
  await page.goto(room.url);
  await page.waitForSelector('#auth:not([hidden])');
  await page.click('#tab-signup');
  await page.fill('#auth-name', name);
  await page.fill('#auth-password', kPassword);
  await page.click('#auth-submit');
  await Playable(page);
}

// The status of a fetch from the page, with the page's own origin.
const Status = (page, path, init = {}) => page.evaluate(async ([p, i]) => (await fetch(p, i)).status,
                                                        [path, init]);
const Post = (body) => ({method: 'POST', headers: {'Content-Type': 'application/json'},
                         body: JSON.stringify(body)});

test('only an operator sees the page, and sees the room, acts on it and is audited', async () => {
  const operator = await NewPage();
  await SignUp(operator, 'Olga');
  const player = await NewPage();
  await SignUp(player, 'Pim');

  // Olga is no operator yet, and Pim never is: the page, the API and the feed refuse both.
  for (const page of [operator, player]) {
    assert.equal((await page.goto(`${room.url}operator`)).status(), 403);
    await page.goto(room.url);
  }
  assert.equal(await Status(player, '/api/operator/who'), 403);
  assert.equal(await Status(player, '/api/operator/credit', Post({name: 'Pim', amount: 500, reason: 'mine'})), 403);
  assert.equal(await Status(player, '/operator/js/app.js'), 403);
  const feedOpened = await player.evaluate(() => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/operator/live`);
    ws.onopen = () => resolve(true);
    ws.onerror = () => resolve(false);
  }));
  assert.equal(feedOpened, false);
  await Playable(player);

  room.Console('operator Olga');
  await operator.waitForFunction(async () => (await fetch('/api/operator/me')).status === 200,
                                 null, {timeout: kWait, polling: 200});
  assert.equal((await operator.goto(`${room.url}operator`)).status(), 200);
  await operator.waitForFunction(() => document.body.dataset.feed === 'live', null, {timeout: kWait});
  await operator.waitForSelector('#who-rows tr[data-player="Pim"]', {timeout: kWait});
  await operator.waitForSelector('#plot-spins canvas', {timeout: kWait});
  assert.match(await operator.textContent('#audit-rows'), /operator added.*Olga.*console/s);

  // A forged action from another site's page: refused with the operator's own cookie.
  const foreign = await fetch(`${room.url}api/operator/credit`, {
    method: 'POST',
    headers: {'Content-Type': 'application/json', Origin: 'http://evil.example',
              Cookie: (await operator.context().cookies()).map((c) => `${c.name}=${c.value}`).join('; ')},
    body: JSON.stringify({name: 'Pim', amount: 1000, reason: 'forged'}),
  });
  assert.equal(foreign.status, 403);

  // Pim spins: the spins plotted move from nothing to something.
  const plotted = () => operator.evaluate(() => Number(document.getElementById('fig-rtp-hour').dataset.bet || 0));
  for (let i = 0; i < 12; ++i) await ClickSpin(player);
  await operator.waitForFunction(() => Number(document.getElementById('fig-rtp-hour').dataset.bet) >= 12,
                                 null, {timeout: kWait});
  assert.ok(await plotted() >= 12);

  // The return plotted for the last hour is the history's: every spin of this room is Pim's.
  await operator.waitForTimeout(1500);  // a sample after the last spin
  const history = await player.evaluate(async () => (await (await fetch('/api/history?limit=500')).json()).spins);
  const spins = history.filter((e) => e.kind === 'spin');
  assert.equal(spins.length, 12);
  const bet = spins.reduce((s, e) => s + e.bet, 0);
  const paid = spins.reduce((s, e) => s + e.win, 0);
  const shown = await operator.evaluate(() => {
    const d = document.getElementById('fig-rtp-hour');
    return {bet: Number(d.dataset.bet), paid: Number(d.dataset.paid), text: d.textContent};
  });
  assert.deepEqual({bet: shown.bet, paid: shown.paid}, {bet, paid});
  assert.equal(shown.text, `${(paid / bet * 100).toFixed(2)}%`);

  // A credit, confirmed: the player's page shows it and the audit log records it.
  const row = '#who-rows tr[data-player="Pim"]';
  await operator.fill(`${row} .credit-amount`, '250');
  await operator.fill(`${row} .credit-reason`, 'a goodwill gesture');
  await operator.click(`${row} .credit`);
  await operator.waitForSelector('#confirm[open]');
  assert.match(await operator.textContent('#confirm-text'), /Give Pim 250 credits \(a goodwill gesture\)/);
  await operator.click('#confirm-yes');
  await player.waitForFunction(() => /added 250 credits/.test(document.getElementById('toast').textContent),
                               null, {timeout: kWait});
  await operator.waitForSelector('#audit-rows tr[data-action="credit"]', {timeout: kWait});
  assert.match(await operator.textContent('#audit-rows tr[data-action="credit"]'),
               /Olga.*\+250 \(a goodwill gesture\).*Pim.*127\.0\.0\.1/s);

  // A cancelled eject does nothing; a confirmed one ejects the player and is audited.
  await operator.fill(`${row} .eject-minutes`, '3');
  await operator.click(`${row} .eject`);
  await operator.click('#confirm button[value="cancel"]');
  await operator.waitForTimeout(300);
  assert.equal(await player.evaluate(() => document.body.dataset.phase), 'ready');
  await operator.click(`${row} .eject`);
  assert.match(await operator.textContent('#confirm-text'), /Eject Pim .* 3 minutes/);
  await operator.click('#confirm-yes');
  await player.waitForSelector('#notice:not([hidden])', {timeout: kWait});
  assert.equal(await player.textContent('#notice-title'), 'You have left the room');
  await player.waitForFunction(() => / until \d/.test(document.getElementById('notice-text').textContent),
                               null, {timeout: kWait});
  await operator.waitForSelector('#audit-rows tr[data-action="eject"]', {timeout: kWait});
  assert.match(await operator.textContent('#audit-rows tr[data-action="eject"]'), /Olga.*3 minutes.*Pim/s);
  await operator.waitForSelector(`${row}`, {state: 'detached', timeout: kWait});

  // The player's history on the operator's page, from the largest wins or the accounts.
  await operator.click('#account-rows a:text("Pim")');
  await operator.waitForSelector('#player:not([hidden])');
  await operator.waitForFunction(() => document.querySelectorAll('#player-history tr').length === 13,
                                 null, {timeout: kWait});
  assert.match(await operator.textContent('#player-fairness'), /current: commitment/);
  await operator.context().close();
  await player.context().close();
});
