#!/bin/sh
# Runs the benchmarks of a release build, the room load and the page's load over a slow
# network (bench/page_load.mjs, where node and web/node_modules are there), then rewrites
# the figures and plots of docs/PERFORMANCE.md from their results.
#   bench/run.sh [BUILD_DIR]     (default build/release; `make bench` builds it first)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
results=$build/bench-results
rm -rf "$results"
mkdir -p "$results"

for name in scorestore_bench messages_bench slothost_bench roster_bench game_bench; do
  program=$build/bench/$name
  [ -x "$program" ] || continue
  echo "== $name"
  "$program" --benchmark_out="$results/$name.json" --benchmark_out_format=json
done

if [ -x "$build/bench/roomload" ] && [ -x "$build/bench/echo_server" ] && [ -x "$build/room/slotroom" ]; then
  echo "== room load"
  bench/room_load.sh "$build" "$results"
fi

if command -v node >/dev/null && [ -d web/node_modules/playwright-core ] && [ -x "$build/room/slotroom" ]; then
  echo "== page load"
  node bench/page_load.mjs "$build" "$results/page_load.json"
fi

python3 bench/report.py "$results" docs/PERFORMANCE.md docs/perf
