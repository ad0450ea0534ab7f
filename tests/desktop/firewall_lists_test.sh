#!/usr/bin/env bash
# Two administrators, one of them in two sessions, and a reader on one
# filter, each app on an X display of its own; the rules and block lists in
# force are the machine's one set, whoever changed them:
#   firewall_lists_test.sh APP FILTER
# The second administrator's rule and its large block list are in force. The
# first administrator's two sessions and the second administrator block an
# app each at once: all three go in, the large list stays, and every window's
# rows, ✓/× and rule count follow the filter. One session joins a second list
# from the catalog: both lists are in force, and every steering window's
# Blocklists tab ticks both; it leaves it again: the large list stays. A
# filter restart keeps all of it. The lists are served on loopback inside the
# test's namespaces. Pictures are kept as desktop-lists-*.png.
set -euo pipefail
DESKTOP_WM=none
source "$(dirname "$0")/desktop_kit.sh" desktop_firewall_lists
app=$1 filter=$2
source "$(dirname "$0")/firewall_users_kit.sh"

base=$(free_ids 3)
admin=$base other=$((base + 1)) reader=$((base + 2))
serve_users "$base" "$reader"

# The lists, served inside: "large" has a few thousand names (enough to tell
# it from the small one in the filter's count, and to be lost whole if a
# change carried another list over it).
served=http://127.0.0.1:18080
mkdir -p "$desk/lists"
seq -f 'm%05g.example' 3000 >"$desk/lists/large.txt"
seq -f 'p%02g.example' 40 >"$desk/lists/small.txt"
inside /usr/bin/python3 -m http.server 18080 --bind 127.0.0.1 --directory "$desk/lists" >"$desk/lists.log" 2>&1 &
pids+=("$!")
wait_for 20 inside curl -sf "$served/small.txt" -o /dev/null || fail "the lists are not served: $(cat "$desk/lists.log")"

now=$(date +%s)
catalog='"catalog":[{"name":"Large","url":"'$served/large.txt'","group":"security"},{"name":"Small","url":"'$served/small.txt'","group":"security"}],"catalog_updated":'$now
names=$(awk 'BEGIN {printf "["} {printf "%s\"%s\"", (NR > 1 ? "," : ""), $0} END {printf "]"}' "$desk/lists/large.txt")
home other "$other" '{"rules":[{"app":"App 11","host":null,"allow":false,"when":"Always","until":null}],"lists":[{"url":"'$served/large.txt'","domains":3000,"updated":'$now',"own":false}],'"$catalog"'}' "$names"
home first "$admin" '{"rules":[],"lists":[],'"$catalog"'}' ''
home second "$admin" '{"rules":[],"lists":[],'"$catalog"'}' ''
home reader "$reader" '' ''
for who in other first second reader; do display "$who"; done
steering=(first second other)

# The second administrator's rule and large list go in first.
run other "$other" "--groups=$gid"
started_other=$!
wait_for 60 window_of display_other || fail "no window for the second administrator: $(cat "$desk/other.err")"
wait_for 30 eval 'rules | grep -q "App 11" && [ "$(listed)" = 3000 ]' ||
  fail "the second administrator's rule and list never went in: $(rules) $(listed) $(cat "$desk/other.err")"
for who in first second; do
  run "$who" "$admin" "--groups=$gid"
  printf -v "started_$who" %s "$!"
  wait_for 60 window_of "display_$who" || fail "no window for the $who session: $(cat "$desk/$who.err")"
  wait_for 60 named "$who" || fail "the $who session never named the rules in force: $(cat "$desk/$who.err")"
done
run reader "$reader" --clear-groups
wait_for 60 window_of display_reader || fail "no window for the reader: $(cat "$desk/reader.err")"
wait_for 90 drawn reader "$desk/reader.png" || fail "the reader's page never settled: $(cat "$desk/reader.err")"


