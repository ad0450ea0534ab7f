# What the tests of the installed app's light or dark on a desktop share;
# sourced after desktop_kit.sh, with the app's main window shown and its id in $wid.

# The colour at X,Y of a window's picture, as RRGGBB; `looks WID X,Y RRGGBB…`:
# the points are those colours (the theme's own, so an undrawn window is none).
colour() { import -window "$1" "$desk/shot.png" && convert "$desk/shot.png" -format "%[hex:p{$2}]" info:; }
looks() {
  local wid=$1
  shift
  while [ $# -gt 0 ]; do
    [ "$(colour "$wid" "$1")" = "$2" ] || return 1
    shift 2
  done
}
# The page's background beside the sidebar, and the menu bar (the palette's window colour).
main_dark() { looks "$wid" 198,300 0F1115 500,12 17191F; }
seen() { echo "page $(colour "$wid" 198,300), bar $(colour "$wid" 500,12)"; }

# `opens_dark [PNG]`: the main window is dark, and so is the popover that a
# click on the tray icon opens (its picture saved as PNG); Escape closes it.
opens_dark() {
  local ix iy iw ih pop
  wait_for 20 main_dark || fail "the main window is not dark: $(seen); $(cat "$desk/app.err")"
  read -r _ ix iy iw ih <<<"$(tray_icon)"
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
  wait_for 10 popover || fail "a click on the tray icon opened no popover: $(cat "$desk/app.err")"
  read -r pop _ <<<"$(popover)"
  [ -z "${1:-}" ] || import -window "$pop" "$1"
  wait_for 10 looks "$pop" 150,2 0F1115 || fail "the popover is not dark: $(colour "$pop" 150,2)"
  xdotool key Escape
  wait_for 10 eval '! popover' || fail "Escape left the popover open"
}
