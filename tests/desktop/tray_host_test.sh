#!/usr/bin/env bash
# A tray host's watcher on D-Bus that has no host yet, as a session whose
# panel is still starting, and the app set to start in the tray only: the
# watcher gets the item, but the item shows nowhere, so the start ends with
# the main window (and says why). The XEmbed icon docks once an X11 tray
# appears; it leaves when a host registers with the watcher, which then shows
# the item.
set -euo pipefail
DESKTOP_PANEL=top
DESKTOP_WM=later
source "$(dirname "$0")/desktop_kit.sh" desktop_tray_host
bin=$1 watcher=$2

start_watcher "$watcher" --no-host
watcher_up
fresh_home '{"menu_bar":true}'
start_app "$bin"
wait_for 30 app_shown || fail "no tray host and no tray, yet no main window: $(cat "$desk/app.err")"
wait_for 10 registered || fail "the item did not register: $(cat "$desk/app.err")"
grep -q "no system tray" "$desk/app.err" || fail "nothing said why the window opened: $(cat "$desk/app.err")"

start_wm
wait_for 20 tray_icon || fail "no XEmbed icon beside a watcher without a host: $(cat "$desk/app.err")"
dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
  org.kde.StatusNotifierWatcher.RegisterStatusNotifierHost string:org.kde.StatusNotifierHost-1 >/dev/null
wait_for 10 eval '! tray_icon' || fail "the XEmbed icon stayed once the host showed the item"
[ "$(wc -l <"$desk/items")" = 1 ] || fail "more than one item registered: $(cat "$desk/items")"
exit 0
