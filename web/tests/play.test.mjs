// The page in a real browser against a room: accounts, the machine, the jackpot between two
// players, closing notices and the lobby board. Screenshots of every open page are kept in
// $WEB_TEST_OUTPUT (default test-results/) when a test fails.
import assert from 'node:assert/strict';
import {existsSync, mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {Draw, Evaluate, SeededRng} from './mock_rules.mjs';
import {LaunchBrowser, RealRoom, StartRoom} from './room.mjs';

if (RealRoom() && !existsSync(process.env.SLOTROOM)) {
  console.log(`${process.env.SLOTROOM} is not built: skipping the browser tests against slotroom`);
  process.exit(77);
}

const kOutput = process.env.WEB_TEST_OUTPUT || 'test-results';
const kPassword = 'correct horse';
// Generous bounds for waits on the page; no test measures time.
const kWait = 20000;

// The room draws every spin; its test seed fixes the draws. For the mock room (whose seeded
// draw is its own) the seeds are found here; for slotroom they were found with its seed
// pairs (game/fairness.h): with 30300 the first spin of account 1 wins the jackpot.
function SeedWhere(wanted) {
  for (let seed = 1; ; seed++) {
    const rng = SeededRng(seed);
    if (wanted(() => Evaluate(Draw(rng).line, 1))) return seed;
  }
}
// Draws with no jackpot in the first spins, and draws whose sixth spin wins the jackpot.
const kPlainSeed = RealRoom() ? 1 : SeedWhere((spin) => Array.from({length: 60}).every(() => !spin().jackpot));
const kJackpotSeed = RealRoom() ? 30300 :
  SeedWhere((spin) => Array.from({length: 5}).every(() => !spin().jackpot) && spin().jackpot);

let room;
let browser;

before(async () => {
  room = await StartRoom({seed: kPlainSeed});
  browser = await LaunchBrowser();
});

after(async () => {
  await browser?.close();
  await room?.stop();
});

// What the browser refused under the room's Content-Security-Policy, on any page.
let refusals = [];

async function NewPage() {
  const context = await browser.newContext({reducedMotion: 'reduce', viewport: {width: 1100, height: 900}});
  const page = await context.newPage();
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) refusals.push(message.text());
  });
  return page;
}

// Runs a test body; on failure keeps a screenshot of every page still open.
function Check(name, body) {
  test(name, async () => {
    refusals = [];
    try {
      await body();
      assert.deepEqual(refusals, [], 'the page broke its Content-Security-Policy');
    } catch (e) {
      mkdirSync(kOutput, {recursive: true});
      const pages = browser.contexts().flatMap((c) => c.pages());
      const slug = name.replace(/[^a-z0-9]+/gi, '-').toLowerCase();
      await Promise.all(pages.map((p, i) =>
        p.screenshot({path: join(kOutput, `${slug}-${i}.png`), fullPage: true}).catch(() => {})));
      throw e;
    }
  });
}

async function Submit(page, {mode, name, password}) {
  await page.click(mode === 'signup' ? '#tab-signup' : '#tab-login');
  await page.fill('#auth-name', name);
  await page.fill('#auth-password', password);
  await page.click('#auth-submit');
}

// Opens the page, signs up or logs in, and waits until the machine can be played.
async function Enter(page, {mode = 'signup', name, query = ''}) {
  await page.goto(room.url + query);
  await page.waitForSelector('#auth:not([hidden])');
  await Submit(page, {mode, name, password: kPassword});
  await Ready(page);
}

// Waits until the machine is up; `playable` also waits until a spin can be made.
async function Ready(page, {playable = true} = {}) {
  await page.waitForFunction((spin) => document.body.dataset.phase === 'ready' &&
                             (!spin || !document.getElementById('spin').disabled),
                             playable, {timeout: kWait});
}

const Credits = (page) => page.$eval('#credits', (e) => Number(e.dataset.value));
const Jackpot = (page) => page.$eval('#jackpot', (e) => Number(e.dataset.value));

// One spin by the space bar; resolves when the spin is over and the page can play again.
async function Spin(page) {
  await page.waitForFunction(() => !document.getElementById('spin').disabled);
  const before = await page.$eval('#reels', (e) => e.dataset.spins || '0');
  await page.keyboard.press('Space');
  await page.waitForFunction((n) => (document.getElementById('reels').dataset.spins || '0') !== n &&
                             !document.getElementById('spin').disabled, before, {timeout: kWait});
}