# `keep WHAT`: the pictures of every window as desktop-lists-NAME-WHAT.png.
keep() { for who in "${steering[@]}" reader; do snap "$who" "$PWD/desktop-lists-$who-$1.png"; done; false; }
# `crosses NAME`: a line of the user's app rows, App 14 first: x where the
# block is shown in force (the red of its ×, bright or muted, over its mark),
# - where not.
crosses() {
  local y c out=""
  snap "$1" "$desk/crosses.png" || return 1
  for y in $(switches "$desk/crosses.png"); do
    c=$(convert "$desk/crosses.png" -format "%[fx:round(255*(p{614,$((y - 6))}.r-p{614,$((y - 6))}.b))]" info:)
    if [ "$c" -gt 40 ]; then out+=x; else out+=-; fi
  done
  echo "$out"
}
# The same line for the rules the filter holds.
held() {
  local n out=""
  for n in 14 13 12 11 10; do
    if rules | grep -q "\"App $n\""; then out+=x; else out+=-; fi
  done
  echo "$out"
}
# `topics FILE`: the height of the topic chip selected ("All") on a picture
# of the Blocklists tab: the dark run down x = 231 as tall as a chip.
topics() {
  convert "$1" -crop 1x800+231+0 +repage txt:- | awk -F'[,:()]' '
    NR > 1 { dark = $4 < 100 }
    NR > 1 && dark && !run { start = $2; run = 1 }
    NR > 1 && !dark && run { run = 0; if ($2 - start >= 19 && $2 - start <= 26 && !found++) print int((start + $2) / 2) }'
}
# `tabs NAME`: the height of the tabs' row on the user's page: 78 px over the
# first app row, or 96 px over the topic chips.
tabs() {
  local y
  snap "$1" "$desk/tabs.png" || return 1
  y=$(switches "$desk/tabs.png" | head -n 1)
  if [ -n "$y" ]; then echo $((y - 78)); return; fi
  y=$(topics "$desk/tabs.png")
  [ -n "$y" ] && echo $((y - 96))
}
# `label NAME N`: the picture of the Nth tab's label (0: Apps) of the user's
# page, in "$desk/label-NAME-N.png".
tab_x=(237 299 378)
label() {
  local y
  y=$(tabs "$1") && [ -n "$y" ] || return 1
  convert "$desk/tabs.png" -crop 56x18+$((tab_x[$2] - 28))+$((y - 9)) +repage "$desk/label-$1-$2.png"
}
# `tab NAME N`: the user opens the Nth tab; where the page shows neither app
# rows nor topic chips (the reader's Blocklists tab), the tabs are where they
# were last seen.
tab() {
  local y seen="tabs_$1"
  y=$(tabs "$1") || y=${!seen:-}
  [ -n "$y" ] || fail "no tabs on the $1 page"
  printf -v "$seen" %s "$y"
  click "$1" "${tab_x[$2]}" "$y"
}
# `ticks NAME`: a line of the catalog's lists on the user's Blocklists tab,
# Large first: x where its box is ticked, - where not.
ticks() {
  local y n out=""
  snap "$1" "$desk/ticks.png" || return 1
  y=$(topics "$desk/ticks.png") && [ -n "$y" ] || return 1
  for n in 36 64; do
    if [ "$(convert "$desk/ticks.png" -format "%[fx:round(255*p{232,$((y + n))}.r)]" info:)" -lt 100 ]; then out+=x; else out+=-; fi
  done
  echo "$out"
}
# Every steering window's Blocklists tab ticks the lists in force.
all_tick() {
  local who
  for who in "${steering[@]}"; do [ "$(ticks "$who")" = "$1" ] || return 1; done
}
# `in_force LINE`: the lists the filter's rules name (x for Large, then
# Small) and the names it holds.
in_force() {
  local want=$1 names=3000
  [ "${1:1}" = x ] && names=3040
  rules | grep -q "\"$served/large.txt\"" && [ "${1:0:1}" = x ] || return 1
  if rules | grep -q "\"$served/small.txt\""; then [ "${1:1}" = x ]; else [ "${1:1}" = - ]; fi || return 1
  [ "$(listed)" = "$names" ]
}
# `same_labels N NAME…`: every page named shows the Nth tab's label as the first does.
same_labels() {
  label "$2" "$1" || return 1
  for who in "${@:3}"; do
    label "$who" "$1" && compare -metric AE "$desk/label-$2-$1.png" "$desk/label-$who-$1.png" null: || return 1
  done
}
# Every window's rows show what the filter holds.
all_follow() {
  local who want
  want=$(held)
  for who in "${steering[@]}" reader; do [ "$(crosses "$who")" = "$want" ] || return 1; done
}
wait_for 20 all_follow || fail "a window's rows differ from the rules in force ($(held)): $(for w in "${steering[@]}" reader; do echo "$w $(crosses "$w")"; done)"
label first 1 && cp "$desk/label-first-1.png" "$desk/rules-before.png"

