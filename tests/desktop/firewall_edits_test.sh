#!/usr/bin/env bash
# What an administrator's app sends is the change made on its page, put onto
# the rules in force, never its whole copy:
#   firewall_edits_test.sh APP FILTER
# Two sessions of one administrator and a user who has just joined the group
# that steers, each on an X display of its own, on one filter. The older
# session's rule is in force. With the filter stopped, the newer session
# blocks App 12; that session then stands still (its link stays down) while
# the filter comes back, the older session blocks App 13, and the filter
# restarts once more. When the newer session moves again, every rule in force
# stays and App 12 joins them. The joined user's own rules (App 10 blocked,
# asking on) go in neither as it starts nor at a filter restart; its block of
# App 14 does, alone. Pictures are kept as desktop-edits-*.png.
set -euo pipefail
DESKTOP_WM=none
source "$(dirname "$0")/desktop_kit.sh" desktop_firewall_edits
app=$1 filter=$2
source "$(dirname "$0")/firewall_users_kit.sh"

admin=$(free_ids 2)
joined=$((admin + 1))
serve_users "$admin" "$joined"

block() { echo '{"app":"'"$1"'","host":null,"allow":false,"when":"Always","until":null}'; }
home older "$admin" '{"rules":['"$(block "App 11")"']}' ''
home newer "$admin" '{"rules":[]}' ''
home joined "$joined" '{"rules":['"$(block "App 10")"'],"ask_known":["Purlow"]}' ''
for who in older newer joined; do display "$who"; done
holds() { for a in "$@"; do rules | grep -q "\"$a\"" || return 1; done; }
lacks() { for a in "$@"; do ! rules | grep -q "$a" || return 1; done; }

two_sessions "$admin"
app13=$(row older 2)

# The newer session's change while the filter is down.
stop_filter
wait_for 20 unnamed newer || fail "the newer session never saw the filter stop"
block_row newer 3
newer_data="$desk/users/newer/Library/Application Support/Purlow"
wait_for 10 grep -q "App 12" "$newer_data/firewall.json" || fail "the newer session did not take its change"
snap newer "$PWD/desktop-edits-newer-offline.png"
newer_app=$(app_of "$newer_pid")
kill -STOP "$newer_app"

# Newer changes in the older session, then another restart: the filter no
# longer says who made them.
start_filter
wait_for 30 eval '[ "$(row older 2)" = "$app13" ]' || fail "the older session never linked again"
click older 614 "$app13"
wait_for 20 holds "App 11" "App 13" || fail "the older session's newer change never went in: $(rules)"
stop_filter
start_filter
go_on "$newer_app"
wait_for 40 holds "App 11" "App 12" "App 13" ||
  fail "the offline change did not join the rules in force, or undid newer ones: $(rules) $(cat "$desk/newer.err")"
snap newer "$PWD/desktop-edits-newer-after.png"

# The joined user's app starts, and the filter restarts under it: its own
# rules stay its own.
run joined "$joined" "--groups=$gid"
wait_for 60 window_of display_joined || fail "no window for the joined user: $(cat "$desk/joined.err")"
wait_for 60 named joined || fail "the joined user's page never named the rules in force: $(cat "$desk/joined.err")"
stop_filter
start_filter
# Three of the apps' retry periods: long enough for every one to link again.
! wait_for 15 eval '! { holds "App 11" "App 12" "App 13" && lacks "App 10" "\"known\""; }' ||
  fail "the joined user's own rules went in without a change of theirs: $(rules)"
block_row joined 1
wait_for 20 holds "App 11" "App 12" "App 13" "App 14" ||
  fail "the joined user's change never went in, or undid others: $(rules) $(cat "$desk/joined.err")"
lacks "App 10" '"known"' || fail "the joined user's change put its whole copy in: $(rules)"
snap joined "$PWD/desktop-edits-joined.png"
kill -0 "$app_pid" 2>/dev/null || fail "the namespaces ended: $(cat "$desk/app.err")"
exit 0
