// The page's logic without a browser: the module's messages, the download queue, the
// machine's rules, the scoreboard, the presence list and the pairing of a request with its
// answer.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {CheckCredentials, WithWait} from '../js/auth.js';
import {StopReason} from '../js/autoplay.js';
import {RoomConnection} from '../js/connection.js';
import {DownloadError, Downloader, FileCache, LoadReelAssets} from '../js/download.js';
import {kStrips as pageStrips, ReturnByBet, ReturnsWithJackpot, SetRules, Window} from '../js/game.js';
import {DescribeEntry, LineOf} from '../js/history_panel.js';
import {SpinSummary, Wait} from '../js/machine.js';
import {BackoffMs, kBackoffSeconds} from '../js/visit.js';
import {Draw, Evaluate, kStrips, kStripLength, ReturnToPlayer, RulesJson, SeededRng} from './mock_rules.mjs';
import {
  DecodeReply, DecodeText, EncodeJackpot, EncodeOpenFile, EncodeSaveCredits, EncodeScoreboard, EncodeSendFile,
  EncodeText, EncodeWinnerName,
} from '../js/protocol.js';
import {
  Announcement, CountUp, Credits, MatchingRule, ResultText, SettledAnnouncer, WinningReels, WinTier,
} from '../js/outcome.js';
import {MergePresence, PresencePanel} from '../js/presence.js';
import {kScoreboardWaitMs, Scoreboard, ScoreboardCollector, WithOwnRow} from '../js/scoreboard.js';
import {Sounds} from '../js/sound.js';

const Bytes = (...parts) => Uint8Array.from(parts.flat());
const Long = (v) => [v & 255, (v >> 8) & 255, (v >> 16) & 255, (v >>> 24) & 255];
const Text = (s) => [...s].map((c) => c.charCodeAt(0));
const Padded = (bytes, size) => {
  const out = new Uint8Array(size);
  out.set(bytes.subarray(0, size));
  return out;
};

describe('commands', () => {
  const cases = [
    ['CmdOpenFile', EncodeOpenFile('reels/bar.svg'), Bytes(1, Text('reels/bar.svg'), 0)],
    ['CmdSendFile', EncodeSendFile(), Bytes(2)],
    ['CmdSaveCredits', EncodeSaveCredits(5000), Bytes(5, Long(5000))],
    ['CmdSaveCredits of a negative balance', EncodeSaveCredits(-2), Bytes(5, Long(-2))],
    ['CmdJackpot', EncodeJackpot(10), Bytes(6, Long(10))],
    ['CmdJackpot of a win', EncodeJackpot(-1), Bytes(6, Long(-1))],
    ['CmdScoreboard', EncodeScoreboard(), Bytes(8)],
    ['CmdWinnerName', EncodeWinnerName('Zoë'), Bytes(10, Text('Zo'), 0xeb, 0)],
    ['CmdWinnerName beyond the code page', EncodeWinnerName('A☃\0B😀'), Bytes(10, Text('A??B?'), 0)],
    ['CmdWinnerName in Windows-1252', EncodeWinnerName('€Šœ“Ÿ”'), Bytes(10, 0x80, 0x8a, 0x9c, 0x93, 0x9f, 0x94, 0)],
    ['CmdWinnerName of 41 characters', EncodeWinnerName('x'.repeat(41)), Bytes(10, Array(40).fill(120), 0)],
    ['CmdOpenFile of a long path', EncodeOpenFile('p'.repeat(300)), Bytes(1, Array(250).fill(112), 0)],
  ];
  for (const [name, got, want] of cases) {
    test(name, () => assert.deepEqual(got, want));
  }
});

