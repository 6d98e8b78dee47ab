#!/bin/sh
# Installs the Debian packages listed in deps.txt that are missing.
# Runs apt-get only when something is missing, as root or through sudo. A name ending in
# "?" is wanted only when no command of that name is on the PATH (npm comes with some
# builds of nodejs, which then conflict with Debian's npm package).
set -euf  # no globbing: the names of deps.txt stay as written
here=$(dirname "$0")
missing=""
for p in $(grep -v '^#' "$here/deps.txt" | tr -s ' \n' ' '); do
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
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
