# A user's desktop for whole-app tests, sourced first thing as
#   source "$(dirname "$0")/desktop_kit.sh" NAME
# It starts an X server (Xvfb, 1280 x 800, no TCP) on a display it picks, the
# icewm window manager with its system tray, a
# private D-Bus session bus on a socket file and a notification server
# (dunst). `start_app BIN` runs the app in a network namespace of its own with
# an empty HOME; the socket files reach into it where abstract sockets would
# not. Everything started here is ended at exit.
#
# Before sourcing, DESKTOP_PANEL=top puts the window manager's taskbar (with
# its tray) along the top edge, and DESKTOP_NOTIFIER=none starts no dunst (the
# test brings its own notification service), DESKTOP_WM=later starts no
# window manager and panel until the test calls `start_wm`.
# DESKTOP_SERVER=weston runs Wayland's reference compositor instead (headless,
# drawn by pixman) with XWayland, whose X display the app and the tools use;
# it has no window manager of its own and no tray. There DESKTOP_APP=wayland
# runs the app as a native Wayland client, whose windows `wayland_windows` lists.
# DESKTOP_SCREEN=WxH sizes Xvfb's screen (1280x800 by default),
# DESKTOP_SCALE=N runs the app at N device pixels to the logical one (Qt's own
# factor) and DESKTOP_DPI=N sets the X resource Xft.dpi, as a HiDPI desktop
# does (192 for 200 %), which Qt scales by too. $scale is their product.
#
# After sourcing: $DISPLAY and $DBUS_SESSION_BUS_ADDRESS for the checking
# tools, $desk (a scratch folder), `fail MESSAGE`, `wait_for SECONDS COMMAND…`,
# `start_app BIN` (sets $app_pid, $app_home, $app_data), `install_inside`, `start_inside` and
# `inside COMMAND…` (for a test that installs the app and filter itself), `app_window` (the
# app's top-level window id), `app_shown`, `main_bar`, `app_windows`, `has_icon`, `tray_icon`,
# `popover`, `app_menu` and `window_type`; for a tray host on D-Bus, `start_watcher PROGRAM [--no-host]` (the tests' watcher;
# sets $watcher_pid), `watcher_up`, `registered` (sets $service, the app item's bus name),
# `item_call METHOD X Y` and `item_property NAME`.
name=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "$name: needs root to make a network namespace" >&2
  exit 1
fi
for tool in Xvfb icewm dbus-daemon dbus-send dunst xdotool xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "$name: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

desk=$(mktemp -d)
pids=()
app_pid=""
app_group=""  # the installed app's own group, made by install_inside
cleanup() {
  exec 2>/dev/null  # no job notices for what is ended here
  # An app that already ended fails the kill: that must not end the cleanup
  # (errexit) before the servers and the group go.
  if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null
  rm -rf "$desk"
  if [ -n "$app_group" ]; then groupdel "$app_group"; fi
}
trap cleanup EXIT
fail() {
  echo "$name: $*" >&2
  exit 1
}
# Runs COMMAND until it succeeds, for at least SECONDS: the last look always
# begins after they have passed, however long each look takes, so that the
# app has had the whole time to change before the wait gives up.
wait_for() {
  local end=$((SECONDS + $1)) began
  shift
  while :; do
    began=$SECONDS
    "$@" >/dev/null 2>&1 && return 0
    [ "$began" -lt "$end" ] || return 1
    sleep 0.1
  done
}
# `pixels FILE COLOUR [FUZZ]`: how many pixels of the picture are COLOUR
# (within FUZZ, 15 % unless given). The matches go transparent and the mean of
# the alpha counts them: a tenth of a second for a whole window, where a text
# dump of its pixels takes seconds.
pixels() {
  convert "$1" -alpha off -fuzz "${3:-15%}" -transparent "$2" -alpha extract \
    -format '%[fx:round(w*h*(1-mean))]' info:
}

