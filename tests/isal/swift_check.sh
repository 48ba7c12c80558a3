#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# swift_check.sh LIBRARY WORK: an all-in-one Swift on 127.0.0.1 with an
# isa_l_rs_vand 4+2 policy.  An object is stored over Debian's ISA-L; one
# data and one parity fragment file are deleted; the proxy and the object
# server restart over LIBRARY (our libisal.so.2, by LD_LIBRARY_PATH), a
# degraded GET returns the object and one run of the object reconstructor
# rebuilds the two files byte for byte.
#
# Swift reads /etc/swift/swift.conf whatever its servers are told, so the
# test runs in a private mount namespace in which /etc/swift is its own
# directory: nothing is written to /etc.  The devices are directories of
# WORK, which must be on a disk with user extended attributes (not tmpfs).
set -euo pipefail
library=$(realpath "$1")
work=$(realpath "$2")
if [ -z "${ZEVDI_SWIFT_NAMESPACE:-}" ]; then
  exec unshare --mount --propagation private env ZEVDI_SWIFT_NAMESPACE=1 "$0" "$@"
fi
fail() { echo "FAILED: $*" >&2; exit 1; }
etc=$work/etc
srv=$work/srv
logs=$work/logs
mkdir -p "$etc" "$srv" "$logs"
mount --bind "$etc" /etc/swift
/usr/bin/python3 -c "import os, sys; p = sys.argv[1] + '/xattr'; open(p, 'w').close(); os.setxattr(p, 'user.zevdi', b'1')" \
  "$srv" || fail "$srv has no user extended attributes"

# Ports of this run, away from the defaults of a Swift that may be running.
base=$((30000 + $$ % 2000 * 10))
proxy_port=$base account_port=$((base + 1)) container_port=$((base + 2)) object_port=$((base + 3))
memcached_port=$((base + 4))

cat >"$etc/swift.conf" <<CONF
[swift-hash]
swift_hash_path_prefix = zevdi
swift_hash_path_suffix = isal
[storage-policy:0]
name = ec42
policy_type = erasure_coding
ec_type = isa_l_rs_vand
ec_num_data_fragments = 4
ec_num_parity_fragments = 2
ec_object_segment_size = 1048576
default = yes
CONF
server_conf() {  # name port app
  cat >"$etc/$1-server.conf" <<CONF
[DEFAULT]
bind_ip = 127.0.0.1
bind_port = $2
devices = $srv
mount_check = false
swift_dir = /etc/swift
user = root
workers = 0
log_level = INFO
[pipeline:main]
pipeline = $1-server
[app:$1-server]
use = egg:swift#$1
[$1-replicator]
[$1-updater]
[$1-auditor]
CONF
}
server_conf account $account_port
server_conf container $container_port
server_conf object $object_port
cat >>"$etc/object-server.conf" <<CONF
[object-reconstructor]
concurrency = 1
CONF
cat >"$etc/proxy-server.conf" <<CONF
[DEFAULT]
bind_ip = 127.0.0.1
bind_port = $proxy_port
swift_dir = /etc/swift
user = root
workers = 0
[pipeline:main]
pipeline = catch_errors cache tempauth proxy-server
[app:proxy-server]
use = egg:swift#proxy
account_autocreate = true
[filter:catch_errors]
use = egg:swift#catch_errors
[filter:cache]
use = egg:swift#memcache
memcache_servers = 127.0.0.1:$memcached_port
[filter:tempauth]
use = egg:swift#tempauth
user_test_tester = testing .admin
CONF

# Rings: one device for accounts and containers, six for the fragments.
(
  cd "$etc"
  swift-ring-builder account.builder create 4 1 1 >/dev/null
  swift-ring-builder account.builder add r1z1-127.0.0.1:$account_port/a1 1 >/dev/null
  swift-ring-builder container.builder create 4 1 1 >/dev/null
  swift-ring-builder container.builder add r1z1-127.0.0.1:$container_port/a1 1 >/dev/null
  swift-ring-builder object.builder create 4 6 1 >/dev/null
  for d in 1 2 3 4 5 6; do
    mkdir -p "$srv/d$d"
    swift-ring-builder object.builder add r1z1-127.0.0.1:$object_port/d$d 1 >/dev/null
  done
  mkdir -p "$srv/a1"
  for ring in account container object; do swift-ring-builder $ring.builder rebalance >/dev/null || true; done
  ls account.ring.gz container.ring.gz object.ring.gz >/dev/null
)

pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop_all EXIT
# start NAME [ENV...] -- COMMAND...: started in the background, its pid kept in
# the variable pid_NAME and in pids.
start() {
  local name=$1
  shift
  local environment=()
  while [ "$1" != -- ]; do environment+=("$1"); shift; done
  shift
  env "${environment[@]}" "$@" >>"$logs/$name.log" 2>&1 &
  pids+=($!)
  printf -v "pid_$name" %s $!
}
stop() {  # NAME
  local name=pid_$1 kept=() pid
  kill "${!name}"
  wait "${!name}" 2>/dev/null || true
  for pid in "${pids[@]}"; do [ "$pid" = "${!name}" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}
wait_for_port() {
  local port=$1 tries=0
  until /usr/bin/python3 -c "import socket, sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1)" \
    "$port" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { tail -n 30 "$logs"/*.log >&2; fail "nothing listens on 127.0.0.1:$port"; }
    sleep 0.2
  done
}
# The libisal.so.2 that process pid has mapped.
mapped_isal() { grep -o '/[^ ]*libisal\.so[^ ]*' "/proc/$1/maps" | sort -u | xargs -r realpath | sort -u; }

start memcached -- memcached -l 127.0.0.1 -p $memcached_port -U 0 -u root
start account -- swift-account-server "$etc/account-server.conf"
start container -- swift-container-server "$etc/container-server.conf"
start object -- swift-object-server "$etc/object-server.conf"
start proxy -- swift-proxy-server "$etc/proxy-server.conf"
for port in $memcached_port $account_port $container_port $object_port $proxy_port; do wait_for_port $port; done
debian_isal=$(realpath "$(/sbin/ldconfig -p | awk '$1 == "libisal.so.2" { print $NF; exit }')")
[ "$(mapped_isal $pid_proxy)" = "$debian_isal" ] || fail "the proxy maps $(mapped_isal $pid_proxy), not $debian_isal"
echo "swift: proxy on 127.0.0.1:$proxy_port over $(mapped_isal $pid_proxy)"

client=(swift -A http://127.0.0.1:$proxy_port/auth/v1.0 -U test:tester -K testing)
# Three and a half segments.
/usr/bin/python3 -c "import random, sys; sys.stdout.buffer.write(random.Random(31).randbytes(3 * 2**20 + 2**19 + 7))" \
  >"$work/object"
(cd "$work" && "${client[@]}" upload --object-name blob box object >/dev/null)
mapfile -t fragments < <(find "$srv" -name '*.data' | sort)
[ ${#fragments[@]} -eq 6 ] || fail "expected 6 fragment files, found ${#fragments[@]}: ${fragments[*]}"
mkdir -p "$work/saved"
for file in "${fragments[@]}"; do
  index=$(basename "$file" | sed -n 's/^[0-9.]*#\([0-9]*\)#d\.data$/\1/p')
  [ -n "$index" ] || fail "no fragment index in $file"
  cp "$file" "$work/saved/$index"
  eval "fragment_$index=\$file"
done
# A data fragment and a parity fragment go.
rm -f "$fragment_1" "$fragment_5"
echo "swift: PUT over Debian's ISA-L, 6 fragment files; deleted fragments 1 (data) and 5 (parity)"

stop proxy
stop object
start object LD_LIBRARY_PATH="$(dirname "$library")" -- swift-object-server "$etc/object-server.conf"
start proxy LD_LIBRARY_PATH="$(dirname "$library")" -- swift-proxy-server "$etc/proxy-server.conf"
wait_for_port $object_port
wait_for_port $proxy_port
for name in proxy object; do
  var=pid_$name
  [ "$(mapped_isal "${!var}")" = "$library" ] || fail "the $name server maps $(mapped_isal "${!var}"), not $library"
done
echo "swift: proxy and object server restarted over $library"

"${client[@]}" download box blob -o "$work/got" >/dev/null
cmp -s "$work/got" "$work/object" || fail "the degraded GET returned other bytes"
echo "swift: degraded GET returned the object, $(stat -c %s "$work/object") bytes"

LD_LIBRARY_PATH="$(dirname "$library")" LD_DEBUG=files swift-object-reconstructor "$etc/object-server.conf" --once \
  >"$logs/reconstructor.log" 2>&1 || { tail -n 30 "$logs/reconstructor.log" >&2; fail "the reconstructor failed"; }
grep -q "file=$library \[0\]" "$logs/reconstructor.log" || grep -q "calling init: $library" "$logs/reconstructor.log" \
  || fail "the reconstructor did not load $library"
for index in 1 5; do
  rebuilt=$(find "$srv" -name "*#$index#d.data")
  [ -n "$rebuilt" ] || { grep -i -e error -e reconstruct "$logs/reconstructor.log" | tail -n 20 >&2; \
    fail "fragment $index was not rebuilt"; }
  cmp -s "$rebuilt" "$work/saved/$index" || fail "rebuilt fragment $index differs from the one ISA-L wrote"
done
echo "swift: one reconstructor run over $library rebuilt fragments 1 and 5, byte for byte"
stop_all
echo "swift: every process started stopped"
