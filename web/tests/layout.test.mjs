// The page's layout, keyboard and accessibility in a real browser against a room (the real
// slotroom when SLOTROOM names it, else the mock): the whole machine on one screen at five
// sizes with nothing over its controls and nothing moving, panels and the lobby board, the
// keys that spin and the ones that do not, the tabs of the login, dialogs, what the live
// regions say, and axe-core's checks of every view. Screenshots of every open page are kept in $WEB_TEST_OUTPUT when a test fails.
import assert from 'node:assert/strict';
import {existsSync, readFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {describe} from 'node:test';

import {ClickSpin, kWait, Setup} from './pages.mjs';
import {RealRoom} from './room.mjs';

if (RealRoom() && !existsSync(process.env.SLOTROOM)) {
  console.log(`${process.env.SLOTROOM} is not built: skipping the layout tests against slotroom`);
  process.exit(77);
}

const kAxe = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const kSizes = [
  {width: 1280, height: 800},
  {width: 1366, height: 768},
  {width: 1920, height: 1080},
  {width: 390, height: 844},
  {width: 844, height: 390},
];
// The most the page may move under the player's eyes (the cumulative layout shift).
const kMaxLayoutShift = 0.05;
// The machine's controls and readouts, which must all be in view at once.
const kMachine = ['#jackpot', '#reels', '#credits', '#bet-down', '#bet', '#bet-up', '#win', '#bet-max', '#spin'];

const it = Setup();
const {Check, NewPage, SignUp} = it;

// axe-core's findings on the page as it is, as readable lines.
async function AxeViolations(page) {
  await page.evaluate(kAxe);
  const found = await page.evaluate(async () => (await window.axe.run(document)).violations);
  return found.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
}

// Where each selector's element is, and whether a click at its centre reaches it.
function Boxes(page, selectors) {
  return page.evaluate((all) => all.map((selector) => {
    const e = document.querySelector(selector);
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return {selector, x: r.x, y: r.y, right: r.right, bottom: r.bottom,
            reached: Boolean(hit) && (hit === e || e.contains(hit))};
  }), selectors);
}

const Overlap = (a, b) => a.x < b.right && b.x < a.right && a.y < b.bottom && b.y < a.bottom;

// Keeps every layout shift the page makes without the player's input, from its first load.
async function WatchShifts(page) {
  await page.addInitScript(() => {
    window.layoutShifts = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        if (!e.hadRecentInput) window.layoutShifts.push({value: e.value, at: Math.round(e.startTime)});
      }
    }).observe({type: 'layout-shift', buffered: true});
  });
}
const LayoutShift = (page) => page.evaluate(() => window.layoutShifts.reduce((sum, e) => sum + e.value, 0));

// Every text a live region of the page takes from now on, in order: [region, text].
async function WatchAnnouncements(page) {
  await page.evaluate(() => {
    window.heard = [];
    const live = [...document.querySelectorAll('[aria-live], [role="status"], [role="alert"], output')]
      .filter((e) => e.getAttribute('aria-live') !== 'off');
    for (const region of live) {
      new MutationObserver(() => {
        const text = region.textContent.trim();
        if (text) window.heard.push([region.id, text]);
      }).observe(region, {childList: true, characterData: true, subtree: true});
    }
  });
}

