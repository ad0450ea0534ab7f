#!/usr/bin/env bash
# Three users' installed apps on one filter, each on an X display of its own:
#   firewall_users_test.sh APP FILTER
# In a mount, PID and network namespace of their own (the layout of
# ask_test.sh), the filter lets the members of a group the test makes steer
# it. A member's app (the second session) puts its rules and block list in
# force; a non-member's Firewall page then shows that rule and that list's
# size, read-only. The administrator, another member, connects without undoing
# them (its page names the change in force), then blocks an app on its page:
# within seconds the reader's page shows that rule beside the one in force and
# the administrator's list, and
# the second member's page names the change in its notice. Pictures of the
# pages are kept in the test's folder as desktop-users-*.png.
set -euo pipefail
DESKTOP_WM=none
source "$(dirname "$0")/desktop_kit.sh" desktop_firewall_users
app=$1 filter=$2
source "$(dirname "$0")/firewall_users_kit.sh"

# Three users without names, all the test's own.
base=$(free_ids 3)
admin=$base second=$((base + 1)) reader=$((base + 2))
serve_users "$base" "$reader"

list='"lists":[{"url":"https://lists.example/hosts.txt","domains":3,"updated":'"$(date +%s)"',"own":true}]'
home second "$second" '{"rules":[{"app":"App 11","host":null,"allow":false,"when":"Always","until":null}],'"$list"'}' \
  '["a.example","b.example","c.example"]'
home admin "$admin" '{"rules":[],'"${list/3/2}"'}' '["a.example","b.example"]'
home reader "$reader" '' ''
for who in second admin reader; do display "$who"; done

# The reader's page, under its read-only notice: the tabs' row and the apps' rows.
tabs=199 app11=379 app12=345

run reader "$reader" --clear-groups
wait_for 60 window_of display_reader || fail "no window for the reader: $(cat "$desk/reader.err")"
wait_for 90 drawn reader "$desk/reader.png" || fail "the reader's page never settled: $(cat "$desk/reader.err")"
click reader 375 "$tabs"  # Blocklists
wait_for 10 changed reader "$desk/reader.png" || fail "the reader's Blocklists tab did not open"
snap reader "$desk/reader-lists-none.png"

# The second member's app puts its rule and its list in force.
run second "$second" "--groups=$gid"
wait_for 60 window_of display_second || fail "no window for the second member: $(cat "$desk/second.err")"
wait_for 90 drawn second "$desk/second.png" || fail "the second member's page never settled: $(cat "$desk/second.err")"
wait_for 20 changed reader "$desk/reader-lists-none.png" ||
  fail "the reader's Blocklists tab never showed the list in force: $(cat "$desk/filter.log" "$desk/second.err")"
snap reader "$PWD/desktop-users-reader-lists.png"
cp "$PWD/desktop-users-reader-lists.png" "$desk/reader-lists-second.png"
click reader 237 "$tabs"  # Apps
wait_for 10 blocks reader "$app11" || fail "the reader's page never showed the rule in force"
snap reader "$PWD/desktop-users-reader-apps.png"
unnamed second || fail "the second member's page names its own change"

# The administrator's app connects over it: nothing of its own goes in, and
# its page names the change in force.
run admin "$admin" "--groups=$gid"
wait_for 60 window_of display_admin || fail "no window for the administrator: $(cat "$desk/admin.err")"
wait_for 60 named admin || fail "the administrator's page never named the change in force: $(cat "$desk/admin.err")"
snap admin "$PWD/desktop-users-admin-named.png"
blocks reader "$app11" || fail "the administrator's app undid the rule in force as it connected"

# The administrator blocks App 12 on its page, under the notice: its rules and
# its list go in, and the notice goes.
click admin 614 330
wait_for 10 unnamed admin || fail "the administrator's page still names another's change after its own"
wait_for 10 blocks reader "$app12" || fail "the reader's page never showed the administrator's rule"
blocks reader "$app11" || fail "the administrator's change undid the rule in force"
snap reader "$PWD/desktop-users-reader-after.png"
click reader 375 "$tabs"  # Blocklists
wait_for 10 changed reader "$desk/reader-lists-second.png" || fail "the reader's Blocklists tab kept the old list's size"
snap reader "$PWD/desktop-users-reader-lists-after.png"
wait_for 10 named second || fail "the second member's page never named the administrator's change"
snap second "$PWD/desktop-users-second-named.png"
kill -0 "$app_pid" 2>/dev/null || fail "the namespaces ended: $(cat "$desk/app.err")"
exit 0
