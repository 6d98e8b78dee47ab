// Takes the README's picture of the page: a player mid-game in the mock room, at desktop
// width.   node tests/screenshot.mjs OUT.png
import {LaunchBrowser, StartRoom} from './room.mjs';

const out = process.argv[2] || 'play.png';
const room = await StartRoom({seed: 5});
const browser = await LaunchBrowser();
try {
  const page = await browser.newPage({viewport: {width: 1180, height: 820}, reducedMotion: 'reduce'});
  await page.goto(room.url);
  await page.click('#tab-signup');
  await page.fill('#auth-name', 'Alice');
  await page.fill('#auth-password', 'correct horse');
  await page.click('#auth-submit');
  const ready = () => page.waitForFunction(() => document.body.dataset.phase === 'ready' &&
                                           !document.getElementById('spin').disabled);
  await ready();
  await page.keyboard.press('5');
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Space');
    await page.waitForTimeout(300);
    await ready();
  }
  await page.evaluate(() => (document.getElementById('toast').hidden = true));
  await page.screenshot({path: out});
} finally {
  await browser.close();
  await room.stop();
}
