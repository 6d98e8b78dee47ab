// The page's "History" panel in a real browser against slotroom: opened, it lists the
// player's spins as the room answered them, the latest first, and follows later spins.
import assert from 'node:assert/strict';
import {existsSync} from 'node:fs';
import {after, before, test} from 'node:test';

import {ClickSpin as Spin, kWait} from './pages.mjs';
import {LaunchBrowser, RealRoom, StartRoom} from './room.mjs';

if (!RealRoom() || !existsSync(process.env.SLOTROOM)) {
  console.log('slotroom is not built: skipping the history page test');
  process.exit(77);
}

let room;
let browser;

before(async () => {
  room = await StartRoom({seed: 2});
  browser = await LaunchBrowser();
});

after(async () => {
  await browser?.close();
  await room?.stop();
});

const Rows = (page) => page.$$eval('#history-list li', (items) => items.map((li) => li.textContent));

test('the open panel lists the spins the room answered and follows new ones', async () => {
  const context = await browser.newContext({reducedMotion: 'reduce', viewport: {width: 1100, height: 1400}});
  const page = await context.newPage();
  const answers = [];
  page.on('websocket', (ws) => ws.on('framereceived', ({payload}) => {
    if (typeof payload !== 'string') return;
    const note = JSON.parse(payload);
    if (note.type === 'spin') answers.push(note);
  }));
  await page.goto(room.url);
  await page.waitForSelector('#auth:not([hidden])');
  await page.click('#tab-signup');
  await page.fill('#auth-name', 'Hedda');
  await page.fill('#auth-password', 'correct horse');
  await page.click('#auth-submit');
  await page.waitForFunction(() => document.body.dataset.phase === 'ready', null, {timeout: kWait});
  for (let i = 0; i < 2; ++i) await Spin(page);

  assert.equal(await page.isVisible('#history-list'), false);
  await page.click('#history-toggle');
  assert.equal(await page.getAttribute('#history-toggle', 'aria-expanded'), 'true');
  await page.waitForFunction(() => document.querySelectorAll('#history-list li').length === 2,
                             null, {timeout: kWait});
  await Spin(page);
  await page.waitForFunction(() => document.querySelectorAll('#history-list li').length === 3,
                             null, {timeout: kWait});
  const rows = await Rows(page);
  assert.equal(answers.length, 3);
  // Each row names the symbols the spin landed, says what it came to in the machine's own
  // words, and has the date.
  const said = await page.$$eval('#history-list li', (items) => items.map((li) => ({
    what: li.querySelector('.history-what').textContent,
    detail: li.querySelector('.history-detail').textContent,
    time: li.querySelector('time').textContent,
  })));
  const label = (s) => s[0].toUpperCase() + s.slice(1);
  const year = String(new Date().getFullYear());
  answers.reverse().forEach((a, i) => {
    const words = a.jackpotWon ? /JACKPOT!/ : a.win > a.bet ? new RegExp(`You win ${a.win} credits?\\.`) :
      a.win > 0 ? /Bet returned\./ : /No win this time\./;
    assert.ok(said[i].what.startsWith(`${a.line.map(label).join(' · ')}: `), rows[i]);
    assert.match(said[i].what, words, rows[i]);
    assert.equal(said[i].detail, `bet ${a.bet} · balance ${a.credits.toLocaleString('en-US')} credits · nonce ${a.nonce}`);
    assert.ok(said[i].time.includes(year), `a date: ${said[i].time}`);
  });
  await context.close();
});
