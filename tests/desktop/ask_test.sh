#!/usr/bin/env bash
# The installed app with its filter, on the desktop, with a notification
# service of the test's own:
#   ask_test.sh APP FILTER PROBE NOTIFICATIONS
# In a mount, PID and network namespace of their own, an installed layout
# (tmpfs on /usr/local: bin/purlow, sbin/PurlowFilter, share/purlow/purlow.bundle)
# and an empty /run for the filter's socket; the filter runs there for the
# app, and a veth pair with nobody behind it takes the test programs' connections. A click on
# the popover's status card turns blocking on (asking is on in the stored
# firewall); two test programs' connections then ask. Each question reaches
# the notification service with "Allow" and "Block", the tray icon shows the
# badge, the popover left open grows to show them, and the service's "Block"
# answer stores the app-wide deny rule. The answered question's notice is
# withdrawn, and its "Allow", pressed later (from the server's history),
# changes nothing and says so.
set -euo pipefail
DESKTOP_PANEL=top
DESKTOP_NOTIFIER=none
source "$(dirname "$0")/desktop_kit.sh" desktop_ask
app=$1 filter=$2 probe=$3 notifications=$4

install_asking "$app" "$filter" "$probe" "$notifications"
echo '{"ask_known":[]}' >"$app_data/firewall.json"
start_inside
# Red pixels of the badge in a picture of the tray icon.
red_pixels() { pixels "$1" '#FF3300' 20%; }
snap_icon() { import -window "$(tray_icon | cut -d' ' -f1)" "$1"; }
notice_of() { grep "|$1 wants to connect to 198.18.0.2|" "$desk/notices" | head -n 1; }

wait_for 30 tray_icon || fail "no tray icon: $(cat "$desk/app.err" "$desk/filter.log")"
read -r _ ix iy iw ih <<<"$(tray_icon)"
snap_icon "$desk/plain.png"
[ "$(red_pixels "$desk/plain.png")" = 0 ] || fail "the icon has a badge before any question"

# Blocking on, from the popover's status card.
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for 10 popover || fail "no popover: $(cat "$desk/app.err")"
read -r _ px py _ quiet_h <<<"$(popover)"
xdotool mousemove $((px + 100)) $((py + 30)) click 1

# Connections wait for the answer; each program asks once blocking is on.
ask() {
  inside timeout 20 "/usr/local/libexec/$1" connect 198.18.0.2 80 >/dev/null 2>&1 &
  wait_for 4 notice_of "$1"
}
for prog in gamma delta; do
  for _ in 1 2 3 4 5; do ask "$prog" && break; done
  notice_of "$prog" >/dev/null || fail "no question for $prog: $(cat "$desk/notices" "$desk/app.err" "$desk/filter.log" 2>/dev/null)"
done
IFS='|' read -r id summary body actions <<<"$(notice_of gamma)"
[ "$summary" = Purlow ] || fail "the summary is '$summary'"
[ "$actions" = "default=Open,allow=Allow,block=Block" ] || fail "the actions are '$actions'"

# Two questions: the badge is drawn into the icon.
badged() {
  snap_icon "$desk/badge.png"
  [ "$(red_pixels "$desk/badge.png")" -gt 10 ]
}
wait_for 10 badged || fail "no badge on the tray icon with two questions"
cmp -s "$desk/plain.png" "$desk/badge.png" && fail "the badged icon equals the plain one"
# The popover, open since the click, grew by the two questions' rows (40 px
# each at least: a 28 px icon and 6 px above and below it), so its footer
# (Open and Quit) stays in sight, and it still hangs 6 px under the icon.
grown() { popover | awk -v h="$quiet_h" '$5 >= h + 80 {f = 1} END {exit !f}'; }
wait_for 10 grown || fail "the popover did not grow for two questions: $(popover || echo closed)"
read -r _ _ py _ _ <<<"$(popover)"
[ "$py" = $((iy + ih + 6)) ] || fail "the grown popover's top is $py, not 6 px under the icon"

dbus-send --session --type=method_call --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
  org.freedesktop.Notifications.Invoke "uint32:$id" string:block
blocked() { grep -q '{"app":"gamma","host":null,"allow":false' "$app_data/firewall.json"; }
wait_for 10 blocked || fail "Block stored no rule: $(cat "$app_data/firewall.json")"

wait_for 10 grep -qx "close|$id" "$desk/notices" || fail "the answered question's notice stayed: $(cat "$desk/notices")"
grep -qx "close|$(notice_of delta | cut -d'|' -f1)" "$desk/notices" && fail "the open question's notice was withdrawn"
dbus-send --session --type=method_call --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
  org.freedesktop.Notifications.Invoke "uint32:$id" string:allow
said() { grep -q "|gamma: that question was already answered or has ended; nothing was changed.|" "$desk/notices"; }
wait_for 10 said || fail "an answer to a closed question said nothing: $(cat "$desk/notices")"
blocked || fail "an answer to a closed question changed the rule: $(cat "$app_data/firewall.json")"
exit 0
