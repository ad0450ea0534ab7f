#!/usr/bin/env bash
# The installed app with its filter (filtering off) on the desktop, the
# Firewall page open on forty apps of today's usage:
#   firewall_tabs_test.sh APP FILTER
# In a mount, PID and network namespace of their own (the layout of
# ask_test.sh). Two wheel notches down put the page's tab row at the top edge
# of the window; a click on "Rules" there selects that tab (its look and the
# Apps tab's trade places), and the window stays where it was. The points are
# the ones firewall_frame_test holds.
set -euo pipefail
DESKTOP_PANEL=top
source "$(dirname "$0")/desktop_kit.sh" desktop_firewall_tabs
app=$1 filter=$2

install_inside "$app" "$filter"
mkdir -p "$app_data/usage"
today=$(date +%F)
apps="" hours=""
for i in $(seq 10 49); do apps="$apps${apps:+,}\"App $i\":[$((i * 1000000)),1000]"; done
for h in $(seq 0 23); do hours="$hours${hours:+,}[0,0]"; done
echo "{\"$today\":{\"total\":[0,0],\"hours\":[$hours],\"apps\":{$apps}}}" >"$app_data/usage/${today:0:7}.json"
echo '{"room":"firewall","menu_bar":false}' >"$app_data/prefs.json"
start_inside

wait_for 60 app_shown || fail "no main window: $(cat "$desk/app.err" "$desk/filter.log")"
wid=$(app_window)
bar=$(main_bar "$wid") || fail "the window is not 1000 x 680 under a menu bar"
where() { xwininfo -id "$wid" | grep -E 'Absolute upper-left [XY]'; }
# A picture once two in a row agree (what was asked for is drawn).
snap() {
  import -window "$wid" "$desk/a.png" && import -window "$wid" "$desk/b.png" &&
    compare -metric AE "$desk/a.png" "$desk/b.png" null: 2>/dev/null && cp "$desk/b.png" "$1"
}
# The colour at X,Y of the page (below the menu bar) in a picture.
colour() { convert "$1" -format "%[pixel:p{$2,$(($3 + bar))}]" info:; }
# The tab row at the top edge: the Apps tab's look (selected) differs from
# the Rules tab's.
tabs_at_top() {
  snap "$desk/top.png" && [ "$(colour "$desk/top.png" 216 12)" != "$(colour "$desk/top.png" 269 12)" ]
}

# Forty rows drawn: the page is taller than the window.
xdotool mousemove --window "$wid" 600 $((400 + bar))
wait_for 20 snap "$desk/start.png" || fail "the window never settled: $(cat "$desk/app.err")"
before=$(where)
xdotool click 5 click 5
wait_for 10 tabs_at_top || fail "the tab row is not at the top edge after two notches"
apps_look=$(colour "$desk/top.png" 216 12) rules_look=$(colour "$desk/top.png" 269 12)

xdotool mousemove --window "$wid" 300 $((12 + bar)) click 1
xdotool mousemove --window "$wid" 600 $((400 + bar))
# The Rules tab, without rules, is shorter than the window: the page is back
# at its top, the tab row 80 px lower.
swapped() {
  snap "$desk/after.png" && [ "$(colour "$desk/after.png" 269 92)" = "$apps_look" ] &&
    [ "$(colour "$desk/after.png" 216 92)" = "$rules_look" ]
}
wait_for 10 swapped || fail "the Rules tab is not selected: $(colour "$desk/after.png" 216 92) $(colour "$desk/after.png" 269 92), was $apps_look $rules_look"
cp "$desk/after.png" "$PWD/desktop-firewall-rules.png"
[ "$(where)" = "$before" ] || fail "the window moved: $before, now $(where)"
kill -0 "$app_pid" 2>/dev/null || fail "the app ended: $(cat "$desk/app.err")"
exit 0
