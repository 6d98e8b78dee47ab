#!/bin/bash
# The package on a running systemd: a minimal Debian booted by systemd-nspawn (as root), the
# package of the build tree BUILD installed there with dpkg, and its maintainer scripts
# followed through install, reload, upgrade, removal and purge as docs/DEPLOY.md tells them.
#   packaging/package_test.sh BUILD
# The Debian tree is made once by debootstrap from Debian's mirror and kept in
# BUILD/package-test/root; every run boots an overlay of it and throws the overlay away.
set -euo pipefail
build=$(cd "$1" && pwd)
cache=$build/package-test
root=$cache/root
# What the tree holds besides the minimal base: systemd to boot, curl for the room's
# address, and the packages the package depends on, so that dpkg needs no network.
include=systemd,systemd-sysv,dbus,curl,procps,libsqlite3-0,libsodium23,libedit2,zlib1g,libssl3,libpq5
mirror=${SLOTHOST_DEBIAN_MIRROR:-http://deb.debian.org/debian}

fail() {
  echo "package_test: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, an overlay mount, systemd-nspawn)"

if [ "$(cat "$root/.included" 2>/dev/null)" != "$include" ]; then
  echo "package_test: making the Debian tree in $root (debootstrap, once)"
  rm -rf "$root" "$root.new"
  debootstrap --variant=minbase --include="$include" bookworm "$root.new" "$mirror" \
    >"$cache.debootstrap.log" 2>&1 || { tail -20 "$cache.debootstrap.log" >&2; fail "debootstrap failed"; }
  echo "$include" >"$root.new/.included"
  mv "$root.new" "$root"
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/run-XXXXXX")
machine=slotroom-pkg-$$
nspawn_pid=""
cleanup() {
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    kill -TERM "$nspawn_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
  fi
  mountpoint -q "$work/merged" && umount "$work/merged"
  rm -rf "$work"
}
trap cleanup EXIT

# The package, and the same package as a newer version for the upgrade.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.txt" 2>&1 ||
  { cat "$work/cpack.txt" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/slotroom_*.deb)
version=$(dpkg-deb -f "$deb" Version)
newer=$version+upgrade1
dpkg-deb -R "$deb" "$work/newer"
sed -i "s/^Version: .*/Version: $newer/" "$work/newer/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/newer" "$work/newer.deb" >/dev/null

# The machine: an overlay of the tree, its own network (a loopback of its own, so its port
# 7717 is no one else's), booted in the background.
mkdir -p "$work/upper" "$work/scratch" "$work/merged"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/scratch" "$work/merged"
cp "$deb" "$work/merged/root/slotroom.deb"
cp "$work/newer.deb" "$work/merged/root/slotroom-newer.deb"
systemd-nspawn --quiet --register=no --keep-unit --private-network --boot \
  --directory="$work/merged" --machine="$machine" </dev/null >"$work/boot.log" 2>&1 &
nspawn_pid=$!
leader=""
for _ in $(seq 100); do
  leader=$(ps -o pid= --ppid "$nspawn_pid" | tr -d ' ' | head -1 || true)
  [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] && break
  leader=""
  sleep 0.1
done
[ -n "$leader" ] || { cat "$work/boot.log" >&2; fail "the machine did not boot"; }

# Runs a command in the machine, as root.
in_machine() {
  nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd=/root -- \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}
# Booted once systemd says so; until its bus is up, systemctl cannot ask.
state=""
for _ in $(seq 120); do
  state=$(in_machine timeout 60 systemctl is-system-running --wait 2>/dev/null || true)
  case "$state" in running|degraded) break ;; esac
  sleep 0.5
done
case "$state" in
  running|degraded) ;;
  *) cat "$work/boot.log" >&2; fail "the machine's systemd is ${state:-unreachable}" ;;
esac
expect() {  # expect WHAT COMMAND...: the command succeeds in the machine
  local what=$1
  shift
  in_machine "$@" >"$work/out.txt" 2>&1 || { cat "$work/out.txt" >&2; fail "$what"; }
}
refuse() {  # refuse WHAT COMMAND...: the command fails in the machine
  local what=$1
  shift
  if in_machine "$@" >"$work/out.txt" 2>&1; then cat "$work/out.txt" >&2; fail "$what"; fi
}
answers() {  # the room answers /healthz within 20 s
  in_machine sh -c 'for i in $(seq 200); do
                      curl -fsS http://127.0.0.1:7717/healthz && exit 0; sleep 0.1
                    done; exit 1' >/dev/null 2>&1
}
journal() {
  in_machine journalctl --no-pager -o cat -u slotroom.service
}

