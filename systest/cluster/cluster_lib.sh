# The parts of the cluster test: network namespaces on one bridge, three GlusterFS servers
# with a replica-3 volume, room machines each with its own FUSE mount, HAProxy in front.
# Sourced by cluster_test.sh, which sets WORK (a fresh directory) and BUILD (the build tree).

NET=10.234.34
BRIDGE=slc34br
VOLUME=slotcv
SERVERS=(1 2 3)
ROOM_PORT=7717
# The volume's ping timeout in the test: a lost server or client is given up after this
# many seconds (the deployment's figure is in docs/DEPLOY.md).
PING_TIMEOUT=${PING_TIMEOUT:-5}

log() { printf '[cluster %s] %s\n' "$(date +%T)" "$*"; }
die() { log "FAILED: $*"; exit 1; }

server_ns() { echo "slc-gs$1"; }
room_ns() { echo "slc-rm$1"; }
server_ip() { echo "$NET.1$1"; }
room_ip() { echo "$NET.2$1"; }
in_ns() { local ns=$1; shift; nsenter --net="/run/netns/$ns" "$@"; }

# A namespace on the bridge with one address.
add_host() {
  local ns=$1 ip=$2 link=$3
  ip netns add "$ns"
  ip link add "$link" type veth peer name "$link-p"
  ip link set "$link-p" master "$BRIDGE" up
  ip link set "$link" netns "$ns"
  ip -n "$ns" addr add "$ip/24" dev "$link"
  ip -n "$ns" link set "$link" up
  ip -n "$ns" link set lo up
}

setup_network() {
  ip link add "$BRIDGE" type bridge
  ip addr add "$NET.1/24" dev "$BRIDGE"
  ip link set "$BRIDGE" up
  local i
  for i in "${SERVERS[@]}"; do add_host "$(server_ns "$i")" "$(server_ip "$i")" "slcgs$i"; done
  for i in "${ROOMS[@]}"; do add_host "$(room_ns "$i")" "$(room_ip "$i")" "slcrm$i"; done
}

# glusterd's pid in server $1 (its namespaces are where the CLI and the bricks run).
glusterd_pid() { cat "$WORK/gs$1/glusterd.pid"; }
gluster_cli() {
  local i=$1; shift
  timeout 60 nsenter --target "$(glusterd_pid "$i")" --net --mount gluster --mode=script "$@"
}

# Each server runs in a mount namespace of its own, so that its state, its sockets and its
# logs are its own: /run a fresh tmpfs, /var/lib/glusterd and /var/log/glusterfs its folders.
start_server() {
  local i=$1
  local dir="$WORK/gs$i"
  mkdir -p "$dir/lib" "$dir/log" "$dir/brick"
  cp -a /var/lib/glusterd/groups "$dir/lib/" 2>/dev/null || true
  cp -a /var/lib/glusterd/hooks "$dir/lib/" 2>/dev/null || true
  in_ns "$(server_ns "$i")" unshare -m --propagation private sh -c "
    mount -t tmpfs tmpfs /run && mkdir -p /run/gluster &&
    mount --bind '$dir/lib' /var/lib/glusterd && mount --bind '$dir/log' /var/log/glusterfs &&
    glusterd -p /run/glusterd.pid && sleep 0.5 && cat /run/glusterd.pid" >"$dir/glusterd.pid" ||
    die "glusterd of server $i did not start"
}

wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
  local limit=$1 what=$2; shift 2
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || die "$what (after ${limit}s)"
    sleep 0.3
  done
}

