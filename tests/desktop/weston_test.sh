#!/usr/bin/env bash
# The app on Wayland's reference compositor, through XWayland, with a tray
# host on D-Bus (the only kind of tray there) already running, as at login:
# the main window appears, the host gets one item (the app's own, not Qt's
# beside it), and its Activate opens the popover at the host's point.
set -euo pipefail
DESKTOP_SERVER=weston
source "$(dirname "$0")/desktop_kit.sh" desktop_weston
bin=$1 watcher=$2

start_watcher "$watcher"
watcher_up
start_app "$bin"
wait_for 30 app_shown || fail "no main window under weston: $(cat "$desk/app.err")"
wait_for 10 registered || fail "the item did not register: $(cat "$desk/app.err")"
item_call Activate 640 20
wait_for 10 popover || fail "Activate opened no popover: $(cat "$desk/app.err")"
read -r _ px py _ _ <<<"$(popover)"
[ "$px" = 490 ] && [ "$py" = 26 ] || fail "the popover is at $px,$py, not under the point (490,26)"
[ "$(wc -l <"$desk/items")" = 1 ] || fail "more than one item registered: $(cat "$desk/items")"
exit 0