describe(`the page against ${RealRoom() ? 'slotroom' : 'the mock room'}`, () => {
  Check('sign-up and login explain what went wrong', async () => {
    const page = await NewPage();
    await page.goto(room.url);
    await page.waitForSelector('#auth:not([hidden])');
    await Submit(page, {mode: 'signup', name: 'Taken', password: kPassword});
    await Ready(page);
    await page.click('#logout');
    await page.waitForSelector('#auth:not([hidden])');
    const cases = [
      {mode: 'signup', name: '', password: kPassword, error: 'Enter your name.'},
      {mode: 'signup', name: 'Shorty', password: '12345', error: 'at least 6 characters'},
      {mode: 'signup', name: ' padded', password: kPassword, error: 'cannot start or end with a space'},
      {mode: 'signup', name: 'TAKEN', password: kPassword, error: 'That name is taken'},
      {mode: 'login', name: 'Taken', password: 'not the password', error: 'Wrong name or password'},
      {mode: 'login', name: 'Nobody', password: kPassword, error: 'Wrong name or password'},
    ];
    for (const c of cases) {
      await Submit(page, c);
      await page.waitForFunction((text) => {
        const e = document.getElementById('auth-error');
        return !e.hidden && e.textContent.includes(text);
      }, c.error, {timeout: kWait});
      assert.equal(await page.$eval('body', (b) => b.dataset.phase), 'auth', JSON.stringify(c));
    }
    await Submit(page, {mode: 'login', name: 'taken', password: kPassword});
    await Ready(page);
    await page.context().close();
  });

  let alice;
  let bob;

  Check('a new player starts with 5000 credits and the reels from the download service', async () => {
    alice = await NewPage();
    await Enter(alice, {name: 'Alice'});
    assert.equal(await Credits(alice), 5000);
    assert.match(await alice.textContent('#toast'), /Welcome to Quorbel Slots, Alice!/);
    assert.equal(await alice.$eval('body', (b) => b.dataset.assets), 'loaded');
    assert.equal(await alice.$eval('#progress-bar', (e) => e.style.width), '100%');
    const sources = await alice.$$eval('#reels img', (all) => all.map((i) => i.src));
    assert.equal(sources.length, 9);
    for (const src of sources) assert.match(src, /^blob:/);
    assert.ok(await alice.$$eval('#paytable img', (all) => all.length) >= 8);
  });

  Check('the Rules panel gives the return at each bet with the jackpot line counted', async () => {
    const rows = await alice.$$eval('#rtp-table tbody tr', (all) => all.map((r) => [...r.cells].map((c) => c.textContent)));
    if (!RealRoom()) {
      // The mock's rules give one return for every bet, without the meter's.
      assert.equal(rows.length, 0);
      return;
    }
    assert.deepEqual(rows.map((r) => r[0]), Array.from({length: 10}, (_, i) => String(i + 1)));
    const share = (text) => Number(text.replace('%', ''));
    for (const [, atReset, now] of rows) {
      assert.match(atReset, /^\d+\.\d\d%$/);
      assert.ok(share(now) >= share(atReset), `${now} at the meter, ${atReset} at the reset`);
    }
    const text = await alice.textContent('#rtp');
    assert.match(text, /at its reset \(100,000 credits\)/);
    assert.doesNotMatch(text, /not counting/);
  });

  Check('spins take the bet, feed the meter, pay by the paytable and persist', async () => {
    await alice.keyboard.press('3');
    assert.equal(await alice.textContent('#bet'), '3');
    const meter = await Jackpot(alice);
    let credits = await Credits(alice);
    let spins = 0;
    // A spin that pays back exactly its bet leaves the credits as they were.
    while (credits === 5000 || spins === 0) {
      await Spin(alice);
      spins++;
      const line = (await alice.$eval('#reels', (e) => e.dataset.line)).split(' ');
      const expected = credits - 3 + Evaluate(line, 3).pays;
      credits = await Credits(alice);
      assert.equal(credits, expected, `spin ${spins}: ${line}`);
      assert.ok(spins < 6, 'six spins in a row without a change');
    }
    // 2 % of each bet feeds the meter in whole credits, the rest carried to the next bet
    // (from a carry of 0 to 0.99 credits): these bets of 3 add at most one credit.
    await alice.waitForFunction(([least, most]) => {
      const v = Number(document.getElementById('jackpot').dataset.value);
      return v >= least && v <= most;
    }, [meter + Math.floor(3 * 2 * spins / 100), meter + Math.ceil(3 * 2 * spins / 100)],
    {timeout: kWait});
    // The panel is asked again after each spin, so it shows the balance after the last one.
    await alice.waitForFunction((v) => {
      const me = document.querySelector('#board .me');
      return me?.querySelector('.name').textContent === 'Alice' &&
             me.querySelector('.score').textContent === v;
    }, credits.toLocaleString('en-US'), {timeout: kWait});

    await alice.reload();
    await Ready(alice);
    assert.equal(await Credits(alice), credits);
    assert.match(await alice.textContent('#toast'), /Welcome back, Alice/);
  });

  Check('the lobby board lists the players, best first', async () => {
    bob = await NewPage();
    await Enter(bob, {name: 'Bob'});
    const lobby = await bob.context().newPage();
    await lobby.goto(`${room.url}?view=scoreboard`);
    await lobby.waitForFunction(() => document.querySelectorAll('#lobby-board li .name').length >= 3,
                                null, {timeout: kWait});
    const names = await lobby.$$eval('#lobby-board li .name', (all) => all.map((e) => e.textContent));
    assert.ok(['Alice', 'Bob', 'Taken'].every((n) => names.includes(n)), names.join(', '));
    const scores = await lobby.$$eval('#lobby-board li .score',
                                      (all) => all.map((e) => Number(e.textContent.replace(/,/g, ''))));
    assert.deepEqual(scores, [...scores].sort((x, y) => y - x), 'best first');
    assert.notEqual(await lobby.textContent('#lobby-jackpot'), '—');
    // The board does not count as playing: Bob's game goes on, and the board follows it.
    assert.equal(await bob.$eval('body', (b) => b.dataset.phase), 'ready');
    const start = await Credits(bob);
    for (let i = 0; i < 6 && (await Credits(bob)) === start; i++) await Spin(bob);
    const now = (await Credits(bob)).toLocaleString('en-US');
    await lobby.waitForFunction((v) => [...document.querySelectorAll('#lobby-board li')].some(
        (li) => li.querySelector('.name')?.textContent === 'Bob' && li.querySelector('.score').textContent === v),
    now, {timeout: kWait});
    await lobby.close();
  });

  Check('a second window closes the first with the reason, and it can reconnect', async () => {
    const second = await bob.context().newPage();
    await second.goto(room.url);
    await Ready(second);
    await bob.waitForSelector('#notice:not([hidden])', {timeout: kWait});
    assert.match(await bob.textContent('#notice-text'), /You joined from another window/);
    await second.close();
    // A room that does not answer is not an ended session: the page offers to try again.
    await bob.route('**/api/me', (route) => route.abort());
    await bob.click('#notice-primary');
    await bob.waitForFunction(() => /could not be reached/.test(
        document.getElementById('notice-text').textContent), null, {timeout: kWait});
    assert.equal(await bob.$eval('body', (b) => b.dataset.phase), 'closed');
    await bob.unroute('**/api/me');
    await bob.click('#notice-primary');
    await Ready(bob);
    assert.equal(await bob.$eval('#notice', (e) => e.hidden), true);
  });

  Check('an eject leaves the room with a notice, and the player can come back', async () => {
    room.Eject('Bob', 0);
    await bob.waitForSelector('#notice:not([hidden])', {timeout: kWait});
    assert.equal(await bob.textContent('#notice-title'), 'You have left the room');
    assert.equal(await bob.$eval('body', (b) => b.dataset.phase), 'closed');
    await bob.click('#notice-primary');
    await Ready(bob);
  });

});