describe('replies', () => {
  const score = Padded(Bytes(4, Long(4321), Text('Ann'), Array(38).fill(0), 1, 0), 48);
  const unterminated = Padded(Bytes(7, 3, Long(-9), Array(41).fill(65)), 47);
  const cases = [
    ['ReplyPlayerScore', score, {credits: 4321, playerName: 'Ann', newPlayer: true}],
    ['ReplyPlayerScore cut short', score.subarray(0, 47), {malformed: true}],
    ['ReplyJackpot', Bytes(5, Long(100007)), {jackpot: 100007}],
    ['ReplyJackpot cut short', Bytes(5, 1, 2), {malformed: true}],
    ['ReplyScoreboardLine, line form', Padded(Bytes(7, 2, Long(-5), Text('Bo')), 47),
     {closing: false, line: 2, score: -5, playerName: 'Bo'}],
    ['ReplyScoreboardLine with a full name field', unterminated,
     {closing: false, line: 3, score: -9, playerName: 'A'.repeat(41)}],
    ['ReplyScoreboardLine, closing form', Padded(Bytes(7, 255, 10, Long(12)), 47),
     {closing: true, count: 10, standing: 12}],
    ['ReplyJackpotWon', Padded(Bytes(10, Text('You just won the Quorbel Jackpot!!')), 255),
     {text: 'You just won the Quorbel Jackpot!!'}],
    ['ReplyFileInfo of an opened file', Bytes(11, Long(300), Text('reels/a.svg'), 0),
     {size: 300, path: 'reels/a.svg'}],
    ['ReplyFileInfo of an empty file', Bytes(11, Long(0), Text('e'), 0), {size: 0, path: 'e'}],
    ['ReplyFileInfo of a file that did not open', Bytes(11, Long(0), Text('r')), {size: 0, path: ''}],
    ['ReplyFileInfo of no file named', Bytes(11, Long(0), 0), {size: 0, path: ''}],
    ['ReplyFileChunk', Bytes(1, 9, 8, 7), {data: Bytes(9, 8, 7)}],
    ['ReplyFileChunk without data', Bytes(1), {malformed: true}],
    ['an unknown kind', Bytes(200, 1), {name: 'Unknown'}],
    ['an empty frame', Bytes(), {malformed: true}],
  ];
  for (const [name, frame, want] of cases) {
    test(name, () => {
      const got = DecodeReply(frame.slice().buffer);
      for (const [key, value] of Object.entries(want)) assert.deepEqual(got[key], value, key);
      if (!want.malformed) assert.equal(got.malformed, undefined);
    });
  }
});

// A module stand-in for the downloader: answers its commands from a table of files, in
// batches of `batch` chunks of 252 bytes.
function FakeModule(files, batch = 2) {
  const sent = [];
  let downloader;
  let open = null;
  const send = (bytes) => {
    sent.push(bytes[0]);
    queueMicrotask(() => {
      if (bytes[0] === 1) {
        const path = new TextDecoder().decode(bytes.subarray(1, -1));
        open = files[path] ? {data: files[path], at: 0} : null;
        downloader.Handle(open ? {kind: 11, size: open.data.length, path} : {kind: 11, size: 0, path: ''});
      } else if (bytes[0] === 2) {
        for (let i = 0; i < batch && open && open.at < open.data.length; i++) {
          downloader.Handle({kind: 1, data: open.data.subarray(open.at, open.at + 252)});
          open.at += 252;
        }
        downloader.Handle({kind: open && open.at < open.data.length ? 12 : 13});
      }
    });
  };
  return {sent, attach: (d) => (downloader = d), send};
}

describe('names', () => {
  test('the page shows the code page in Unicode', () => {
    const bytes = Uint8Array.from([0x5a, 0x6f, 0xeb, 0x80, 0x8a, 0x9f, 0x81, 0, 0x41]);
    assert.equal(DecodeText(bytes, 0, bytes.length), 'Zoë€ŠŸ\ufffd');
    assert.equal(DecodeText(EncodeText('Œuvre “ÿ”'), 0, 20), 'Œuvre “ÿ”');
  });
  test('a sign-up name is any printable Windows-1252 text', () => {
    const cases = [
      ['Zoë', ''], ['Œuvre €', ''], ['ÿ'.repeat(40), ''],
      ['Łukasz', 'letters'], ['日本', 'letters'], ['tab\there', 'letters'],
      [' lead', 'space'], ['trail\u00a0', 'space'], ['n'.repeat(41), 'at most'],
    ];
    for (const [name, problem] of cases) {
      const got = CheckCredentials(name, 'password', true);
      if (problem) assert.match(got, new RegExp(problem), name);
      else assert.equal(got, '', name);
    }
  });
});

