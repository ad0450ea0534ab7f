#!/usr/bin/env bash
# "Open at login" as a desktop carries it out: a click on the General pane's
# toggle writes the autostart entry; once the app has quit, the entry is
# launched the way a session starts it (gio launch, which reads its Exec
# line), and the app runs: its icon shows in the tray and it stays up. The
# settings test holds the points.
set -euo pipefail
source "$(dirname "$0")/desktop_kit.sh" desktop_login
bin=$1
command -v gio >/dev/null || fail "gio is missing (scripts/setup installs it)"
unset XDG_CONFIG_HOME

start_app "$bin"
wait_for 30 app_shown || fail "no main window: $(cat "$desk/app.err")"
wid=$(app_window)
bar=$(main_bar "$wid") || fail "the window is not 1000 x 680 under a menu bar"
wait_for 10 test -s "$app_data/prefs.json" || fail "no prefs.json"
xdotool mousemove --window "$wid" 60 $((221 + bar)) click 1
wait_for 10 grep -q '"room":"settings"' "$app_data/prefs.json" || fail "prefs.json: $(cat "$app_data/prefs.json")"
entry="$app_home/.config/autostart/com.purlow.app.desktop"
# The pane may be drawn a frame after the room is stored: click until the entry appears.
turn_on() {
  xdotool mousemove --window "$wid" 940 $((126 + bar)) click 1
  wait_for 2 test -s "$entry"
}
wait_for 10 turn_on || fail "the toggle wrote no autostart entry"
grep -q '^Exec=.* --at-login$' "$entry" || fail "the entry: $(cat "$entry")"

kill -TERM "$app_pid"
wait "$app_pid" || fail "the app did not quit cleanly: $(cat "$desk/app.err")"
app_pid=""
wait_for 10 eval '! tray_icon' || fail "the tray icon outlived the app"

# The session's launch: in a network namespace of its own, with the user's HOME.
HOME="$app_home" XDG_RUNTIME_DIR="$desk/run" QT_QPA_PLATFORM=xcb unshare --net \
  sh -c 'ip link set lo up; exec gio launch "$0"' "$entry" >"$desk/launch.out" 2>"$desk/launch.err" ||
  fail "gio launch failed: $(cat "$desk/launch.err")"
started() {
  local icon
  icon=$(tray_icon) || return 1
  app_pid=$(xdotool getwindowpid "${icon%% *}")
}
wait_for 30 started || fail "the autostart entry started no app: $(cat "$desk/launch.err")"
[ "$(readlink "/proc/$app_pid/exe")" = "$(readlink -f "$bin")" ] || fail "the icon is not this app's"
grep -qx -- --at-login <(tr '\0' '\n' <"/proc/$app_pid/cmdline") || fail "the app was not started with --at-login"
# Still up a moment later: a start that ends with a usage text would be gone.
kill -0 "$app_pid" || fail "the app ended"
tray_icon >/dev/null || fail "the icon left the tray"
exit 0
