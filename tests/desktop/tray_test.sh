#!/usr/bin/env bash
# The tray icon appears ("Purlow" in the tray along the top); a click on it
# opens the popover under it, 300 wide and as tall as its rows (394 without
# the firewall's controls, which only an installed app shows): a pop-up with square corners that the
# window manager does not list; Escape closes it, so does a click on the bare
# desktop, a second click on the icon, or a click on the main window. dunst accepts the app's notifications. A second launch brings the closed main window back
# and says "Purlow is already running"; SIGTERM quits through the quit hook.
set -euo pipefail
DESKTOP_PANEL=top
source "$(dirname "$0")/desktop_kit.sh" desktop_tray
bin=$1

click_tray() { xdotool mousemove "$tray_x" "$tray_y" click 1; }

start_app "$bin"
wait_for 30 app_shown || fail "no main window on the first run: $(cat "$desk/app.err")"
wait_for 10 tray_icon || fail "no tray icon: $(cat "$desk/app.err")"
read -r _ ix iy iw ih <<<"$(tray_icon)"
tray_x=$((ix + iw / 2)) tray_y=$((iy + ih / 2))

click_tray
wait_for 10 popover || fail "a click on the tray icon opened no popover: $(cat "$desk/app.err")"
read -r pop px py pw ph <<<"$(popover)"
[ "$pw" = 300 ] && [ "$ph" = 394 ] || fail "the popover is $pw x $ph"
has_icon "$pop" || fail "the popover has no window icon"
want_x=$((ix + iw / 2 - 150))
[ $want_x -gt $((1280 - 308)) ] && want_x=$((1280 - 308))
[ $want_x -lt 8 ] && want_x=8
[ "$px" = "$want_x" ] || fail "the popover's left edge is $px, not $want_x (icon at $ix, $iw wide)"
[ "$py" = $((iy + ih + 6)) ] || fail "the popover's top is $py, not 6 px under the icon ($iy + $ih)"

# A pop-up of its own: not a window the window manager lists (taskbar, pager),
# typed a pop-up menu for the compositor's rules.
clients=$(xprop -root _NET_CLIENT_LIST)
grep -qi "$(printf '0x%x' "$pop")\b" <<<"$clients" && fail "the popover is a managed window: $clients"
type=$(window_type "$pop")
[ "$type" = _NET_WM_WINDOW_TYPE_POPUP_MENU ] || fail "the popover is typed $type"
# Square, its corner drawn like its edge (no black corners without a compositor)
# once it is drawn: on a busy machine it may be mapped a moment before.
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- | awk 'NR == 2 {print $3}'; }
square() {
  corner=$(pixel "$px" "$py") edge=$(pixel "$px" $((py + ph / 2)))
  [ "$corner" = "$edge" ]
}
wait_for 10 square || fail "the popover's corner is $corner, its edge $edge"

# Escape closes it; so does a click on the bare desktop.
xdotool key Escape
wait_for 10 eval '! popover' || fail "Escape left the popover open"
click_tray
wait_for 10 popover || fail "a click after Escape opened no popover"
xdotool mousemove 30 600 click 1
wait_for 10 eval '! popover' || fail "a click on the desktop left the popover open"

click_tray
wait_for 10 popover || fail "a click after the desktop's opened no popover"
click_tray
wait_for 10 eval '! popover' || fail "a second click left the popover open"

click_tray
wait_for 10 popover || fail "a third click opened no popover"
# A click on the main window takes the activation: the popover closes.
mw=$(app_window)
xdotool mousemove --window "$mw" 600 400 click 1
wait_for 10 eval '! popover' || fail "a click elsewhere left the popover open"

# dunst takes the app's notifications: the outage alert of this network-less
# namespace arrives on its own.
dunst_holds() {
  [ $(($(dunstctl count displayed) + $(dunstctl count waiting) + $(dunstctl count history))) -gt 0 ]
}
wait_for 60 dunst_holds || fail "dunst shows no notification of the app: $(cat "$desk/app.err")"
grep -q "(no notification service on the session bus)\|(no session bus for notifications)" "$desk/app.err" && fail "a notification missed dunst: $(cat "$desk/app.err")"

# A second launch while the window is closed brings it back.
xdotool windowactivate --sync "$mw" key --clearmodifiers alt+F4
wait_for 10 eval '! app_shown' || fail "the main window did not close"
second=$(HOME="$app_home" unshare --net "$bin" 2>&1) || fail "a second start failed: $second"
[ "$second" = "Purlow is already running" ] || fail "a second start said: $second"
wait_for 10 app_shown || fail "a second start did not bring the main window back"

kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ $status = 0 ] || fail "the app ended with status $status on SIGTERM: $(cat "$desk/app.err")"
[ -s "$app_data/monitor.json" ] || fail "the quit hook wrote no monitor.json"
grep -q "no system tray" "$desk/app.err" && fail "the app found no tray: $(cat "$desk/app.err")"
exit 0