describe('downloads', () => {
  const big = Uint8Array.from({length: 1300}, (_, i) => i & 255);

  test('a file over several batches arrives whole, with its progress', async () => {
    const module = FakeModule({'big.bin': big});
    const progress = [];
    const d = new Downloader(module.send, (p) => progress.push(p.received));
    module.attach(d);
    assert.deepEqual(await d.Fetch('big.bin'), big);
    assert.deepEqual(module.sent, [1, 2, 2, 2]);
    assert.deepEqual(progress, [252, 504, 756, 1008, 1260, 1300]);
  });

  test('transfers wait for each other; a file that does not open fails alone', async () => {
    const module = FakeModule({'a': Bytes(1, 2, 3), 'c': big.subarray(0, 600)});
    const d = new Downloader(module.send);
    module.attach(d);
    const [a, b, c] = [d.Fetch('a'), d.Fetch('b'), d.Fetch('c')];
    assert.deepEqual(module.sent, [1], 'one open at a time');
    assert.deepEqual(await a, Bytes(1, 2, 3));
    await assert.rejects(b, (e) => e instanceof DownloadError && e.path === 'b');
    assert.deepEqual(await c, big.subarray(0, 600));
  });

  test('abandoning rejects the transfer under way and the queued ones', async () => {
    const d = new Downloader(() => {});
    const all = [d.Fetch('x'), d.Fetch('y')];
    d.Abandon('gone');
    for (const p of all) await assert.rejects(p, /gone/);
    assert.equal(d.Handle({kind: 13}), true, 'a late reply is still taken as the download\'s');
  });

  // Cache Storage as the browser keeps it, in memory.
  function FakeCaches() {
    const stores = new Map();
    return {
      stores,
      open: async (name) => {
        if (!stores.has(name)) stores.set(name, new Map());
        const store = stores.get(name);
        return {
          match: async (key) => (store.has(key) ? new Response(store.get(key)) : undefined),
          put: async (key, response) => store.set(key, new Uint8Array(await response.arrayBuffer())),
        };
      },
    };
  }

  test('a file held at the size the module gives is not sent again', async () => {
    const caches = FakeCaches();
    const files = {'a.svg': Bytes(1, 2, 3), 'big.bin': big};
    const visit = async () => {
      const module = FakeModule(files);
      const d = new Downloader(module.send, () => {}, new FileCache(caches));
      module.attach(d);
      const got = [await d.Fetch('a.svg'), await d.Fetch('big.bin')];
      // A put finishes after the transfer; the next visit starts after it.
      await new Promise((resolve) => setTimeout(resolve, 0));
      return {got, sent: module.sent};
    };
    const first = await visit();
    assert.deepEqual(first.sent, [1, 2, 1, 2, 2, 2]);
    const second = await visit();
    assert.deepEqual(second.sent, [1, 1], 'only the opens, which bring the sizes');
    assert.deepEqual(second.got, [Bytes(1, 2, 3), big]);
    // A file of another size is another file.
    files['a.svg'] = Bytes(1, 2, 3, 4);
    const third = await visit();
    assert.deepEqual(third.sent, [1, 2, 1]);
    assert.deepEqual(third.got[0], Bytes(1, 2, 3, 4));
  });

  test('without Cache Storage every file is downloaded', async () => {
    const module = FakeModule({'a': Bytes(7)});
    const d = new Downloader(module.send, () => {}, new FileCache(undefined));
    module.attach(d);
    assert.deepEqual(await d.Fetch('a'), Bytes(7));
    assert.deepEqual(module.sent, [1, 2]);
  });

  test('reel assets: the manifest, then each picture; a missing one is reported', async () => {
    const manifest = JSON.stringify({reels: [{symbol: 'bar', file: 'bar.svg'}, {symbol: 'bell', file: 'bell.svg'}]});
    const module = FakeModule({
      'reels/manifest.json': new TextEncoder().encode(manifest),
      'reels/bar.svg': new TextEncoder().encode('<svg/>'),
    });
    const d = new Downloader(module.send);
    module.attach(d);
    const fractions = [];
    const {images, missing} = await LoadReelAssets(d, (f) => fractions.push(f));
    assert.deepEqual(Object.keys(images), ['bar']);
    assert.deepEqual(missing, ['reels/bell.svg']);
    assert.equal(fractions.at(-1), 1);
    assert.deepEqual(fractions, fractions.slice().sort((x, y) => x - y), 'progress never goes back');
  });
});

