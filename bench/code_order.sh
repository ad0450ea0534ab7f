#!/bin/bash
# Lists the app's functions that run while it starts and shows its main window
# (on an empty history, and on the busy year when YEAR_FILES is given), one
# symbol a line, for the link to place first (src/shell/code_order.txt):
#   bench/code_order.sh build/release/src/shell/purlow [build/bench/bench/year_files] \
#     >src/shell/code_order.txt
# The app runs under callgrind (valgrind) on a desktop of its own from the
# desktop tests' kit, in a network namespace of its own (as root). Functions
# missing from a later build are skipped by the link, so a stale list only
# costs memory, never correctness.
set -eu
app=$(realpath "$1")
year_files=${2:+$(realpath "$2")}
command -v valgrind >/dev/null || { echo "code_order: valgrind is missing" >&2; exit 1; }
source "$(dirname "$0")/../tests/desktop/desktop_kit.sh" code_order

# The app under callgrind, from a script named like the app (the kit runs it
# by path); the profile goes to the scratch folder.
mkdir -p "$desk/bin"
cat >"$desk/bin/purlow" <<RUN
#!/bin/sh
exec valgrind --tool=callgrind --demangle=no --callgrind-out-file="$desk/profile.%p" "$app"
RUN
chmod +x "$desk/bin/purlow"

# `profile [YEAR]`: one run until the window has shown and settled.
profile() {
  fresh_home '{"host":"","menu_bar":false}' "${1:-}"
  start_app "$desk/bin/purlow"
  wait_for 300 app_shown || fail "no window: $(tail -n 5 "$desk/app.err")"
  # A few of the window's one-second ticks, slowed by the profiler.
  sleep 30
  pkill -TERM -P "$app_pid" || kill -TERM "$app_pid"
  wait "$app_pid" || true
  app_pid=""
}
profile
[ -n "$year_files" ] && profile "$year_files"

# Callgrind names each object and function once with its number, "ob=(N)
# name", and later by the number alone (cob= and cfn= name them too); "'2"
# marks a recursion level. Only the app's own functions count.
python3 - "$desk"/profile.* <<'LIST'
import re, sys
run = set()
for path in sys.argv[1:]:
    ids = {"ob": {}, "fn": {}}
    here = False
    for line in open(path, errors="replace"):
        m = re.match(r"(c?)(ob|fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        call, kind, n, name = m.groups()
        if name:
            ids[kind][n] = name
        if call:
            continue
        if kind == "ob":
            here = ids["ob"].get(n, "").endswith("/purlow")
        elif here:
            f = re.sub(r"'\d+$", "", ids["fn"].get(n, ""))
            if re.fullmatch(r"[A-Za-z_][\w.$]*", f):
                run.add(f)
print("\n".join(sorted(run)))
LIST
