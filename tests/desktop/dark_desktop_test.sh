#!/usr/bin/env bash
# The installed (setgid) app on a GNOME desktop whose settings portal prefers
# dark (the tests' portal, which the app's portal helper asks; Qt's gtk3 theme
# plug-in on the system): the main window and the popover open dark; when the
# portal turns to light, the open main window follows, and back to dark again:
#   dark_desktop_test.sh APP FILTER PORTAL HELPER
# In a mount, PID and network namespace of their own (the layout of ask_test.sh).
set -euo pipefail
DESKTOP_PANEL=top
source "$(dirname "$0")/desktop_kit.sh" desktop_dark
app=$1 filter=$2 portal=$3 portal_helper=$4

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

source "$(dirname "$0")/dark_kit.sh"
main_light() { looks "$wid" 198,300 FCFCFD 500,12 F1F2F5; }
opens_dark "$PWD/desktop-dark-popover.png"

scheme 2
wait_for 10 main_light || fail "the main window did not turn light: $(seen)"
scheme 1
wait_for 10 main_dark || fail "the main window did not turn dark again: $(seen)"