# Three windows block an app each at once: the sessions App 12 and App 13,
# the second administrator App 14. The apps stand still while the clicks
# queue, so that each takes its own before it hears of another's.
at_first=$(row first 3) at_second=$(row second 2) at_other=$(row other 1)
apps=()
for who in first second other; do
  started="started_$who"
  apps+=("$(app_of "${!started}")")
done
kill -STOP "${apps[@]}"
click first 614 "$at_first"
click second 614 "$at_second"
click other 614 "$at_other"
go_on "${apps[@]}"
wait_for 20 eval '[ "$(held)" = xxxx- ]' || keep failed || fail "the three changes did not all go in: $(rules)"
wait_for 20 all_follow || fail "a window's rows differ from the rules in force ($(held)): $(for w in "${steering[@]}" reader; do echo "$w $(crosses "$w")"; done)"
wait_for 20 same_labels 1 reader "${steering[@]}" || fail "a window's rule count differs from the reader's"
! compare -metric AE "$desk/rules-before.png" "$desk/label-first-1.png" null: 2>/dev/null || fail "the rule count did not change"
[ "$(listed)" = 3000 ] || fail "a rule change carried a block list: the filter holds $(listed) names"
for who in "${steering[@]}" reader; do snap "$who" "$PWD/desktop-lists-$who-rules.png"; done


# Every window opens its Blocklists tab; the first session joins the small
# list, then leaves it.
for who in "${steering[@]}" reader; do tab "$who" 2; done
wait_for 20 all_tick x- || keep tabs || fail "a window's Blocklists tab does not tick the list in force: $(for w in "${steering[@]}"; do echo "$w $(ticks "$w")"; done)"
snap reader "$desk/reader-one.png"
ticks first >/dev/null || fail "no Blocklists tab on the first session's page"
at_small=$(($(topics "$desk/ticks.png") + 64))
click first 238 "$at_small"
wait_for 60 in_force xx || keep joined || fail "both lists are not in force: $(rules) $(listed) names $(cat "$desk/first.err")"
wait_for 20 all_tick xx || fail "a window's Blocklists tab does not tick both lists: $(for w in "${steering[@]}"; do echo "$w $(ticks "$w")"; done)"
wait_for 10 changed reader "$desk/reader-one.png" || fail "the reader's Blocklists tab never showed the list joined"
away other
wait_for 20 named other || fail "the second administrator's window gives no notice of the list joined elsewhere"
snap reader "$desk/reader-both.png"
for who in "${steering[@]}" reader; do snap "$who" "$PWD/desktop-lists-$who-both.png"; done
[ "$(held)" = xxxx- ] || fail "a list change carried rules: $(rules)"
click first 238 "$at_small"
wait_for 60 in_force x- || keep left || fail "the large list did not stay alone in force: $(rules) $(listed) names"
wait_for 20 all_tick x- || fail "a window's Blocklists tab does not show the list left: $(for w in "${steering[@]}"; do echo "$w $(ticks "$w")"; done)"
wait_for 10 changed reader "$desk/reader-both.png" || fail "the reader's Blocklists tab never showed the list left"
[ "$(held)" = xxxx- ] || fail "a list change carried rules: $(rules)"

# The filter restarts under all four apps: the rules and the list in force
# stay, over three of the apps' retry periods, and every window still shows them.
stop_filter
start_filter
! wait_for 15 eval '! { [ "$(held)" = xxxx- ] && in_force x-; }' ||
  fail "the rules or lists in force changed after the filter restarted: $(rules) $(listed) names"
wait_for 20 all_tick x- || fail "a window's Blocklists tab changed after the filter restarted"
for who in "${steering[@]}" reader; do tab "$who" 0; done
wait_for 20 all_follow || fail "after the filter restarted, a window's rows differ from the rules in force: $(for w in "${steering[@]}" reader; do echo "$w $(crosses "$w")"; done)"
wait_for 20 same_labels 1 reader "${steering[@]}" || fail "after the filter restarted, a window's rule count differs"
for who in "${steering[@]}" reader; do snap "$who" "$PWD/desktop-lists-$who-after.png"; done
kill -0 "$app_pid" 2>/dev/null || fail "the namespaces ended: $(cat "$desk/app.err")"
exit 0
