#!/usr/bin/env bash
# The app installed as it is on a system (root's, setgid to a group of its
# own, made here) run by an ordinary user whose umask lets their group write:
# everything it makes in the user's home is of the user's own group, not the
# app's, and its own folders and files are writable by the user alone.
set -euo pipefail
source "$(dirname "$0")/../support/app_env.sh" app_home "$@"

group=purlowh$$
groupadd "$group" || fail "could not make the app's group"
trap 'kill -KILL "${pid:-}" 2>/dev/null || true; rm -rf "$home"; groupdel "$group"' EXIT
chmod 0711 "$home"
mkdir -m 0755 "$home/app"
cp "$bin" "$home/app/purlow"
chgrp "$group" "$home/app/purlow"
chmod 2755 "$home/app/purlow"
user_home="$home/user"
mkdir "$user_home"
mkdir -m 0700 "$user_home/run"
chown -R 1500:1500 "$user_home"
data="$user_home/Library/Application Support/Purlow"

(umask 002 && HOME=$user_home XDG_RUNTIME_DIR=$user_home/run exec setpriv --reuid=1500 --regid=1500 --clear-groups "$home/app/purlow") \
  >/dev/null 2>"$home/err" &
pid=$!
for _ in $(seq 1 600); do
  [ -s "$data/prefs.json" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the app exited early: $(cat "$home/err")"
  sleep 0.05
done
[ -s "$data/prefs.json" ] || fail "no preferences written after 30 s: $(cat "$home/err")"
# It runs with the app's group: that is what its files must not get.
app_gid=$(getent group "$group" | cut -d: -f3)
effective=$(awk '/^Gid:/ {print $3}' "/proc/$pid/status")
[ "$effective" = "$app_gid" ] || fail "the app does not run with its group ($effective, not $app_gid)"
kill -TERM "$pid"
wait "$pid" || fail "SIGTERM ended the app with status $?: $(cat "$home/err")"

made=$(find "$user_home" -mindepth 1 -printf '%G %m %p\n')
[ -n "$(find "$data" -name '*.json')" ] || fail "the app made no files: $made"
grep -v '^1500 ' <<<"$made" && fail "made with a group other than the user's own"
while read -r g mode path; do
  (( (8#$mode & 8#022) == 0 )) || fail "group or others may write $path (mode $mode)"
done < <(grep -E " $user_home/Library(/| |$)" <<<"$made" || true)
exit 0
