#!/bin/sh
# install-deps.sh against a busy package manager: a lock held by another process (taken here
# with flock on a file of the test's own), and apt-get replaced by a stand-in that records its
# calls and, when told, is refused for a lock as apt-get update is.
set -eu
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# The script runs apt-get as root or through sudo; the test stands in for apt-get as root only.
[ "$(id -u)" -eq 0 ] || { echo "skipped: not root"; exit 77; }

echo "slothost-test-no-such-package" > "$dir/deps.txt"
: > "$dir/lock"
cat > "$dir/apt-get" <<'STANDIN'
#!/bin/sh
echo "$*" >> "$STANDIN_CALLS"
if [ -e "$STANDIN_REFUSE" ]; then
  rm -f "$STANDIN_REFUSE"
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
  exit 100
fi
STANDIN
chmod +x "$dir/apt-get"
export SLOTHOST_DEPS="$dir/deps.txt" SLOTHOST_APT_LOCKS="$dir/lock" SLOTHOST_APT_GET="$dir/apt-get"
export STANDIN_CALLS="$dir/calls" STANDIN_REFUSE="$dir/refuse"

run() {  # run WAIT HOLD: the script with a wait of WAIT s while the lock is held HOLD s
  rm -f "$dir/calls"
  if [ "$2" -gt 0 ]; then
    flock "$dir/lock" sleep "$2" &
    holder=$!
    while ! grep -q FLOCK /proc/locks || [ -z "$(awk '$5 == '"$holder"'' /proc/locks)" ]; do sleep 0.05; done
  fi
  rc=0
  SLOTHOST_APT_WAIT=$1 sh "$script" > "$dir/out" 2>&1 || rc=$?
  if [ "$2" -gt 0 ]; then kill "$holder" 2>/dev/null || true; wait || true; fi
}

# A lock held for a moment: one line says who holds it, then apt-get runs with the time left.
run 30 2
[ "$rc" -eq 0 ] || { cat "$dir/out"; fail "a short wait failed"; }
[ "$(grep -c '^waiting up to 30 s for the package manager: process [0-9]* (flock) holds its lock$' "$dir/out")" -eq 1 ] \
  || { cat "$dir/out"; fail "the wait is not told once, with its holder"; }
grep -q -- '-o DPkg::Lock::Timeout=[0-9]* install -y -qq --no-install-recommends slothost-test-no-such-package' "$dir/calls" \
  || { cat "$dir/calls"; fail "apt-get install was not called with a lock timeout"; }

# A lock held past the wait: one clear line and a failure, apt-get never called.
run 1 4
[ "$rc" -ne 0 ] || fail "a wait that ran out succeeded"
grep -q '^the package manager is still busy after 1 s (process [0-9]* (flock) holds its lock); run this again when it is done$' "$dir/out" \
  || { cat "$dir/out"; fail "no clear line when the wait runs out"; }
[ ! -e "$dir/calls" ] || fail "apt-get ran while the lock was held"

# apt-get refused for a lock taken after the check: tried again, and the install goes on.
: > "$dir/refuse"
run 30 0
[ "$rc" -eq 0 ] || { cat "$dir/out"; fail "a refusal for a lock was not tried again"; }
[ "$(grep -c ' update -qq$' "$dir/calls")" -eq 2 ] || { cat "$dir/calls"; fail "update not tried twice"; }
grep -q ' install ' "$dir/calls" || fail "install did not follow"
echo "install-deps waits for the package manager: 3 cases passed"
