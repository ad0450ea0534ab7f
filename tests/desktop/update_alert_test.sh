#!/usr/bin/env bash
# "Check for Updates…" from the main window's menu bar, with a newer version
# served on loopback in the app's own network namespace: the offer appears on
# the main window ("Purlow 2.0.10 is available", Install and Later); Later
# closes it and changes nothing (no download, the app keeps running).
set -euo pipefail
source "$(dirname "$0")/desktop_kit.sh" desktop_update_alert
bin=$1

mkdir -p "$desk/served"
cat >"$desk/served/latest.json" <<JSON
{"version":"2.0.10","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:18080/purlow.tar.gz","signature":"x","format":"app"}}}
JSON
# The app with the update server beside it, on the namespace's loopback.
cat >"$desk/with_server.sh" <<SH
#!/bin/sh
cd "$desk/served" && python3 -m http.server --bind 127.0.0.1 18080 >"$desk/server.log" 2>&1 &
echo \$! >"$desk/server.pid"
exec "$bin"
SH
chmod +x "$desk/with_server.sh"
start_app "$desk/with_server.sh"
wait_for 10 test -s "$desk/server.pid" || fail "the update server did not start"
pids+=("$(cat "$desk/server.pid")")
wait_for 30 app_shown || fail "no main window: $(cat "$desk/app.err")"
wid=$(app_window)
bar=$(main_bar "$wid") || fail "no menu bar over the main window"

# The first menu ("Purlow"): About, Settings…, Check for Updates….
offer() { xdotool search --onlyvisible --name '^Purlow 2\.0\.10 is available$' | head -n 1 | grep .; }
before=$(app_windows | wc -l)
menu_shown() { [ "$(app_windows | wc -l)" -gt "$before" ]; }
xdotool windowactivate --sync "$wid" mousemove --window "$wid" 24 $((bar / 2)) click 1
wait_for 10 menu_shown || fail "the menu did not open"
xdotool key Down Down Down Return
wait_for 20 offer || fail "no update offer appeared: $(cat "$desk/app.err")"
box=$(offer)
grep -q "GET /latest.json" "$desk/server.log" || fail "the manifest was not asked for: $(cat "$desk/server.log")"
transient=$(xprop -id "$box" WM_TRANSIENT_FOR)
[ "$transient" = "WM_TRANSIENT_FOR(WINDOW): window id # $(printf '0x%x' "$wid")" ] || fail "the offer is not on the main window: $transient"

# Later: the second button (focus moves from Install to Later).
xdotool windowactivate --sync "$box" key Tab space
wait_for 10 eval '! offer' || fail "Later left the offer open"
grep -q "purlow.tar.gz" "$desk/server.log" && fail "Later downloaded the update: $(cat "$desk/server.log")"
kill -0 "$app_pid" 2>/dev/null || fail "the app ended: $(cat "$desk/app.err")"
app_shown || fail "the main window went away"
exit 0
