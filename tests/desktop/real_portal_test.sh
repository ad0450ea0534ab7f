#!/usr/bin/env bash
# The installed (setgid) app on a GNOME desktop as an ordinary user has it:
# the user's session bus, Debian's settings portal (xdg-desktop-portal with
# its GTK back end, which reads GSettings through dconf) and the app all run
# as that user, who prefers dark. The main window and the popover open dark;
# when the user sets the preference back to the default, the open main window
# turns light, and dark again after. The portal answers only callers it can
# look into (it opens /proc/PID/root), which the app, closed to debuggers, is
# not; the app stays closed, no other process of the user's holds its group,
# and the helper that asks the portal for the app ends with it.
#   real_portal_test.sh APP FILTER HELPER
# In a mount, PID and network namespace of their own (the layout of ask_test.sh).
set -euo pipefail
DESKTOP_PANEL=top
source "$(dirname "$0")/desktop_kit.sh" desktop_real_portal
app=$1 filter=$2 portal_helper=$3

for tool in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gtk /usr/libexec/dconf-service; do
  [ -x "$tool" ] || fail "$tool is missing (scripts/setup installs it)"
done
command -v gsettings >/dev/null || fail "gsettings is missing (scripts/setup installs it)"

# A user with a name (the session bus asks for one), made here and removed at
# the end, once the namespaces and every process of the user's in them are gone.
user=purlowu$$
useradd --system --no-create-home --home-dir "$desk/user" --shell /usr/sbin/nologin "$user" ||
  fail "could not make the user"
trap 'cleanup; userdel "$user"' EXIT
uid=$(id -u "$user") gid=$(id -g "$user")
chmod 0711 "$desk"
mkdir -p "$desk/user/run"
chmod 0700 "$desk/user/run"
chown -R "$user:" "$desk/user"
bus="$desk/user/run/bus"
# `session COMMAND…` runs as the user in the user's session as GNOME starts
# it: the variables its bus passes on to the services it starts (the portal,
# its GTK back end, dconf).
cat >"$desk/session" <<SESSION
#!/bin/sh
exec setpriv --reuid=$uid --regid=$gid --init-groups env -i PATH=/usr/bin:/bin HOME="$desk/user" \
  XDG_RUNTIME_DIR="$desk/user/run" DISPLAY="$DISPLAY" XDG_CURRENT_DESKTOP=GNOME NO_AT_BRIDGE=1 \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$bus" "\$@"
SESSION
chmod 0755 "$desk/session"
as_user() { inside "$desk/session" "$@"; }

install_inside "$app" "$filter" "'$desk/session' dbus-daemon --session --nofork --address=unix:path=$bus >'$desk/bus.log' 2>&1 &
. '$desk/filter.sh'
for _ in \$(seq 100); do grep -q serving '$desk/filter.log' && break; sleep 0.1; done
exec sleep infinity"
sed -i "s|--uid 0|--uid $uid|" "$desk/filter.sh"
start_inside
wait_for 30 test -S "$bus" || fail "no session bus for the user: $(cat "$desk/bus.log" "$desk/app.err")"
as_user gsettings set org.gnome.desktop.interface color-scheme prefer-dark
# The portal answers the user's own programs (it starts on the first call).
read_scheme() {
  as_user dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.portal.Settings.Read string:org.freedesktop.appearance string:color-scheme
}
wait_for 30 eval 'read_scheme | grep -q "uint32 1"' ||
  fail "the portal does not tell the user's shell dark: $(read_scheme 2>&1; cat "$desk/bus.log")"

as_user env QT_QPA_PLATFORM=xcb /usr/local/bin/purlow >"$desk/app.out" 2>"$desk/app.err" &
pids+=($!)
wait_for 30 app_shown || fail "no main window: $(cat "$desk/app.err")"
wait_for 10 tray_icon || fail "no tray icon: $(cat "$desk/app.err")"
wid=$(app_window)

source "$(dirname "$0")/dark_kit.sh"
# Where no preference is stated, the menu bar takes Qt's own window colour.
main_light() { looks "$wid" 198,300 FCFCFD 500,12 EFEFEF; }
opens_dark

# The app holds its group, and is closed to debuggers (its files in /proc are
# root's); its portal helper is the user's, open to the portal; no process of
# the user's but the app holds the group.
app_gid=$(getent group "$app_group" | cut -d: -f3)
pid=$(pgrep -u "$uid" -x purlow)
[ "$(awk '/^Gid:/ {print $3}' "/proc/$pid/status")" = "$app_gid" ] || fail "the app does not run with its group"
[ "$(stat -c %u "/proc/$pid/environ")" = 0 ] || fail "the app is open to debuggers"
helper=$(pgrep -P "$pid" -x purlow-portal) || fail "the app runs no portal helper"
[ "$(stat -c %u "/proc/$helper/environ")" = "$uid" ] || fail "the portal helper is closed to the portal"
for p in $(pgrep -u "$uid"); do
  [ "$p" = "$pid" ] && continue
  if grep -q "^Gid:.*\b$app_gid\b" "/proc/$p/status" 2>/dev/null; then
    fail "$(cat "/proc/$p/comm") holds the app's group: $(grep Gid "/proc/$p/status")"
  fi
done

as_user gsettings set org.gnome.desktop.interface color-scheme default
wait_for 10 main_light || fail "the main window did not turn light: $(seen)"
as_user gsettings set org.gnome.desktop.interface color-scheme prefer-dark
wait_for 10 main_dark || fail "the main window did not turn dark again: $(seen)"

# The helper ends with the app, however the app ends (ended, it waits for
# the namespace's first process, which reaps no one).
ended() {
  local state
  state=$(awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = Z ]
}
kill -KILL "$pid"
wait_for 10 ended "$helper" || fail "the portal helper outlived the app"