// The mock room's copy of the rules, which must decide spins as the room does.
describe('the mock room\'s rules', () => {
  const cases = [
    // The jackpot line pays the meter at the largest bet only, 10,000 times the bet below it.
    [['jackpot', 'jackpot', 'jackpot'], 5, {pays: 50000, jackpot: true, meter: false}],
    [['jackpot', 'jackpot', 'jackpot'], 10, {pays: 0, jackpot: true, meter: true}],
    [['seven', 'seven', 'seven'], 2, {pays: 400, jackpot: false}],
    [['cherry', 'cherry', 'cherry'], 3, {pays: 30, jackpot: false}],
    [['cherry', 'bell', 'cherry'], 3, {pays: 6, jackpot: false}],
    [['bell', 'bell', 'cherry'], 10, {pays: 10, jackpot: false}],
    [['jackpot', 'jackpot', 'seven'], 10, {pays: 0, jackpot: false}],
    [['bar', 'lemon', 'plum'], 1, {pays: 0, jackpot: false}],
  ];
  for (const [line, bet, want] of cases) {
    test(`${line.join(' ')} at a bet of ${bet}`, () => {
      const got = Evaluate(line, bet);
      assert.deepEqual({pays: got.pays, jackpot: got.jackpot, meter: got.meter},
                       {meter: false, ...want});
    });
  }

  test('each strip has one jackpot stop, and the fixed pays return what the room\'s do', () => {
    for (const strip of kStrips) {
      assert.equal(strip.length, kStripLength);
      assert.equal(strip.filter((s) => s === 'jackpot').length, 1);
    }
    // The rows other than the jackpot line, as docs/ROOM_PROTOCOL.md gives them.
    assert.equal(ReturnToPlayer() * 262144, 241125);
  });

  test('a seed repeats its draws', () => {
    const spins = (seed) => Array.from({length: 5}, ((rng) => () => Draw(rng).stops)(SeededRng(seed)));
    assert.deepEqual(spins(42), spins(42));
    assert.notDeepEqual(spins(42), spins(43));
  });
});

describe('the rules the page shows', () => {
  test('come from the room\'s welcome, and unusable ones are refused', () => {
    assert.equal(SetRules({strips: [['a']], paytable: [], minBet: 1, maxBet: 10}), false);
    assert.equal(SetRules(RulesJson()), true);
    assert.deepEqual(pageStrips, kStrips);
    assert.deepEqual(Window(0, 0), [kStrips[0][63], kStrips[0][0], kStrips[0][1]]);
    assert.deepEqual(Window(2, 63), [kStrips[2][62], kStrips[2][63], kStrips[2][0]]);
  });
});

describe('scoreboard', () => {
  const Line = (line, score, playerName) => ({kind: 7, closing: false, line, score, playerName});
  const Closing = (count, standing) => ({kind: 7, closing: true, count, standing});
  const cases = [
    ['the player on the board', [Line(0, 90, 'A'), Line(1, 50, 'B'), Closing(2, 0)], 0],
    ['the player below the ten: one more than the place', [Line(0, 90, 'A'), Closing(1, 12)], 11],
    ['the player first in an empty board', [Closing(0, 2)], 1],
  ];
  for (const [name, messages, standing] of cases) {
    test(name, () => {
      const collector = new ScoreboardCollector();
      const results = messages.map((m) => collector.Handle(m));
      assert.deepEqual(results.slice(0, -1), messages.slice(0, -1).map(() => null));
      assert.equal(results.at(-1).standing, standing);
      assert.equal(results.at(-1).lines.length, messages.length - 1);
    });
  }

  test('a second answer starts afresh', () => {
    const collector = new ScoreboardCollector();
    collector.Handle(Line(0, 1, 'A'));
    collector.Handle(Closing(1, 0));
    assert.deepEqual(collector.Handle(Closing(0, 2)).lines, []);
  });

  test('one request at a time, given up after a while, freed by its answer', () => {
    let clock = 1000;
    let connected = true;
    const sent = [];
    const shown = [];
    const board = new Scoreboard((bytes) => connected && sent.push(bytes) > 0,
                                 (b) => shown.push(b), () => clock);
    board.Ask();
    board.Ask();
    assert.equal(sent.length, 1, 'the lines of two answers would interleave');
    assert.deepEqual(sent[0], EncodeScoreboard());
    clock += kScoreboardWaitMs - 1;
    board.Ask();
    assert.equal(sent.length, 1);
    clock += 1;
    board.Ask();
    assert.equal(sent.length, 2, 'an unanswered request is given up');
    board.Handle(Line(0, 7, 'A'));
    assert.equal(shown.length, 0);
    board.Handle({kind: 5, jackpot: 1});
    board.Handle(Closing(1, 0));
    assert.deepEqual(shown, [{lines: [{line: 0, score: 7, name: 'A'}], standing: 0}]);
    board.Ask();
    assert.equal(sent.length, 3, 'the answer frees the next request');
    board.AskAgain();
    assert.equal(sent.length, 4, 'a changed board is asked at once');
    board.Reset();
    connected = false;
    board.Ask();
    connected = true;
    board.Ask();
    assert.equal(sent.length, 5, 'a request that was not sent holds nothing back');
  });

  describe('the pushed board and the own row', () => {
    const Rows = (...pairs) => pairs.map(([name, score]) => ({name, score}));
    const ten = Rows(...Array.from({length: 10}, (_, i) => [`P${i}`, 1000 - 10 * i]));
    const cases = [
      ['the own row follows the balance up', Rows(['A', 90], ['Me', 50], ['B', 40]), 95,
       Rows(['Me', 95], ['A', 90], ['B', 40])],
      ['and down', Rows(['Me', 90], ['A', 60], ['B', 40]), 50,
       Rows(['A', 60], ['Me', 50], ['B', 40])],
      ['a short board takes the player in', Rows(['A', 90]), 0, Rows(['A', 90], ['Me', 0])],
      ['a full board that the balance beats', ten, 925,
       [...ten.slice(0, 8), {name: 'Me', score: 925}, ten[8]]],
      ['a full board that it does not', ten, 910, ten],
      ['no balance yet: the room\'s board', Rows(['A', 90]), null, Rows(['A', 90])],
    ];
    for (const [name, lines, credits, expected] of cases) {
      test(name, () => assert.deepEqual(WithOwnRow(lines, 'Me', credits), expected));
    }

    test('a note is shown with the own row, a malformed one not at all, the standing kept for the off-board', () => {
      const shown = [];
      let credits = 30;
      const board = new Scoreboard(() => true, (b) => shown.push(b), () => 0, () => ({name: 'Me', credits}));
      board.TakeNote({type: 'board', lines: [{name: 'A', score: 90}, {name: 'B'}]});
      assert.equal(shown.length, 0);
      ten.forEach((l, k) => board.Handle(Line(k, l.score, l.name)));
      board.Handle(Closing(10, 12));
      assert.deepEqual(shown.at(-1).standing, 11);
      board.TakeNote({type: 'board', lines: ten});
      assert.equal(board.offBoard, true);
      assert.deepEqual(shown.at(-1), {lines: ten, standing: 11});
      credits = 2000;
      board.OnBalance();
      assert.deepEqual(shown.at(-1).lines[0], {name: 'Me', score: 2000});
      assert.equal(shown.at(-1).standing, 0);
      assert.equal(board.offBoard, false);
    });
  });
});

