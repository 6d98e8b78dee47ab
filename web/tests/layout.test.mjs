// The page's layout, keyboard and accessibility in a real browser against the mock room:
// the whole machine on one screen at four sizes with nothing over its controls, the keys
// that spin and the ones that do not, the tabs of the login, and axe-core's checks of every
// view. Screenshots of every open page are kept in $WEB_TEST_OUTPUT when a test fails.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {describe} from 'node:test';

import {kWait, Setup} from './pages.mjs';

const kAxe = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const kSizes = [
  {width: 1280, height: 800},
  {width: 1366, height: 768},
  {width: 390, height: 844},
  {width: 844, height: 390},
];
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

describe('the layout', () => {
  for (const size of kSizes) {
    Check(`the whole machine at ${size.width}×${size.height}, no notice over a control`, async () => {
      const page = await NewPage(size);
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
      await page.context().close();
    });
  }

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
