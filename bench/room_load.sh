#!/bin/sh
# The room under load: roomload against slotroom and, for the baselines, against the bare
# echo server on one thread and on as many threads as the room's socket pool, at 100, 1,000
# and 5,000 clients; then the real spin in the closed loop: 1,000 players each sending the
# room's `spin` and waiting for its answer; then the room and the one-thread echo server at
# 1,000 clients on two
# processors; then 100 clients playing while one more
# asks for the scoreboard over a score file of 1,000,000 records; then the open loop over
# 1,000,000 records: 1,000, 5,000 and 10,000 players each spinning at random times, one spin
# every 2 s on average.
#   bench/room_load.sh BUILD_DIR RESULTS_DIR
# Writes RESULTS_DIR/room_load.json. ROOMLOAD_SECONDS sets the time of each closed-loop run
# (10 s), ROOMLOAD_OPEN_SECONDS of each open-loop run (20 s), ROOMLOAD_OPEN_PLAYERS its
# player counts and ROOMLOAD_SPIN_EVERY the mean seconds between a player's spins (2);
# ROOMLOAD_SPIN_PLAYERS the players of the closed loop of spins (1000).
#
# The servers run on the first processors this script may use and roomload on the others, so
# that the load's own work does not take the servers' time: ROOMLOAD_SERVER_CPUS sets how many
# the servers get (default: all but one per roomload thread, ROOMLOAD_THREADS, 4). The room's
# socket pool and the threaded echo server take one thread per processor they get.
set -eu
build=$1
results=$2
seconds=${ROOMLOAD_SECONDS:-10}
clients=${ROOMLOAD_CLIENTS:-"100 1000 5000"}
threads=${ROOMLOAD_THREADS:-4}
open_seconds=${ROOMLOAD_OPEN_SECONDS:-20}
open_players=${ROOMLOAD_OPEN_PLAYERS:-"1000 5000 10000"}
spin_every=${ROOMLOAD_SPIN_EVERY:-2}
spin_players=${ROOMLOAD_SPIN_PLAYERS:-1000}

available=$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')
server_cpus=${ROOMLOAD_SERVER_CPUS:-$((available - threads))}
[ "$server_cpus" -ge 2 ] || server_cpus=$available
# The processors as taskset lists: the servers', roomload's (the servers' when there are no
# others), two of the servers' for the runs on two processors.
set -- $(python3 - "$server_cpus" <<'PY'
import os, sys
cpus = sorted(os.sched_getaffinity(0))
n = int(sys.argv[1])
servers, load = cpus[:n], cpus[n:]
if not load:
    load = servers
print(",".join(map(str, servers)), ",".join(map(str, load)), ",".join(map(str, servers[:2])))
PY
)
server_list=$1
load_list=$2
two_list=$3
on=$server_list  # the processors of the next server started
load_before=$(cut -d' ' -f1 /proc/loadavg)

# 10,000 clients and the servers' ends of their sockets, with room to spare.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
# The room takes at most (open files - 64) / 2 connections: an open-loop count beyond that
# (10,000 players where the limit is 20,000) runs with the most players the room takes, less
# a margin for the sign-ups' own connections.
most_players=$((($(ulimit -n) - 64) / 2 - 68))

score_records=1  # in the room's score file: the players' own records at most
work=$(mktemp -d "${TMPDIR:-/tmp}/slothost-room-XXXXXX")
server_pid=""
# Stops the server with SIGTERM and waits for it, at most 60 s before SIGKILL; the time it
# took goes into the last run's figures as stop_seconds (-1: it had to be killed).
stop_server() {
  [ -n "$server_pid" ] || return 0
  begin=$(date +%s%N)
  kill "$server_pid" 2>/dev/null || true
  tenths=0
  while [ "$tenths" -lt 600 ]; do
    case "$(ps -o stat= -p "$server_pid" 2>/dev/null || true)" in "" | Z*) break ;; esac
    sleep 0.1
    tenths=$((tenths + 1))
  done
  took_ms=$((($(date +%s%N) - begin) / 1000000))
  if [ "$tenths" -ge 600 ]; then
    kill -9 "$server_pid" 2>/dev/null || true
    took_ms=-1000
  fi
  wait "$server_pid" 2>/dev/null || true
  took=$(awk "BEGIN { print $took_ms / 1000 }")
  server_pid=""
  if [ -s "$work/runs.jsonl" ]; then
    python3 - "$work/runs.jsonl" "$took" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
