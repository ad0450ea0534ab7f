#!/usr/bin/env bash
# The installed app (setgid to a group of its own) on desktops Qt would dress
# in GTK's theme: with Qt's gtk3 theme plug-in on the system and the desktop
# named GNOME or Xfce (or a session named after the plug-in), and on KDE, it starts,
# shows its main window and tray icon, and maps no GTK (GTK ends any setgid
# process as it starts):
#   named_desktops_test.sh APP FILTER
# In a mount, PID and network namespace of their own (the layout of ask_test.sh).
set -euo pipefail
DESKTOP_PANEL=top
source "$(dirname "$0")/desktop_kit.sh" desktop_named_desktops
app=$1 filter=$2

plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS)
[ -f "$plugins/platformthemes/libqgtk3.so" ] ||
  fail "Qt's gtk3 theme plug-in is missing (qt6-gtk-platformtheme; scripts/setup installs it)"

install_inside "$app" "$filter"
no_windows() { [ -z "$(app_windows)" ]; }
# GTK ends the app at once: no need to wait out the deadline then.
shown_or_ended() { app_shown || ! kill -0 "$app_pid" 2>/dev/null; }
for setting in XDG_CURRENT_DESKTOP=GNOME XDG_CURRENT_DESKTOP=XFCE XDG_CURRENT_DESKTOP=KDE DESKTOP_SESSION=gtk3; do
  rm -rf "$app_home"
  mkdir -p "$app_data"
  export "${setting?}"
  start_inside
  wait_for 30 shown_or_ended || true
  app_shown || fail "$setting: no main window: $(cat "$desk/app.err")"
  wait_for 10 tray_icon || fail "$setting: no tray icon: $(cat "$desk/app.err")"
  # The unshare's child execs the app in the end.
  pid=$(pgrep -P "$app_pid")
  [ "$(cat "/proc/$pid/comm")" = purlow ] || fail "$setting: the app is not the namespace's first process"
  grep -q "^Gid:.*\b$(getent group "$app_group" | cut -d: -f3)\b" "/proc/$pid/status" ||
    fail "$setting: the app does not run with its group: $(grep Gid "/proc/$pid/status")"
  if grep -q 'libgtk\|libqgtk3' "/proc/$pid/maps"; then fail "$setting: the app maps GTK"; fi
  # The app itself: its setgid exec cleared the parent-death signal that
  # would end it with the unshare. The namespace's other processes go with it.
  kill -KILL "$pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  wait_for 10 no_windows || fail "$setting: the app's windows stayed after it ended"
  unset "${setting%%=*}"
done
