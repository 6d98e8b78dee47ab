#!/bin/sh
# Installs the Debian packages listed in deps.txt that are missing.
# Runs apt-get only when something is missing, as root or through sudo. A name ending in
# "?" is wanted only when no command of that name is on the PATH (npm comes with some
# builds of nodejs, which then conflict with Debian's npm package).
#
# Another package manager at work (on a new machine, usually the upgrade that starts at boot)
# holds dpkg's and apt's locks: the install waits for them, SLOTHOST_APT_WAIT seconds at the
# most (300 unless told), says once whom it waits for, and fails with one line if the wait
# runs out.
set -euf  # no globbing: the names of deps.txt stay as written
here=$(dirname "$0")
deps=${SLOTHOST_DEPS:-$here/deps.txt}
wait_seconds=${SLOTHOST_APT_WAIT:-300}
locks=${SLOTHOST_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}
apt_get=${SLOTHOST_APT_GET:-apt-get}

missing=""
for p in $(grep -v '^#' "$deps" | tr -s ' \n' ' '); do
  case "$p" in
    *\?) p=${p%\?}; command -v "$p" >/dev/null 2>&1 && continue ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "missing Debian packages:$missing (run as root or install them)" >&2
  exit 1
fi

# The process that holds one of the locks, as "PID (NAME)"; nothing when none is held.
# /proc/locks names each lock's file by its inode, in the third part of its sixth field.
lock_holder() {
  for f in $locks; do
    [ -e "$f" ] || continue
    pid=$(awk -v ino="$(stat -c %i "$f")" \
      '$2 != "->" { split($6, id, ":"); if (id[3] == ino) { print $5; exit } }' /proc/locks)
    if [ -n "$pid" ]; then
      echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo gone))"
      return
    fi
  done
}

deadline=$(( $(date +%s) + wait_seconds ))
told=""
# Returns once no lock is held; exits the script when the deadline passes first.
wait_for_locks() {
  while holder=$(lock_holder) && [ -n "$holder" ]; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "the package manager is still busy after ${wait_seconds} s (process $holder holds its lock); run this again when it is done" >&2
      exit 1
    fi
    if [ -z "$told" ]; then
      echo "waiting up to ${wait_seconds} s for the package manager: process $holder holds its lock"
      told=1
    fi
    sleep 1
  done
}

# apt-get, once the locks are free. Another manager may still take them between the check
# and apt-get's own locking (two installs started at once do): apt-get install then waits for
# the rest of the time itself (DPkg::Lock::Timeout), and a run refused for a lock (apt-get
# update does not wait) is tried again once the lock is free.
apt() {
  err=$(mktemp)
  while :; do
    wait_for_locks
    left=$(( deadline - $(date +%s) )); [ "$left" -gt 0 ] || left=1
    # shellcheck disable=SC2086
    if $SUDO env DEBIAN_FRONTEND=noninteractive $apt_get -o DPkg::Lock::Timeout="$left" "$@" 2>"$err"; then
      cat "$err" >&2; rm -f "$err"; return 0
    fi
    if ! grep -q -E '^E: (Could not get lock|Unable to lock)' "$err" || [ "$(date +%s)" -ge "$deadline" ]; then
      cat "$err" >&2; rm -f "$err"; return 1
    fi
    sleep 1
  done
}

apt update -qq
# shellcheck disable=SC2086
apt install -y -qq --no-install-recommends $missing
