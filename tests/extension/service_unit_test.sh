#!/usr/bin/env bash
# The filter's systemd unit as an install writes it: installed under any
# prefix, every file stays inside that prefix and the unit starts the programs
# installed there; the unit passes systemd's checks, and its sandbox keeps the
# exposure that `systemd-analyze security` reports below 5.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "service_unit: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$stage/prefix" >/dev/null
outside=$(grep -v "^$stage/prefix/" "$build/install_manifest.txt" || true)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"

unit="$stage/prefix/lib/systemd/system/purlow-filter.service"
[ -f "$unit" ] || fail "no unit under the prefix"
grep -qx "ExecStart=$stage/prefix/sbin/PurlowFilter --app $stage/prefix/bin/purlow" "$unit" ||
  fail "the unit starts $(grep ExecStart "$unit")"
# Stored rules must hold before any interface comes up.
grep -qx "Wants=network-pre.target" "$unit" || fail "the unit does not pull in network-pre.target"
grep -q "^Before=.*network-pre.target" "$unit" || fail "the unit is not ordered before network-pre.target"
# ...and is reached only once the filter says its stored rules are in force.
grep -qx "Type=notify" "$unit" || fail "the unit does not wait for the filter to say it is ready"

systemd-analyze verify --man=no "$unit" || fail "systemd-analyze verify refused the unit"
# The threshold is the exposure times ten: 49 is 4.9.
systemd-analyze security --offline=true --threshold=49 "$unit" >"$stage/security" ||
  fail "exposure too high: $(tail -n 1 "$stage/security")"
