#!/bin/sh
# Runs slotsdat on the fixture files and compares its output and exit status.
# Usage: slotsdat_test.sh SLOTSDAT TESTDATA-DIRECTORY
set -u
tool=$1
data=$2
failures=0

# expect STATUS EXPECTED-OUTPUT ARGS...: runs the tool in the fixture directory.
expect() {
  want_status=$1
  want_output=$2
  shift 2
  output=$(cd "$data" && "$tool" "$@" 2>&1)
  status=$?
  if [ "$status" -ne "$want_status" ] || [ "$output" != "$want_output" ]; then
    echo "FAILED: slotsdat $*"
    echo "  status $status, expected $want_status"
    echo "  output:"; echo "$output" | sed 's/^/    /'
    echo "  expected:"; echo "$want_output" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

expect 0 "sound.dat: sound, 5 records" check sound.dat
expect 0 "header_only.dat: sound, 0 records" check header_only.dat
expect 1 "torn.dat: torn tail: 17 bytes after record 4 (offset 249)
torn.dat: unsound, 5 records, torn tail of 17 bytes" check torn.dat
expect 0 "torn.dat: sound, 5 records, torn tail of 17 bytes" check torn.dat --allow-torn-tail
# dup.dat: player 1's first record holds -5 credits, as the module leaves it after a
# negative save; every later start of the player appends another record.
expect 0 "dup.dat: warning: record 2: player id 1 already in record 0, whose credits are negative
dup.dat: sound, 3 records" check dup.dat
expect 0 "dup.dat: sound, 3 records" check dup.dat --allow-duplicates
# dup_positive.dat: the same file with 5 credits in the first record.
expect 1 "dup_positive.dat: record 2: player id 1 already in record 0
dup_positive.dat: unsound, 3 records" check dup_positive.dat
expect 0 "dup_positive.dat: sound, 3 records" check dup_positive.dat --allow-duplicates
expect 1 "short.dat: no header: the file has 2 bytes
short.dat: unsound, 0 records" check short.dat
expect 1 "noterm.dat: record 0: the name has no terminating zero
noterm.dat: unsound, 1 records" check noterm.dat
expect 2 "slotsdat: cannot read missing.dat" check missing.dat

expect 0 'jackpot 123456
records 5
0 offset 4 id 1 credits 5000 name "alice"
1 offset 53 id 2 credits -20 name "bob"
2 offset 102 id 3 credits 99999 name "Carol"
3 offset 151 id 4 credits 5000 name "dave"
4 offset 200 id 5 credits 7 name "\xE9l\x80ne \"q\""' dump sound.dat
expect 0 '{"jackpot": 123456, "tornTailBytes": 17, "records": [
  {"index": 0, "offset": 4, "id": 1, "credits": 5000, "name": "alice"},
  {"index": 1, "offset": 53, "id": 2, "credits": -20, "name": "bob"},
  {"index": 2, "offset": 102, "id": 3, "credits": 99999, "name": "Carol"},
  {"index": 3, "offset": 151, "id": 4, "credits": 5000, "name": "dave"},
  {"index": 4, "offset": 200, "id": 5, "credits": 7, "name": "él€ne \"q\""}
]}' dump torn.dat --json
expect 0 '{"jackpot": 100000, "tornTailBytes": 0, "records": []}' dump header_only.dat --json

expect 0 '0 99999 "Carol"
1 5000 "dave"
2 5000 "alice"
3 7 "\xE9l\x80ne \"q\""
4 -20 "bob"
lines 5 standing 0' top sound.dat bob
expect 0 '0 99999 "Carol"
1 5000 "dave"
2 5000 "alice"
3 7 "\xE9l\x80ne \"q\""
4 -20 "bob"
lines 5 standing 7' top sound.dat carol
expect 0 '0 99999 "Carol"
1 5000 "dave"
2 5000 "alice"
3 7 "\xE9l\x80ne \"q\""
4 -20 "bob"
lines 5 standing 7' top torn.dat eve
expect 0 '0 700 "p8"
1 600 "p5"
2 500 "p13"
3 500 "p2"
4 400 "p10"
5 300 "p7"
6 200 "p4"
7 100 "p12"
8 100 "p1"
9 0 "p9"
lines 10 standing 12' top fifteen.dat p6
expect 0 '0 700 "p8"
1 600 "p5"
2 500 "p13"
3 500 "p2"
4 400 "p10"
5 300 "p7"
6 200 "p4"
7 100 "p12"
8 100 "p1"
9 0 "p9"
lines 10 standing 16' top fifteen.dat p0
expect 0 'lines 0 standing 2' top header_only.dat anybody
expect 2 "slotsdat: cannot open missing.dat" top missing.dat

usage="usage: slotsdat check FILE [--allow-torn-tail] [--allow-duplicates]
       slotsdat dump FILE [--json]
       slotsdat top FILE [NAME]
       slotsdat credit FILE ID AMOUNT"
expect 2 "$usage" frobnicate sound.dat

# Credits by hand change a copy of the fixture: bounded, the first record of an id only.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$data/sound.dat" "$data/dup.dat" "$scratch/"
data=$scratch
expect 0 "player 1: credits 5000 -> 5250" credit sound.dat 1 250
expect 0 "player 2: credits -20 -> 0" credit sound.dat 2 -5
expect 0 "player 3: credits 99999 -> 0" credit sound.dat 3 -100000
expect 0 "player 4: credits 5000 -> 2147483647" credit sound.dat 4 9999999999
expect 1 "slotsdat: sound.dat has no record of player 6" credit sound.dat 6 1
expect 0 'jackpot 123456
records 5
0 offset 4 id 1 credits 5250 name "alice"
1 offset 53 id 2 credits 0 name "bob"
2 offset 102 id 3 credits 0 name "Carol"
3 offset 151 id 4 credits 2147483647 name "dave"
4 offset 200 id 5 credits 7 name "\xE9l\x80ne \"q\""' dump sound.dat
expect 0 "player 1: credits -5 -> 0" credit dup.dat 1 1
expect 0 "dup.dat: sound, 3 records" check dup.dat --allow-duplicates
expect 2 "$usage" credit sound.dat 1
expect 2 "$usage" credit sound.dat x 1
expect 2 "$usage" credit sound.dat 1 12abc
expect 2 "slotsdat: cannot open missing.dat: file not found" credit missing.dat 1 1

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