describe('the layout', () => {
  for (const size of kSizes) {
    Check(`the whole machine at ${size.width}×${size.height}, no notice over a control, nothing moves`, async () => {
      const page = await NewPage(size);
      await WatchShifts(page);
      await SignUp(page);
      // The welcome notice is up now.
      assert.equal(await page.$eval('#toast', (e) => e.hidden), false);
      const boxes = await Boxes(page, kMachine);
      for (const b of boxes) {
        assert.ok(b.x >= 0 && b.y >= 0 && b.right <= size.width && b.bottom <= size.height,
                  `${b.selector} outside the screen: ${JSON.stringify(b)}`);
        assert.ok(b.reached, `${b.selector} is covered`);
      }
      const controls = await page.$$eval('#topbar button, .machine button', (all) => all.map((e) => {
        const r = e.getBoundingClientRect();
        return {id: e.id, x: r.x, y: r.y, right: r.right, bottom: r.bottom};
      }));
      const name = await page.$eval('#who-name', (e) => ({shown: e.clientWidth, needs: e.scrollWidth}));
      assert.ok(name.needs <= name.shown, `the player's name is cut: ${JSON.stringify(name)}`);
      const toast = (await Boxes(page, ['#toast']))[0];
      for (const c of controls) assert.ok(!Overlap(c, toast), `the notice covers #${c.id}`);
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
      // The lobby board's link is on the bar at every size, in view and not covered.
      const link = (await Boxes(page, ['#board-link']))[0];
      assert.ok(link.reached && link.x >= 0 && link.right <= size.width && link.bottom <= size.height,
                `the lobby link: ${JSON.stringify(link)}`);
      // The notice comes and goes over the page: nothing moves, through a spin as well.
      await ClickSpin(page);
      await page.waitForFunction(() => document.getElementById('toast').hidden, null, {timeout: kWait});
      await page.waitForTimeout(100);
      const shift = await LayoutShift(page);
      assert.ok(shift <= kMaxLayoutShift, `layout shift ${shift.toFixed(3)}: ` +
                JSON.stringify(await page.evaluate(() => window.layoutShifts)));
      await page.context().close();
    });
  }

  Check('an open panel leaves the machine its size', async () => {
    const page = await NewPage();
    await SignUp(page);
    const height = () => page.$eval('.machine', (e) => e.getBoundingClientRect().height);
    const before = await height();
    await page.click('#history-toggle');
    await page.click('#fairness-check');
    await page.waitForFunction(() => document.getElementById('history-message').textContent !== '' ||
                               document.querySelectorAll('#history-list li').length > 0, null, {timeout: kWait});
    assert.ok(await page.$eval('.side', (e) => e.getBoundingClientRect().height) > before,
              'the side column is the taller one');
    assert.equal(await height(), before);
    await page.context().close();
  });

  Check('the lobby board fills a large screen', async () => {
    const page = await NewPage({width: 1920, height: 1080});
    await SignUp(page);
    const lobby = await page.context().newPage();
    await lobby.goto(`${it.room.url}?view=scoreboard`);
    await lobby.waitForFunction(() => document.querySelectorAll('#lobby-board li .name').length >= 1,
                                null, {timeout: kWait});
    const board = await lobby.$eval('#lobby-board', (e) => ({bottom: e.getBoundingClientRect().bottom,
                                                             places: e.children.length,
                                                             page: document.scrollingElement.scrollHeight}));
    assert.equal(board.places, 10, 'ten places, however many play');
    assert.ok(board.bottom >= 1080 * 0.85 && board.page <= 1080, JSON.stringify(board));
    await page.context().close();
  });

  Check('logging out closes the notices', async () => {
    const page = await NewPage();
    await SignUp(page);
    assert.equal(await page.$eval('#toast', (e) => e.hidden), false);
    await page.click('#logout');
    await page.waitForSelector('#auth:not([hidden])');
    assert.equal(await page.$eval('#toast', (e) => e.hidden), true);
    await page.context().close();
  });
});

describe('the keyboard', () => {
  Check('Space and Enter spin unless another control has the focus; Spin keeps it', async () => {
    const page = await NewPage();
    await SignUp(page);
    const spins = () => page.$eval('#reels', (e) => Number(e.dataset.spins || 0));
    const settled = (n) => page.waitForFunction((count) => Number(document.getElementById('reels').dataset.spins || 0) === count &&
        !document.getElementById('spin').disabled, n, {timeout: kWait});

    // On another button the key does that button's job.
    await page.focus('#bet-max');
    await page.keyboard.press('Space');
    assert.equal(await page.textContent('#bet'), '10');
    await page.focus('#bet-down');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#bet'), '9');
    await page.keyboard.press('1');
    assert.equal(await spins(), 0);

    // On Spin, Enter spins once, and the focus stays through the spin.
    await page.focus('#spin');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('spin').getAttribute('aria-disabled') === 'true');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'spin');
    await settled(1);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'spin');
    await page.keyboard.press('Space');
    await settled(2);

    // With nothing focused, either key spins.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Enter');
    await settled(3);
    await page.context().close();
  });

  Check('the login tabs follow the arrow keys, Home and End', async () => {
    const page = await NewPage();
    await page.goto(it.room.url);
    await page.waitForSelector('#auth:not([hidden])');
    await page.focus('#tab-login');
    const cases = [
      ['ArrowRight', 'tab-signup', 'Create my account'],
      ['ArrowRight', 'tab-login', 'Log in'],
      ['ArrowLeft', 'tab-signup', 'Create my account'],
      ['Home', 'tab-login', 'Log in'],
      ['End', 'tab-signup', 'Create my account'],
    ];
    for (const [key, tab, submit] of cases) {
      await page.keyboard.press(key);
      const got = await page.evaluate(() => ({
        focused: document.activeElement.id,
        selected: document.querySelector('[role=tab][aria-selected=true]').id,
        inOrder: [...document.querySelectorAll('[role=tab]')].filter((t) => t.tabIndex === 0).map((t) => t.id),
        submit: document.getElementById('auth-submit').textContent,
        panel: document.getElementById('auth-panel').getAttribute('aria-labelledby'),
      }));
      assert.deepEqual(got, {focused: tab, selected: tab, inOrder: [tab], submit, panel: tab}, key);
    }
    await page.context().close();
  });
});

