// The page's "Fairness" panel in a real browser against slotroom: the commitment and nonce it
// shows, a player's own client seed, and the check view, which agrees with the room for a
// revealed pair and flags an answer that was changed afterwards.
import assert from 'node:assert/strict';
import {existsSync} from 'node:fs';
import {after, before, test} from 'node:test';

import {ClickSpin as Spin, kWait} from './pages.mjs';
import {LaunchBrowser, RealRoom, StartRoom} from './room.mjs';

if (!RealRoom() || !existsSync(process.env.SLOTROOM)) {
  console.log('slotroom is not built: skipping the fairness page test');
  process.exit(77);
}

let room;
let browser;

before(async () => {
  room = await StartRoom({seed: 1});
  browser = await LaunchBrowser();
});

after(async () => {
  await browser?.close();
  await room?.stop();
});

const Text = (page, id) => page.$eval(`#${id}`, (e) => e.textContent);

test('the check view agrees with the room and flags a tampered answer', async () => {
  const context = await browser.newContext({reducedMotion: 'reduce', viewport: {width: 1100, height: 1400}});
  const page = await context.newPage();
  await page.goto(room.url);
  await page.waitForSelector('#auth:not([hidden])');
  await page.click('#tab-signup');
  await page.fill('#auth-name', 'Wren');
  await page.fill('#auth-password', 'correct horse');
  await page.click('#auth-submit');
  await page.waitForFunction(() => document.body.dataset.phase === 'ready', null, {timeout: kWait});
  await page.waitForFunction(() => /^[0-9a-f]{64}$/.test(document.getElementById('fairness-commitment').textContent),
                             null, {timeout: kWait});

  // The player's own client seed starts a new pair.
  const first = await Text(page, 'fairness-commitment');
  await page.fill('#fairness-client-seed', 'wren: my own seed');
  await page.click('#fairness-seed-form button');
  await page.waitForFunction((c) => document.getElementById('fairness-commitment').textContent !== c,
                             first, {timeout: kWait});
  const committed = await Text(page, 'fairness-commitment');
  for (let i = 0; i < 3; ++i) await Spin(page);
  assert.equal(await Text(page, 'fairness-nonce'), '3');

  await page.click('#fairness-reveal');
  await page.waitForFunction((c) => document.getElementById('fairness-commitment').textContent !== c,
                             committed, {timeout: kWait});
  const pair = page.locator('.fairness-pair').first();
  await pair.waitFor({timeout: kWait});
  assert.equal(await pair.getAttribute('data-ok'), 'true');
  assert.match(await pair.locator('.fairness-verdict').textContent(), /^3 of 3 verified\.$/);
  assert.match(await pair.locator('.fairness-seed').textContent(), /"wren: my own seed"/);
  assert.equal(await pair.locator('tbody tr').count(), 3);

  // An answer changed in the page's journal no longer agrees with the revealed seeds.
  await page.evaluate((commitment) => {
    for (let i = 0; i < localStorage.length; ++i) {
      const key = localStorage.key(i);
      if (!key.startsWith('slotroom.fairness.')) continue;
      const data = JSON.parse(localStorage.getItem(key));
      const seen = data.pairs.find((p) => p.commitment === commitment);
      seen.spins[1] = seen.spins[1].map((s) => (s + 1) % 64);
      localStorage.setItem(key, JSON.stringify(data));
    }
  }, committed);
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.phase === 'ready', null, {timeout: kWait});
  await page.click('#fairness-check');
  const checked = page.locator('.fairness-pair').first();
  await checked.waitFor({timeout: kWait});
  assert.equal(await checked.getAttribute('data-ok'), 'false');
  assert.equal(await checked.locator('tr[data-ok="false"] td').first().textContent(), '1');
  assert.match(await checked.locator('.fairness-verdict').textContent(), /differs/);
  await context.close();
});

// The check from the room's own records: every spin of the history recomputed from the
// revealed pairs, and an entry changed on its way to the page named as the first that does
// not agree.
test('the check verifies the history from the revealed pairs and names a tampered entry', async () => {
  const context = await browser.newContext({reducedMotion: 'reduce', viewport: {width: 1100, height: 1400}});
  const page = await context.newPage();
  await page.goto(room.url);
  await page.waitForSelector('#auth:not([hidden])');
  await page.click('#tab-signup');
  await page.fill('#auth-name', 'Hale');
  await page.fill('#auth-password', 'correct horse');
  await page.click('#auth-submit');
  await page.waitForFunction(() => document.body.dataset.phase === 'ready', null, {timeout: kWait});
  await page.waitForFunction(() => /^[0-9a-f]{64}$/.test(document.getElementById('fairness-commitment').textContent),
                             null, {timeout: kWait});
  for (let i = 0; i < 4; ++i) await Spin(page);
  const committed = await Text(page, 'fairness-commitment');
  await page.click('#fairness-reveal');
  await page.waitForFunction((c) => document.getElementById('fairness-commitment').textContent !== c,
                             committed, {timeout: kWait});
  await Spin(page);  // of the pair not revealed yet
  const verdict = page.locator('#fairness-history-verdict');
  await page.click('#fairness-check');
  await verdict.waitFor({timeout: kWait});
  assert.equal(await verdict.textContent(), "History: 4 of 4 verified; 1 wait for their pair's reveal.");
  assert.equal(await verdict.getAttribute('data-ok'), 'true');

  // The third spin's win, changed between the room and the page.
  await page.route('**/api/history*', async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    const oldestFirst = body.spins.slice().reverse();
    oldestFirst[2].win += 1;
    await route.fulfill({response, json: body});
  });
  await page.click('#fairness-check');
  await page.waitForFunction(() => document.getElementById('fairness-history-verdict')?.dataset.ok === 'false',
                             null, {timeout: kWait});
  assert.match(await verdict.textContent(), /^The spin of .* \(pair 0, nonce 2\) does not agree: the win \d+ is not \d+/);
  await context.close();
});
