#!/bin/bash
# The cluster test (make cluster-test): rooms on several machines over one GlusterFS volume,
# behind HAProxy. Network namespaces stand for three GlusterFS servers and three room
# machines, each room machine with its own FUSE mount of a replica-3 volume set up as
# docs/DEPLOY.md says. Players sign up and spin through HAProxy from the host; the score
# file must then hold exact money (header + jackpots won = 100000 × (1 + wins) + what the spins fed)
# and every balance a spin acknowledged. Then a room machine and a brick are killed while
# players spin, and the same is checked again; then another room machine's link is cut for
# longer than the volume's ping timeout and restored: the bricks give up the cut machine's
# client, and the locks it held, before the link is back, the other room plays on, the cut
# room fences itself and plays again once the link is back, its players come back to it through
# the balancer to the balance they were told, and the money is checked once more.
#
# Until the accounts live in one database, each room keeps its own: a player signs up in the
# room that the balancer's cookie keeps them in, and the rooms' account numbers are kept apart
# (room N's start at N × 100000), since the score file knows a player by number.
#
# cluster_test.sh BUILD-DIRECTORY; runs as root, in about two minutes (LIMIT seconds at
# most, 300 by default: then it fails saying so), and removes every namespace, mount and
# process it made, however it ends.
set -uo pipefail
BUILD=$(cd "${1:-build/dev}" && pwd)
ROOMS=(1 2 3)
HAPROXY_PORT=${HAPROXY_PORT:-17734}
SLOTROOM=$BUILD/room/slotroom
SLOTSDAT=$BUILD/tools/slotsdat
PLAYERS=$BUILD/systest/cluster_players
source "$(dirname "$0")/cluster_lib.sh"

[ "$(id -u)" = 0 ] || die "the cluster test makes namespaces and mounts: run it as root"
for tool in "$SLOTROOM" "$SLOTSDAT" "$PLAYERS"; do [ -x "$tool" ] || die "no $tool"; done
WORK=
cleanup  # what an earlier run that was killed left behind
WORK=$(mktemp -d /tmp/slotcluster.XXXXXX)
trap cleanup EXIT
trap 'exit 1' INT TERM
LIMIT=${LIMIT:-300}
# The time limit: a watchdog that stops the test, which then cleans up as it ends (a step
# under way ends first; each is bounded on its own).
(
  sleep "$LIMIT" </dev/null >/dev/null 2>&1 &
  nap=$!
  trap 'kill $nap; exit 0' TERM
  wait $nap && log "FAILED: the test did not end within ${LIMIT}s" && kill -TERM $$
) &
WATCHDOG=$!
STARTED=$SECONDS

log "network, three servers, the volume"
setup_network
make_volume
for i in "${ROOMS[@]}"; do mount_room "$i"; done
log "volume up and mounted in $((SECONDS - STARTED))s"

write_ini() {  # write_ini DATA-DIR LISTEN NODE SCREENS
  mkdir -p "$1"
  cat >"$1/halverin.ini" <<INI
[Config]
SCREENPATH=$4/
DOWNLOADPATH=download\\
[Room]
LISTEN=$2
NODEBYTE=$3
; The address players reach the rooms by: the balancer's.
ORIGINS=http://127.0.0.1:$HAPROXY_PORT
; Every player comes from the balancer's one address.
CHECKSPERADDRESS=64
LOGINDELAY=0
CONNECTIONSPERADDRESS=1000
SIGNUPSPERADDRESS=100000
SIGNUP=on
PWHASH=test
PROCESSINTERVAL=1000
INI
}

# A mount without the flags: the room refuses it, naming the option, with exit status 2.
log "a room on a mount that loses updates is refused"
plain="$WORK/rm1/plain"
mkdir -p "$plain"
in_ns "$(room_ns 1)" glusterfs --volfile-server="$(server_ip 1)" --volfile-id="$VOLUME" \
  --log-file="$WORK/rm1/plain.log" "$plain" || die "the plain mount"
wait_for 20 "the plain mount" mountpoint -q "$plain"
write_ini "$WORK/refused" "127.0.0.1:0" 9 "$plain/screens"
"$SLOTROOM" --data "$WORK/refused" </dev/null >"$WORK/refused.out" 2>&1
rc=$?
[ $rc -eq 2 ] || die "a room on the plain mount exited $rc: $(cat "$WORK/refused.out")"
grep -q -- "--direct-io-mode=enable" "$WORK/refused.out" ||
  die "the refusal does not name the option: $(cat "$WORK/refused.out")"