// A room of its own, whose second spin wins the jackpot, and which trusts its clients so that
// a test can set a balance through a socket of its own.
describe(`the jackpot and an empty balance against ${RealRoom() ? 'slotroom' : 'the mock room'}`, () => {
  let jackpotRoom;
  before(async () => {
    jackpotRoom = await StartRoom({seed: kJackpotSeed, trustClients: true});
  });
  after(async () => {
    await jackpotRoom?.stop();
  });

  // Opens the page, signs up and waits until the machine can be played.
  async function EnterHere(page, name) {
    await page.goto(jackpotRoom.url);
    await page.waitForSelector('#auth:not([hidden])');
    await Submit(page, {mode: 'signup', name, password: kPassword});
    await Ready(page);
  }

  let carol;
  let dan;

  Check('a jackpot pays the winner and every other player sees the banner', async () => {
    carol = await NewPage();
    dan = await NewPage();
    await EnterHere(carol, 'Carol');
    await EnterHere(dan, 'Dan');
    // The meter pays at the largest bet only, and 2 % of each bet feeds it: five bets of 10 on
    // Dan's page add one credit (the module announces a win when it sees the meter fall).
    await dan.keyboard.press('0');
    for (let i = 0; i < 5; i++) await Spin(dan);
    await carol.keyboard.press('0');
    const credits = await Credits(carol);
    // Every value the meter shows from here: it may count up, and drops only to the reset.
    await carol.evaluate(() => {
      window.meterShown = [];
      new MutationObserver(() => window.meterShown.push(document.getElementById('jackpot').textContent))
          .observe(document.getElementById('jackpot'), {childList: true, characterData: true, subtree: true});
    });
    await Spin(carol);
    assert.equal(await Credits(carol), credits - 10 + 100001);
    assert.match(await carol.textContent('#result'), /JACKPOT/);
    // The jackpot's tier: the lit line, the celebration, the count of the win, one sentence.
    const seen = await carol.evaluate(() => ({
      outcome: document.body.dataset.outcome,
      glow: document.getElementById('reels').dataset.tier,
      lit: document.querySelectorAll('#reels .cell.lit').length,
      celebrated: document.getElementById('celebration').dataset.tier,
      spoken: document.getElementById('spoken').textContent,
    }));
    assert.deepEqual(seen, {outcome: 'jackpot', glow: 'jackpot', lit: 3, celebrated: 'jackpot',
                            spoken: 'Jackpot, Jackpot, Jackpot. JACKPOT! You win 100,001 credits. ' +
                                    `Balance: ${(credits - 10 + 100001).toLocaleString('en-US')} credits.`});
    await carol.waitForFunction(() => document.getElementById('win').textContent === '100,001',
                                null, {timeout: kWait});
    await carol.waitForFunction(() => document.getElementById('jackpot').dataset.value === '100000',
                                null, {timeout: kWait});
    await carol.waitForFunction(() => document.getElementById('jackpot').textContent === '100,000',
                                null, {timeout: kWait});
    const shown = (await carol.evaluate(() => window.meterShown)).map((t) => Number(t.replace(/,/g, '')));
    for (let i = 1; i < shown.length; i++) {
      assert.ok(shown[i] >= shown[i - 1] || shown[i] === 100000, `the meter counted down: ${shown.join(' ')}`);
    }
    await carol.waitForSelector('#banner:not([hidden])', {timeout: kWait});
    assert.equal(await carol.textContent('#banner-text'), 'You won the Quorbel Jackpot of 100,001 credits!');
    // The room tells Dan's idle page at once, with the amount.
    await dan.waitForSelector('#banner:not([hidden])', {timeout: kWait});
    assert.equal(await dan.textContent('#banner-text'), 'Carol just won the Quorbel Jackpot of 100,001 credits!');

    await carol.reload();
    await Ready(carol);
    assert.equal(await Credits(carol), credits - 10 + 100001);
  });

  Check('no bet without the credits for it, and a refill for an empty balance', async () => {
    const cases = [
      {credits: 0, betKey: '1', message: /no credits left/},
      {credits: 5, betKey: '0', message: /Not enough credits for a bet of 10/},
    ];
    for (const c of cases) {
      // A socket of the test's own replaces the page's and saves the balance.
      await dan.evaluate((n) => new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/ws`);
        ws.binaryType = 'arraybuffer';
        ws.onmessage = (e) => {
          if (typeof e.data !== 'string') return;
          const m = new DataView(new ArrayBuffer(5));
          m.setUint8(0, 5);
          m.setInt32(1, n, true);
          ws.send(m.buffer);
          ws.send(new Uint8Array([8]));  // answered after the save
          ws.onmessage = () => {
            ws.close();
            resolve();
          };
        };
      }), c.credits);
      await dan.reload();
      await Ready(dan, {playable: false});
      assert.equal(await Credits(dan), c.credits);
      await dan.keyboard.press(c.betKey);
      assert.equal(await dan.$eval('#spin', (e) => e.disabled), true, JSON.stringify(c));
      await dan.keyboard.press('Space');
      assert.equal(await Credits(dan), c.credits);
      assert.match(await dan.textContent('#advice'), c.message);
      if (c.credits === 0) {
        await dan.click('#refill');
        await dan.waitForFunction(() => document.getElementById('credits').dataset.value === '1000',
                                  null, {timeout: kWait});
      }
    }
    await dan.keyboard.press('5');
    assert.equal(await dan.$eval('#spin', (e) => e.disabled), false);
    assert.equal(await dan.$eval('#advice', (e) => e.hidden), true);
    assert.equal(await dan.$eval('#refill', (e) => e.hidden), true);
  });
});
