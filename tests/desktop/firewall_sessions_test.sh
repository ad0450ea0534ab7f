#!/usr/bin/env bash
# Two sessions of one administrator on one filter, across the filter's
# restart, each on an X display and with a data folder of its own:
#   firewall_sessions_test.sh APP FILTER
# The older session puts its rules and block list in force; the newer one
# (the same user) blocks another app on its page, on top of them, which the
# older one's page then names; its own older block list stays out. The newer
# session ends and the filter restarts: the older one links again without
# undoing that change, and its page still names it. The pictures are kept in the test's folder as
# desktop-sessions-*.png.
set -euo pipefail
DESKTOP_WM=none
source "$(dirname "$0")/desktop_kit.sh" desktop_firewall_sessions
app=$1 filter=$2
source "$(dirname "$0")/firewall_users_kit.sh"

admin=$(free_ids 1)
serve_users "$admin" "$admin"

list='"lists":[{"url":"https://lists.example/hosts.txt","domains":3,"updated":'"$(date +%s)"',"own":true}]'
home older "$admin" '{"rules":[{"app":"App 11","host":null,"allow":false,"when":"Always","until":null}],'"$list"'}' \
  '["a.example","b.example","c.example"]'
home newer "$admin" '{"rules":[],'"${list/3/2}"'}' '["a.example","b.example"]'
for who in older newer; do display "$who"; done
newer_x=${pids[-1]}

# The newer session finds the older one's rules in force, names them, and
# blocks App 12 over them (the place of its row under the notice).
two_sessions "$admin"
click newer 614 330
wait_for 10 eval 'rules | grep -q "App 12"' || fail "the newer session's change never went in: $(cat "$desk/filter.log")"
wait_for 10 unnamed newer || fail "the newer session still names the rules it replaced"
[ "$(listed)" = 3 ] || fail "the newer session's stored block list went over the one in force: $(listed) names"
wait_for 10 named older || fail "the older session never named the newer one's change"
snap older "$PWD/desktop-sessions-older-named.png"

# The newer session ends with its display; then the filter restarts.
kill "$newer_x"
wait_for 20 eval '! kill -0 "$newer_pid" 2>/dev/null' || fail "the newer session did not end with its display"
stop_filter
before=$(stat -c %i "$desk/filter/enabled.json")
start_filter
# The older session links again: its turn-on, after whatever it sent as the
# link came up, stores the setting anew.
wait_for 30 eval '[ "$(stat -c %i "$desk/filter/enabled.json")" != "$before" ]' ||
  fail "the older session never linked again: $(cat "$desk/older.err")"
rules | grep -q "App 12" && rules | grep -q "App 11" ||
  fail "a session undid the other's rules after the restart: $(rules)"
wait_for 10 named older || fail "the older session no longer names the change in force"
snap older "$PWD/desktop-sessions-older-after.png"
kill -0 "$app_pid" 2>/dev/null || fail "the namespaces ended: $(cat "$desk/app.err")"
exit 0
