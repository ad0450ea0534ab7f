#!/usr/bin/env bash
# The whole app and the whole filter service, counting per-app bytes: both run
# in a network namespace of their own (joined by a veth pair to a test host in
# a second one) and in a mount namespace of their own, where the service's
# socket is the installed path. Each transfer is made by a program of its own
# name; after each, the app is ended (which saves the month) and the month
# file must credit at least 99 % of the transfer's payload to that program,
# with its per-host totals within 1 % of its per-app total. Last, with the
# service stopped, the app counts through its socket source and says nothing.
set -euo pipefail
built=$1
filter=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "app_bytes: needs root to make namespaces" >&2
  exit 1
fi
ns=purlow-bytes-$$
host=purlow-bhost-$$
work=$(mktemp -d)
chmod 755 "$work"
group=purlowb$$
cleanup() {
  kill -TERM "${app:-}" "${daemon:-}" "${server:-}" "${holder:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  ip netns del "$host" 2>/dev/null || true
  rm -rf "$work"
  groupdel "$group" 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "app_bytes: $*" >&2
  for f in "$work"/err "$work"/filter.err; do [ -f "$f" ] && sed "s|^|$(basename "$f"): |" "$f" >&2; done
  exit 1
}

# The app as it is installed: setgid to a group of its own.
groupadd "$group"
bin=$work/purlow
cp "$built" "$bin"
chgrp "$group" "$bin"
chmod 2755 "$bin"

ip netns add "$ns"
ip netns add "$host"
ip link add vapp netns "$ns" type veth peer name vhost netns "$host"
ip -n "$ns" link set lo up
ip -n "$ns" addr add 198.18.0.1/24 dev vapp
ip -n "$ns" addr add 2001:db8:18::1/64 dev vapp nodad
ip -n "$ns" link set vapp up
ip -n "$ns" route add default via 198.18.0.2
ip -n "$host" link set lo up
ip -n "$host" addr add 198.18.0.2/24 dev vhost
ip -n "$host" addr add 2001:db8:18::2/64 dev vhost nodad
ip -n "$host" link set vhost up

# The test host: a sink on 9000 (takes everything), a source on 9001 (sends
# the asked number of bytes at the asked rate, 0: at once) and a UDP echo on
# 9002, over both families.
ip netns exec "$host" python3 -c '
import socket, threading, time
def listener(port):
    s = socket.socket(socket.AF_INET6); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0); s.bind(("::", port)); s.listen(256); return s
def sink(c):
    while c.recv(1 << 16): pass
    c.close()
def source(c):
    size, rate = map(int, c.makefile().readline().split())
    chunk = b"s" * 65536; sent = 0; start = time.monotonic()
    while sent < size:
        n = min(len(chunk), size - sent); c.sendall(chunk[:n]); sent += n
        if rate: time.sleep(max(0, start + sent / rate - time.monotonic()))
    c.close()
def serve(port, f):
    s = listener(port)
    while True:
        c, _ = s.accept(); threading.Thread(target=f, args=(c,), daemon=True).start()
def echo():
    u = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM); u.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    u.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22); u.bind(("::", 9002))
    while True:
        d, a = u.recvfrom(65536); u.sendto(d, a)
threading.Thread(target=serve, args=(9000, sink), daemon=True).start()
threading.Thread(target=serve, args=(9001, source), daemon=True).start()
echo()
' &
server=$!

# The app's and the service's mount namespace, with a /run of its own.
unshare --mount --propagation private sleep infinity &
holder=$!
sleep 0.5
nsenter -t "$holder" -m mount -t tmpfs none /run
# Reverse look-ups of the test host fail at once instead of timing out.
echo "nameserver 127.0.0.1" > "$work/resolv.conf"
nsenter -t "$holder" -m mount --bind "$work/resolv.conf" /etc/resolv.conf
inside=(nsenter -t "$holder" -m --net=/run/netns/"$ns")

mkdir -m 700 "$work/state"
start_filter() {
  "${inside[@]}" "$filter" --dir "$work/state" --app "$bin" --uid 0 2>>"$work/filter.err" &
  daemon=$!
  for _ in $(seq 50); do
    nsenter -t "$holder" -m test -S /run/com.purlow.app.filter.sock && return
    sleep 0.2
  done
  fail "the filter service did not start"
}

