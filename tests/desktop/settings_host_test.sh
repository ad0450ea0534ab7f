#!/usr/bin/env bash
# Changing the ping host with clicks on the real app's Settings page: the
# sidebar's Settings row, the Connection pane, the host stepper's "+" button;
# "host" in "prefs.json" follows at once. The settings test holds the points.
set -euo pipefail
source "$(dirname "$0")/desktop_kit.sh" desktop_settings_host
bin=$1

start_app "$bin"
wait_for 30 app_shown || fail "no main window: $(cat "$desk/app.err")"
wid=$(app_window)
# Points are in the view, under the menu bar.
bar=$(main_bar "$wid") || fail "the window is not 1000 x 680 under a menu bar"
wait_for 10 test -s "$app_data/prefs.json" || fail "no prefs.json"
grep -q '"host":"1.1.1.1"' "$app_data/prefs.json" || fail "prefs.json: $(cat "$app_data/prefs.json")"

xdotool mousemove --window "$wid" 60 $((221 + bar)) click 1
wait_for 10 grep -q '"room":"settings"' "$app_data/prefs.json" || fail "prefs.json: $(cat "$app_data/prefs.json")"
# The Connection pane's button turns from the page's colour to the selected
# one once the pane is drawn; only then is the stepper under the pointer.
pixel() { import -window "$wid" -crop "1x1+$1+$2" -depth 8 txt:- | tail -1 | awk '{print $3}'; }
before=$(pixel 200 $((151 + bar)))
pane_shown() { [ "$(pixel 200 $((151 + bar)))" != "$before" ]; }
xdotool mousemove --window "$wid" 260 $((151 + bar)) click 1
wait_for 10 pane_shown || fail "the Connection pane did not open"
xdotool mousemove --window "$wid" 690 $((130 + bar)) click 1
wait_for 10 grep -q '"host":"8.8.8.8"' "$app_data/prefs.json" || fail "prefs.json: $(cat "$app_data/prefs.json")"
