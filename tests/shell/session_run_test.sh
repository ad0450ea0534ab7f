#!/usr/bin/env bash
# scripts/session_run: started as root through sudo from a desktop session, the
# program runs as the session's user with the user's home, the session's
# runtime folder, bus and display, and nothing else of root's environment;
# without sudo's user it runs as it is. "nobody" stands for the session's user.
set -euo pipefail
run=$1
[ "$(id -u)" -eq 0 ] || { echo "session_run: needs root" >&2; exit 1; }
fail() { echo "session_run: $*" >&2; exit 1; }
show='echo "$(id -u) $HOME $XDG_RUNTIME_DIR $DBUS_SESSION_BUS_ADDRESS ${DISPLAY:-} ${SECRET:-none}"'

out=$(env -u SUDO_USER SECRET=kept "$run" sh -c "$show")
[ "$out" = "0 $HOME ${XDG_RUNTIME_DIR:-} ${DBUS_SESSION_BUS_ADDRESS:-} ${DISPLAY:-} kept" ] || fail "without sudo: $out"

uid=$(id -u nobody)
home=$(getent passwd nobody | cut -d: -f6)
out=$(env -u DBUS_SESSION_BUS_ADDRESS SUDO_USER=nobody DISPLAY=:77 SECRET=root "$run" sh -c "$show")
want="$uid $home /run/user/$uid unix:path=/run/user/$uid/bus :77 none"
[ "$out" = "$want" ] || fail "through sudo: '$out', not '$want'"

out=$(SUDO_USER=root "$run" sh -c 'id -u')
[ "$out" = 0 ] || fail "sudo's user root: $out"
echo "session_run: ok"
