#!/bin/bash
# The Debian package as an operator gets it: built from the build tree BUILD by CPack, its
# files and dependencies listed and checked, its systemd units verified by systemd-analyze
# in a root made of the package's files, its backup script run, and the packaged room traced
# (strace) through start, play (roomload), console commands, SIGHUP and SIGTERM: every
# system call it makes must pass the unit's SystemCallFilter.
#   packaging/deb_test.sh BUILD ROOMLOAD
set -euo pipefail
build=$1
roomload=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/slotroom-deb-XXXXXX")
room_pid=""
cleanup() {
  [ -n "$room_pid" ] && kill -KILL "$room_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "deb_test: $*" >&2
  exit 1
}

# Built and listed.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.txt" 2>&1 ||
  { cat "$work/cpack.txt" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/slotroom_*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files.txt"
for f in /usr/bin/slotroom /usr/lib/slotroom/libslothost.so /usr/lib/slotroom/slotroom-backup \
         /usr/share/slotroom/web/index.html /usr/share/slotroom/web/js/app.js \
         /usr/share/slotroom/web/assets/reels/manifest.json /usr/share/man/man1/slotroom.1.gz \
         /usr/lib/systemd/system/slotroom.service /usr/lib/systemd/system/slotroom-backup.service \
         /usr/lib/systemd/system/slotroom-backup.timer /usr/lib/sysusers.d/slotroom.conf \
         /usr/share/doc/slotroom/DEPLOY.md; do
  grep -qx "$f" "$work/files.txt" || fail "the package lacks $f"
done
if grep -E 'node_modules|/tests/|package(-lock)?\.json|CMakeLists' "$work/files.txt"; then
  fail "the package holds files of the build or the tests"
fi
dpkg-deb -f "$deb" Depends >"$work/depends.txt"
for d in libc6 libsqlite3 libsodium libedit procps; do
  grep -q "$d" "$work/depends.txt" || fail "the package does not depend on $d: $(cat "$work/depends.txt")"
done
for s in postinst prerm postrm; do
  dpkg-deb -I "$deb" "$s" >/dev/null || fail "the package has no $s"
done

# The units, verified among the system's own in a root of the package's files.
root=$work/root
dpkg-deb -x "$deb" "$root"
cp -an /lib/systemd/system/. "$root/usr/lib/systemd/system/"
mkdir -p "$root/bin" && cp /bin/kill "$root/bin/kill"
units=(slotroom.service slotroom-backup.service slotroom-backup.timer)
if ! systemd-analyze verify --man=no --root="$root" "${units[@]/#//usr/lib/systemd/system/}" \
     >"$work/verify.txt" 2>&1 || [ -s "$work/verify.txt" ]; then
  cat "$work/verify.txt" >&2
  fail "systemd-analyze verify found the above"
fi
zcat "$root/usr/share/man/man1/slotroom.1.gz" | grep -q 'attach a console' ||
  fail "the man page is not slotroom --help"

# The packaged room, traced; its log on standard error as for the journal.
data=$work/data
strace -f -qq -o "$work/trace.txt" "$root/usr/bin/slotroom" --data "$data" --journal \
  --listen 127.0.0.1:0 --set PWHASH=test --set LOGINDELAY=0 --set TRUSTCLIENTS=on \
  </dev/null >"$work/room.out" 2>"$work/room.err" &
strace_pid=$!
for _ in $(seq 300); do
  grep -q '^http://' "$work/room.out" 2>/dev/null && break
  kill -0 "$strace_pid" 2>/dev/null || break
  sleep 0.1
done
address=$(grep -m1 '^http://' "$work/room.out") || { cat "$work/room.err" >&2; fail "the room did not start"; }
room_pid=$(pgrep -P "$strace_pid" -x slotroom)
grep -q "web client $root/usr/share/slotroom/web" "$work/room.err" ||
  fail "the room did not find its page: $(cat "$work/room.err")"
port=${address##*:}
port=${port%/}
"$roomload" --target "127.0.0.1:$port" --players 4 --seconds 2 --threads 1 >"$work/load.json" ||
  fail "the play failed: $(cat "$work/load.json")"
slotroom=$root/usr/bin/slotroom
"$slotroom" --data "$data" who | grep -q 'playing' || fail "who over the control socket"
"$slotroom" --data "$data" history load-0 5 >/dev/null || true

# The backup script through the running room: a new backup, and only the newest KEEP stay.
mkdir -p "$work/backups/20000101T000000Z" "$work/backups/20000102T000000Z"
SLOTROOM=$slotroom KEEP=2 "$root/usr/lib/slotroom/slotroom-backup" "$data" "$work/backups" \
  >"$work/backup.txt" || fail "slotroom-backup failed: $(cat "$work/backup.txt")"
grep -q 'Operator backup to' "$work/backup.txt" || fail "the backup did not go through the room"
ls "$work/backups" >"$work/kept.txt"
[ "$(wc -l <"$work/kept.txt")" -eq 2 ] && grep -qx 20000102T000000Z "$work/kept.txt" &&
  ! grep -qx 20000101T000000Z "$work/kept.txt" || fail "backups kept: $(cat "$work/kept.txt")"

kill -HUP "$room_pid"
for _ in $(seq 100); do grep -q 'Reload (SIGHUP)' "$work/room.err" && break; sleep 0.1; done
grep -q 'Reload (SIGHUP)' "$work/room.err" || fail "no reload on SIGHUP"
kill -TERM "$room_pid"
wait "$strace_pid" || fail "the room did not stop cleanly on SIGTERM: $(tail -5 "$work/room.err")"
room_pid=""
grep -q '^\[room\] Stopped$' "$work/room.err" || fail "no clean stop: $(tail -5 "$work/room.err")"

# Every call the room made, against the filter's calls.
systemd-analyze syscall-filter >"$work/filters.txt"
python3 - "$work/trace.txt" "$work/filters.txt" <<'PY'
import re, sys
called = set()
for line in open(sys.argv[1]):
    m = re.match(r"\d+\s+(?:<\.\.\. )?([a-z_][a-z0-9_]*)(?:\(| resumed>)", line)
    if m:
        called.add(m.group(1))
groups, current = {}, None
for line in open(sys.argv[2]):
    text = line.strip()
    if not text or text.startswith("#"):
        continue
    if not line[0].isspace():
        current = groups.setdefault(text, [])
    elif current is not None:
        current.append(text)
def expand(name, seen=set()):
    if name in seen:
        return set()
    seen.add(name)
    out = set()
    for item in groups.get(name, []):
        out |= expand(item) if item.startswith("@") else {item}
    return out
allowed = expand("@system-service")
missing = sorted(called - allowed)
if len(called) < 40 or not allowed:
    sys.exit(f"deb_test: the trace holds {len(called)} calls and the filter {len(allowed)}")
if missing:
    sys.exit("deb_test: calls outside SystemCallFilter=@system-service: " + " ".join(missing))
print(f"deb_test: {len(called)} distinct calls, all in @system-service")
PY
echo "deb_test: $(basename "$deb"), $(wc -l <"$work/files.txt") entries, units verified"