home=$work/home
data="$home/Library/Application Support/Purlow"
mkdir -p "$data"
printf '%s' '{"host":""}' > "$data/prefs.json"  # pinging off
month=$(date +%Y-%m)
today=$(date +%Y-%m-%d)

# Runs the app around one transfer: its first sample is the baseline, the
# one after the transfer takes it all; ending the app saves the month.
with_app() {
  HOME=$home QT_QPA_PLATFORM=offscreen "${inside[@]}" "$bin" 2>>"$work/err" &
  app=$!
  sleep 10  # past the first sample, the baseline
  "$@"
  sleep 10  # past the sample after the transfer
  kill -TERM "$app"
  set +e
  wait "$app"
  local status=$?
  set -e
  app=
  [ "$status" -eq 0 ] || fail "SIGTERM ended the app with status $status"
}

# A transfer by the program NAME (a copy of python3): writes the payload bytes
# it moved to $work/NAME.bytes.
transfer() {
  local name=$1 code=$2
  cp "$(readlink -f /usr/bin/python3)" "$work/$name"
  nsenter --net=/run/netns/"$ns" "$work/$name" -c "
import socket, sys, time
def up(size, addr='198.18.0.2'):
    c = socket.create_connection((addr, 9000)); c.sendall(b'x' * size); c.close(); return size
def down(size, rate=0, addr='198.18.0.2'):
    c = socket.create_connection((addr, 9001)); c.sendall(b'%d %d\n' % (size, rate)); got = 0
    while True:
        d = c.recv(1 << 16)
        if not d: break
        got += len(d)
    c.close(); return got
def udp(total, size=1000, window=64, addr='2001:db8:18::2'):
    u = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM); u.settimeout(2); moved = 0; out = 0; sent = 0
    while sent < total or out:
        while sent < total and out < window:
            u.sendto(b'u' * size, (addr, 9002)); sent += size; out += 1; moved += size
        try:
            moved += len(u.recv(65536)); out -= 1
        except socket.timeout:
            out = 0
    return moved
moved = $code
open('$work/$name.bytes', 'w').write(str(moved))
"
}

check() {
  local name=$1
  python3 - "$data/usage/$month.json" "$today" "$name" "$(cat "$work/$name.bytes")" <<'PY' || fail "$name: month check failed"
import json, sys
path, today, name, moved = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
day = json.load(open(path))[today]
down, up = day["apps"].get(name, [0, 0])
credited = down + up
hosts = sum(d + u for d, u in day.get("hosts", {}).get(name, {}).values())
print(f"{name}: moved {moved}, credited {credited} ({credited / moved:.4f}), per host {hosts}")
# Nothing may be missed; above the payload only by what was sent again (TCP
# resends carry payload twice on a loaded machine), never by counting twice.
assert 0.99 * moved <= credited <= 1.05 * moved, f"{name}: credited {credited} of {moved}; apps {day['apps']}"
assert abs(hosts - credited) <= 0.01 * credited, f"{name}: per host {hosts} against per app {credited}"
PY
}

start_filter
for row in \
  "paced|down(50_000_000, 5_000_000)" \
  "burst|up(50_000_000)" \
  "many|sum(down(100_000) for _ in range(200))" \
  "serial|sum(up(5_000_000) for _ in range(10))" \
  "udpx|udp(10_000_000)" \
  "six|down(5_000_000, 0, '2001:db8:18::2') + up(5_000_000, '2001:db8:18::2')"; do
  name=${row%%|*}
  with_app transfer "$name" "${row#*|}"
  check "$name"
done

# Without the service: the socket source, and no word of anything wrong.
kill -TERM "$daemon"
wait "$daemon" || true
daemon=
: > "$work/err"
with_app transfer held "up(0) + (lambda c: (c.sendall(b'x' * 8_000_000), time.sleep(7), c.close(), 8_000_000)[-1])(socket.create_connection(('198.18.0.2', 9000)))"
check held
if grep -i "count\|filter" "$work/err"; then fail "the app complained without the service"; fi
echo "app_bytes: ok"
