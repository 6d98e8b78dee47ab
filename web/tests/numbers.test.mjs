// Numbers that agree, in a real browser against two slotrooms on one data directory: the
// top ten and the jackpot reach an idle page without its asking, after another player's
// credit and after a spin in the other room, and a jackpot won in the other room is told at
// once with the winner and the amount.
import assert from 'node:assert/strict';
import {existsSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {kPassword, kWait, Playable} from './pages.mjs';
import {LaunchBrowser, RealRoom, StartRoom} from './room.mjs';

if (!RealRoom() || !existsSync(process.env.SLOTROOM)) {
  console.log('slotroom is not built: skipping the tests of the numbers two rooms share');
  process.exit(77);
}

// With this test seed the first spin of account 1 wins the jackpot (play.test.mjs).
const kJackpotSeed = 30300;

let data;
let winners;  // the room where account 1 plays
let others;   // the room of everyone else
let browser;

before(async () => {
  data = mkdtempSync(join(tmpdir(), 'slotroom-web-two-'));
  winners = await StartRoom({seed: kJackpotSeed, data});
  others = await StartRoom({seed: 1, data});
  browser = await LaunchBrowser();
});

after(async () => {
  await browser?.close();
  await winners?.stop();
  await others?.stop();
  if (data) rmSync(data, {recursive: true, force: true});
});

// A page that signs `name` up in `room`, and what it sends and receives on the game socket.
async function Player(room, name) {
  const context = await browser.newContext({reducedMotion: 'reduce', viewport: {width: 1280, height: 800}});
  const page = await context.newPage();
  const seen = {sent: [], notes: []};
  page.on('websocket', (ws) => {
    ws.on('framesent', ({payload}) => {
      if (typeof payload !== 'string') seen.sent.push(payload[0]);
    });
    ws.on('framereceived', ({payload}) => {
      if (typeof payload === 'string') seen.notes.push(JSON.parse(payload));
    });
  });
  await page.goto(room.url);
  await page.waitForSelector('#auth:not([hidden])');
  await page.click('#tab-signup');
  await page.fill('#auth-name', name);
  await page.fill('#auth-password', kPassword);
  await page.click('#auth-submit');
  await Playable(page);
  return {page, seen};
}

// The top ten as the page shows it: "name score" per line.
const Board = (page) => page.$$eval('#board li:not(.empty)', (items) =>
  items.map((li) => `${li.querySelector('.name').textContent} ${li.querySelector('.score').textContent}`));
const WaitForBoard = (page, wanted) => page.waitForFunction(
    (line) => [...document.querySelectorAll('#board li')].some((li) => li.textContent.includes(line)),
    wanted, {timeout: kWait});

describe('the numbers two rooms on one data directory share', () => {
  test('an idle page follows the board and hears the other room\'s jackpot at once', async () => {
    const carol = await Player(winners, 'Carol');  // account 1
    const dan = await Player(others, 'Dan');
    const eve = await Player(others, 'Eve');
    // Asked once when the game starts (its place, the meter); never again while idle.
    const asked = () => dan.seen.sent.filter((kind) => kind === 6 || kind === 8).length;
    const askedAtStart = asked();

    // The operator's credit to another player of the room reaches the idle page's board,
    // and the credited player's own row follows the balance.
    others.Console('credit Eve 500000');
    await WaitForBoard(dan.page, 'Eve505,000');
    await WaitForBoard(eve.page, 'Eve505,000');
    assert.equal((await Board(eve.page))[0], 'Eve 505,000');

    // A jackpot won in the other room: the winner and the amount, at once, in a note of its own.
    // The meter is won at the largest bet.
    await carol.page.click('#bet-max');
    await carol.page.click('#spin');
    await dan.page.waitForSelector('#banner:not([hidden])', {timeout: kWait});
    assert.equal(await dan.page.textContent('#banner-text'), 'Carol just won the Quorbel Jackpot of 100,000 credits!');
    const won = dan.seen.notes.filter((n) => n.type === 'jackpotWon');
    assert.deepEqual(won.map(({winner, amount}) => ({winner, amount})), [{winner: 'Carol', amount: 100000}]);
    // The board and the meter follow the score file the other room wrote.
    await WaitForBoard(dan.page, 'Carol104,990');
    await dan.page.waitForFunction(() => document.getElementById('jackpot').dataset.value === '100000',
                                   null, {timeout: kWait});
    // The winner's own page says it once the reels land.
    await carol.page.waitForSelector('#banner:not([hidden])', {timeout: kWait});
    assert.equal(await carol.page.textContent('#banner-text'), 'You won the Quorbel Jackpot of 100,000 credits!');
    assert.equal(asked(), askedAtStart, 'the idle page asked for what the room pushes');
    // Board notes come at most once a second however much happens.
    const boards = dan.seen.notes.filter((n) => n.type === 'board').length;
    assert.ok(boards <= 8, `${boards} board notes`);
  });
});