make_volume() {
  local i bricks=()
  for i in "${SERVERS[@]}"; do start_server "$i"; done
  for i in "${SERVERS[@]}"; do wait_for 20 "glusterd $i answers" gluster_cli "$i" peer status; done
  for i in 2 3; do gluster_cli 1 peer probe "$(server_ip "$i")" >/dev/null; done
  wait_for 30 "the peers join" sh -c \
    "[ \$(timeout 10 nsenter --target $(glusterd_pid 1) --net --mount gluster --mode=script pool list | grep -c Connected) -eq 3 ]"
  for i in "${SERVERS[@]}"; do bricks+=("$(server_ip "$i"):$WORK/gs$i/brick/b"); done
  gluster_cli 1 volume create "$VOLUME" replica 3 "${bricks[@]}" force >/dev/null ||
    die "volume create"
  # The settings without which the score file loses updates (docs/DEPLOY.md).
  gluster_cli 1 volume set "$VOLUME" group db-workload >/dev/null || die "group db-workload"
  gluster_cli 1 volume set "$VOLUME" cluster.eager-lock off >/dev/null || die "eager-lock"
  gluster_cli 1 volume set "$VOLUME" client.strict-locks on >/dev/null || die "strict-locks"
  gluster_cli 1 volume set "$VOLUME" network.ping-timeout "$PING_TIMEOUT" >/dev/null ||
    die "ping-timeout"
  # The bricks give up a client that stopped answering within the ping timeout too, and with
  # it the locks it held: without this a brick keeps the locks of a machine behind a cut link
  # until that machine reconnects, and every other room waits for them as long.
  local option
  for option in server.keepalive-time=2 server.keepalive-interval=1 server.keepalive-count=3 \
    "server.tcp-user-timeout=$PING_TIMEOUT"; do
    gluster_cli 1 volume set "$VOLUME" "${option%%=*}" "${option#*=}" >/dev/null ||
      die "${option%%=*}"
  done
  gluster_cli 1 volume start "$VOLUME" >/dev/null || die "volume start"
}

# The FUSE mount of room machine $1: its client runs in the machine's network namespace and
# the mount is in the host's mount namespace, where the room and the checks see it.
MOUNT_FLAGS=(--direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0)
mount_room() {
  local i=$1
  local mnt="$WORK/rm$i/mnt"
  mkdir -p "$mnt"
  in_ns "$(room_ns "$i")" glusterfs "${MOUNT_FLAGS[@]}" \
    --volfile-server="$(server_ip 1)" --volfile-server="$(server_ip 2)" \
    --volfile-server="$(server_ip 3)" --volfile-id="$VOLUME" \
    --log-file="$WORK/rm$i/mount.log" "$mnt" || die "mount of room machine $i"
  wait_for 20 "the mount of room machine $i" mountpoint -q "$mnt"
}

# Everything the test made, whatever state it stopped in: the processes of its namespaces
# (each by its id), its mounts, its namespaces, its bridge and its directory.
cleanup() {
  local ns pids m link
  for ns in $(ip netns list 2>/dev/null | awk '/^slc-/{print $1}'); do
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null
  done
  [ -n "${HAPROXY_PID:-}" ] && kill -9 "$HAPROXY_PID" 2>/dev/null
  [ -n "${PLAYERS_PID:-}" ] && kill -9 "$PLAYERS_PID" 2>/dev/null
  [ -n "${WATCHDOG:-}" ] && kill "$WATCHDOG" 2>/dev/null
  if [ -n "${WORK:-}" ]; then
    for m in $(awk -v w="$WORK" 'index($2, w) == 1 {print $2}' /proc/mounts | sort -r); do
      umount -l "$m" 2>/dev/null
    done
  fi
  # The links go first, each by its end on the host: a namespace is freed in the background
  # once its last process is gone, and until then it keeps its end, and so the host's, which
  # the next run would create anew.
  for link in $(ip -o link show 2>/dev/null | awk -F': ' '{sub(/@.*/, "", $2); print $2}' |
                grep -E '^slc(gs|rm)[0-9]+-p$'); do
    ip link del "$link" 2>/dev/null
  done
  for ns in $(ip netns list 2>/dev/null | awk '/^slc-/{print $1}'); do ip netns del "$ns"; done
  ip link del "$BRIDGE" 2>/dev/null
  [ -n "${WORK:-}" ] && [ -z "${KEEP_WORK:-}" ] && rm -rf "$WORK"
  return 0
}
