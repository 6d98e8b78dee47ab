// The room the browser tests play in, on a free loopback port with a fresh data directory:
// the real slotroom when SLOTROOM names its binary (SLOTHOST_MODULE the module it loads),
// otherwise the mock room of mock_room.mjs. Also the headless browser.
import {spawn} from 'node:child_process';
import {existsSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';
import {chromium} from 'playwright-core';

export const kWebRoot = new URL('..', import.meta.url).pathname.replace(/\/$/, '');

export function RealRoom() {
  return Boolean(process.env.SLOTROOM);
}

// Starts the room; resolves with {url, stop()} once it prints its address. `seed` fixes the
// draws (--test-seed); `trustClients` passes the page's money commands to the module.
// `restart()` stops the room and starts it again on the same address and data directory.
// `data` is a data directory of the caller's, which another room may share (and which
// stop() leaves), else a fresh one. `settings` are more of slotroom's settings, {KEY: value}
// (TLSCERT and TLSKEY make its address https://). `web` is the page's folder (default: this
// web/).
export async function StartRoom({seed = null, trustClients = false, data: shared = null,
                                 settings = {}, web = kWebRoot} = {}) {
  const data = shared ?? mkdtempSync(join(tmpdir(), 'slotroom-web-'));
  let child = null;
  let ended = null;
  const launch = async (listen) => {
    let program;
    let args;
    if (RealRoom()) {
      program = process.env.SLOTROOM;
      // The tests sign up many players from one address.
      args = ['--data', data, '--listen', listen, '--web', web, '--set', 'PWHASH=test',
              '--set', 'SIGNUPSPERADDRESS=1000000'];
      if (process.env.SLOTHOST_MODULE) args.push('--module', process.env.SLOTHOST_MODULE);
      if (seed !== null) args.push('--test-seed', String(seed));
      if (trustClients) args.push('--set', 'TRUSTCLIENTS=on');
      for (const [key, value] of Object.entries(settings)) args.push('--set', `${key}=${value}`);
    } else {
      program = process.execPath;
      args = [join(kWebRoot, 'tests', 'mock_room.mjs'), '--listen', listen, '--web', web,
              '--exit-with-stdin'];
      if (seed !== null) args.push('--test-seed', String(seed));
      if (trustClients) args.push('--trust-clients');
    }
    child = spawn(program, args, {cwd: data, stdio: ['pipe', 'pipe', 'inherit']});
    const running = child;
    ended = new Promise((resolve) => running.on('exit', (code, signal) => resolve({code, signal})));
    const done = ended;
    return new Promise((resolve, reject) => {
      const lines = createInterface({input: running.stdout});
      lines.on('line', (line) => {
        if (/^https?:\/\//.test(line)) resolve(line.trim().replace(/\/?$/, '/'));
      });
      done.then(({code, signal}) => reject(new Error(`${program} ended (${code ?? signal}) before it listened`)));
      running.on('error', reject);
    });
  };
  const url = await launch('127.0.0.1:0');
  const halt = async () => {
    child.stdin.end();
    child.kill('SIGTERM');
    await ended;
  };
  return {
    url,
    data,
    // Asks the room to eject a player, answering Yes for the operator; the player is kept out
    // for `minutes` (the room's default when not given).
    Eject(name, minutes) {
      child.stdin.write(`eject ${name}${minutes === undefined ? '' : ` ${minutes}`}\ny\n`);
    },
    // Types one line on the room's console.
    Console(line) {
      child.stdin.write(`${line}\n`);
    },
    // halt() stops the room; start() starts it again on the same address and data.
    async halt() {
      await halt();
    },
    async start() {
      for (let tries = 0; ; tries++) {
        try {
          await launch(new URL(url).host);
          return;
        } catch (e) {
          // The address may still be held for a moment after the old room's exit.
          if (tries >= 20) throw e;
          await new Promise((r) => setTimeout(r, 100));
        }
      }
    },
    async stop() {
      await halt();
      if (!shared) rmSync(data, {recursive: true, force: true});
    },
  };
}

export const kChromium = process.env.CHROMIUM ||
    ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((p) => existsSync(p)) || '/usr/bin/chromium';

// Debian's chromium, headless, with nothing that reaches out to the network on its own;
// `args` are more of its switches.
export function LaunchBrowser({args = []} = {}) {
  return chromium.launch({
    executablePath: kChromium,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-sandbox', ...args],
  });
}
