// The page over HTTPS against the real slotroom with a certificate made here by openssl:
// chromium trusts that one certificate's key (--ignore-certificate-errors-spki-list), and
// refuses it without; a player signs up, spins and sees the balance, over wss:// with a
// Secure cookie and Strict-Transport-Security on the page.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {createHash, X509Certificate} from 'node:crypto';
import {existsSync, mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {ClickSpin, kPassword, kWait, Playable} from './pages.mjs';
import {LaunchBrowser, RealRoom, StartRoom} from './room.mjs';

if (!RealRoom() || !existsSync(process.env.SLOTROOM)) {
  console.log('the TLS browser test needs the real slotroom (SLOTROOM): skipped');
  process.exit(77);
}

const kOpenssl = '/usr/bin/openssl';
let dir;
let room;
let browser;
let spki;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'slotroom-tls-'));
  execFileSync(kOpenssl, [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', join(dir, 'room.key'), '-out', join(dir, 'room.pem'), '-days', '2',
    '-subj', '/CN=slotroom test', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'],
  {stdio: 'pipe'});
  // The base64 of the SHA-256 of the certificate's SubjectPublicKeyInfo, as chromium names
  // a key it is told to trust.
  const certificate = new X509Certificate(readFileSync(join(dir, 'room.pem')));
  spki = createHash('sha256')
      .update(certificate.publicKey.export({type: 'spki', format: 'der'}))
      .digest('base64');
  room = await StartRoom({
    seed: 1,
    settings: {TLSCERT: join(dir, 'room.pem'), TLSKEY: join(dir, 'room.key')},
  });
  browser = await LaunchBrowser({args: [`--ignore-certificate-errors-spki-list=${spki}`]});
});

after(async () => {
  await browser?.close();
  await room?.stop();
  if (dir) rmSync(dir, {recursive: true, force: true});
});

describe('the page over HTTPS and wss://', () => {
  test('a browser that does not trust the key refuses the room', async () => {
    assert.match(room.url, /^https:\/\/127\.0\.0\.1:\d+\/$/);
    const untrusting = await LaunchBrowser();
    try {
      const page = await untrusting.newPage();
      await assert.rejects(page.goto(room.url), /ERR_CERT_AUTHORITY_INVALID/);
    } finally {
      await untrusting.close();
    }
  });

  test('a player signs up, spins and sees the balance', async () => {
    const context = await browser.newContext({reducedMotion: 'reduce', viewport: {width: 1280, height: 800}});
    const page = await context.newPage();
    const sockets = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    const response = await page.goto(room.url);
    assert.ok(response.ok(), `the page answered ${response.status()}`);
    assert.match(response.headers()['strict-transport-security'] ?? '', /max-age=\d+/);
    assert.equal(await page.evaluate(() => window.isSecureContext), true);

    await page.waitForSelector('#auth:not([hidden])');
    await page.click('#tab-signup');
    await page.fill('#auth-name', 'Secure Sam');
    await page.fill('#auth-password', kPassword);
    await page.click('#auth-submit');
    await Playable(page);

    const session = (await context.cookies()).find((c) => c.name === 'slotroom_session');
    assert.ok(session, 'no session cookie');
    assert.equal(session.secure, true, 'the session cookie is not Secure');
    assert.equal(session.httpOnly, true);
    const origin = new URL(room.url);
    assert.deepEqual(sockets.map((url) => new URL(url).protocol), ['wss:']);
    assert.equal(new URL(sockets[0]).host, origin.host);

    const credits = () => page.$eval('#credits', (e) => Number(e.dataset.value));
    const start = await credits();
    assert.ok(Number.isInteger(start) && start > 0, `the page shows a balance of ${start}`);
    for (let i = 0; i < 3; ++i) await ClickSpin(page);
    // The balance shown is the room's, after three spins.
    const history = await page.evaluate(async () => (await fetch('/api/history?limit=3')).json());
    assert.equal(history.spins.length, 3, JSON.stringify(history));
    assert.ok(history.spins.every((s) => s.kind === 'spin'), JSON.stringify(history));
    await page.waitForFunction((c) => Number(document.getElementById('credits').dataset.value) === c,
                               history.spins[0].credits, {timeout: kWait});
    const spent = history.spins.reduce((sum, s) => sum + s.bet - s.win, 0);
    assert.equal(await credits(), start - spent);
    await context.close();
  });
});
