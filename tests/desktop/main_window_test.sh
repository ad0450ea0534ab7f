#!/usr/bin/env bash
# On a first run the main window appears: titled "Purlow", its view 1000 x 680
# under the menu bar and centred, at least 760 x 480, WM_CLASS "purlow", with
# Purlow's icon for taskbars and switchers. A
# click on a sidebar row switches the room and stores its key in "prefs.json",
# so does Ctrl+, (Settings); the menu bar's menus are typed drop-down menus;
# closing the window leaves the app running.
set -euo pipefail
source "$(dirname "$0")/desktop_kit.sh" desktop_main_window
bin=$1

start_app "$bin"
wait_for 30 app_shown || fail "no main window: $(cat "$desk/app.err")"
wid=$(app_window)

title=$(xdotool getwindowname "$wid")
[ "$title" = Purlow ] || fail "the title is '$title'"
eval "$(xdotool getwindowgeometry --shell "$wid")"
bar=$(main_bar "$wid") || fail "the window is not 1000 x 680 under a menu bar: $(xwininfo -id "$wid" | grep -E 'Width|Height')"
# Centred across the 1280 px screen (the frame's border may shift it a little).
off=$((X + WIDTH / 2 - 640))
[ "${off#-}" -le 10 ] || fail "the window is not centred: x $X"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
grep -q "program specified minimum size: 760 by $((480 + bar))" <<<"$hints" || fail "size hints: $hints"
class=$(xprop -id "$wid" WM_CLASS)
[ "$class" = 'WM_CLASS(STRING) = "purlow", "purlow"' ] || fail "$class"
has_icon "$wid" || fail "no window icon: $(xprop -id "$wid" _NET_WM_ICON | head -c 100)"
wait_for 10 test -s "$app_data/prefs.json" || fail "no prefs.json"
grep -q '"room":"overview"' "$app_data/prefs.json" || fail "prefs.json: $(cat "$app_data/prefs.json")"

# The sidebar's Weekly row (the frame test holds this point inside it).
xdotool mousemove --window "$wid" 60 $((112 + bar)) click 1
wait_for 10 grep -q '"room":"weekly"' "$app_data/prefs.json" || fail "prefs.json: $(cat "$app_data/prefs.json")"
xdotool windowactivate --sync "$wid" key --clearmodifiers ctrl+comma
wait_for 10 grep -q '"room":"settings"' "$app_data/prefs.json" || fail "Ctrl+,: $(cat "$app_data/prefs.json")"

# The menu bar's first menu drops down, typed a drop-down menu; Escape closes it.
xdotool mousemove --window "$wid" 25 $((bar / 2)) click 1
wait_for 10 app_menu || fail "a click on the menu bar opened no menu"
read -r menu _ <<<"$(app_menu)"
type=$(window_type "$menu")
[ "$type" = _NET_WM_WINDOW_TYPE_DROPDOWN_MENU ] || fail "the menu bar's menu is typed $type"
xdotool key Escape
wait_for 10 eval '! app_menu' || fail "Escape left the menu open"

# Closing through the window manager (Alt+F4) hides the window; the app stays.
xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4
wait_for 10 eval '! app_shown' || fail "the window is still shown"
kill -0 "$app_pid" 2>/dev/null || fail "the app ended with its window: $(cat "$desk/app.err")"
second=$(HOME="$app_home" unshare --net "$bin" 2>&1) || true
[ "$second" = "Purlow is already running" ] || fail "a second start said: $second"

# SIGTERM still ends it cleanly.
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "SIGTERM ended the app with status $status: $(cat "$desk/app.err")"
