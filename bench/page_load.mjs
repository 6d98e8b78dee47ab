// The page over a slow network: the real room and Debian's chromium (playwright-core from
// web/node_modules), the page's network held to 400 kbit/s each way and 400 ms of latency
// through the DevTools protocol. Three visits, each timed until the page can be played (the
// Spin button enabled once the room's welcome has come):
//   sign-up     from the sign-up form's submit, in a fresh browser;
//   first       a browser with the player's session but nothing else (no cache, no worker);
//   repeat      a reload of that page once the service worker holds the page's files;
// and the requests each visit made to the network, in all and before the game socket.
//   node bench/page_load.mjs BUILD_DIR OUT.json     (PAGE_LOAD_ROUNDS rounds, default 3)
import {writeFileSync} from 'node:fs';
import {join, resolve} from 'node:path';

const [buildArg, out] = process.argv.slice(2);
if (!buildArg || !out) {
  console.error('usage: node bench/page_load.mjs BUILD_DIR OUT.json');
  process.exit(2);
}
const build = resolve(buildArg);
process.env.SLOTROOM = join(build, 'room', 'slotroom');
process.env.SLOTHOST_MODULE = join(build, 'module', 'libslothost.so');
const {LaunchBrowser, StartRoom} = await import('../web/tests/room.mjs');
const {PageFilesKept, WatchNetwork} = await import('../web/tests/network.mjs');

const kThrottle = {bitsPerSecond: 400_000, latencyMs: 400};
const kWait = 120_000;
const rounds = Number(process.env.PAGE_LOAD_ROUNDS || 3);

const Playable = (page) => page.waitForFunction(() => document.body.dataset.phase === 'ready' &&
    !document.getElementById('spin').disabled, null, {timeout: kWait, polling: 20});

async function Round(browser, url, n) {
  const result = {};
  // Sign-up: the form first (not timed), then the submit to playable.
  const first = await browser.newContext({viewport: {width: 1280, height: 800}});
  const signing = await first.newPage();
  const signNet = await WatchNetwork(signing, {throttle: kThrottle});
  await signing.goto(url);
  await signing.waitForSelector('#auth:not([hidden])', {timeout: kWait});
  await signing.click('#tab-signup');
  await signing.fill('#auth-name', `Loader${n}`);
  await signing.fill('#auth-password', 'correct horse');
  signNet.Reset();
  let t = performance.now();
  await signing.click('#auth-submit');
  await Playable(signing);
  result.signup = {ms: performance.now() - t, requests: signNet.Network().length};
  const {cookies} = await first.storageState();
  await first.close();

  // The first visit of a browser that holds only the session.
  const second = await browser.newContext({viewport: {width: 1280, height: 800}});
  await second.addCookies(cookies);
  const page = await second.newPage();
  const net = await WatchNetwork(page, {throttle: kThrottle});
  t = performance.now();
  await page.goto(url);
  await Playable(page);
  result.first = {ms: performance.now() - t, requests: net.Network().length,
                  beforeSocket: net.BeforeSocket().length};
  await PageFilesKept(page, kWait).catch(() => {});

  // The same browser again.
  net.Reset();
  t = performance.now();
  await page.reload();
  await Playable(page);
  result.repeat = {ms: performance.now() - t, requests: net.Network().length,
                   beforeSocket: net.BeforeSocket().length, urls: net.Network().map((r) => r.url)};
  await second.close();
  return result;
}

const room = await StartRoom();
const browser = await LaunchBrowser();
const runs = [];
try {
  for (let n = 0; n < rounds; n++) {
    const r = await Round(browser, room.url, n);
    console.log(`round ${n + 1}: sign-up ${r.signup.ms.toFixed(0)} ms, first visit ${r.first.ms.toFixed(0)} ms ` +
                `(${r.first.requests} requests), repeat visit ${r.repeat.ms.toFixed(0)} ms ` +
                `(${r.repeat.requests} requests, ${r.repeat.beforeSocket} before the socket)`);
    runs.push(r);
  }
} finally {
  await browser.close();
  await room.stop();
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const summary = {};
for (const visit of ['signup', 'first', 'repeat']) {
  summary[visit] = {
    ms: median(runs.map((r) => r[visit].ms)),
    requests: median(runs.map((r) => r[visit].requests)),
    beforeSocket: visit === 'signup' ? null : median(runs.map((r) => r[visit].beforeSocket)),
  };
}
writeFileSync(out, JSON.stringify({throttle: kThrottle, rounds, summary, runs}, null, 1));
console.log(`wrote ${out}`);
