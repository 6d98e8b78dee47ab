// A repeat visit against the real slotroom: the page's files under hashed names, kept by the
// service worker, so that a reload asks the network for index.html alone before the game
// socket opens; and a room started again over changed files serves them to the next visit.
import assert from 'node:assert/strict';
import {cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {describe} from 'node:test';

import {PageFilesKept, WatchNetwork} from './network.mjs';
import {kWait, Playable, Setup} from './pages.mjs';
import {kWebRoot, RealRoom, StartRoom} from './room.mjs';

if (!RealRoom() || !existsSync(process.env.SLOTROOM)) {
  console.log('the hashed files are the real room\'s: skipping without a built slotroom');
  process.exit(77);
}

const it = Setup();
const {Check, NewPage, SignUp} = it;

// The hashed path of the module `name` (js/NAME.js) in the page's import map.
const Hashed = (page, name) => page.$eval('script[type="importmap"]',
                                          (e, n) => JSON.parse(e.textContent).imports[`/js/${n}.js`], name);
const Held = (page) => page.evaluate(async () =>
  (await (await caches.open('slotroom-page-1')).keys()).map((r) => new URL(r.url).pathname));

describe('a repeat visit against slotroom', () => {
  Check('a reload asks the network for index.html alone before the game socket opens', async () => {
    for (const viewport of [{width: 1280, height: 800}, {width: 390, height: 844}]) {
      const page = await NewPage(viewport);
      await SignUp(page);
      await PageFilesKept(page, kWait);
      const net = await WatchNetwork(page);
      for (let visit = 0; visit < 2; visit++) {
        net.Reset();
        await page.reload();
        await Playable(page);
        assert.ok(net.socketOpened());
        const before = net.BeforeSocket();
        assert.ok(before.length <= 1, JSON.stringify(before));
        for (const r of before) {
          assert.equal(new URL(r.url).pathname, '/');
          assert.equal(r.status, 304);
        }
        // And nothing of the page's own files after it either.
        const files = net.Network().filter((r) => !new URL(r.url).pathname.startsWith('/api/'));
        assert.deepEqual(files.map((r) => new URL(r.url).pathname), before.map(() => '/'));
      }
      await page.context().close();
    }
  });

  Check('a room started again over changed files serves them to the next visit', async () => {
    const web = mkdtempSync(join(tmpdir(), 'slotroom-web-root-'));
    for (const part of ['index.html', 'styles.css', 'sw.js', 'favicon.svg', 'js', 'assets']) {
      cpSync(join(kWebRoot, part), join(web, part), {recursive: true});
    }
    const room = await StartRoom({web});
    try {
      const page = await NewPage();
      await page.goto(room.url);
      await page.waitForSelector('#auth:not([hidden])');
      await page.click('#tab-signup');
      await page.fill('#auth-name', 'Changed');
      await page.fill('#auth-password', 'correct horse');
      await page.click('#auth-submit');
      await Playable(page);
      await PageFilesKept(page, kWait);
      const oldTabs = await Hashed(page, 'tabs');
      const oldGame = await Hashed(page, 'game');
      assert.ok((await Held(page)).includes(oldTabs));

      await room.halt();
      const tabs = join(web, 'js', 'tabs.js');
      writeFileSync(tabs, `${readFileSync(tabs, 'utf8')}\nglobalThis.slotroomTabsVersion = 2;\n`);
      await room.start();
      await page.reload();
      await Playable(page);
      assert.equal(await page.evaluate(() => globalThis.slotroomTabsVersion), 2);
      const newTabs = await Hashed(page, 'tabs');
      assert.notEqual(newTabs, oldTabs);
      assert.equal(await Hashed(page, 'game'), oldGame, 'an unchanged file keeps its name');
      // The worker keeps the new file and drops the old one.
      await PageFilesKept(page, kWait);
      await page.waitForFunction(async (old) => !(await (await caches.open('slotroom-page-1')).keys())
        .some((r) => new URL(r.url).pathname === old), oldTabs, {timeout: kWait});
      assert.ok((await Held(page)).includes(newTabs));
      // The old name is gone from the room too: its bytes are not the file's.
      const res = await page.request.get(new URL(oldTabs, room.url).href);
      assert.equal(res.status(), 404);
      await page.context().close();
    } finally {
      await room.stop();
      rmSync(web, {recursive: true, force: true});
    }
  });
});
