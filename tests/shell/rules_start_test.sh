#!/usr/bin/env bash
# Starts the whole app, inside a network namespace of its own, on a
# "firewall.json" with an expired temporary rule and a catalog that no longer
# offers the one subscribed list. Start-up must load the file and then run the
# rules loop: the list is pruned, the emptied block list written, and the first
# push drops the expired rule from the file.
set -euo pipefail
source "$(dirname "$0")/../support/app_env.sh" rules_start "$@"

mkdir -p "$data"
now=$(date +%s)
printf '%s' '{"rules":[{"app":"Mail","host":null,"allow":false,"when":"Always","until":1},'\
'{"app":"Zoom","host":null,"allow":false,"when":"Metered","until":null}],"ask_known":null,'\
'"lists":[{"url":"https://gone.example/l.txt","domains":2,"updated":'"$now"',"own":false}],'\
'"catalog":[{"name":"A","url":"https://a.example/a.txt","group":""}],"gray":[],"catalog_updated":'"$now"'}' \
  >"$data/firewall.json"
printf '%s' '["old.example"]' >"$data/blocklist.json"

want='{"rules":[{"app":"Zoom","host":null,"allow":false,"when":"Metered","until":null}],"ask_known":null,'\
'"lists":[],"catalog":[{"name":"A","url":"https://a.example/a.txt","group":""}],"gray":[],"catalog_updated":'"$now"'}'

"$bin" >"$home/out" 2>"$home/err" &
pid=$!
# Wait (bounded) for the first tick to rewrite the file and the list refresh to finish.
for _ in $(seq 1 200); do
  [ "$(cat "$data/firewall.json")" = "$want" ] && [ "$(cat "$data/blocklist.json")" = "[]" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the app exited early: $(cat "$home/err")"
  sleep 0.05
done
[ "$(cat "$data/firewall.json")" = "$want" ] || fail "firewall.json is $(cat "$data/firewall.json")"
[ "$(cat "$data/blocklist.json")" = "[]" ] || fail "blocklist.json is $(cat "$data/blocklist.json")"
[ ! -e "$data/firewall.json.bad" ] || fail "firewall.json was set aside"

kill -TERM "$pid"
wait "$pid" || fail "SIGTERM ended the app with status $?"