# The server picks a free display itself (tests running side by side would
# race for one) and writes its number once it takes connections. It finds a
# display free by binding its abstract socket, so that one stays on; the app,
# in a network namespace of its own, connects by the socket file.
if [ "${DESKTOP_SERVER:-xvfb}" = weston ]; then
  command -v weston >/dev/null && command -v Xwayland >/dev/null ||
    { echo "$name: weston or Xwayland is missing (scripts/setup installs them)" >&2; exit 1; }
  # Weston picks a free X display for XWayland itself and says which; it
  # starts XWayland at the first X client.
  mkdir -m 700 "$desk/wayland"
  XDG_RUNTIME_DIR="$desk/wayland" weston --backend=headless-backend.so --use-pixman --xwayland --width=1280 \
    --height=800 --idle-time=0 --socket=wayland-purlow --debug >"$desk/weston.log" 2>&1 &
  pids+=("$!")
  export WAYLAND_DISPLAY="$desk/wayland/wayland-purlow"
  wait_for 10 grep -q "xserver listening on display" "$desk/weston.log" || fail "no XWayland: $(cat "$desk/weston.log")"
  export DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$desk/weston.log" | head -n 1)
  DESKTOP_WM=none
  wait_for 20 xwininfo -root || fail "XWayland does not answer: $(cat "$desk/weston.log")"
else
  Xvfb -displayfd 3 -screen 0 "${DESKTOP_SCREEN:-1280x800}x24" -nolisten tcp -noreset 3>"$desk/display" >"$desk/xvfb.log" 2>&1 &
  pids+=("$!")
  wait_for 10 grep -q . "$desk/display" || fail "no X server: $(cat "$desk/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$desk/display")"
  wait_for 10 xwininfo -root || fail "the X server does not answer"
fi
if [ -n "${DESKTOP_DPI:-}" ]; then
  command -v xrdb >/dev/null || fail "xrdb is missing (scripts/setup installs it)"
  echo "Xft.dpi: $DESKTOP_DPI" | xrdb -nocpp -merge || fail "xrdb could not set Xft.dpi"
fi
scale=$(awk -v dpi="${DESKTOP_DPI:-96}" -v factor="${DESKTOP_SCALE:-1}" 'BEGIN {print dpi / 96 * factor}')
# The popover's width in device pixels: 300 logical ones.
pop_width=$(awk -v k="$scale" 'BEGIN {printf "%d", 300 * k + 0.5}')

dbus-daemon --session --nofork --address="unix:path=$desk/bus" >"$desk/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$desk/bus"
wait_for 10 test -S "$desk/bus" || fail "no session bus: $(cat "$desk/dbus.log")"

mkdir -p "$desk/wm/.icewm"
[ "${DESKTOP_PANEL:-}" = top ] && echo "TaskBarAtTop=1" >"$desk/wm/.icewm/preferences"
start_wm() {
  HOME="$desk/wm" icewm >"$desk/icewm.log" 2>&1 &
  pids+=($!)
  # The window manager owns the screen once it holds the selection WM_S0.
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "no window manager"
}
[ "${DESKTOP_WM:-}" = later ] || [ "${DESKTOP_WM:-}" = none ] || start_wm
# The notification server is up once it owns its name on the bus.
notifications_served() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q 'boolean true'
}
if [ "${DESKTOP_NOTIFIER:-dunst}" = dunst ]; then
  HOME="$desk/wm" dunst >"$desk/dunst.log" 2>&1 &
  pids+=($!)
  wait_for 10 notifications_served || fail "no notification server: $(cat "$desk/dunst.log")"
fi
# Both servers answer from inside a network namespace, as the app will reach them.
unshare --net xwininfo -root >/dev/null 2>&1 || fail "the X server cannot be reached from a network namespace"
unshare --net dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetId >/dev/null 2>&1 || fail "the session bus cannot be reached from a network namespace"