describe('presence', () => {
  const cases = [
    ['a full list replaces what was known', ['A', 'B'], {names: ['C', 2]}, {names: ['C', '2'], arrived: []}],
    ['a full list before any', null, {names: ['A']}, {names: ['A'], arrived: []}],
    ['a change before any list says nothing', null, {joined: ['A']}, null],
    ['departures, then arrivals at the end in their order', ['A', 'B', 'C'],
     {left: ['B'], joined: ['E', 'D']}, {names: ['A', 'C', 'E', 'D'], arrived: ['E', 'D']}],
    ['one who leaves and comes back moves to the end', ['A', 'B'], {left: ['A'], joined: ['A']},
     {names: ['B', 'A'], arrived: ['A']}],
    ['an arrival already present is not listed twice', ['A', 'B'], {joined: ['B']},
     {names: ['A', 'B'], arrived: []}],
    ['a change of wrong shape changes nothing', ['A'], {left: 'A', joined: 5}, {names: ['A'], arrived: []}],
  ];
  for (const [name, present, note, want] of cases) {
    test(name, () => {
      const before = present && present.slice();
      assert.deepEqual(MergePresence(present, note), want);
      assert.deepEqual(present, before, 'the list known before is not changed');
    });
  }

  test('a new connection forgets the list', () => {
    const panel = new PresencePanel();
    panel.present = ['A'];
    panel.Reset();
    assert.deepEqual(panel.Take({type: 'presence', joined: ['B']}, 'A'), []);
    assert.equal(panel.present, null);
  });
});