log "refused: $(tail -1 "$WORK/refused.out")"
umount -l "$plain"

declare -A ROOM_PID
start_room() {
  local i=$1
  local data="$WORK/rm$i/data"
  in_ns "$(room_ns "$i")" setsid "$SLOTROOM" --data "$data" </dev/null >>"$WORK/rm$i/room.out" 2>&1 &
  ROOM_PID[$i]=$!
  wait_for 30 "room $i answers /healthz" curl -sf "http://$(room_ip "$i"):$ROOM_PORT/healthz"
}
for i in "${ROOMS[@]}"; do
  data="$WORK/rm$i/data"
  write_ini "$data" "$(room_ip "$i"):$ROOM_PORT" "$i" "$WORK/rm$i/mnt/screens"
  "$SLOTROOM" --data "$data" accounts >/dev/null 2>&1 || die "the accounts of room $i"
  python3 - "$data/accounts.db" "$i" <<'PY' || die "the account numbers of room $1"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
base = int(sys.argv[2]) * 100000
db.execute("INSERT INTO accounts (id, name, hash, created) VALUES (?, ?, '!', 0)",
           (base, "numbers%d" % base))
db.commit()
PY
  start_room "$i"
done
[ -f "$WORK/rm1/mnt/screens/SLOTS.DAT" ] || [ -d "$WORK/rm1/mnt/screens" ] ||
  die "no screens directory on the volume"

cat >"$WORK/haproxy.cfg" <<CFG
global
  maxconn 4000
defaults
  mode http
  timeout connect 2s
  timeout client 60s
  timeout server 60s
  timeout tunnel 60s
frontend players
  bind 127.0.0.1:$HAPROXY_PORT
  default_backend rooms
backend rooms
  balance roundrobin
  cookie SLOTROOM insert indirect nocache
  option httpchk
  http-check send meth GET uri /healthz ver HTTP/1.1 hdr Host 127.0.0.1:$HAPROXY_PORT
  http-check expect status 200
  # A player of a room that died behind its link would wait for the tunnel's timeout: the
  # balancer ends their sessions once the room is marked down, and they come back elsewhere.
  default-server inter 500ms fall 2 rise 2 on-marked-down shutdown-sessions
$(for i in "${ROOMS[@]}"; do echo "  server rm$i $(room_ip "$i"):$ROOM_PORT check cookie rm$i"; done)
CFG
haproxy -f "$WORK/haproxy.cfg" -db >"$WORK/haproxy.out" 2>&1 &
HAPROXY_PID=$!
wait_for 10 "HAProxy answers" curl -sf "http://127.0.0.1:$HAPROXY_PORT/healthz"
log "three rooms behind HAProxy in $((SECONDS - STARTED))s"

# check_money RESULTS... [--cut N]: the score file against what the players were told.
check_money() {
  python3 - "$WORK/rm1/mnt/screens/SLOTS.DAT" "$SLOTSDAT" "$@" <<'PY'
import json, subprocess, sys
path, slotsdat, *rest = sys.argv[1:]
cut = 0
if "--cut" in rest:
    at = rest.index("--cut"); cut = int(rest[at + 1]); rest = rest[:at] + rest[at + 2:]
check = subprocess.run([slotsdat, "check", path], capture_output=True, text=True)
if check.returncode != 0:
    sys.exit("slotsdat check: " + check.stdout + check.stderr)
dump = json.loads(subprocess.run([slotsdat, "dump", path, "--json"], capture_output=True,
                                 text=True, check=True).stdout)
header = dump["jackpot"]
stored = {r["id"]: r["credits"] for r in dump["records"]}
wins = won = fed = players = refused = afresh = 0
mismatched = []
for name in rest:
    for line in open(name):
        f = line.split()
        pid, balance, feed, w, jp = int(f[1]), int(f[2]), int(f[3]), int(f[4]), int(f[5])
        players += 1; fed += feed; wins += w; won += jp; refused += int(f[7]); afresh += int(f[8])
        if stored.get(pid) != balance:
            mismatched.append("%s (%d): told %d, the file holds %s" % (f[0], pid, balance, stored.get(pid)))
extra = header + won - 100000 * (1 + wins) - fed
print("players %d, fed %d, wins %d won %d, header %d: %d fed by unanswered spins, "
      "%d balances differ, %d spins refused"
      % (players, fed, wins, won, header, extra, len(mismatched), refused))
# A spin refused while its room could not reach the score file may have fed the jackpot
# (the module adds what it fed at its next write that goes through), and so may one that a
# player came back to unanswered.
cut += refused + afresh
# A room killed mid-spin may have fed the jackpot for one spin of each of its players without
# answering, and saved that spin's balance: at most one each. A bet of 10 at the jackpot's
# share of 2 % feeds 0 or 1 credit.
if cut == 0 and (extra != 0 or mismatched):
    sys.exit("money is not exact: " + "; ".join(mismatched[:5]))
if cut and not (len(mismatched) <= cut and 0 <= extra <= cut):
    sys.exit("money is not exact after the failures: %d fed unanswered, %s" % (extra, "; ".join(mismatched[:5])))
PY
}

