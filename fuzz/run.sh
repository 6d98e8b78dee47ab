#!/bin/bash
# Builds the libFuzzer targets (preset fuzz), replays every committed corpus, then fuzzes
# each target for SECONDS (default 30), JOBS targets at a time (default: the cores).
# New inputs go to a scratch copy of the corpus; a finding is left in build/fuzz/findings/
# and makes the script fail.
#   fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
jobs=${JOBS:-$(nproc)}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzzer.cc; do
    name=$(basename "$source" _fuzzer.cc)
    targets+=("$name")
  done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

bin=build/fuzz/fuzz
findings=build/fuzz/findings
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"

for name in "${targets[@]}"; do
  echo "== replay $name"
  "$bin/fuzz_$name" -runs=0 "fuzz/corpus/$name" 2>&1 | tail -1
done

fuzz_one() {
  local name=$1 dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  mkdir -p "$work/$name"
  cp -r "fuzz/corpus/$name/." "$work/$name/"
  if "$bin/fuzz_$name" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$findings/$name-" "$work/$name" >"$work/$name.log" 2>&1; then
    echo "== fuzz $name: $(grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' \
                            "$work/$name.log" | awk '{print $2}' | paste -sd' ') (runs, exec/s)"
  else
    echo "== fuzz $name: FINDING"
    tail -60 "$work/$name.log"
    return 1
  fi
}

status=0
pids=()
for name in "${targets[@]}"; do
  fuzz_one "$name" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