describe('a request and its answer', () => {
  // A connection whose socket is open, or none; `sent` holds the text frames.
  function Connected(open = true) {
    globalThis.WebSocket ??= {OPEN: 1};
    const sent = [];
    const errors = [];
    const notes = [];
    const connection = new RoomConnection('play', {
      onNote: (note) => notes.push(note.type),
      onRoomError: (text) => errors.push(text),
    });
    if (open) connection.socket = {readyState: 1, send: (text) => sent.push(JSON.parse(text)), close: () => {}};
    return {connection, sent, errors, notes};
  }
  const Frame = (note) => JSON.stringify(note);

  test('the answer of the same type settles the request; other notes pass by', async () => {
    const {connection, sent, notes} = Connected();
    const answer = connection.Ask({type: 'spin', bet: 3});
    assert.deepEqual(sent, [{type: 'spin', bet: 3}]);
    connection.OnNote(Frame({type: 'fairness', commitment: 'c'}));
    connection.OnNote(Frame({type: 'refill', credits: 1}));
    connection.OnNote(Frame({type: 'spin', stops: [1, 2, 3]}));
    assert.deepEqual(await answer, {type: 'spin', stops: [1, 2, 3]});
    assert.deepEqual(notes, ['fairness', 'refill', 'spin'], 'every answer is also told as a note');
  });

  test('an error answers the request that waits, or is told by itself', async () => {
    const {connection, errors} = Connected();
    const answer = connection.Ask({type: 'refill'});
    connection.OnNote(Frame({type: 'error', message: 'Slow down', retryAt: 9}));
    assert.deepEqual(await answer, {type: 'error', message: 'Slow down', retryAt: 9});
    connection.OnNote(Frame({type: 'error', message: 'Later'}));
    assert.deepEqual(errors, ['Later']);
  });

  const nulls = [
    ['a request on a closed connection', ({connection}) => connection.Ask({type: 'spin'})],
    ['a request given up for the next one', ({connection}) => {
      const first = connection.Ask({type: 'spin'});
      connection.Ask({type: 'refill'});
      return first;
    }],
    ['a request when the page closes the connection', ({connection}) => {
      const answer = connection.Ask({type: 'spin'});
      connection.Close();
      return answer;
    }],
  ];
  for (const [name, run] of nulls) {
    test(`${name} has no answer`, async () => {
      const setup = Connected(!name.includes('closed connection'));
      assert.equal(await run(setup), null);
    });
  }
});

describe('wins', () => {
  test('tiers: the bet back is no win, twenty bets a big win', () => {
    const cases = [
      [{pays: 0, bet: 5}, 'none', 'No win this time.'],
      [{pays: 5, bet: 5}, 'returned', 'Bet returned.'],
      [{pays: 10, bet: 5}, 'win', 'You win 10 credits.'],
      [{pays: 99, bet: 5}, 'win', 'You win 99 credits.'],
      [{pays: 100, bet: 5}, 'bigwin', 'Big win! You win 100 credits.'],
      [{pays: 0, bet: 1, jackpot: true}, 'jackpot', 'JACKPOT! You win 0 credits.'],
    ];
    for (const [spin, tier, text] of cases) {
      assert.equal(WinTier(spin), tier, JSON.stringify(spin));
      assert.equal(ResultText(tier, spin.pays), text);
    }
    assert.equal(ResultText('jackpot', 123456), 'JACKPOT! You win 123,456 credits.');
    const paytable = [{line: ['seven', 'seven', 'seven'], pays: 200}, {cherries: 2, pays: 2}, {cherries: 1, pays: 1}];
    assert.deepEqual(WinningReels(['seven', 'seven', 'seven'], paytable), [0, 1, 2]);
    assert.deepEqual(WinningReels(['cherry', 'bar', 'cherry'], paytable), [0, 2], 'only the cherries light');
    assert.deepEqual(WinningReels(['bar', 'bell', 'plum'], paytable), []);
    assert.equal(Announcement(['Cherry', 'Cherry', 'Lemon'], 'win', 20),
                 'Cherry, Cherry, Lemon. You win 20 credits.');
  });

  test('a count goes up to its end and never down', () => {
    let clock = 0;
    const frames = [];
    const shown = [];
    const options = {frames: (f) => frames.push(f), now: () => clock};
    CountUp(0, 1000, 100, (v) => shown.push(v), options);
    while (frames.length) {
      clock += 16;
      frames.shift()();
    }
    assert.equal(shown.at(-1), 1000);
    assert.ok(shown.length > 3, shown.join(' '));
    assert.deepEqual([...shown].sort((a, b) => a - b), shown, 'rising');
    // The meter after a jackpot: straight to the lower value.
    const down = [];
    CountUp(250000, 100000, 600, (v) => down.push(v), options);
    assert.deepEqual(down, [100000]);
    assert.equal(frames.length, 0);
    // Stopping shows the end at once, and only once.
    const stopped = [];
    const stop = CountUp(0, 50, 100, (v) => stopped.push(v), options);
    stop();
    frames.shift()?.();
    assert.deepEqual(stopped, [0, 50]);
  });

  test('the live meter says only settled values, a few seconds apart', (t) => {
    t.mock.timers.enable({apis: ['setTimeout', 'Date']});
    const region = {textContent: ''};
    const said = [];
    const announcer = new SettledAnnouncer(region, {settleMs: 1000, gapMs: 5000, now: () => Date.now()});
    const set = (text) => announcer.Set(text);
    const tick = (ms) => {
      t.mock.timers.tick(ms);
      if (region.textContent !== said.at(-1)) said.push(region.textContent);
    };
    for (let v = 100; v <= 160; v += 10) {
      set(String(v));
      tick(50);  // a count-up: a new value every few frames
    }
    tick(1000);
    assert.deepEqual(said, ['', '160']);
    set('170');
    tick(1000);
    assert.deepEqual(said, ['', '160'], 'within the gap');
    tick(4000);
    assert.deepEqual(said, ['', '160', '170']);
    set('170');
    tick(6000);
    assert.deepEqual(said, ['', '160', '170'], 'the same value is not said again');
  });

  test('the mute switch is remembered; no sound before a gesture', () => {
    const store = new Map();
    const storage = {getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v)};
    const sounds = new Sounds(storage);
    assert.equal(sounds.muted, false);
    assert.equal(sounds.ready, false, 'no audio context until Unlock');
    sounds.Play('jackpot');
    sounds.SetMuted(true);
    assert.equal(new Sounds(storage).muted, true);
    sounds.SetMuted(false);
    assert.equal(new Sounds(storage).muted, false);
    assert.equal(new Sounds({getItem: () => { throw new Error('denied'); }}).muted, false);
  });
});

