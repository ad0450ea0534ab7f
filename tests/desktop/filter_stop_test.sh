#!/usr/bin/env bash
# The installed app with its filter on the desktop, filtering on, the
# Firewall page open:
#   filter_stop_test.sh APP FILTER
# In a mount, PID and network namespace of their own (the layout of
# ask_test.sh), the filter is killed: within a few seconds the page reads the
# stopped state in red and the tray icon carries its badge; screenshots are
# kept as "desktop-filter-on.png" and "desktop-filter-stopped.png" in the
# test's folder. The filter started again with filtering on brings "Blocking"
# back, and the badge goes.
set -euo pipefail
DESKTOP_PANEL=top
source "$(dirname "$0")/desktop_kit.sh" desktop_filter_stop
app=$1 filter=$2

install_inside "$app" "$filter"
echo true >"$desk/filter/enabled.json"
echo '{"room":"firewall","menu_bar":false}' >"$app_data/prefs.json"
start_inside
snap() { import -window "$(app_window)" "$1"; }
snap_icon() { import -window "$(tray_icon | cut -d' ' -f1)" "$1"; }
# The page in the stopped state: the red of the banner's icon, its title and
# the status line; "Blocking": the green of the switch's icon, and no red.
stopped() {
  snap "$desk/page.png"
  [ "$(pixels "$desk/page.png" '#FF3300')" -gt 150 ]
}
blocking() {
  snap "$desk/page.png"
  [ "$(pixels "$desk/page.png" '#FF3300')" -lt 20 ] && [ "$(pixels "$desk/page.png" '#12B886')" -gt 20 ]
}
badged() {
  snap_icon "$desk/icon.png"
  [ "$(pixels "$desk/icon.png" '#FF3300')" -gt 10 ]
}
chains() { inside iptables -S PURLOW_OUT >/dev/null 2>&1; }

wait_for 60 app_shown || fail "no main window: $(cat "$desk/app.out" "$desk/app.err" "$desk/filter.log"; ls -la "$app_data")"
wait_for 20 blocking || fail "the page never read Blocking: $(cat "$desk/app.err" "$desk/filter.log")"
wait_for 10 chains || fail "filtering on, yet no chains: $(cat "$desk/filter.log")"
cp "$desk/page.png" "$PWD/desktop-filter-on.png"
badged && fail "the tray icon has a badge while blocking"

inside sh -c 'kill -KILL "$(cat "$0")"' "$desk/filter.pid"
start=$SECONDS
wait_for 5 stopped || fail "5 s after the filter ended the page still reads as before: $(cat "$desk/app.err")"
cp "$desk/page.png" "$PWD/desktop-filter-stopped.png"
echo "stopped state after $((SECONDS - start)) s"
wait_for 5 badged || fail "no badge on the tray icon after the filter ended"

inside sh "$desk/filter.sh"
wait_for 60 blocking || fail "the page did not read Blocking again: $(cat "$desk/app.err" "$desk/filter.log")"
unbadged() { ! badged; }
wait_for 10 unbadged || fail "the badge stayed after the filter came back"
kill -0 "$app_pid" 2>/dev/null || fail "the app ended: $(cat "$desk/app.err")"
exit 0