# `fresh_home PREFS_JSON [YEAR_FILES]`: a new HOME for `start_app`, holding
# those preferences and, given the usage benchmarks' generator, its busy year.
fresh_home() {
  rm -rf "$desk/home"
  local data="$desk/home/Library/Application Support/Purlow"
  mkdir -p "$data"
  [ -n "${2:-}" ] && "$2" "$desk/home"
  echo "$1" >"$data/prefs.json"
}
# Starts BIN in a network namespace of its own (loopback up) with an empty HOME.
start_app() {
  app_home="$desk/home"
  app_data="$app_home/Library/Application Support/Purlow"
  mkdir -p "$app_home"
  mkdir -m 700 -p "$desk/run"
  HOME="$app_home" XDG_RUNTIME_DIR="$desk/run" QT_QPA_PLATFORM=${DESKTOP_APP:-xcb} QT_SCALE_FACTOR="${DESKTOP_SCALE:-1}" unshare --net \
    sh -c 'ip link set lo up; exec "$0"' "$1" >"$desk/app.out" 2>"$desk/app.err" &
  app_pid=$!
}
# The app's windows on weston as the compositor holds them, one
# "X Y WIDTH HEIGHT TITLE" line each (its debug scene graph).
wayland_windows() {
  weston-debug scene-graph 2>/dev/null | awk -v pid="$app_pid" '
    /role xdg_toplevel/ {
      mine = index($0, "PID " pid ",") > 0
      title = $0; sub(/.*top-level window \047/, "", title); sub(/\047.*/, "", title)
    }
    mine && /position:/ { gsub(/[(),>-]/, " "); print $2, $3, $4 - $2, $5 - $3, title; mine = 0 }'
}
# `install_inside APP FILTER [SETUP]`: the installed layout that `start_inside`
# runs. Sets and makes $app_home and $app_data, makes the filter's folder,
# writes "$desk/filter.sh" (starts the filter inside, its PID in
# "$desk/filter.pid", its log in "$desk/filter.log") and "$desk/inside.sh":
# loopback up, tmpfs on /usr/local (APP as bin/purlow, setgid to a group of
# its own made here and removed at the end, FILTER as
# sbin/PurlowFilter, the bundle marker, and where $portal_helper names the
# settings portal's helper, that as libexec/purlow/purlow-portal) and on
# /run, SETUP (more shell lines), the filter until it serves, then the app.
install_inside() {
  command -v nsenter >/dev/null || fail "nsenter is missing"
  app_group=purlowd$$
  groupadd "$app_group" || fail "could not make the app's group"
  app_home="$desk/home"
  app_data="$app_home/Library/Application Support/Purlow"
  mkdir -p "$app_data" "$desk/filter"
  mkdir -m 700 -p "$desk/run"
  chmod 0700 "$desk/filter"
  cat >"$desk/filter.sh" <<FILTER
/usr/local/sbin/PurlowFilter --dir "$desk/filter" --socket /run/com.purlow.app.filter.sock \
  --app /usr/local/bin/purlow --uid 0 >>"$desk/filter.log" 2>&1 &
echo \$! >"$desk/filter.pid"
FILTER
  cat >"$desk/inside.sh" <<INSIDE
set -e
ip link set lo up
mount -t tmpfs purlow-usr-local /usr/local
mount -t tmpfs purlow-run /run
mkdir -p /usr/local/bin /usr/local/sbin /usr/local/share/purlow
cp "$1" /usr/local/bin/purlow
chgrp "$app_group" /usr/local/bin/purlow
chmod 2755 /usr/local/bin/purlow
cp "$2" /usr/local/sbin/PurlowFilter
touch /usr/local/share/purlow/purlow.bundle
${portal_helper:+mkdir -p /usr/local/libexec/purlow; cp "$portal_helper" /usr/local/libexec/purlow/purlow-portal}
${3:-}
. "$desk/filter.sh"
for _ in \$(seq 100); do grep -q serving "$desk/filter.log" && break; sleep 0.1; done
HOME="$app_home" XDG_RUNTIME_DIR="$desk/run" QT_QPA_PLATFORM=xcb exec /usr/local/bin/purlow
INSIDE
}
# `install_asking APP FILTER PROBE NOTIFICATIONS`: `install_inside` for the
# firewall's questions, with the test's own notification service
# (NOTIFICATIONS, writing what it is sent to "$desk/notices"), a veth pair
# with nobody behind it for the test programs' connections, and PROBE as
# /usr/local/libexec/gamma and /usr/local/libexec/delta.
install_asking() {
  "$4" "$desk/notices" >"$desk/notifications.log" 2>&1 &
  pids+=($!)
  wait_for 10 notifications_served || fail "the test's notification service did not start: $(cat "$desk/notifications.log")"
  install_inside "$1" "$2" "ip link add out0 type veth peer name out1
ip addr add 198.18.0.1/24 dev out0
ip link set out0 up
ip link set out1 up
mkdir -p /usr/local/libexec
cp '$3' /usr/local/libexec/gamma
cp '$3' /usr/local/libexec/delta"
}
# Runs the test's "$desk/inside.sh" (which installs and starts the app and the
# filter) in private mount, network and PID namespaces; sets $app_pid.
# --kill-child: when the kit ends the app's unshare, everything inside goes.
start_inside() {
  unshare --mount --propagation private --net --pid --fork --kill-child --mount-proc sh "$desk/inside.sh" \
    >"$desk/app.out" 2>"$desk/app.err" &
  app_pid=$!
}
# Runs a test program inside the namespaces of `start_inside`.
inside() {
  local init
  init=$(pgrep -P "$app_pid" | head -n 1)
  nsenter --net="/proc/$init/ns/net" --mount="/proc/$init/ns/mnt" --pid="/proc/$init/ns/pid" "$@"
}
# The app's visible windows, one "ID X Y WIDTH HEIGHT" line each, in device
# pixels; the tray icon (64 px or less), the popover ($pop_width wide) and the
# main window among them.
app_windows() {
  for w in $(xdotool search --onlyvisible --classname '^purlow$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    echo "$w $X $Y $WIDTH $HEIGHT"
  done
}
# The main window (wider than the popover), and whether it is shown.
app_window() { app_windows | awk -v pop="$pop_width" '$4 > pop {print $1; exit}'; }
app_shown() { [ -n "$(app_window)" ]; }
# `main_bar WID`: the height of the menu bar over the main window's 1000 x 680
# view; fails when the window is not that view under a bar.
main_bar() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  local bar=$((HEIGHT - 680))
  [ "$WIDTH" = 1000 ] && [ "$bar" -ge 16 ] && [ "$bar" -le 48 ] || return 1
  echo "$bar"
}
# `has_icon WID`: the window carries an icon for taskbars and switchers
# (_NET_WM_ICON, 16 px and up). On X11 they match it to the desktop entry by
# WM_CLASS, which the main window's test checks.
has_icon() {
  local props
  props=$(xprop -id "$1" _NET_WM_ICON)
  grep -q "Icon (\(1[6-9]\|[2-9][0-9]\|[0-9]\{3\}\) x" <<<"$props"
}
tray_icon() { app_windows | awk '$4 <= 64 && $5 <= 64 {print; f = 1; exit} END {exit !f}'; }
popover() { app_windows | awk -v pop="$pop_width" '$4 == pop {print; f = 1; exit} END {exit !f}'; }
# A menu: a window of the app's that is none of the tray icon, the popover and the main window.
app_menu() { app_windows | awk -v pop="$pop_width" '$4 > 64 && $4 < pop {print; f = 1; exit} END {exit !f}'; }
# `window_type WID`: the window's preferred type for window managers and
# compositors (the first of its _NET_WM_WINDOW_TYPE).
window_type() { xprop -id "$1" _NET_WM_WINDOW_TYPE | sed -n 's/^[^=]*= \([A-Z_]*\).*/\1/p'; }
# A tray host's watcher on the session bus (the tests' fake_watcher, given
# its options after the program), which writes each item that registers to
# "$desk/items".
start_watcher() {
  : >"$desk/items"
  "$1" "$desk/items" "${@:2}" 2>"$desk/watcher.err" &
  watcher_pid=$!
  pids+=("$watcher_pid")
}
# The watcher owns its name and answers.
watcher_up() {
  wait_for 10 dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Peer.Ping || fail "the watcher did not start: $(cat "$desk/watcher.err")"
}
registered() {
  [ -s "$desk/items" ] || return 1
  service=$(head -n 1 "$desk/items")
}
item_call() {
  dbus-send --session --print-reply --dest="$service" /StatusNotifierItem "org.kde.StatusNotifierItem.$1" \
    "int32:$2" "int32:$3" >/dev/null
}
item_property() {
  dbus-send --session --print-reply --dest="$service" /StatusNotifierItem org.freedesktop.DBus.Properties.Get \
    string:org.kde.StatusNotifierItem "string:$1" | awk -F'"' '/variant/ {print $2}'
}
