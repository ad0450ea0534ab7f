#!/usr/bin/env bash
# Questions that end unanswered, with the installed app and its filter on the
# desktop and a notification service of the test's own:
#   ask_end_test.sh APP FILTER PROBE NOTIFICATIONS
# In the layout of ask_test.sh, filtering on and asking on from the start. A
# program's connection waits for an answer no one gives: once the filter gives
# it up (20 s) its question goes at once: its notice is withdrawn and the tray
# icon's badge goes. Another program's question then goes with the filter,
# killed while the connection waits.
set -euo pipefail
DESKTOP_PANEL=top
DESKTOP_NOTIFIER=none
source "$(dirname "$0")/desktop_kit.sh" desktop_ask_end
app=$1 filter=$2 probe=$3 notifications=$4

install_asking "$app" "$filter" "$probe" "$notifications"
echo true >"$desk/filter/enabled.json"
echo '{"ask_known":[]}' >"$app_data/firewall.json"
start_inside
red_pixels() { pixels "$1" '#FF3300' 20%; }
badged() {
  import -window "$(tray_icon | cut -d' ' -f1)" "$desk/icon.png"
  [ "$(red_pixels "$desk/icon.png")" -gt 10 ]
}
unbadged() { ! badged; }
notice_of() { grep "|$1 wants to connect to 198.18.0.2|" "$desk/notices" | head -n 1 | cut -d'|' -f1; }
closed() { grep -qx "close|$(notice_of "$1")" "$desk/notices"; }
# The program's connection waits until the filter gives it up, and the program ends
# before its SYN goes again (at 31 s), which would ask anew.
ask() {
  inside timeout 25 "/usr/local/libexec/$1" connect 198.18.0.2 80 >/dev/null 2>&1 &
  wait_for 4 notice_of "$1"
}
asked() {
  for _ in 1 2 3 4 5; do ask "$1" && return 0; done
  fail "no question for $1: $(cat "$desk/notices" "$desk/app.err" "$desk/filter.log" 2>/dev/null)"
}

wait_for 30 tray_icon || fail "no tray icon: $(cat "$desk/app.err" "$desk/filter.log")"
asked gamma
start=$SECONDS
wait_for 10 badged || fail "no badge on the tray icon with a question"
wait_for 40 closed gamma || fail "the given-up question's notice stayed: $(cat "$desk/notices")"
echo "withdrawn $((SECONDS - start)) s after the question"
wait_for 10 unbadged || fail "the badge stayed after the question ended"

asked delta
closed delta && fail "the new question's notice was withdrawn at once"
inside sh -c 'kill -KILL "$(cat "$0")"' "$desk/filter.pid"
wait_for 10 closed delta || fail "the question's notice stayed after the filter ended: $(cat "$desk/notices")"
kill -0 "$app_pid" 2>/dev/null || fail "the app ended: $(cat "$desk/app.err")"
exit 0
