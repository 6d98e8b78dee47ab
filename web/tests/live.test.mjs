// The room as a live place, in a real browser against a room (the real slotroom when SLOTROOM
// names it, else the mock): who is here, the reel images kept between visits, and an eject
// that keeps the player out.
import assert from 'node:assert/strict';
import {existsSync} from 'node:fs';
import {describe} from 'node:test';

import {kWait, Playable, Setup} from './pages.mjs';
import {RealRoom} from './room.mjs';

if (RealRoom() && !existsSync(process.env.SLOTROOM)) {
  console.log(`${process.env.SLOTROOM} is not built: skipping the browser tests against slotroom`);
  process.exit(77);
}

const it = Setup();
const {Check, NewPage, SignUp} = it;

const Present = (page) => page.$$eval('#present li', (all) => all.map((e) => e.textContent));

// Counts the page's CmdOpenFile and CmdSendFile commands on its game socket.
function CountCommands(page) {
  const counts = {open: 0, send: 0};
  page.on('websocket', (ws) => ws.on('framesent', ({payload}) => {
    const first = typeof payload === 'string' ? -1 : payload[0];
    if (first === 1) counts.open++;
    if (first === 2) counts.send++;
  }));
  return counts;
}

describe(`the live room against ${RealRoom() ? 'slotroom' : 'the mock room'}`, () => {
  Check('who is here: both players see both names, and the arrival is told', async () => {
    const ann = await NewPage();
    const annName = await SignUp(ann, {name: 'Zoë'});
    await ann.waitForFunction(() => document.querySelectorAll('#present li').length === 1, null, {timeout: kWait});
    const ben = await NewPage({width: 390, height: 844});
    const benName = await SignUp(ben);
    for (const page of [ann, ben]) {
      await page.waitForFunction((n) => document.querySelectorAll('#present li').length === n, 2, {timeout: kWait});
      assert.deepEqual(await Present(page), [annName, benName]);
    }
    assert.equal(await ann.textContent('#present li.me'), 'Zoë');
    await ann.waitForFunction((name) => document.getElementById('toast').textContent.includes(`${name} joined`),
                             benName, {timeout: kWait});
    await ben.context().close();
    await ann.waitForFunction(() => document.querySelectorAll('#present li').length === 1, null, {timeout: kWait});
    await ann.context().close();
  });

  Check('a second visit takes the reel images from the cache', async () => {
    const page = await NewPage();
    const first = CountCommands(page);
    await SignUp(page);
    assert.ok(first.send > 0 && first.open > 0, JSON.stringify(first));
    assert.equal(await page.$eval('body', (b) => b.dataset.assets), 'loaded');
    // The cache is written as each file arrives; the next visit starts once it is.
    await page.waitForFunction(async () => (await (await caches.open('slotroom-files-1')).keys()).length >= 9,
                               null, {timeout: kWait});
    const again = await page.context().newPage();
    const second = CountCommands(again);
    await again.goto(it.room.url);
    await Playable(again);
    assert.equal(await again.$eval('body', (b) => b.dataset.assets), 'loaded');
    assert.equal(second.send, 0, 'no CmdSendFile for a file held');
    assert.equal(second.open, first.open, 'each file is still named, for its size');
    const sources = await again.$$eval('#reels img', (all) => all.map((i) => i.src));
    assert.ok(sources.length > 0 && sources.every((s) => s.startsWith('blob:')), sources.join(' '));
    await page.context().close();
  });

  Check('an ejected player is kept out and told until when', async () => {
    const page = await NewPage();
    const name = await SignUp(page);
    it.room.Eject(name, 5);
    await page.waitForSelector('#notice:not([hidden])', {timeout: kWait});
    assert.equal(await page.textContent('#notice-title'), 'You have left the room');
    await page.waitForFunction(() => / until \d/.test(document.getElementById('notice-text').textContent),
                               null, {timeout: kWait});
    await page.waitForFunction(() => document.body.dataset.phase === 'closed', null, {timeout: kWait});
    // Entering again is refused while the time lasts, with the same notice.
    await page.click('#notice-primary');
    await page.waitForSelector('#notice:not([hidden])', {timeout: kWait});
    await page.waitForFunction(() => / until \d/.test(document.getElementById('notice-text').textContent) &&
                               document.body.dataset.phase === 'closed', null, {timeout: kWait});
    assert.equal(await page.$eval('#spin', (e) => e.disabled), true);
    await page.context().close();
  });
});
