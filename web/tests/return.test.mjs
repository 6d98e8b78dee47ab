// The page a player comes back to, in a real browser against slotroom: it reconnects by
// itself when the room stops and comes back, autoplay runs and stops, the reels turn from
// the press of Spin, an empty balance says when the next refill is possible, and a locked
// out login says how long to wait.
import assert from 'node:assert/strict';
import {existsSync} from 'node:fs';
import {describe} from 'node:test';

import {ClickSpin, kPassword, kWait, Playable, Setup} from './pages.mjs';
import {RealRoom} from './room.mjs';

if (!RealRoom() || !existsSync(process.env.SLOTROOM)) {
  console.log('slotroom is not built: skipping the tests of a returning player');
  process.exit(77);
}

const it = Setup();
const {Check, NewPage, SignUp} = it;

const Credits = (page) => page.$eval('#credits', (e) => Number(e.dataset.value));
const Spins = (page) => page.$eval('#reels', (e) => Number(e.dataset.spins || 0));

describe('a returning player', () => {
  Check('a room that stops and comes back: the page counts down and reconnects by itself', async () => {
    const page = await NewPage({width: 390, height: 844});
    await SignUp(page);
    await ClickSpin(page);
    const credits = await Credits(page);
    await it.room.halt();
    await page.waitForSelector('#notice:not([hidden])', {timeout: kWait});
    assert.equal(await page.textContent('#notice-title'), 'Disconnected');
    assert.equal(await page.textContent('#notice-primary'), 'Reconnect now');
    await page.waitForFunction(() => /Reconnecting in \d+ s/.test(document.getElementById('notice-text').textContent),
                               null, {timeout: kWait});
    // The room stays down over a few tries; the page keeps counting down.
    await page.waitForFunction(() => /could not be reached.*Reconnecting in [2-9]\d* s/.test(
        document.getElementById('notice-text').textContent), null, {timeout: kWait});
    await it.room.start();
    await Playable(page);
    assert.equal(await page.$eval('#notice', (e) => e.hidden), true);
    assert.equal(await Credits(page), credits);
    await ClickSpin(page);
    await page.context().close();
  });

  Check('a reload lands the reels on the last spin and shows its win', async () => {
    const page = await NewPage({width: 390, height: 844});
    const answers = [];
    page.on('websocket', (ws) => ws.on('framereceived', ({payload}) => {
      if (typeof payload === 'string' && JSON.parse(payload).type === 'spin') answers.push(JSON.parse(payload));
    }));
    await SignUp(page);
    await page.keyboard.press('7');
    await ClickSpin(page);
    // Reloaded as soon as the answer is in, before the page would have shown it.
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.getElementById('result').textContent === 'Good luck…');
    await page.waitForTimeout(150);
    await page.reload();
    await Playable(page);
    const last = answers.at(-1);
    assert.equal(answers.length, 2);
    const shown = await page.evaluate(() => ({
      line: document.getElementById('reels').dataset.line,
      bet: document.getElementById('bet').textContent,
      win: document.getElementById('win').dataset.value,
      result: document.getElementById('result').textContent,
    }));
    assert.deepEqual({...shown, result: shown.result.startsWith('Last spin: ')},
                     {line: last.line.join(' '), bet: String(last.bet), win: String(last.win), result: true});
    assert.match(shown.result, last.win > 0 ? new RegExp(`, \\+${last.win.toLocaleString('en-US')}\\.$`) : /, no win\.$/);
    assert.equal(await Credits(page), last.credits);
    await page.context().close();
  });

  Check('autoplay runs its spins, stops at a key, and stops by its rules', async () => {
    const page = await NewPage();
    await SignUp(page);
    await page.click('#autoplay');
    await page.check('#quick-spin');
    await page.check('input[name=count][value="25"]');
    await page.click('#autoplay-start');
    await page.waitForFunction(() => Number(document.getElementById('reels').dataset.spins || 0) >= 3,
                               null, {timeout: kWait});
    await page.keyboard.press('x');
    await page.waitForFunction(() => document.body.dataset.autoplay === '' &&
                               document.getElementById('spin').getAttribute('aria-disabled') === 'false',
                               null, {timeout: kWait});
    const stopped = await Spins(page);
    assert.ok(stopped >= 3 && stopped < 25, `${stopped} spins`);
    assert.match(await page.textContent('#toast'), /Autoplay stopped/);
    await page.waitForTimeout(600);
    assert.equal(await Spins(page), stopped, 'no spin after the stop');
    assert.equal(await page.textContent('#autoplay'), 'Auto');

    // A balance below the one now stops the run at the first spin that loses.
    const credits = await Credits(page);
    await page.click('#autoplay');
    await page.check('input[name=count][value="100"]');
    await page.fill('#auto-stop-below', String(credits));
    await page.click('#autoplay-start');
    await page.waitForFunction(() => /below your limit/.test(document.getElementById('toast').textContent),
                               null, {timeout: kWait});
    assert.ok(await Credits(page) < credits);
    assert.ok(await Spins(page) < stopped + 100);
    // Quick spin is kept for the next visit.
    await page.reload();
    await Playable(page);
    assert.equal(await page.isChecked('#quick-spin'), true);
    await page.context().close();
  });

  Check('the reels turn from the press of Spin, before the room answers', async () => {
    const context = await it.browser.newContext({viewport: {width: 1280, height: 800}});
    const page = await context.newPage();
    await SignUp(page);
    const atPress = await page.evaluate(() => {
      document.getElementById('spin').click();
      return {turning: document.querySelectorAll('#reels .reel.spinning').length,
              result: document.getElementById('result').textContent};
    });
    assert.deepEqual(atPress, {turning: 3, result: 'Good luck…'});
    await page.waitForFunction(() => document.getElementById('reels').dataset.spins === '1', null, {timeout: kWait});
    await context.close();
  });

  Check('an empty balance: a refill, then the next one\'s local time and countdown, and no button', async () => {
    const page = await NewPage();
    const name = await SignUp(page);
    it.room.Console(`credit ${name} -5000`);
    await page.waitForSelector('#refill:not([hidden])', {timeout: kWait});
    // The top ten follows the operator's change of the balance.
    await page.waitForFunction(() => document.querySelector('#board .me .score')?.textContent === '0', null,
                               {timeout: kWait});
    await page.click('#refill');
    await page.waitForFunction(() => document.getElementById('credits').dataset.value === '1000', null, {timeout: kWait});
    it.room.Console(`credit ${name} -1000`);
    // Empty again: the page says when the next refill is possible, in the player's time,
    // counts down, and offers no button.
    await page.waitForFunction(() => /next refill: .*\d\d:\d\d/.test(document.getElementById('advice').textContent),
                               null, {timeout: kWait});
    const advice = await page.textContent('#advice');
    assert.doesNotMatch(advice, /UTC/);
    assert.match(advice, /\(in 2[34] h \d+ min\)/);
    assert.equal(await page.$eval('#refill', (e) => e.hidden), true);
    // Asked all the same (another tab may have shown the button), the room refuses it, and
    // the page says the same.
    // What the page said before, read in the same step as the click: the refusal may arrive
    // before a later read.
    const first = await page.evaluate(() => {
      const said = document.getElementById('advice-wait').textContent;
      document.getElementById('refill').click();
      return said;
    });
    await page.waitForFunction((t) => document.getElementById('advice-wait').textContent !== t, first,
                               {timeout: kWait});
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.phase === 'ready', null, {timeout: kWait});
    await page.waitForFunction(() => /next refill/.test(document.getElementById('advice').textContent), null,
                               {timeout: kWait});
    assert.equal(await page.$eval('#refill', (e) => e.hidden), true);
    await page.context().close();
  });

  Check('a locked-out login says how many seconds to wait', async () => {
    const owner = await NewPage();
    const name = await SignUp(owner);
    await owner.context().close();
    // Another browser: the one that logged in before passes the name's lockout.
    const page = await NewPage();
    await page.goto(it.room.url);
    await page.waitForSelector('#auth:not([hidden])');
    await page.click('#tab-login');
    for (let i = 0; i < 4; i++) {
      await page.fill('#auth-name', name);
      await page.fill('#auth-password', `${kPassword} not`);
      await page.click('#auth-submit');
      await page.waitForFunction(() => !document.getElementById('auth-submit').disabled &&
                                 !document.getElementById('auth-error').hidden, null, {timeout: kWait});
    }
    assert.match(await page.textContent('#auth-error'), /^Too many failed logins: try again in \d+ seconds?\.$/);
    await page.context().close();
  });
});