describe('accessibility', () => {
  Check('one announcement per spin, with the result and the balance; one per change of the bet', async () => {
    const page = await NewPage();
    await SignUp(page);
    await page.waitForFunction(() => document.getElementById('toast').hidden, null, {timeout: kWait});
    await WatchAnnouncements(page);
    for (const key of ['3', 'ArrowUp', 'ArrowDown']) await page.keyboard.press(key);
    for (let i = 0; i < 10; i++) await ClickSpin(page);
    await page.waitForTimeout(300);
    const heard = await page.evaluate(() => window.heard);
    const of = (id) => heard.filter(([region]) => region === id).map(([, text]) => text);
    assert.deepEqual(of('bet'), ['3', '4', '3']);
    const spoken = of('spoken');
    assert.equal(spoken.length, 10, spoken.join('\n'));
    for (const text of spoken) assert.match(text, /\. (No win this time|Bet returned|.*You win [\d,]+ credits?)\. Balance: [\d,]+ credits?\.$/);
    const credits = await page.$eval('#credits', (e) => Number(e.dataset.value));
    assert.ok(spoken.at(-1).endsWith(`Balance: ${credits.toLocaleString('en-US')} credit${credits === 1 ? '' : 's'}.`));
    const others = heard.filter(([region]) => !['bet', 'spoken', 'jackpot-spoken'].includes(region));
    assert.deepEqual(others, [], 'nothing else speaks during play');
    assert.ok(of('jackpot-spoken').length <= 3, `the meter spoke ${of('jackpot-spoken').length} times`);
    await page.context().close();
  });

  Check('dialogs keep the focus and close with Escape', async () => {
    const page = await NewPage();
    await SignUp(page);
    const focused = () => page.evaluate(() => document.activeElement.id);
    const inDialog = (id) => page.evaluate((d) => document.getElementById(d).contains(document.activeElement), id);
    // Autoplay's settings: Tab goes round them, Escape closes them and gives the focus back.
    await page.focus('#autoplay');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#autoplay-dialog:not([hidden])');
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press(i % 3 ? 'Tab' : 'Shift+Tab');
      assert.ok(await inDialog('autoplay-dialog'), `Tab ${i} left the dialog for #${await focused()}`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#autoplay-dialog', (e) => e.hidden), true);
    assert.equal(await focused(), 'autoplay');
    // The notice of an eject likewise.
    it.room.Eject(await page.textContent('#who-name'), 0);
    await page.waitForSelector('#notice:not([hidden])', {timeout: kWait});
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await inDialog('notice'), `Tab ${i} left the notice for #${await focused()}`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#notice', (e) => e.hidden), true);
    await page.context().close();
  });

  Check('axe-core finds nothing in any view', async () => {
    const page = await NewPage();
    await page.goto(it.room.url);
    await page.waitForSelector('#auth:not([hidden])');
    const found = {auth: await AxeViolations(page)};
    await SignUp(page);
    found.play = await AxeViolations(page);
    const phone = await NewPage({width: 390, height: 844});
    await SignUp(phone);
    found.phone = await AxeViolations(phone);
    it.room.Eject(await phone.textContent('#who-name'));
    await phone.waitForSelector('#notice:not([hidden])', {timeout: kWait});
    found.notice = await AxeViolations(phone);
    const lobby = await page.context().newPage();
    await lobby.goto(`${it.room.url}?view=scoreboard`);
    await lobby.waitForFunction(() => document.querySelectorAll('#lobby-board li .name').length >= 1,
                                null, {timeout: kWait});
    found.lobby = await AxeViolations(lobby);
    for (const [view, lines] of Object.entries(found)) assert.deepEqual(lines, [], `${view}:\n${lines.join('\n')}`);
    const headings = await Promise.all([page, lobby].map((p) => p.$$eval('h1', (all) => all.filter((h) => h.offsetParent !== null).length)));
    assert.deepEqual(headings, [1, 1], 'one h1 in the play view and in the lobby');
    await phone.context().close();
    await page.context().close();
  });
});
