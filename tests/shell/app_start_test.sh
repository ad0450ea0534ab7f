#!/usr/bin/env bash
# Starts the whole app with an empty HOME inside a network namespace of its
# own: it creates the data folder and the default "prefs.json", it is closed
# to debuggers, a second instance refuses to start, and SIGTERM ends it with
# status 0.
set -euo pipefail
source "$(dirname "$0")/../support/app_env.sh" app_start "$@"

# Waits (bounded) for the app of pid $2 to write its preferences into the
# data folder $1; $3 holds what it said.
started() {
  for _ in $(seq 1 600); do
    [ -s "$1/prefs.json" ] && return 0
    kill -0 "$2" 2>/dev/null || fail "the app exited early: $(cat "$3")"
    sleep 0.05
  done
  fail "no preferences written after 30 s: $(cat "$3")"
}

"$bin" >"$home/out1" 2>"$home/err1" &
pid=$!
started "$data" "$pid" "$home/err1"
want='{"bits":false,"alerts":true,"host":"1.1.1.1","menu_bar":true,"adapter":null,"test_every":0,"alert_speed":0,"alert_mins":5,"new_apps":true,"router":false,"room":"overview"}'
[ "$(cat "$data/prefs.json")" = "$want" ] || fail "prefs.json is $(cat "$data/prefs.json")"

# A child or peer that goes away mid-write makes the write fail with EPIPE;
# the signal must not end the app.
ignored=$(awk '/^SigIgn:/ {print $2}' "/proc/$pid/status")
(( (16#$ignored >> 12) & 1 )) || fail "SIGPIPE is not ignored (SigIgn $ignored)"

# Closed to debuggers of its own user: run by an ordinary user, its /proc
# files (memory, environment) are root's, and that user can't read them.
home2=$(mktemp -d "$home/user.XXXXXX")
chmod 0711 "$home"
chown 1500:1500 "$home2"
HOME=$home2 setpriv --reuid=1500 --regid=1500 --clear-groups "$bin" >/dev/null 2>"$home2/err" &
pid2=$!
started "$home2/Library/Application Support/Purlow" "$pid2" "$home2/err"
owner=$(stat -c %u "/proc/$pid2/environ")
readable=$( (setpriv --reuid=1500 --regid=1500 --clear-groups cat "/proc/$pid2/environ" 2>/dev/null || true) | wc -c)
kill -KILL "$pid2"
wait "$pid2" 2>/dev/null || true
[ "$owner" = 0 ] && [ "$readable" = 0 ] || fail "the app is open to its own user's debuggers (environ owned by $owner, $readable bytes read)"

set +e
second=$("$bin" 2>&1)
status=$?
set -e
[ "$status" -eq 0 ] || fail "second instance exited with $status"
[ "$second" = "Purlow is already running" ] || fail "second instance said: $second"

kill -TERM "$pid"
set +e
wait "$pid"
status=$?
set -e
[ "$status" -eq 0 ] || fail "SIGTERM ended the app with status $status"
