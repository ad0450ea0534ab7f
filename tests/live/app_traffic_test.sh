#!/usr/bin/env bash
# Runs the whole app for about 70 s inside a network namespace of its own,
# joined by a veth pair to a test host in a second namespace. A client in the
# app's namespace uploads a known number of bytes to the test host; the app
# must write today's totals and the client's per-app bytes to the month file,
# and "mark.json", at its 60th tick.
set -euo pipefail
bin=$1
size=$((8 * 1000 * 1000))
if [ "$(id -u)" -ne 0 ]; then
  echo "app_traffic: needs root to make network namespaces" >&2
  exit 1
fi
ns=purlow-app-$$
host=purlow-host-$$
work=$(mktemp -d)
cleanup() {
  kill -TERM "${app:-}" "${server:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  ip netns del "$host" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "app_traffic: $*" >&2; exit 1; }

ip netns add "$ns"
ip netns add "$host"
ip link add vapp netns "$ns" type veth peer name vhost netns "$host"
ip -n "$ns" link set lo up
ip -n "$ns" addr add 198.18.0.1/24 dev vapp
ip -n "$ns" link set vapp up
ip -n "$ns" route add default via 198.18.0.2
ip -n "$host" link set lo up
ip -n "$host" addr add 198.18.0.2/24 dev vhost
ip -n "$host" link set vhost up

# The test host: takes everything it is sent.
ip netns exec "$host" python3 -c '
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("198.18.0.2", 9000)); s.listen(4)
while True:
    c, _ = s.accept()
    while c.recv(65536): pass
    c.close()
' &
server=$!

home=$work/home
data="$home/Library/Application Support/Purlow"
mkdir -p "$data"
# Pinging off: nothing is sent but the test's own transfer.
printf '%s' '{"host":""}' > "$data/prefs.json"
HOME=$home QT_QPA_PLATFORM=offscreen ip netns exec "$ns" "$bin" 2>"$work/err" &
app=$!
start=$(date +%s)

# A client that sends the bytes, then holds the connection open past the next
# sample so that the app sees all of it.
sleep 8
ip netns exec "$ns" python3 -c "
import socket, time
c = socket.create_connection(('198.18.0.2', 9000))
c.sendall(b'x' * $size)
time.sleep(7)
c.close()
" &
client=$!
wait "$client"
client_exe=$(python3 -c 'import os, sys; print(os.path.realpath(sys.executable))')

# The save comes with the 60th successful tick: about a minute after start,
# later on a busy machine, where the app takes longer to start.
month=$(date +%Y-%m)
today=$(date +%Y-%m-%d)
until [ -s "$data/usage/$month.json" ] && [ -s "$data/mark.json" ]; do
  kill -0 "$app" 2>/dev/null || fail "the app exited early: $(cat "$work/err")"
  [ $(( $(date +%s) - start )) -lt 150 ] || break
  sleep 1
done
[ -s "$data/usage/$month.json" ] || fail "no usage/$month.json"
[ -s "$data/mark.json" ] || fail "no mark.json"
python3 - "$data/usage/$month.json" "$today" "$size" "$client_exe" <<'PY' || fail "usage check failed"
import json, os, sys
path, today, size, exe = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
day = json.load(open(path))[today]
up = day["total"][1]
assert up >= size * 0.95, f"total upload {up} < {size}"
name = os.path.basename(exe)
apps = day["apps"]
assert name in apps, f"{name} not in {sorted(apps)}"
assert apps[name][1] >= size * 0.95, f"{name} sent {apps[name][1]} < {size}"
assert apps[name][1] <= size * 1.2, f"{name} sent {apps[name][1]}, far more than {size}"
PY

kill -TERM "$app"
set +e
wait "$app"
status=$?
set -e
app=
[ "$status" -eq 0 ] || fail "SIGTERM ended the app with status $status"
