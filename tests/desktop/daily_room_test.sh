#!/usr/bin/env bash
# With a usage folder of a few days in HOME and "daily" as the stored room,
# the real app opens its main window on the Daily room: the room is still
# "daily" in "prefs.json", the window is "Purlow" with its 1000 x 680 view, and a
# screenshot is kept as "desktop-daily-room.png" in the test's folder.
set -euo pipefail
source "$(dirname "$0")/desktop_kit.sh" desktop_daily_room
bin=$1

# Three days of usage up to today, each month in its own file, and the room.
data="$desk/home/Library/Application Support/Purlow"
mkdir -p "$data/usage"
declare -A months
for back in 0 1 2; do
  key=$(date -d "-$back day" +%F)
  down=$(((back + 1) * 150000000))
  up=$(((back + 1) * 20000000))
  hours=""
  for h in $(seq 0 23); do
    pair="[0,0]"
    [ "$h" = 10 ] && pair="[$down,$up]"
    hours="$hours${hours:+,}$pair"
  done
  day="\"$key\":{\"total\":[$down,$up],\"hours\":[$hours],\"apps\":{\"Firefox\":[$down,$up]}}"
  month=${key:0:7}
  months[$month]="${months[$month]:-}${months[$month]:+,}$day"
done
for month in "${!months[@]}"; do echo "{${months[$month]}}" >"$data/usage/$month.json"; done
# Not only in the menu bar: the window opens at launch.
echo '{"room":"daily","menu_bar":false}' >"$data/prefs.json"

start_app "$bin"
wait_for 30 app_shown || fail "no main window: $(cat "$desk/app.err")"
wid=$(app_window)
# The screenshot once the window shows more than one colour (it has been
# drawn) and two in a row agree (the charts' entry has ended).
settled() {
  import -window "$wid" "$desk/a.png" && import -window "$wid" "$desk/b.png" &&
    [ "$(convert "$desk/b.png" -format %k info:)" -gt 1 ] &&
    compare -metric AE "$desk/a.png" "$desk/b.png" null: 2>/dev/null
}
wait_for 20 settled || fail "the window keeps changing"
cp "$desk/b.png" "$PWD/desktop-daily-room.png"

title=$(xdotool getwindowname "$wid")
[ "$title" = Purlow ] || fail "the title is '$title'"
main_bar "$wid" >/dev/null || fail "the window is not 1000 x 680 under a menu bar: $(xwininfo -id "$wid" | grep -E 'Width|Height')"
grep -q '"room":"daily"' "$data/prefs.json" || fail "prefs.json: $(cat "$data/prefs.json")"
ls "$data/usage"/*.json.bad >/dev/null 2>&1 && fail "a usage file was set aside: $(cat "$desk/app.err")"
kill -0 "$app_pid" 2>/dev/null || fail "the app ended: $(cat "$desk/app.err")"
