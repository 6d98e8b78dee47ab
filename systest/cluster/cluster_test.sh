#!/bin/bash
# The cluster test (make cluster-test): rooms on several machines over one GlusterFS volume,
# behind HAProxy. Network namespaces stand for three GlusterFS servers and three room
# machines, each room machine with its own FUSE mount of a replica-3 volume set up as
# docs/DEPLOY.md says. Players sign up and spin through HAProxy from the host; the score
# file must then hold exact money (header + jackpots won = 100000 × (1 + wins) + bets fed)
# and every balance a spin acknowledged. Then a room machine and a brick are killed while
# players spin, and the same is checked again.
#
# Until the accounts live in one database, each room keeps its own: a player signs up in the
# room that the balancer's cookie keeps them in, and the rooms' account numbers are kept apart
# (room N's start at N × 100000), since the score file knows a player by number.
#
# cluster_test.sh BUILD-DIRECTORY; runs as root, within a few minutes, and removes every
# namespace, mount and process it made, however it ends.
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
  default-server inter 500ms fall 2 rise 2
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
wins = won = bets = players = 0
mismatched = []
for name in rest:
    for line in open(name):
        f = line.split()
        pid, balance, bet, w, jp = int(f[1]), int(f[2]), int(f[3]), int(f[4]), int(f[5])
        players += 1; bets += bet; wins += w; won += jp
        if stored.get(pid) != balance:
            mismatched.append("%s (%d): told %d, the file holds %s" % (f[0], pid, balance, stored.get(pid)))
extra = header + won - 100000 * (1 + wins) - bets
print("players %d, bets %d, wins %d won %d, header %d: %d fed by unanswered spins, %d balances differ"
      % (players, bets, wins, won, header, extra, len(mismatched)))
# A room killed mid-spin may have fed one bet of each of its players without answering,
# and saved that spin's balance: at most one each, every difference of balance among them.
if cut == 0 and (extra != 0 or mismatched):
    sys.exit("money is not exact: " + "; ".join(mismatched[:5]))
if cut and not (len(mismatched) * 10 <= extra <= cut * 10 and extra % 10 == 0):
    sys.exit("money is not exact after the kill: %d fed unanswered, %s" % (extra, "; ".join(mismatched[:5])))
PY
}

log "phase 1: 18 players, 60 spins each"
phase1=$SECONDS
"$PLAYERS" "$HAPROXY_PORT" first 18 60 60 >"$WORK/phase1.txt" 2>"$WORK/phase1.err" ||
  die "players of phase 1: $(head -5 "$WORK/phase1.err")"
python3 - "$WORK/phase1.txt" "$((SECONDS - phase1))" <<'PY'
import sys
times = sorted(int(t) for line in open(sys.argv[1]) for t in line.split()[7:])
print("spins %d in about %ss through HAProxy; spin p50 %.1f ms, p99 %.1f ms"
      % (len(times), sys.argv[2], times[len(times) // 2] / 1000, times[len(times) * 99 // 100] / 1000))
PY
check_money "$WORK/phase1.txt" || die "phase 1"

log "phase 2: 18 players spin; room machine 3 and the brick of server 3 are killed"
"$PLAYERS" "$HAPROXY_PORT" second 18 400 45 >"$WORK/phase2.txt" 2>"$WORK/phase2.err" &
players_pid=$!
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
cut=$(grep -c . "$WORK/phase2.err" || true)
cut_room3=$(awk '$2 >= 300000 && $2 < 400000' "$WORK/phase2.txt" | wc -l)
log "phase 2 done: $(wc -l <"$WORK/phase2.txt") players answered, $cut_room3 of room 3 cut off"
check_money "$WORK/phase1.txt" "$WORK/phase2.txt" "$WORK"/back*.txt --cut "$cut_room3" ||
  die "phase 2"
log "passed in $((SECONDS - STARTED))s"
echo "1 passed, 0 failed"
