#!/usr/bin/env bash
# Three users' installed apps on one filter, each on an X display of its own:
#   firewall_users_test.sh APP FILTER
# In a mount, PID and network namespace of their own (the layout of
# ask_test.sh), the filter lets the members of a group the test makes steer
# it. A member's app (the second session) puts its rules and block list in
# force; a non-member's Firewall page then shows that rule and that list's
# size, read-only. The administrator, another member, connects without undoing
# them (its page names the change in force), then blocks an app on its page:
# within seconds the reader's page shows the rule and the list in force, and
# the second member's page names the change in its notice. Pictures of the
# pages are kept in the test's folder as desktop-users-*.png.
set -euo pipefail
DESKTOP_WM=none
source "$(dirname "$0")/desktop_kit.sh" desktop_firewall_users
app=$1 filter=$2

# The group that steers and three users without names, all the test's own.
group="pwsteer$$"
base=$((30000 + ($$ % 1000) * 3))
admin=$base second=$((base + 1)) reader=$((base + 2))
groupadd "$group"
trap 'groupdel "$group" 2>/dev/null; cleanup' EXIT
gid=$(getent group "$group" | cut -d: -f3)
chmod 0711 "$desk"

# The filter serves the users' apps; nothing runs as root's app: the layout's
# set-up starts the filter and holds the namespaces.
install_inside "$app" "$filter" ". '$desk/filter.sh'
for _ in \$(seq 100); do grep -q serving '$desk/filter.log' && break; sleep 0.1; done
exec sleep infinity"
echo true >"$desk/filter/enabled.json"
sed -i "s|--uid 0|--uid $base-$reader --group $group|" "$desk/filter.sh"
start_inside
wait_for 60 grep -q serving "$desk/filter.log" || fail "the filter did not start: $(cat "$desk/filter.log" "$desk/app.err")"

# `home NAME UID FIREWALL BLOCKLIST`: a HOME with the Firewall page open on
# five apps of today's usage and that stored firewall and block list.
home() {
  local h="$desk/users/$1" today
  local data="$h/Library/Application Support/Purlow"
  mkdir -p "$data/usage" "$h/run"
  today=$(date +%F)
  local apps="" hours=""
  for i in $(seq 10 14); do apps="$apps${apps:+,}\"App $i\":[$((i * 1000000)),1000]"; done
  for _ in $(seq 0 23); do hours="$hours${hours:+,}[0,0]"; done
  echo "{\"$today\":{\"total\":[0,0],\"hours\":[$hours],\"apps\":{$apps}}}" >"$data/usage/${today:0:7}.json"
  echo '{"room":"firewall","menu_bar":false}' >"$data/prefs.json"
  [ -n "$3" ] && echo "$3" >"$data/firewall.json"
  [ -n "$4" ] && echo "$4" >"$data/blocklist.json"
  chmod 0711 "$desk/users"
  chown -R "$2" "$h"
  chmod 0700 "$h/run"
}
# `display NAME`: an X server for one user's app; sets display_NAME.
display() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$desk/display-$1" >"$desk/xvfb-$1.log" 2>&1 &
  pids+=("$!")
  wait_for 10 grep -q . "$desk/display-$1" || fail "no X server for $1"
  printf -v "display_$1" ':%s' "$(head -n 1 "$desk/display-$1")"
}
# `run NAME UID GROUPS`: that user's installed app on its display, in the namespaces.
run() {
  local h="$desk/users/$1" d="display_$1"
  inside setpriv --reuid="$2" --regid="$2" $3 env -i HOME="$h" XDG_RUNTIME_DIR="$h/run" DISPLAY="${!d}" \
    QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS="unix:path=$h/no-bus" /usr/local/bin/purlow \
    >"$desk/$1.out" 2>"$desk/$1.err" &
}
window_of() { DISPLAY=${!1} app_window; }
# `snap NAME FILE`: a picture of the user's main window once two in a row agree.
snap() {
  local d="display_$1" w
  w=$(window_of "display_$1") && [ -n "$w" ] || return 1
  DISPLAY=${!d} import -window "$w" "$desk/a.png" && DISPLAY=${!d} import -window "$w" "$desk/b.png" &&
    compare -metric AE "$desk/a.png" "$desk/b.png" null: 2>/dev/null && cp "$desk/b.png" "$2"
}
# Pixels of a colour (within 15 %) in a picture.
pixels() { convert "$1" -fuzz 15% -fill "$2" -opaque "$2" txt:- | grep -ci "$2" || true; }
# `click NAME X Y`: a click at X,Y of the user's page.
click() {
  local d="display_$1" w
  w=$(window_of "display_$1")
  DISPLAY=${!d} xdotool mousemove --window "$w" "$2" "$3" click 1
}

list='"lists":[{"url":"https://lists.example/hosts.txt","domains":3,"updated":'"$(date +%s)"',"own":true}]'
home second "$second" '{"rules":[{"app":"App 11","host":null,"allow":false,"when":"Always","until":null}],'"$list"'}' \
  '["a.example","b.example","c.example"]'
home admin "$admin" '{"rules":[],'"${list/3/2}"'}' '["a.example","b.example"]'
home reader "$reader" '' ''
for who in second admin reader; do display "$who"; done

# A page that shows something: more than the black of a window not yet drawn.
drawn() { snap "$1" "$2" && [ "$(pixels "$2" '#000000')" -lt 500000 ]; }
# `colour NAME X Y`: the colour at X,Y of the user's page now.
colour() {
  snap "$1" "$desk/at.png" && convert "$desk/at.png" -format "%[pixel:p{$2,$3}]" info:
}
# `blocks NAME Y`: the app row at Y shows its block in force (the red of its x).
blocks() { [ "$(colour "$1" 614 "$2")" = "srgb(249,195,182)" ]; }
lifted() { [ "$(colour "$1" 614 "$2")" = "srgb(203,207,214)" ]; }
# The amber icon of the notice that another window's change is in force, at
# the head of the page.
notice() {
  snap "$1" "$desk/page.png" && convert "$desk/page.png" -crop 40x60+215+105 +repage "$desk/notice.png" &&
    pixels "$desk/notice.png" '#FFB020'
}
named() { [ "$(notice "$1")" -gt 20 ]; }
unnamed() { [ "$(notice "$1")" -eq 0 ]; }
# `changed NAME FILE`: the page differs from the picture in FILE.
changed() { snap "$1" "$desk/now.png" && ! compare -metric AE "$desk/now.png" "$2" null: 2>/dev/null; }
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
lifted reader "$app11" || fail "the reader's page still shows the rule the administrator's rules replaced"
snap reader "$PWD/desktop-users-reader-after.png"
click reader 375 "$tabs"  # Blocklists
wait_for 10 changed reader "$desk/reader-lists-second.png" || fail "the reader's Blocklists tab kept the old list's size"
snap reader "$PWD/desktop-users-reader-lists-after.png"
wait_for 10 named second || fail "the second member's page never named the administrator's change"
snap second "$PWD/desktop-users-second-named.png"
kill -0 "$app_pid" 2>/dev/null || fail "the namespaces ended: $(cat "$desk/app.err")"
exit 0