log "phase 1: 18 players, 60 spins each"
phase1=$SECONDS
"$PLAYERS" "$HAPROXY_PORT" first 18 60 60 >"$WORK/phase1.txt" 2>"$WORK/phase1.err" ||
  die "players of phase 1: $(head -5 "$WORK/phase1.err")"
python3 - "$WORK/phase1.txt" "$((SECONDS - phase1))" <<'PY'
import sys
rooms = {}
for line in open(sys.argv[1]):
    f = line.split()
    rooms.setdefault(int(f[1]) // 100000, []).extend(int(t) for t in f[9:])
def figures(times):
    times = sorted(times)
    return "%d spins, spin p50 %.1f ms, p99 %.1f ms" % (
        len(times), times[len(times) // 2] / 1000, times[len(times) * 99 // 100] / 1000)
for n, times in sorted(rooms.items()):
    print("room %d: %s" % (n, figures(times)))
print("all rooms, in about %ss through HAProxy: %s" % (sys.argv[2], figures(sum(rooms.values(), []))))
PY
check_money "$WORK/phase1.txt" || die "phase 1"

log "phase 2: 18 players spin; room machine 3 and the brick of server 3 are killed"
"$PLAYERS" "$HAPROXY_PORT" second 18 400 45 >"$WORK/phase2.txt" 2>"$WORK/phase2.err" &
players_pid=$!
PLAYERS_PID=$players_pid
sleep 6
# Room machine 3 dies: its room and its mount's client at once, then its link.
kill -9 "${ROOM_PID[3]}" $(ip netns pids "$(room_ns 3)") 2>/dev/null
ip -n "$(room_ns 3)" link set slcrm3 down
died=$(date +%s.%N)
# A new player is back in play once HAProxy sends them to a live room.
back=""
for t in $(seq 1 60); do
  if "$PLAYERS" "$HAPROXY_PORT" back$t 1 1 10 >"$WORK/back$t.txt" 2>/dev/null &&
     [ "$(awk '{print $7}' "$WORK/back$t.txt")" = 1 ]; then back=$t; break; fi
  sleep 0.5
done
[ -n "$back" ] || die "no player could play after room machine 3 died"
log "a new player was playing $(awk -v a="$died" -v b="$(date +%s.%N)" 'BEGIN{printf "%.1f", b - a}')s after room machine 3 died"
sleep 3
brick=$(ip netns pids "$(server_ns 3)" | while read -r p; do
  [ "$(cat /proc/$p/comm 2>/dev/null)" = glusterfsd ] && echo "$p"; done)
[ -n "$brick" ] || die "no brick process on server 3"
kill -9 $brick
log "killed the room of machine 3 and brick $brick of server 3"
wait "$players_pid"
PLAYERS_PID=
cut=$(grep -c . "$WORK/phase2.err" || true)
cut_room3=$(awk '$2 >= 300000 && $2 < 400000' "$WORK/phase2.txt" | wc -l)
log "phase 2 done: $(wc -l <"$WORK/phase2.txt") players answered, $cut_room3 of room 3 cut off"
check_money "$WORK/phase1.txt" "$WORK/phase2.txt" "$WORK"/back*.txt --cut "$cut_room3" ||
  die "phase 2"

# The link of room machine 2 goes down for longer than the ping timeout: the room's calls on
# the mount fail once it passes, and the room fences itself; room 1 waits at most that long
# for a lock room 2 held. Room 2's players come back to it once it plays again.
CUT_SECONDS=$((PING_TIMEOUT + 3))
log "phase 3: 12 players spin; the link of room machine 2 is cut for ${CUT_SECONDS}s"
ROOM2_LOG="$WORK/rm2/data/slotroom.log"
fenced_before=$(grep -c "room stops playing" "$ROOM2_LOG" 2>/dev/null || true)
"$PLAYERS" "$HAPROXY_PORT" third 12 100000 $((CUT_SECONDS + 22)) 40 >"$WORK/phase3.txt" \
  2>"$WORK/phase3.err" &
PLAYERS_PID=$!
sleep 5
room2_client=$(ip netns pids "$(room_ns 2)" | while read -r p; do
  [ "$(cat /proc/$p/comm 2>/dev/null)" = glusterfs ] && echo "$p"; done)
[ -n "$room2_client" ] || die "no volume client on room machine 2"
bricks_up=$(for i in "${SERVERS[@]}"; do
  ip netns pids "$(server_ns "$i")" | while read -r p; do
    [ "$(cat /proc/$p/comm 2>/dev/null)" = glusterfsd ] && echo "$i"; done; done)
# brick_drops SERVER: how often its brick has given up a connection of room machine 2's client.
brick_drops() {
  cat "$WORK/gs$1"/log/bricks/*.log 2>/dev/null |
    grep -c "disconnecting connection.*-PID:$room2_client-" || true
}
declare -A DROPS
for i in $bricks_up; do DROPS[$i]=$(brick_drops "$i"); done
ip -n "$(room_ns 2)" link set slcrm2 down
sleep "$CUT_SECONDS"
# Before the link is back, every live brick has let go of the cut client, and with it the
# locks and descriptions it held: the other rooms do not wait for its reconnection.
for i in $bricks_up; do
  [ "$(brick_drops "$i")" -gt "${DROPS[$i]}" ] ||
    die "the brick of server $i still held room machine 2's client after ${CUT_SECONDS}s"
done
ip -n "$(room_ns 2)" link set slcrm2 up
restored=$(date +%s.%N)
log "restored the link of room machine 2 after ${CUT_SECONDS}s"
wait_for 40 "room 2 plays again" grep -q "can be written again" "$ROOM2_LOG"
resumed=$(date +%s.%N)
[ "$(grep -c "room stops playing" "$ROOM2_LOG")" -gt "${fenced_before:-0}" ] ||
  die "room 2 did not fence itself: $(tail -5 "$ROOM2_LOG")"
log "room 2 plays again $(awk -v a="$restored" -v b="$resumed" 'BEGIN{printf "%.1f", b - a}')s after its link came back"
wait "$PLAYERS_PID" || die "players of phase 3: $(head -5 "$WORK/phase3.err")"
PLAYERS_PID=
python3 - "$WORK/phase3.txt" "$PING_TIMEOUT" <<'PY' || die "phase 3"
import sys
rooms = {}
for line in open(sys.argv[1]):
    f = line.split()
    r = rooms.setdefault(int(f[1]) // 100000,
                         {"players": 0, "spins": 0, "refused": 0, "afresh": 0, "longest": 0})
    r["players"] += 1; r["spins"] += int(f[6]); r["refused"] += int(f[7]); r["afresh"] += int(f[8])
    r["longest"] = max([r["longest"]] + [int(t) for t in f[9:]])
for n, r in sorted(rooms.items()):
    print("room %d: %d players, %d spins, %d refused, %d back to a refused spin's balance, "
          "longest spin %.1f s" % (n, r["players"], r["spins"], r["refused"], r["afresh"],
                                   r["longest"] / 1e6))
for n in (1, 2):
    if rooms.get(n, {}).get("spins", 0) == 0:
        sys.exit("room %d did not play" % n)
# Room 1 waits for a lock room 2 held at most the ping timeout, then a lock wait.
if rooms[1]["longest"] > (int(sys.argv[2]) + 4) * 1e6:
    sys.exit("a spin of room 1 took longer than the ping timeout and a lock wait")
PY
check_money "$WORK/phase1.txt" "$WORK/phase2.txt" "$WORK"/back*.txt "$WORK/phase3.txt" \
  --cut "$cut_room3" || die "phase 3"
kill "$WATCHDOG" 2>/dev/null
log "passed in $((SECONDS - STARTED))s"
echo "1 passed, 0 failed"
