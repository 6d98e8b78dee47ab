#!/usr/bin/env python3
"""Checks a slot room's history of spins against its revealed seed pairs.

Usage: verify_history.py HISTORY.json FAIRNESS.json [FAIRNESS.json ...]

HISTORY.json is the answer of GET /api/history, FAIRNESS.json one or more pages of
GET /api/fairness (docs/ROOM_PROTOCOL.md, "Checking every outcome"). For every revealed pair
the commitment must be the SHA-256 of its server seed and its rules hash the hash of the
canonical rules below with the pair's jackpot share. For every spin of a revealed pair the
stops, the line, the win, the meter after it and the balance are recomputed from the pair,
the spin's nonce and bet, the meter before it and the balance before it (the entry before),
and compared with the entry. Prints "N of N verified" (and how many spins wait for their
pair's reveal) and exits 0, or names the first entry that does not agree and exits 1; exits
2 when the files cannot be read.

Python's standard library only.
"""

import hashlib
import hmac
import json
import sys

# The rules (docs/ROOM_PROTOCOL.md, "The rules").
STRIP0 = (
    "lemon orange cherry plum bell bar lemon orange "
    "cherry plum seven lemon orange bell cherry plum "
    "lemon orange bar cherry plum lemon bell orange "
    "lemon cherry plum orange lemon cherry plum bell "
    "bar seven jackpot lemon orange cherry plum lemon "
    "orange bell lemon cherry plum bar orange lemon "
    "cherry plum bell orange lemon seven cherry plum "
    "orange lemon bar bell cherry plum orange lemon"
).split()
STOPS = 64
STRIPS = [[STRIP0[(j + 21 * k) % STOPS] for j in range(STOPS)] for k in range(3)]
MIN_BET, MAX_BET = 1, 10
METER_BET = 10
RESET = 100000
MOST_CREDITS = 2**31 - 1
# (line or None, cherries or None, multiple, pays the meter from METER_BET on)
PAYTABLE = [
    (("jackpot",) * 3, None, 10000, True),
    (("seven",) * 3, None, 200, False),
    (("bar",) * 3, None, 60, False),
    (("bell",) * 3, None, 40, False),
    (("plum",) * 3, None, 20, False),
    (("orange",) * 3, None, 14, False),
    (("lemon",) * 3, None, 7, False),
    (("cherry",) * 3, None, 10, False),
    (None, 2, 2, False),
    (None, 1, 1, False),
]


def canonical_rules(share):
    lines = ["rules 1", "reels 3", "stops %d" % STOPS, "bets %d %d" % (MIN_BET, MAX_BET)]
    for k, strip in enumerate(STRIPS):
        lines.append("strip %d %s" % (k, " ".join(strip)))
    for line, cherries, multiple, meter in PAYTABLE:
        if line:
            row = "pay line %s %d" % (" ".join(line), multiple)
            if meter:
                row += " meter %d" % METER_BET
        else:
            row = "pay cherries %d %d" % (cherries, multiple)
        lines.append(row)
    lines += ["jackpot reset %d" % RESET, "jackpot share %d" % share]
    return "".join(l + "\n" for l in lines).encode("ascii")


def rules_hash(share):
    return hashlib.sha256(canonical_rules(share)).hexdigest()


def fair_stops(server_seed, client_seed, nonce):
    digest = hmac.new(server_seed, ("%s:%d" % (client_seed, nonce)).encode("ascii"),
                      hashlib.sha256).digest()
    return [digest[i] % STOPS for i in range(3)]


def evaluate(line, bet):
    """The fixed win of the line at `bet`, and whether it pays the meter."""
    cherries = line.count("cherry")
    for rule_line, rule_cherries, multiple, meter in PAYTABLE:
        if rule_line is not None and tuple(line) == rule_line:
            if meter and bet >= METER_BET:
                return 0, True
            return multiple * bet, False
        if rule_cherries is not None and cherries == rule_cherries:
            return multiple * bet, False
    return 0, False


class Mismatch(Exception):
    pass


def check_pair(pair):
    try:
        seed = bytes.fromhex(pair["serverSeed"])
    except (KeyError, ValueError):
        raise Mismatch("pair %s has no server seed of 64 hex digits" % pair.get("number"))
    if len(seed) != 32:
        raise Mismatch("pair %s has no server seed of 64 hex digits" % pair.get("number"))
    if hashlib.sha256(seed).hexdigest() != pair.get("commitment"):
        raise Mismatch("pair %s: the server seed does not match its commitment" % pair["number"])
    share = pair.get("jackpotShare")
    if not isinstance(share, int) or rules_hash(share) != pair.get("rulesHash"):
        raise Mismatch("pair %s: its rules hash is not that of these rules" % pair["number"])
    return seed, share


