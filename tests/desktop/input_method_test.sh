#!/usr/bin/env bash
# The input method's bus, as ibus names it in its address file for the
# display, which Qt's ibus plug-in connects to: an address that would start a
# program (unixexec:) is refused with a line on standard error, and the
# program never runs; a unix: socket is connected to.
set -euo pipefail
source "$(dirname "$0")/desktop_kit.sh" desktop_input_method
bin=$1

# Qt's ibus plug-in takes part only where ibus-daemon is installed.
mkdir -p "$desk/bin"
printf '#!/bin/sh\nexit 0\n' >"$desk/bin/ibus-daemon"
printf '#!/bin/sh\ntouch "%s/marker-ran"\n' "$desk" >"$desk/bin/marker"
chmod +x "$desk/bin/ibus-daemon" "$desk/bin/marker"
export PATH="$desk/bin:$PATH" QT_IM_MODULE=ibus
unset IBUS_ADDRESS_FILE XDG_CONFIG_HOME

# `address_file ADDRESS`: the file ibus writes for this display, naming a live daemon.
address_file() {
  local bus="$desk/home/.config/ibus/bus"
  mkdir -p "$bus"
  printf '# written by ibus\nIBUS_ADDRESS=%s\nIBUS_DAEMON_PID=%s\n' "$1" "$$" \
    >"$bus/$(cat /etc/machine-id)-unix-${DISPLAY#:}"
}

address_file "unixexec:path=$desk/bin/marker"
start_app "$bin"
wait_for 30 app_shown || fail "no main window: $(cat "$desk/app.err")"
# The plug-in connects as the app starts, before its first window.
[ ! -e "$desk/marker-ran" ] || fail "the app started the program the input method's address names"
grep -q "input method" "$desk/app.err" || fail "no word of the refused address: $(cat "$desk/app.err")"
kill "$app_pid"
wait "$app_pid" || true

# A unix: socket standing in for ibus's bus, which writes down the process of
# each connection (and closes it).
python3 - "$desk/ibus" "$desk/ibus.peers" <<'LISTEN' 2>"$desk/ibus.log" &
import socket, struct, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen()
while True:
    c, _ = s.accept()
    pid, _, _ = struct.unpack("3i", c.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
    with open(sys.argv[2], "a") as out:
        print(pid, file=out)
    c.close()
LISTEN
pids+=($!)
wait_for 10 test -S "$desk/ibus" || fail "no stand-in bus: $(cat "$desk/ibus.log")"
address_file "unix:path=$desk/ibus"
start_app "$bin"
wait_for 30 grep -qx "$app_pid" "$desk/ibus.peers" ||
  fail "the app did not connect to the input method's unix: socket: $(cat "$desk/app.err")"
exit 0
