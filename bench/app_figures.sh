#!/bin/bash
# The whole app's figures, each as the min, median and max of RUNS runs (as
# root: the app runs in a network namespace of its own, on a desktop of its own
# from the desktop tests' kit, so nothing it does can leave the machine):
#   - CPU time over IDLE seconds, idle in the tray (window closed, pinging off)
#     and with the main window open on Overview, nothing changing (from 8 s
#     after the window opened, while its speed history fills): the whole
#     process as an outside sampler sees it (every thread's run time, threads
#     that ended during the minute included, plus the children it waited
#     for), and with the window open the main thread's run time alone and
#     how many times it woke (its voluntary context switches: every wait
#     it slept out, for a timer, an event or the disk);
#   - the same of idle_floor (built beside year_files): a window and a
#     counter read a second, the least the open window can cost; a wake
#     costs more on a loaded machine, so the app is read against it;
#   - resident memory and its peak with the window open, on an empty history
#     and on the busy year of the usage benchmarks;
#   - the load time of that year, as the app writes it and with no map's keys
#     in sorted order (usage_bench).
#   bench/app_figures.sh build/release/src/shell/purlow build/bench/bench/year_files \
#     build/bench/bench/usage_bench [RUNS] [IDLE]
# With ONLY_IDLE=1 in the environment, only the idle figures are taken.
set -eu
app=$(realpath "$1")
year_files=$(realpath "$2")
usage_bench=$(realpath "$3")
floor=$(dirname "$year_files")/idle_floor
only_idle=${ONLY_IDLE:-0}
runs=${4:-5}
idle=${5:-60}
source "$(dirname "$0")/../tests/desktop/desktop_kit.sh" app_figures

figures="$desk/figures"
mkdir -p "$figures"

# `launch PREFS_JSON [YEAR]`: starts the app on a fresh HOME holding those
# preferences (and the year) and waits until it has settled.
launch() {
  fresh_home "$1" ${2:+"$year_files"}
  start_app "$app"
  sleep 10
  kill -0 "$app_pid" 2>/dev/null || fail "the app ended: $(cat "$desk/app.err")"
}
stop() {
  kill -TERM "$app_pid"
  wait "$app_pid" || true
  app_pid=""
}
# The app's process (start_app runs it through a shell that execs it). Its
# CPU-time clock is the total that /proc/PID/stat gives an outside sampler
# (utime + stime: the run time of all its threads, those that ended
# included; summing the live threads' schedstat would drop them), in ns
# rather than ticks; the kernel names another process's clock by its pid
# (MAKE_PROCESS_CPUCLOCK). The children it waited for count in ticks.
cpu_ns() {
  local threads children
  threads=$(python3 -c 'import sys, time; print(time.clock_gettime_ns(((~int(sys.argv[1])) << 3) | 2))' "$app_pid")
  children=$(awk '{print ($16 + $17) * 10000000}' /proc/"$app_pid"/stat)
  echo $((threads + children))
}
# The main thread's run time in ns (its task has the process's pid).
main_ns() { cut -d' ' -f1 /proc/"$app_pid"/task/"$app_pid"/schedstat; }
# The times the main thread went to sleep of its own accord.
main_wakes() { awk '/^voluntary_ctxt_switches/ {print $2}' /proc/"$app_pid"/task/"$app_pid"/status; }
# `idle_ms FIGURE [MAIN_FIGURE]`: the CPU ms over IDLE seconds from now, of
# the process and, given a second figure, of its main thread, and then its
# wakes as MAIN_FIGURE_wakes.
idle_ms() {
  local before after main_before main_after wakes_before wakes_after
  before=$(cpu_ns)
  main_before=$(main_ns)
  wakes_before=$(main_wakes)
  sleep "$idle"
  after=$(cpu_ns)
  main_after=$(main_ns)
  wakes_after=$(main_wakes)
  echo $(((after - before) / 1000000)) >>"$figures/$1"
  [ -z "${2:-}" ] || echo $(((main_after - main_before) / 1000000)) >>"$figures/$2"
  [ -z "${2:-}" ] || echo $((wakes_after - wakes_before)) >>"$figures/$2_wakes"
}
memory() {
  awk '/^VmRSS/ {r = $2} /^VmHWM/ {p = $2} END {printf "%.1f %.1f\n", r / 1024, p / 1024}' /proc/"$app_pid"/status
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
tray='{"host":"","menu_bar":true}'
window='{"host":"","menu_bar":false}'
for ((i = 0; i < runs; i++)); do
  launch "$tray"
  app_shown && fail "the main window opened with the app in the tray"
  idle_ms idle_closed
  stop
  fresh_home "$window"
  start_app "$app"
  wait_for 20 app_shown || fail "the main window did not open: $(cat "$desk/app.err")"
  sleep 8
  idle_ms idle_open idle_open_main
  read -r rss peak < <(memory)
  echo "$rss" >>"$figures/rss_empty"
  echo "$peak" >>"$figures/peak_empty"
  stop
  fresh_home '{}'
  start_app "$floor"
  sleep 10
  idle_ms idle_floor idle_floor_main
  stop
  [ "$only_idle" = 1 ] && continue
  launch "$window" year
  read -r rss peak < <(memory)
  echo "$rss" >>"$figures/rss_year"
  echo "$peak" >>"$figures/peak_year"
  stop
done
[ "$only_idle" = 1 ] || "$usage_bench" --benchmark_filter='BM_LogLoad/' --benchmark_repetitions="$runs" --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /^"BM_LogLoad\/[01]"$/ {print $3 >> (dir ($1 ~ /\/1"$/ ? "/load_unsorted" : "/load_sorted"))}' \
    dir="$figures"

summary() {
  sort -g "$figures/$1" | awk -v what="$2" '{v[NR] = $1} END {printf "%-48s min %8.1f  median %8.1f  max %8.1f\n", what, v[1], v[int((NR + 1) / 2)], v[NR]}'
}
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
summary idle_closed "idle CPU ms over ${idle} s, tray, pinging off"
summary idle_open "idle CPU ms over ${idle} s, window open"
summary idle_open_main "idle CPU ms over ${idle} s, window open, main thread"
summary idle_floor "idle CPU ms over ${idle} s, idle_floor"
summary idle_floor_main "idle CPU ms over ${idle} s, idle_floor, main thread"
summary idle_open_main_wakes "main thread wakes over ${idle} s, window open"
summary idle_floor_main_wakes "main thread wakes over ${idle} s, idle_floor"
[ "$only_idle" = 1 ] && exit 0
summary rss_empty "resident MB, empty history, window open"
summary peak_empty "peak resident MB, empty history, window open"
summary rss_year "resident MB, the busy year, window open"
summary peak_year "peak resident MB, the busy year, window open"
summary load_sorted "Log::load ms, the app's own files"
summary load_unsorted "Log::load ms, keys not in sorted order"
