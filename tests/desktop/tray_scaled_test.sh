#!/usr/bin/env bash
# On a HiDPI desktop ($DESKTOP_DPI as Xft.dpi and/or Qt's $DESKTOP_SCALE; a
# screen of 1280 x 800 logical pixels, the panel along the top) the tray
# opens the popover under the icon, never the main window: a click on the
# XEmbed icon, whose place X11 gives in device pixels, and a D-Bus host's
# Activate at a point in the panel given in device pixels, as hosts send it;
# its ContextMenu opens the menu at its point.
set -euo pipefail
DESKTOP_PANEL=top
DESKTOP_SCREEN=$(awk -v dpi="${DESKTOP_DPI:-96}" -v factor="${DESKTOP_SCALE:-1}" \
  'BEGIN {k = dpi / 96 * factor; printf "%dx%d", 1280 * k, 800 * k}')
source "$(dirname "$0")/desktop_kit.sh" desktop_tray_scaled
bin=$1 watcher=$2

# `device N`: N logical pixels in device ones; `logical N`: the reverse.
device() { awk -v n="$1" -v k="$scale" 'BEGIN {printf "%d", n * k + 0.5}'; }
logical() { awk -v n="$1" -v k="$scale" 'BEGIN {printf "%d", n / k + 0.5}'; }
# `near A B`: the same place but for rounding (each conversion rounds).
near() { [ $(($1 - $2)) -le 2 ] && [ $(($2 - $1)) -le 2 ]; }
opened_instead() { app_shown && echo "; the main window opened instead"; true; }
# `placed WANT_X WANT_Y WHAT`: the popover's top left is near WANT_X WANT_Y.
placed() {
  read -r _ px py _ _ <<<"$(popover)"
  near "$px" "$1" && near "$py" "$2" || fail "$3: the popover is at $px $py, not $1 $2 (scale $scale)"
}

start_app "$bin"
wait_for 30 app_shown || fail "no main window on the first run: $(cat "$desk/app.err")"
wait_for 10 tray_icon || fail "no tray icon: $(cat "$desk/app.err")"
mw=$(app_window)
xdotool windowactivate --sync "$mw" key --clearmodifiers alt+F4
wait_for 10 eval '! app_shown' || fail "the main window did not close"

# The XEmbed icon: centred under it where the display's edge allows.
read -r _ ix iy iw ih <<<"$(tray_icon)"
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for 10 popover || fail "a click on the tray icon opened no popover$(opened_instead): $(cat "$desk/app.err")"
want_x=$(($(logical $((ix + iw / 2))) - 150))
[ $want_x -gt $((1280 - 308)) ] && want_x=$((1280 - 308))
[ $want_x -lt 8 ] && want_x=8
placed "$(device $want_x)" $((iy + ih + $(device 6))) "a click on the icon at $ix $iy ($iw x $ih)"
app_shown && fail "the main window opened beside the popover"
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for 10 eval '! popover' || fail "a second click on the icon left the popover open"

# A D-Bus host: Activate at logical x 1000 inside the top panel, in device pixels.
start_watcher "$watcher"
wait_for 10 registered || fail "the item did not register: $(cat "$desk/app.err")"
wait_for 10 eval '! tray_icon' || fail "the XEmbed icon stayed beside the D-Bus item"
work_top=$(xprop -root _NET_WORKAREA | tr -d "," | awk "{print \$4}")
[ "$work_top" -gt 0 ] || fail "no top panel in the work area"
item_call Activate "$(device 1000)" $((work_top / 2))
wait_for 10 popover || fail "Activate at $(device 1000) $((work_top / 2)) opened no popover$(opened_instead): $(cat "$desk/app.err")"
placed "$(device 850)" $((work_top + $(device 6))) "Activate"
app_shown && fail "the main window opened beside the popover"
item_call Activate "$(device 1000)" $((work_top / 2))
wait_for 10 eval '! popover' || fail "a second Activate left the popover open"

# Its ContextMenu opens the icon's menu at the host's point.
item_call ContextMenu "$(device 600)" $((work_top / 2))
wait_for 10 app_menu || fail "ContextMenu showed no menu: $(cat "$desk/app.err")"
read -r _ mx my _ _ <<<"$(app_menu)"
near "$mx" "$(device 600)" && near "$my" $((work_top / 2)) ||
  fail "the menu is at $mx $my, not at the host's point $(device 600) $((work_top / 2)) (scale $scale)"
exit 0
