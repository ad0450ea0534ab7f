#!/usr/bin/env bash
# Both programs' command lines: --help prints the usage on standard output and
# --version the version, each with status 0 and nothing started; an unknown
# option prints the usage on standard error with status 2. Each run is in a
# network namespace of its own, with an empty HOME.
set -euo pipefail
app=$1
filter=$2
version=$3
[ "$(id -u)" -eq 0 ] || { echo "command_line: needs root to make a network namespace" >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() { echo "command_line: $*" >&2; exit 1; }

# run PROGRAM ARGS...: sets out, err and status.
run() {
  set +e
  HOME=$home unshare --net "$@" >"$home/out" 2>"$home/err"
  status=$?
  set -e
  out=$(cat "$home/out")
  err=$(cat "$home/err")
}

for program in "$app" "$filter"; do
  name=$(basename "$program")
  for help in --help -h; do
    run "$program" "$help"
    [ "$status" -eq 0 ] || fail "$name $help exited with $status: $err"
    [[ "$out" == Usage:\ $name* ]] || fail "$name $help printed: $out"
    [ -z "$err" ] || fail "$name $help wrote to standard error: $err"
  done
  run "$program" --version
  [ "$status" -eq 0 ] && [ "$out" = "$name $version" ] || fail "$name --version: $status, $out"
  for bad in --frobnicate stray; do
    run "$program" "$bad"
    [ "$status" -eq 2 ] || fail "$name $bad exited with $status"
    [ -z "$out" ] || fail "$name $bad wrote to standard output: $out"
    [[ "$err" == Usage:\ $name* ]] || fail "$name $bad printed on standard error: $err"
  done
done
run "$filter" --readers
[ "$status" -eq 2 ] || fail "PurlowFilter with an option lacking its value exited with $status"
# Asking for help starts nothing: no data folder appears.
[ ! -e "$home/Library" ] || fail "purlow --help made the data folder"
