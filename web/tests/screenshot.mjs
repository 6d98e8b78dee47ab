// Takes the README's pictures of the page in the mock room: a player mid-game at desktop and
// at phone size, and the lobby board.   node tests/screenshot.mjs [DIR]
// writes DIR/play.png, DIR/play-phone.png and DIR/lobby.png (DIR defaults to .).
import {join} from 'node:path';

import {LaunchBrowser, StartRoom} from './room.mjs';

const dir = process.argv[2] || '.';
const room = await StartRoom({seed: 5});
const browser = await LaunchBrowser();

async function Play(name, viewport, file) {
  const page = await browser.newPage({viewport, reducedMotion: 'reduce'});
  await page.goto(room.url);
  await page.click('#tab-signup');
  await page.fill('#auth-name', name);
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
  await page.waitForTimeout(800);  // the counts settle
  await page.screenshot({path: join(dir, file)});
  return page;
}

try {
  const alice = await Play('Alice', {width: 1280, height: 800}, 'play.png');
  await Play('Zoë', {width: 390, height: 844}, 'play-phone.png');
  const lobby = await browser.newPage({viewport: {width: 1280, height: 800}, reducedMotion: 'reduce'});
  await lobby.context().addCookies(await alice.context().cookies());
  await lobby.goto(`${room.url}?view=scoreboard`);
  await lobby.waitForFunction(() => document.querySelectorAll('#lobby-board li .name').length >= 2);
  await lobby.screenshot({path: join(dir, 'lobby.png')});
} finally {
  await browser.close();
  await room.stop();
}
