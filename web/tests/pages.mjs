// What the browser tests of the layout and of the live room share: a room and a browser for
// the file, pages of a given size, signing a new player up, and screenshots of every open
// page in $WEB_TEST_OUTPUT (default test-results/) when a test fails.
import {mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, test} from 'node:test';

import {LaunchBrowser, StartRoom} from './room.mjs';

export const kPassword = 'correct horse';
// Generous bounds for waits on the page; no test measures time.
export const kWait = 20000;
const kOutput = process.env.WEB_TEST_OUTPUT || 'test-results';

// Starts a room and a browser before the file's tests and stops them after; the returned
// object's `room` and `browser` are set once they run.
export function Setup() {
  const it = {room: null, browser: null, players: 0};
  before(async () => {
    it.room = await StartRoom();
    it.browser = await LaunchBrowser();
  });
  after(async () => {
    await it.browser?.close();
    await it.room?.stop();
  });

  it.Check = (name, body) => test(name, async () => {
    try {
      await body();
    } catch (e) {
      mkdirSync(kOutput, {recursive: true});
      const pages = it.browser.contexts().flatMap((c) => c.pages());
      const slug = name.replace(/[^a-z0-9]+/gi, '-').toLowerCase();
      await Promise.all(pages.map((p, i) =>
        p.screenshot({path: join(kOutput, `${slug}-${i}.png`)}).catch(() => {})));
      throw e;
    }
  });

  it.NewPage = async (viewport = {width: 1280, height: 800}) => {
    const context = await it.browser.newContext({reducedMotion: 'reduce', viewport, hasTouch: viewport.width < 600});
    return context.newPage();
  };

  // Signs a new player up (or `name`) and waits until the machine can be played.
  it.SignUp = async (page, {name = `Player${++it.players}`, query = ''} = {}) => {
    await page.goto(it.room.url + query);
    await page.waitForSelector('#auth:not([hidden])');
    await page.click('#tab-signup');
    await page.fill('#auth-name', name);
    await page.fill('#auth-password', kPassword);
    await page.click('#auth-submit');
    await Playable(page);
    return name;
  };
  return it;
}

export function Playable(page) {
  return page.waitForFunction(() => document.body.dataset.phase === 'ready' &&
                              !document.getElementById('spin').disabled, null, {timeout: kWait});
}

// One click on Spin; resolves when that spin is over and the page can play again. Spin stays
// enabled while the reels turn (it is marked busy instead), so the wait is on the count of
// finished spins, which the page keeps on the reels (absent before the first).
export async function ClickSpin(page) {
  const idle = () => !document.getElementById('spin').disabled &&
                     document.getElementById('spin').getAttribute('aria-disabled') !== 'true';
  await page.waitForFunction(idle, null, {timeout: kWait});
  const before = await page.$eval('#reels', (e) => e.dataset.spins || '0');
  await page.click('#spin');
  await page.waitForFunction((n) => (document.getElementById('reels').dataset.spins || '0') !== n &&
                             !document.getElementById('spin').disabled &&
                             document.getElementById('spin').getAttribute('aria-disabled') !== 'true',
                             before, {timeout: kWait});
}
