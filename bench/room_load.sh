#!/bin/sh
# The room under load: roomload against slotroom and, for the baseline, against the bare
# echo server, at 100, 1,000 and 5,000 clients; then 1,000 clients playing while one more
# asks for the scoreboard over a score file of 1,000,000 records.
#   bench/room_load.sh BUILD_DIR RESULTS_DIR
# Writes RESULTS_DIR/room_load.json. ROOMLOAD_SECONDS sets the time of each run (10 s).
set -eu
build=$1
results=$2
seconds=${ROOMLOAD_SECONDS:-10}
clients=${ROOMLOAD_CLIENTS:-"100 1000 5000"}
threads=${ROOMLOAD_THREADS:-4}

# 5,000 clients and the servers' ends of their sockets, with room to spare.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d "${TMPDIR:-/tmp}/slothost-room-XXXXXX")
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT INT TERM

# Starts a server in the background and sets $address to the HOST:PORT it prints.
start_server() {
  "$@" >"$work/server.out" 2>&1 &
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

load() {
  echo "   roomload $*" >&2
  "$build/bench/roomload" --threads "$threads" --seconds "$seconds" "$@" >>"$work/runs.jsonl" ||
    echo "   (some players failed; see the failures field)" >&2
  tail -n 1 "$work/runs.jsonl" >&2
}

for k in $clients; do
  start_server "$build/bench/echo_server" --listen 127.0.0.1:0
  load --target "$address" --players "$k" --echo
  stop_server

  # One data directory for every count: the players of a smaller run are logged in again.
  mkdir -p "$work/room"
  start_server "$build/room/slotroom" --data "$work/room" --listen 127.0.0.1:0
  load --target "$address" --players "$k"
  stop_server
done

# The scoreboard over 1,000,000 records while 1,000 players play.
mkdir -p "$work/board"
"$build/bench/make_score_file" "$work/board/SLOTS.DAT" 1000000
start_server "$build/room/slotroom" --data "$work/board" --listen 127.0.0.1:0
load --target "$address" --players 1000 --scoreboard-every 250
stop_server

python3 - "$work/runs.jsonl" "$results/room_load.json" "$seconds" <<'PY'
import json, sys
runs = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
json.dump({"seconds": float(sys.argv[3]), "runs": runs}, open(sys.argv[2], "w"), indent=1)
PY
