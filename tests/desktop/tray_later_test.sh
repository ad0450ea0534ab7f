#!/usr/bin/env bash
# The panel starts after the app, as at login: the app comes up with no tray
# (its main window is the way in), and its icon appears in the tray as soon
# as the panel does; a click on it opens the popover.
set -euo pipefail
DESKTOP_PANEL=top
DESKTOP_WM=later
source "$(dirname "$0")/desktop_kit.sh" desktop_tray_later
bin=$1

start_app "$bin"
# The launch is over once the main window shows; only then comes the panel.
wait_for 30 app_shown || fail "no main window: $(cat "$desk/app.err")"
tray_icon && fail "a tray icon without a tray"
start_wm
wait_for 20 tray_icon || fail "no tray icon once the panel started: $(cat "$desk/app.err")"
read -r _ ix iy iw ih <<<"$(tray_icon)"
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for 10 popover || fail "a click on the late tray icon opened no popover"
exit 0