# Install: the user, the units enabled and started, the room answering.
expect "dpkg could not install the package" dpkg -i /root/slotroom.deb
expect "postinst made no user slotroom" getent passwd slotroom
for unit in slotroom.service slotroom-backup.timer; do
  expect "$unit is not enabled" systemctl is-enabled --quiet "$unit"
  expect "$unit is not active" systemctl is-active --quiet "$unit"
done
answers || { journal >&2; fail "the room does not answer /healthz"; }
[ "$(in_machine stat -c %U:%a /var/lib/slotroom)" = slotroom:700 ] ||
  fail "the data directory is $(in_machine stat -c %U:%a /var/lib/slotroom)"

# A player, who has to outlive the upgrade.
expect "the sign-up failed" curl -fsS -H 'Content-Type: application/json' \
  -d '{"name":"Keeper","password":"keep me please"}' http://127.0.0.1:7717/api/signup

# The console's one-shot commands through the control socket of the running service.
expect "who failed" slotroom --data /var/lib/slotroom who
grep -q "0 playing" "$work/out.txt" || { cat "$work/out.txt" >&2; fail "who answered that"; }
expect "accounts failed" slotroom --data /var/lib/slotroom accounts
grep -q Keeper "$work/out.txt" || { cat "$work/out.txt" >&2; fail "accounts lacks Keeper"; }
refuse "history of no one answered done" slotroom --data /var/lib/slotroom history "No One"

# Reload: halverin.ini is read again and what differs is named.
expect "cannot change halverin.ini" sed -i 's/^\[Room\]$/[Room]\nMAXCONNECTIONS=321/' \
  /var/lib/slotroom/halverin.ini
main_pid=$(in_machine systemctl show -P MainPID slotroom.service)
expect "systemctl reload failed" systemctl reload slotroom.service
for _ in $(seq 100); do
  journal | grep -q 'Reload (SIGHUP): changed in halverin.ini: room.maxconnections' && break
  sleep 0.1
done
journal | grep -q 'Reload (SIGHUP): changed in halverin.ini: room.maxconnections' ||
  { journal >&2; fail "the reload did not name the changed setting"; }
[ "$(in_machine systemctl show -P MainPID slotroom.service)" = "$main_pid" ] ||
  fail "the reload restarted the room"

# Upgrade: the newer version restarts the room on the same data.
expect "dpkg could not upgrade the package" dpkg -i /root/slotroom-newer.deb
[ "$(in_machine dpkg-query -W -f '${Version}' slotroom)" = "$newer" ] || fail "the upgrade did not take"
expect "the service is not active after the upgrade" systemctl is-active --quiet slotroom.service
[ "$(in_machine systemctl show -P MainPID slotroom.service)" != "$main_pid" ] ||
  fail "the upgrade did not restart the room"
answers || { journal >&2; fail "the upgraded room does not answer /healthz"; }
expect "the upgraded room lost Keeper" sh -c \
  'slotroom --data /var/lib/slotroom accounts | grep -q Keeper'
grep -q 'MAXCONNECTIONS=321' "$work/merged/var/lib/slotroom/halverin.ini" ||
  fail "the upgrade lost the settings"

# Removal: stopped, the program and the units gone, the data and the user kept.
expect "dpkg could not remove the package" dpkg -r slotroom
refuse "the service still runs after the removal" systemctl is-active --quiet slotroom.service
refuse "the timer still runs after the removal" systemctl is-active --quiet slotroom-backup.timer
[ ! -e "$work/merged/usr/bin/slotroom" ] || fail "the removal left /usr/bin/slotroom"
[ ! -e "$work/merged/usr/lib/systemd/system/slotroom.service" ] || fail "the removal left the unit"
[ -s "$work/merged/var/lib/slotroom/accounts.db" ] || fail "the removal took the accounts"
expect "the removal took the user" getent passwd slotroom

# Purge: the units' enabled state forgotten, the data and the user still kept.
expect "dpkg could not purge the package" dpkg -P slotroom
for unit in slotroom.service slotroom-backup.timer; do
  [ ! -e "$work/merged/etc/systemd/system/$unit" ] && [ ! -L "$work/merged/etc/systemd/system/$unit" ] ||
    fail "the purge left /etc/systemd/system/$unit"
  [ -z "$(find "$work/merged/etc/systemd/system" "$work/merged/var/lib/systemd/deb-systemd-helper-enabled" \
            -name "$unit" 2>/dev/null)" ] || fail "the purge left the enabled state of $unit"
done
[ -s "$work/merged/var/lib/slotroom/accounts.db" ] || fail "the purge took the accounts"
expect "the purge took the user" getent passwd slotroom

echo "package_test: installed, reloaded, upgraded ($version to $newer), removed and purged on a booted systemd"
