# What the Firewall page's tests with several users' or sessions' installed
# apps on one filter share; sourced after desktop_kit.sh, with $app and
# $filter set.

# `free_ids N`: the first of N ids in a row that no account or group of this
# machine holds (users without names, as the tests expect), from a start that
# tests running side by side each take apart by their PID.
free_ids() {
  local first=$((30000 + ($$ % 1000) * $1)) i
  for ((i = 0; i < $1; i++)); do
    if getent passwd $((first + i)) >/dev/null || getent group $((first + i)) >/dev/null; then
      first=$((first + i + 1))
      i=-1
    fi
  done
  echo "$first"
}

# `serve_users FIRST LAST`: the group that steers ($group, $gid, the test's
# own) and the filter, serving the apps of users FIRST to LAST (users without
# names, the test's own), in the namespaces of `start_inside`. Nothing runs
# as root's app: the layout's set-up starts the filter and holds the
# namespaces.
serve_users() {
  group="pwsteer$$"
  groupadd "$group"
  trap 'groupdel "$group" 2>/dev/null; cleanup' EXIT
  gid=$(getent group "$group" | cut -d: -f3)
  chmod 0711 "$desk"
  install_inside "$app" "$filter" ". '$desk/filter.sh'
for _ in \$(seq 100); do grep -q serving '$desk/filter.log' && break; sleep 0.1; done
exec sleep infinity"
  echo true >"$desk/filter/enabled.json"
  sed -i "s|--uid 0|--uid $1-$2 --group $group|" "$desk/filter.sh"
  start_inside
  wait_for 60 grep -q serving "$desk/filter.log" || fail "the filter did not start: $(cat "$desk/filter.log" "$desk/app.err")"
}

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
# `app_of PID`: the app itself under the shell and nsenter that `run` started as PID.
app_of() {
  local p=$1
  until [ "$(cat "/proc/$p/comm")" = purlow ]; do p=$(pgrep -P "$p" | head -n 1); done
  echo "$p"
}
# `go_on APP…`: apps stopped (SIGSTOP) go on; nsenter, which waits for its
# app, stopped itself with it and goes on too.
go_on() {
  local p
  for p in "$@"; do kill -CONT "$p" "$(ps -o ppid= -p "$p")"; done
}
window_of() { DISPLAY=${!1} app_window; }
# `snap NAME FILE`: a picture of the user's main window once two in a row agree.
snap() {
  local d="display_$1" w
  w=$(window_of "display_$1") && [ -n "$w" ] || return 1
  DISPLAY=${!d} import -window "$w" "$desk/a.png" && DISPLAY=${!d} import -window "$w" "$desk/b.png" &&
    compare -metric AE "$desk/a.png" "$desk/b.png" null: 2>/dev/null && cp "$desk/b.png" "$2"
}
# `click NAME X Y`: a click at X,Y of the user's page.
click() {
  local d="display_$1" w
  w=$(window_of "display_$1")
  DISPLAY=${!d} xdotool mousemove --window "$w" "$2" "$3" click 1
}
# `away NAME`: the user's pointer off the page, on the sidebar, where a
# banner that comes moves nothing under it (on the page it waits).
away() {
  local d="display_$1" w
  w=$(window_of "display_$1")
  DISPLAY=${!d} xdotool mousemove --window "$w" 90 400
}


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
# `stop_filter`, `start_filter`: the filter ends (its parent inside never
# reaps it: ended, it stays a zombie), and starts again until it serves.
filter_pid() { cat "$desk/filter.pid"; }
ended() { inside sh -c "grep -q '^State:.*Z' /proc/$1/status 2>/dev/null || ! kill -0 $1 2>/dev/null"; }
stop_filter() {
  local pid
  pid=$(filter_pid)
  inside kill "$pid"
  wait_for 10 ended "$pid" || fail "the filter did not end"
}
start_filter() {
  local before
  before=$(grep -c serving "$desk/filter.log")
  inside sh -c ". '$desk/filter.sh'"
  wait_for 30 eval '[ "$(grep -c serving "$desk/filter.log")" -gt "$before" ]' ||
    fail "the filter did not start again: $(cat "$desk/filter.log")"
}
rules() { cat "$desk/filter/rules.json" 2>/dev/null; }
# Names in the block list the filter holds: the count in its file's trailer.
listed() { tail -c 24 "$desk/filter/blocklist.bin" | od -An -tu8 -N8 | tr -d ' '; }
# `two_sessions UID`: the older session's app of the administrator UID, with
# its App 11 in force, then the newer session's, which names those rules;
# sets newer_pid.
two_sessions() {
  run older "$1" "--groups=$gid"
  wait_for 60 window_of display_older || fail "no window for the older session: $(cat "$desk/older.err")"
  wait_for 30 eval 'rules | grep -q "App 11"' || fail "the older session's rules never went in: $(cat "$desk/older.err")"
  run newer "$1" "--groups=$gid"
  newer_pid=$!
  wait_for 60 window_of display_newer || fail "no window for the newer session: $(cat "$desk/newer.err")"
  wait_for 60 named newer || fail "the newer session never named the rules in force: $(cat "$desk/newer.err")"
}
# `switches FILE`: the height of each app row's switch on a picture of a
# page (rows in order of use: App 14 first), wherever a notice puts the rows:
# each run down x = 614 that is not white (but for the mark's own), as tall as a switch's side and with
# its mark in it.
switches() {
  convert "$1" -crop 1x800+614+0 +repage txt:- | awk -F'[,:]' '
    function close_run() {
      if (start != "" && last - start >= 19 && last - start <= 33 && marks > 1) print int((start + last) / 2)
    }
    NR > 1 && !/white|srgb\(255,255,255\)/ {
      if ($2 > last + 2) { close_run(); start = $2; marks = 0; delete seen }
      colour = $NF; if (!(colour in seen)) { seen[colour] = 1; marks++ }
      last = $2
    }
    END { close_run() }'
}
# `row NAME N`: the height of the Nth app row's switch on the user's page.
row() { snap "$1" "$desk/rows.png" && switches "$desk/rows.png" | sed -n "$2p"; }
# `block_row NAME N`: a click on the block side of the Nth row's switch.
block_row() {
  local y
  y=$(row "$1" "$2") && [ -n "$y" ] || fail "no row $2 on the $1 page: $(cat "$desk/$1.err")"
  click "$1" 614 "$y"
}