last = json.loads(lines[-1])
last["stop_seconds"] = float(sys.argv[2])
lines[-1] = json.dumps(last)
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
PY
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT INT TERM

# Starts a server in the background and sets $address to the HOST:PORT it prints.
start_server() {
  taskset -c "$on" "$@" </dev/null >"$work/server.out" 2>&1 &
  server_pid=$!
  address=""
  for _ in $(seq 200); do
    address=$(grep -Eo '[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+:[0-9]+' "$work/server.out" | head -n 1 || true)
    [ -n "$address" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "room_load: $1 did not start:" >&2
  cat "$work/server.out" >&2
  exit 1
}

# Runs roomload against the server at $address and appends its figures, with the server's
# resident memory at the end of the run, the processors it had, the machine's load average
# (one minute) before the run and, with $log_file set, the largest size of that file (the
# accounts' write-ahead log) during the run, looked at every 50 ms, to runs.jsonl.
load() {
  echo "   roomload $*" >&2
  cores=$(echo "$on" | tr ',' '\n' | wc -l)
  busy=$(cut -d' ' -f1 /proc/loadavg)
  log_peak=-1
  if [ -n "${log_file:-}" ]; then
    rm -f "$work/log_peak"
    (
      peak=0
      while :; do
        size=$(stat -c %s "$log_file" 2>/dev/null || echo 0)
        if [ "$size" -gt "$peak" ]; then
          peak=$size
          echo "$peak" >"$work/log_peak"
        fi
        sleep 0.05
      done
    ) &
    watcher=$!
  fi
  taskset -c "$load_list" "$build/bench/roomload" --threads "$threads" --seconds "$seconds" "$@" \
    >"$work/run.json" || echo "   (some players failed; see the failures field)" >&2
  if [ -n "${log_file:-}" ]; then
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    log_peak=$(cat "$work/log_peak" 2>/dev/null || echo 0)
  fi
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$server_pid/status" 2>/dev/null || echo 0)
  sed "s/}\$/,\"server_rss_kib\":${rss:-0},\"score_records\":${score_records},\"server_cpus\":${cores},\"load_average\":${busy},\"log_peak_bytes\":${log_peak}}/" \
    "$work/run.json" >>"$work/runs.jsonl"
  tail -n 1 "$work/runs.jsonl" >&2
}

# The room for the play runs: room for every client's connection, and passwords hashed at
# the least cost so that signing up thousands of players takes seconds, not minutes (the
# play is what these runs measure; the accounts run below measures the default cost), and
# without the delay of a refused sign-up, which every player of a smaller run who comes
# back meets (its name is taken) and which would hold the next ones back. The
# closed loop's CmdJackpot with a bet is a trusted client's command: the room refuses it
# from the browser's page, whose spins the room decides.
room() {
  start_server "$build/room/slotroom" --data "$1" --listen 127.0.0.1:0 \
    --set MAXCONNECTIONS=20000 $per_address --set PWHASH=test --set TRUSTCLIENTS=on \
    --set LOGINDELAY=0
}

# Every player connects from 127.0.0.1: the caps per client address are lifted.
per_address="--set CONNECTIONSPERADDRESS=20000 --set CHECKSPERADDRESS=64 --set SIGNUPSPERADDRESS=1000000"

# Sign-up and log-in at the default password cost: how fast 100 players get into the room.
# Its second of play is the closed loop's, whose CmdJackpot with a bet the room answers only
# for trusted clients.
mkdir -p "$work/accounts"
start_server "$build/room/slotroom" --data "$work/accounts" --listen 127.0.0.1:0 $per_address \
  --set TRUSTCLIENTS=on
load --target "$address" --players 100 --label slotroom-accounts --seconds 1
stop_server

# Each count runs against a fresh echo server and a fresh room; the room of the last count
# stays up for the run with a player re-entering.
mkdir -p "$work/room"
for k in $clients; do
  stop_server
  start_server "$build/bench/echo_server" --listen 127.0.0.1:0
  load --target "$address" --players "$k" --echo
  stop_server
  start_server "$build/bench/echo_server" --listen 127.0.0.1:0 --threads "$server_cpus"
  load --target "$address" --players "$k" --echo --label echo-threads
  stop_server

  # One data directory for every count: the players of a smaller run log in again.
  room "$work/room"
  load --target "$address" --players "$k"
  largest=$k
done
# With the most players, one more leaves and enters again every 250 ms: every departure and
# arrival is told to every instance.
load --target "$address" --players "$largest" --rejoin-every 250
stop_server

# The real spin in the closed loop: each player sends the room's `spin` (bet 1) and waits
# for its answer, as a player of the browser's page does. The room decides every spin (the
# draw, the pay line, the module's commands, the history) on its room thread; it runs as for
# the page, without trusted clients, on a data directory of its own (every player starts
# with the room's credits).
mkdir -p "$work/spin"
start_server "$build/room/slotroom" --data "$work/spin" --listen 127.0.0.1:0 \
  --set MAXCONNECTIONS=20000 $per_address --set PWHASH=test --set LOGINDELAY=0
load --target "$address" --players "$spin_players" --prefix spin --spin --label slotroom-spin
stop_server

# Two processors: the room (two socket threads beside the module's) and the one-thread echo
# server, at 1,000 clients.
on=$two_list
start_server "$build/bench/echo_server" --listen 127.0.0.1:0
load --target "$address" --players 1000 --echo --label echo-2cpus
stop_server
room "$work/room"
load --target "$address" --players 1000 --label slotroom-2cpus
stop_server
on=$server_list

# A score file of 1,000,000 records: 100 players play while one more asks for the
# scoreboard every 250 ms, then while one more leaves and enters again every 250 ms.
mkdir -p "$work/board/screens"
score_records=1000000
"$build/bench/make_score_file" "$work/board/screens/SLOTS.DAT" "$score_records"
room "$work/board"
load --target "$address" --players 100 --prefix board --scoreboard-every 250
load --target "$address" --players 100 --prefix board --rejoin-every 250
stop_server

# The open loop over the same 1,000,000 records, each count on a fresh room (players of a
# smaller count log in again): every player spins through the room's `spin` at random times.
# The room runs as for the browser's page, without trusted clients, and, as for the play runs
# above, without the delay of a refused sign-up (all players come from one address).
for k in $open_players; do
  if [ "$k" -gt "$most_players" ]; then
    echo "   $k players need more open files than this machine allows: $most_players" >&2
    k=$most_players
  fi
  start_server "$build/room/slotroom" --data "$work/board" --listen 127.0.0.1:0 \
    --set MAXCONNECTIONS=20000 $per_address --set PWHASH=test --set LOGINDELAY=0
  log_file="$work/board/accounts.db-wal"
  load --target "$address" --players "$k" --prefix open --seconds "$open_seconds" \
    --spin-every "$spin_every" --server-pid "$server_pid"
  log_file=""
  stop_server
done

# A flood of static-file requests beside 1,000 players spinning in the open loop: the
# players' spins once alone and once while 3 addresses keep 30 connections each asking for
# the page's script 8 at a time (httpflood, on the load generator's processors). The socket
# threads answer the flood; the room thread plays on.
mkdir -p "$work/flood-web/js"
cp web/index.html "$work/flood-web/"
cp web/js/app.js "$work/flood-web/js/"
for flood in off on; do
  start_server "$build/room/slotroom" --data "$work/board" --listen 127.0.0.1:0 \
    --set MAXCONNECTIONS=20000 $per_address --set PWHASH=test --set LOGINDELAY=0 \
    --web "$work/flood-web"
  if [ "$flood" = on ]; then
    taskset -c "$load_list" "$build/bench/httpflood" --target "$address" --sources 3 \
      --connections 30 --pipeline 8 --seconds "$((open_seconds + 30))" >"$work/flood.json" &
    flood_pid=$!
  fi
  load --target "$address" --players 1000 --prefix open --seconds "$open_seconds" \
    --spin-every "$spin_every" --server-pid "$server_pid" --label "static-flood-$flood"
  if [ "$flood" = on ]; then
    kill "$flood_pid" 2>/dev/null || true
    wait "$flood_pid" 2>/dev/null || true
  fi
  stop_server
done

python3 - "$work/runs.jsonl" "$results/room_load.json" "$seconds" "$server_cpus" "$threads" \
  "$load_before" <<'PY'
import json, sys
runs = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
json.dump({"seconds": float(sys.argv[3]), "server_cpus": int(sys.argv[4]),
           "load_threads": int(sys.argv[5]), "load_average_before": float(sys.argv[6]),
           "runs": runs}, open(sys.argv[2], "w"), indent=1)
PY