describe('what the page says', () => {
  test('credits, waits and lockouts are counted in words that agree with the number', () => {
    const cases = [
      [Credits(1), '1 credit'],
      [Credits(0), '0 credits'],
      [Credits(12345), '12,345 credits'],
      [Announcement(['Bell', 'Bell', 'Bell'], 'bigwin', 400, 5390),
       'Bell, Bell, Bell. Big win! You win 400 credits. Balance: 5,390 credits.'],
      [Announcement(['Lemon', 'Plum', 'Bar'], 'none', 0, 1), 'Lemon, Plum, Bar. No win this time. Balance: 1 credit.'],
      [Wait(10_000, 0), 'in 10 s'],
      [Wait(185_000, 0), 'in 3 min 5 s'],
      [Wait((4 * 3600 + 12 * 60 + 30) * 1000, 0), 'in 4 h 12 min'],
      [Wait(-5, 0), 'in 0 s'],
      [WithWait('Too many failed logins, try again later', 8), 'Too many failed logins: try again in 8 seconds'],
      [WithWait('Too many logins at once from here, try again', 1), 'Too many logins at once from here: try again in 1 second'],
    ];
    for (const [got, want] of cases) assert.equal(got, want);
  });

  test('a spin is described by its symbols and in the machine\'s words', () => {
    assert.equal(SetRules(RulesJson()), true);
    const stopOf = (reel, symbol) => pageStrips[reel].indexOf(symbol);
    const bells = [0, 1, 2].map((r) => stopOf(r, 'bell'));
    assert.deepEqual(LineOf(bells), ['bell', 'bell', 'bell']);
    assert.equal(LineOf([1, 2]), null);
    assert.equal(LineOf([0, 0, 64]), null);
    const cases = [
      [{kind: 'spin', bet: 10, stops: bells, win: 400, credits: 5390, nonce: 7},
       ['Bell · Bell · Bell: Big win! You win 400 credits.', 'bet 10 · balance 5,390 credits · nonce 7']],
      [{kind: 'spin', bet: 1, stops: [stopOf(0, 'cherry'), stopOf(1, 'lemon'), stopOf(2, 'plum')], win: 1, credits: 1},
       ['Cherry · Lemon · Plum: Bet returned.', 'bet 1 · balance 1 credit']],
      [{kind: 'credit', change: 1, credits: 1001}, ['The room added 1 credit', 'balance 1,001 credits']],
      [{kind: 'credit', change: -1000, credits: 0}, ['The room took 1,000 credits', 'balance 0 credits']],
      [{kind: 'refill', change: 1000, credits: 1000}, ['Refill +1,000', 'balance 1,000 credits']],
    ];
    for (const [entry, want] of cases) assert.deepEqual(DescribeEntry(entry), want, JSON.stringify(entry));
    assert.equal(SpinSummary(['bell', 'bell', 'bell'], 390), 'Three bells, +390');
    assert.equal(SpinSummary(['lemon', 'plum', 'bar'], 0), 'Lemon, Plum, Bar, no win');
    const rules = RulesJson();
    assert.equal(rules.paytable[MatchingRule(['cherry', 'bar', 'cherry'], rules.paytable)].cherries, 2);
    assert.equal(MatchingRule(['bar', 'bell', 'plum'], rules.paytable), -1);
  });

  test('the return to player at each bet, in each form the rules may give it', () => {
    const all = (share) => Array.from({length: 3}, (_, i) => ({bet: i + 1, share}));
    const cases = [
      [{returnToPlayer: 0.9512}, all(0.9512)],
      [{returnToPlayer: 95.12}, all(0.9512)],
      [{returnToPlayer: [0.9, 0.92, 0.95]}, [{bet: 1, share: 0.9}, {bet: 2, share: 0.92}, {bet: 3, share: 0.95}]],
      [{returnToPlayer: [{bet: 3, share: 0.97}, {bet: 1, returnToPlayer: 0.9}]}, [{bet: 1, share: 0.9}, {bet: 3, share: 0.97}]],
      [{returnToPlayerByBet: {1: 0.9, 2: 0.91, 3: 0.93}, returnToPlayer: 0.5},
       [{bet: 1, share: 0.9}, {bet: 2, share: 0.91}, {bet: 3, share: 0.93}]],
      [{returnToPlayer: 'high'}, null],
      [{}, null],
    ];
    for (const [rules, want] of cases) assert.deepEqual(ReturnByBet(rules, 1, 3), want, JSON.stringify(rules));
  });

  test('the return at each bet with the jackpot line counted, at the reset and at the meter', () => {
    // Bet 1 pays no meter; bet 2 has one meter line in 1,000 combinations.
    const returns = [
      {bet: 2, combinations: 1000, fixedPays: 1600, meterLines: 1, atReset: {value: 0.5}, atMeter: {value: 0.6}},
      {bet: 1, combinations: 1000, fixedPays: 900, meterLines: 0, atReset: {value: 0.9}, atMeter: {value: 0.9}},
    ];
    const rules = {jackpot: {reset: 400}, meter: 600, returns};
    const cases = [
      // Exact from the counts, the rows in order of bet.
      [rules, undefined, [{bet: 1, atReset: 0.9, atMeter: 0.9}, {bet: 2, atReset: 1, atMeter: 1.1}]],
      // At a meter the page heard of since the welcome.
      [rules, 1000, [{bet: 1, atReset: 0.9, atMeter: 0.9}, {bet: 2, atReset: 1, atMeter: 1.3}]],
      // Without the counts, the welcome's own values.
      [{returns: [{bet: 3, atReset: {value: 0.91}, atMeter: {value: 0.97}}]}, 5000,
       [{bet: 3, atReset: 0.91, atMeter: 0.97}]],
      [{returns: [{bet: 3, atReset: {value: 'x'}}]}, undefined, null],
      [{returnToPlayer: 0.92}, undefined, null],
      [null, undefined, null],
    ];
    for (const [given, meter, want] of cases) {
      assert.deepEqual(ReturnsWithJackpot(given, ...(meter === undefined ? [] : [meter])), want, JSON.stringify({given, meter}));
    }
  });

  test('autoplay stops by the player\'s rules', () => {
    const spin = (win, credits, jackpotWon = false) => ({win, credits, jackpotWon});
    const cases = [
      [spin(100002, 105000, true), {}, /jackpot/],
      [spin(100002, 105000, true), {stopOnJackpot: false}, null],
      [spin(60, 1000), {winAbove: 50}, /big win/],
      [spin(50, 1000), {winAbove: 50}, null],
      [spin(0, 99), {balanceBelow: 100}, /below your limit/],
      [spin(0, 100), {balanceBelow: 100}, null],
      [spin(0, 0), {}, null],
    ];
    for (const [answer, rules, want] of cases) {
      const got = StopReason(answer, rules);
      if (want) assert.match(got, want, JSON.stringify([answer, rules]));
      else assert.equal(got, '', JSON.stringify([answer, rules]));
    }
  });

  test('reconnecting waits longer after every try, up to a bound', () => {
    const waits = kBackoffSeconds.concat([30, 30]).map((_, i) => BackoffMs(i, () => 0));
    assert.deepEqual(waits, [1000, 2000, 4000, 8000, 15000, 30000, 30000, 30000]);
    assert.equal(BackoffMs(0, () => 1), 1200, 'at most a fifth more');
  });
});