def check_spin(entry, pair, seed, share, before):
    """Raises Mismatch unless the entry follows from its pair and the balance before it."""
    nonce, bet = entry.get("nonce"), entry.get("bet")
    if not isinstance(nonce, int) or nonce < 0 or nonce >= pair["nonces"]:
        raise Mismatch("the nonce %r is not one the pair reached" % nonce)
    if not isinstance(bet, int) or not MIN_BET <= bet <= MAX_BET:
        raise Mismatch("the bet %r is outside the limits" % bet)
    stops = fair_stops(seed, pair["clientSeed"], nonce)
    if entry.get("stops") != stops:
        raise Mismatch("the stops %r are not %r" % (entry.get("stops"), stops))
    line = [STRIPS[i][s] for i, s in enumerate(stops)]
    fixed, meter_paid = evaluate(line, bet)
    meter_before, meter_after = entry.get("meterBefore"), entry.get("meterAfter")
    if not isinstance(meter_before, int) or not isinstance(meter_after, int):
        raise Mismatch("the entry has no meter")
    # The feed is the bet's share in whole credits from the room's carry (0 to 99 hundredths).
    feeds = range((bet * share) // 100, (bet * share + 99) // 100 + 1)
    if meter_paid:
        wins = [fixed + max(meter_before + f, 0) for f in feeds]
        if meter_after != RESET:
            raise Mismatch("the meter after a win is %d, not %d" % (meter_after, RESET))
    else:
        wins = [fixed]
        if meter_after - meter_before not in feeds:
            raise Mismatch("the meter went from %d to %d on a bet of %d"
                           % (meter_before, meter_after, bet))
    if entry.get("jackpotWon") is not meter_paid:
        raise Mismatch("jackpotWon is %r, the line %s" % (entry.get("jackpotWon"), " ".join(line)))
    win = entry.get("win")
    if before is not None:
        # A balance beyond the most a balance holds is capped, and the win with it.
        wins = [min(w, MOST_CREDITS - (before - bet)) for w in wins]
    if win not in wins:
        raise Mismatch("the win %r is not %s (line %s)"
                       % (win, " or ".join(map(str, wins)), " ".join(line)))
    if before is not None and entry.get("credits") != before - bet + win:
        raise Mismatch("the balance %r is not %d - %d + %d"
                       % (entry.get("credits"), before, bet, win))


def verify(history, fairness_pages):
    """(verified, spins, waiting, first mismatch or None)."""
    pairs = {}
    for page in fairness_pages:
        for pair in page.get("revealed", []):
            pairs[pair["number"]] = pair
    checked = {}
    for number, pair in sorted(pairs.items()):
        try:
            checked[number] = check_pair(pair)
        except Mismatch as m:
            return 0, 0, 0, str(m)
    entries = list(reversed(history.get("spins", [])))  # the oldest first
    verified = spins = waiting = 0
    before = None
    for index, entry in enumerate(entries):
        kind = entry.get("kind")
        where = "%s %s (entry %d of %d, the oldest first)" % (
            kind, entry.get("time", "?"), index + 1, len(entries))
        if kind == "spin":
            spins += 1
            number = entry.get("pair")
            if number not in pairs:
                waiting += 1
            else:
                pair = pairs[number]
                seed, share = checked[number]
                try:
                    check_spin(entry, pair, seed, share, before)
                except Mismatch as m:
                    return verified, spins, waiting, "%s, pair %s nonce %s: %s" % (
                        where, number, entry.get("nonce"), m)
                verified += 1
        elif kind in ("refill", "credit"):
            change = entry.get("change")
            if before is not None and entry.get("credits") != before + change:
                return verified, spins, waiting, "%s: the balance %r is not %d + %d" % (
                    where, entry.get("credits"), before, change)
        before = entry.get("credits")
    return verified, spins, waiting, None


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            history = json.load(f)
        pages = []
        for name in argv[2:]:
            with open(name, encoding="utf-8") as f:
                pages.append(json.load(f))
    except (OSError, ValueError) as e:
        print("cannot read the files: %s" % e, file=sys.stderr)
        return 2
    verified, spins, waiting, mismatch = verify(history, pages)
    if mismatch:
        print("Not verified: %s" % mismatch)
        return 1
    checkable = spins - waiting
    print("%d of %d verified" % (verified, checkable)
          + ("; %d spins wait for their pair's reveal" % waiting if waiting else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
