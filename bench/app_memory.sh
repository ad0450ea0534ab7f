#!/bin/sh
# The whole app's resident memory with the busy year of the usage benchmarks
# loaded: writes the year into a temporary HOME, starts the app there headless
# in a network namespace of its own (nothing it does can leave the machine),
# and prints its resident memory and its peak once it has run for a while.
# Needs root for the namespace.
#   bench/app_memory.sh build/release/src/shell/purlow build/bench/bench/year_files [SECONDS]
set -eu
app=$(realpath "$1")
year_files=$(realpath "$2")
wait_s=${3:-6}

home=$(mktemp -d /tmp/purlow-memory-XXXXXX)
trap 'rm -rf "$home"' EXIT
"$year_files" "$home"

HOME=$home QT_QPA_PLATFORM=offscreen unshare --net "$app" 2>"$home/stderr" &
pid=$!
sleep "$wait_s"
if ! kill -0 "$pid" 2>/dev/null; then
  cat "$home/stderr" >&2
  exit 1
fi
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
peak=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
kill -TERM "$pid"
wait "$pid" || true
echo "resident $((rss / 1024)) MB, peak $((peak / 1024)) MB"
