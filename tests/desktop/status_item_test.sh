#!/usr/bin/env bash
# A tray host on D-Bus (a StatusNotifierItem watcher) that starts after the
# app: the app's item registers with it, once, and the XEmbed icon leaves the
# tray so that one icon shows; the item reads "Purlow"; Activate at a point in
# the top panel opens the popover under the panel at that point, and again
# closes it; ContextMenu shows a menu (typed a pop-up menu) whose Open brings the main window back
# and whose Quit ends the app. When the watcher quits, the XEmbed icon comes
# back; a new watcher gets the item again.
set -euo pipefail
DESKTOP_PANEL=top
source "$(dirname "$0")/desktop_kit.sh" desktop_status_item
bin=$1 watcher=$2

start_app "$bin"
wait_for 30 app_shown || fail "no main window on the first run: $(cat "$desk/app.err")"
wait_for 10 tray_icon || fail "no XEmbed tray icon before the watcher: $(cat "$desk/app.err")"

start_watcher "$watcher"
wait_for 10 registered || fail "the item did not register with a watcher that came later: $(cat "$desk/app.err")"
wait_for 10 eval '! tray_icon' || fail "the XEmbed icon stayed beside the D-Bus item"
[ "$(wc -l <"$desk/items")" = 1 ] || fail "more than one item registered: $(cat "$desk/items")"
[ "$(item_property Title)" = Purlow ] || fail "the item's title is '$(item_property Title)'"
[ "$(item_property Id)" = Purlow ] || fail "the item's id is '$(item_property Id)'"

# The popover hangs under the top panel, centred on the point.
work_top=$(xprop -root _NET_WORKAREA | tr -d "," | awk "{print \$4}")
[ "$work_top" -gt 0 ] || fail "no top panel in the work area"
item_call Activate 1000 $((work_top / 2))
wait_for 10 popover || fail "Activate opened no popover: $(cat "$desk/app.err")"
read -r _ px py _ _ <<<"$(popover)"
[ "$px" = 850 ] || fail "the popover's left edge is $px, not centred on 1000"
[ "$py" = $((work_top + 6)) ] || fail "the popover's top is $py, not 6 px under the panel ($work_top)"
item_call Activate 1000 $((work_top / 2))
wait_for 10 eval '! popover' || fail "a second Activate left the popover open"

# Right click: Open Purlow brings the closed main window back.
mw=$(app_window)
xdotool windowactivate --sync "$mw" key --clearmodifiers alt+F4
wait_for 10 eval '! app_shown' || fail "the main window did not close"
item_call ContextMenu 600 $((work_top / 2))
wait_for 10 app_menu || fail "ContextMenu showed no menu: $(cat "$desk/app.err")"
read -r menu mx my mw_ mh <<<"$(app_menu)"
type=$(window_type "$menu")
[ "$type" = _NET_WM_WINDOW_TYPE_POPUP_MENU ] || fail "the icon's menu is typed $type"
xdotool mousemove $((mx + mw_ / 2)) $((my + mh / 4)) click 1
wait_for 10 app_shown || fail "the menu's first entry did not open the main window"

# The watcher goes: the XEmbed icon is back; a new one gets the item again.
kill "$watcher_pid"
wait_for 10 tray_icon || fail "no XEmbed icon once the watcher quit"
start_watcher "$watcher"
wait_for 10 registered || fail "the item did not register with a new watcher"
wait_for 10 eval '! tray_icon' || fail "the XEmbed icon stayed beside the item registered again"

# Quit Purlow ends the app through its quit hook.
item_call ContextMenu 600 $((work_top / 2))
wait_for 10 app_menu || fail "a second ContextMenu showed no menu"
read -r _ mx my mw_ mh <<<"$(app_menu)"
xdotool mousemove $((mx + mw_ / 2)) $((my + mh * 3 / 4)) click 1
status=0
wait "$app_pid" || status=$?
app_pid=""
[ $status = 0 ] || fail "Quit Purlow ended the app with status $status: $(cat "$desk/app.err")"
[ -s "$app_data/monitor.json" ] || fail "the quit hook wrote no monitor.json"
