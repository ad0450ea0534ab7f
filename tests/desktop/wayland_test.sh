#!/usr/bin/env bash
# The app as a native Wayland client of weston (headless), with a tray host on
# D-Bus already running, as at login: the main window appears, and the host's
# Activate, which gives no point there, opens the popover, a 300-px window of
# its own that the compositor places, beside the main window; a second
# Activate closes it. ContextMenu opens the icon's menu as a window of its
# own. The compositor's own scene graph says what is shown. SIGTERM, as a
# session's logout sends it, quits as soon as on X11, through the quit hook.
# A sanitized app (LEAK names a library that leaks a known size as the app
# starts) reports that leak at its exit and no other: none of the graphics
# driver's that Qt's Wayland plug-in loads, and the check is not off.
set -euo pipefail
DESKTOP_SERVER=weston
DESKTOP_APP=wayland
source "$(dirname "$0")/desktop_kit.sh" desktop_wayland
bin=$1 watcher=$2 leak=${3:-}
if [ -n "$leak" ]; then
  printf '#!/bin/sh\nLD_PRELOAD=%s ASAN_OPTIONS=verify_asan_link_order=0:symbolize=0 exec %s\n' "$leak" "$bin" >"$desk/leaking"
  chmod +x "$desk/leaking"
  bin=$desk/leaking
fi

# A window of the app's as the compositor shows it: "WIDTH HEIGHT" of the first that is `$1` wide.
shown_of_width() { wayland_windows | awk -v w="$1" '$3 == w {print $3, $4; f = 1; exit} END {exit !f}'; }
main_shown() { wayland_windows | awk '$3 > 300 {f = 1} END {exit !f}'; }

start_watcher "$watcher"
watcher_up
start_app "$bin"
wait_for 60 main_shown || fail "no main window on Wayland: $(cat "$desk/app.err") $(wayland_windows)"
wait_for 10 registered || fail "the item did not register: $(cat "$desk/app.err")"
item_call Activate 0 0
wait_for 10 shown_of_width 300 || fail "Activate opened no popover: $(wayland_windows) $(cat "$desk/app.err")"
read -r _ height <<<"$(shown_of_width 300)"
[ "$height" = 394 ] || fail "the popover is $height px high, not as tall as its rows (394)"
main_shown || fail "the main window went"
item_call Activate 0 0
wait_for 10 eval '! shown_of_width 300' || fail "a second Activate left the popover open: $(wayland_windows)"

# The icon's menu is a window of its own too.
menu_shown() { wayland_windows | awk '$3 > 64 && $3 < 300 {f = 1} END {exit !f}'; }
item_call ContextMenu 0 0
wait_for 10 menu_shown || fail "ContextMenu showed no menu: $(wayland_windows) $(cat "$desk/app.err")"

rm -f "$app_data/monitor.json"
sent=$(date +%s%N)
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
took=$((($(date +%s%N) - sent) / 1000000))
app_pid=""
if [ -n "$leak" ]; then
  grep -q "SUMMARY: AddressSanitizer: 4321 byte(s) leaked in 1 allocation(s)" "$desk/app.err" && [ $status != 0 ] ||
    fail "the leak check did not report the one leak of the run alone (status $status): $(cat "$desk/app.err")"
else
  [ $status = 0 ] || fail "the app ended with status $status on SIGTERM: $(cat "$desk/app.err")"
fi
[ -s "$app_data/monitor.json" ] || fail "the quit hook wrote no monitor.json"
[ "$took" -le 2000 ] || fail "the app took $took ms to quit after SIGTERM"
exit 0
