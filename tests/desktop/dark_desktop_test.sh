#!/usr/bin/env bash
# The installed (setgid) app on a GNOME desktop whose settings portal prefers
# dark (the tests' portal, Qt's gtk3 theme plug-in on the system): the main
# window and the popover open dark; when the portal turns to light, the open
# main window follows, and back to dark again:
#   dark_desktop_test.sh APP FILTER PORTAL
# In a mount, PID and network namespace of their own (the layout of ask_test.sh).
set -euo pipefail
DESKTOP_PANEL=top
source "$(dirname "$0")/desktop_kit.sh" desktop_dark
app=$1 filter=$2 portal=$3

"$portal" 1 2>"$desk/portal.err" &
pids+=($!)
wait_for 10 dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
  org.freedesktop.DBus.Peer.Ping || fail "the portal did not start: $(cat "$desk/portal.err")"
scheme() {
  dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.portal.Settings.set_scheme "uint32:$1" >/dev/null
}

install_inside "$app" "$filter"
export XDG_CURRENT_DESKTOP=GNOME
start_inside
wait_for 30 app_shown || fail "no main window: $(cat "$desk/app.err")"
wait_for 10 tray_icon || fail "no tray icon: $(cat "$desk/app.err")"
wid=$(app_window)

# The colour at X,Y of a window's picture, as RRGGBB; `looks WID X,Y RRGGBB…`:
# the points are those colours (the theme's own, so an undrawn window is none).
colour() { import -window "$1" "$desk/shot.png" && convert "$desk/shot.png" -format "%[hex:p{$2}]" info:; }
looks() {
  local wid=$1
  shift
  while [ $# -gt 0 ]; do
    [ "$(colour "$wid" "$1")" = "$2" ] || return 1
    shift 2
  done
}
# The page's background beside the sidebar, and the menu bar (the palette's window colour).
main_dark() { looks "$wid" 198,300 0F1115 500,12 17191F; }
main_light() { looks "$wid" 198,300 FCFCFD 500,12 F1F2F5; }
seen() { echo "page $(colour "$wid" 198,300), bar $(colour "$wid" 500,12)"; }

wait_for 20 main_dark || fail "the main window is not dark: $(seen)"
read -r _ ix iy iw ih <<<"$(tray_icon)"
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for 10 popover || fail "a click on the tray icon opened no popover: $(cat "$desk/app.err")"
read -r pop _ <<<"$(popover)"
import -window "$pop" "$PWD/desktop-dark-popover.png"
wait_for 10 looks "$pop" 150,2 0F1115 || fail "the popover is not dark: $(colour "$pop" 150,2)"
xdotool key Escape
wait_for 10 eval '! popover' || fail "Escape left the popover open"

scheme 2
wait_for 10 main_light || fail "the main window did not turn light: $(seen)"
scheme 1
wait_for 10 main_dark || fail "the main window did not turn dark again: $(seen)"
