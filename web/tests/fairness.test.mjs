// The page's check of revealed seed pairs: the derivation against the known answers that the
// room's own test uses, the check of a pair's answers, and the journal of answers.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {
  CheckPair, ClientSeedAllowed, Commitment, FairStops, SeedBytes, SpinJournal,
} from '../js/fairness.js';

// Computed once with Python's hmac and hashlib (as in game/fairness_test.cc):
//   d = hmac.new(seed, f"{client}:{nonce}".encode(), hashlib.sha256).digest()
//   print(seed.hex(), client, nonce, hashlib.sha256(seed).hexdigest(), [b % 64 for b in d[:3]])
const kKnownAnswers = [
  ['0000000000000000000000000000000000000000000000000000000000000000', 'a', 0,
   '66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925', [54, 29, 48]],
  ['000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f', 'player seed', 1,
   '630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd', [54, 52, 35]],
  ['000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f', 'player seed', 2,
   '630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd', [55, 43, 35]],
  ['ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff', 'x'.repeat(64), 9,
   'af9613760f72635fbdb44a5a0a63c39f12af30f950a6ee5c971be188e89c4051', [9, 0, 51]],
  ['9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08', 'lucky:7', 10,
   '954d5a49fd70d9b8bcdb35d252267829957f7ef7fa6c74f88419bdc5e82209f4', [23, 4, 1]],
  ['9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08', ' ~', 99999,
   '954d5a49fd70d9b8bcdb35d252267829957f7ef7fa6c74f88419bdc5e82209f4', [7, 0, 59]],
  ['202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f', 'Zed', 9007199254740991,
   '72dbb7336c76780023f83da4c355f2eeea85733b13d3477697917790c1229084', [48, 3, 58]],
];

describe('derivation', () => {
  for (const [seed, client, nonce, commitment, stops] of kKnownAnswers) {
    test(`${seed.slice(0, 8)}… "${client}" nonce ${nonce}`, async () => {
      assert.equal(await Commitment(seed), commitment);
      assert.equal(await Commitment(seed.toUpperCase()), commitment);
      assert.deepEqual(await FairStops(seed, client, nonce), stops);
    });
  }

  test('refuses malformed seeds and nonces', async () => {
    for (const bad of ['', 'ab'.repeat(31), 'ab'.repeat(33), `${'0'.repeat(63)}g`]) {
      assert.throws(() => SeedBytes(bad), /64 hex digits/, bad);
    }
    for (const bad of [-1, 1.5, 2 ** 53, '3']) {
      await assert.rejects(FairStops('00'.repeat(32), 'a', bad), /whole number/, String(bad));
    }
  });

  test('client seeds', () => {
    const cases = [['a', true], ['~'.repeat(64), true], [' in side ', true], ['', false],
                   ['a'.repeat(65), false], ['tab\t', false], ['café', false], [7, false]];
    for (const [seed, allowed] of cases) assert.equal(ClientSeedAllowed(seed), allowed, String(seed));
  });
});

describe('check of a pair', () => {
  const [seed, client, , commitment] = kKnownAnswers[1];
  const pair = {serverSeed: seed, clientSeed: client, nonces: 3};
  const truth = {1: [54, 52, 35], 2: [55, 43, 35]};

  test('agrees with honest answers and recomputes every nonce', async () => {
    const check = await CheckPair(pair, {commitment, clientSeed: client, spins: truth});
    assert.equal(check.ok, true);
    assert.equal(check.commitment, commitment);
    assert.deepEqual(check.rows.map((r) => r.nonce), [0, 1, 2]);
    assert.equal(check.rows[0].answered, null);
    assert.deepEqual(check.rows[2].stops, [55, 43, 35]);
  });

  const faults = [
    ['a tampered answer', {commitment, clientSeed: client, spins: {...truth, 2: [55, 43, 36]}},
     (c) => !c.rows[2].ok && c.rows[1].ok && c.commitmentOk],
    ['another commitment', {commitment: commitment.replace(/^6/, '7'), spins: truth},
     (c) => !c.commitmentOk && c.rows.every((r) => r.ok)],
    ['another client seed', {commitment, clientSeed: 'player seeds', spins: truth},
     (c) => !c.clientSeedOk],
    ['an answer past the pair', {commitment, spins: {...truth, 3: [1, 2, 3]}},
     (c) => c.rows.length === 4 && !c.rows[3].ok],
  ];
  for (const [name, seen, flagged] of faults) {
    test(`flags ${name}`, async () => {
      const check = await CheckPair(pair, seen);
      assert.equal(check.ok, false);
      assert.ok(flagged(check), JSON.stringify(check));
    });
  }
});

describe('journal', () => {
  const MemoryStorage = () => {
    const items = new Map();
    return {getItem: (k) => items.get(k) ?? null, setItem: (k, v) => items.set(k, String(v)), items};
  };

  test('keeps the answers of each pair per player', () => {
    const storage = MemoryStorage();
    const journal = new SpinJournal(storage, 7);
    journal.Commit('c1', 'seed one');
    journal.Record('c1', 'seed one', 0, [1, 2, 3]);
    journal.Record('c2', 'seed two', 0, [4, 5, 6]);
    journal.Record('c1', 'seed one', 1, [7, 8, 9]);
    assert.deepEqual(journal.Seen('c1'), {commitment: 'c1', clientSeed: 'seed one',
                                          spins: {0: [1, 2, 3], 1: [7, 8, 9]}});
    assert.deepEqual(new SpinJournal(storage, 7).Seen('c2').spins, {0: [4, 5, 6]});
    assert.deepEqual(new SpinJournal(storage, 8).Seen('c1').spins, {});
  });

  test('keeps the latest pairs and spins only', () => {
    const journal = new SpinJournal(MemoryStorage(), 1);
    for (let i = 0; i <= SpinJournal.kPairsKept; ++i) journal.Commit(`c${i}`, 's');
    assert.deepEqual(journal.Data().pairs.map((p) => p.commitment)[0], 'c1');
    for (let n = 0; n <= SpinJournal.kSpinsKept; ++n) journal.Record('c5', 's', n, [0, 0, 0]);
    const spins = journal.Seen('c5').spins;
    assert.equal(Object.keys(spins).length, SpinJournal.kSpinsKept);
    assert.equal(spins[0], undefined);
  });

  test('starts again after damage', () => {
    const storage = MemoryStorage();
    storage.setItem('slotroom.fairness.3', '{not json');
    const journal = new SpinJournal(storage, 3);
    journal.Record('c', 's', 0, [1, 1, 1]);
    assert.deepEqual(journal.Seen('c').spins, {0: [1, 1, 1]});
  });
});
