#!/usr/bin/env bash
# The sanitized app keeps its libraries loaded to its end. A probe unloads a
# library that keeps memory from its own data, as a graphics driver does:
# built as the app is, the leak check at exit finds nothing of the library's,
# and still finds one that a library preloaded into it makes; built without,
# the library's memory is reported as leaked (the failure the app's runs
# would show).
set -euo pipefail
kept=$1 plain=$2 library=$3 leak=$4
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() {
  echo "kept_loaded: $*" >&2
  exit 1
}

"$kept" "$library" 2>"$out" || fail "an unloaded library's memory was reported as leaked: $(cat "$out")"
if LD_PRELOAD=$leak ASAN_OPTIONS=verify_asan_link_order=0 "$kept" "$library" 2>"$out"; then
  fail "the preloaded leak went unreported"
fi
grep -q "Direct leak of 4321 byte" "$out" || fail "the preloaded leak is not the one reported: $(cat "$out")"
grep -q "Direct leak of 128 byte" "$out" && fail "the library's memory was reported with the preloaded leak: $(cat "$out")"
if "$plain" "$library" 2>"$out"; then fail "without kept libraries, no leak was reported: the probe shows nothing"; fi
grep -q "Direct leak of 128 byte" "$out" || fail "without kept libraries, another failure: $(cat "$out")"
exit 0
