#!/usr/bin/env bash
# At 2x on a 1600 x 1000 screen the main window's minimum (760 x 480 and the
# menu bar, doubled) is larger than the free area above the panel: the window
# opens with its frame, title bar included, inside that area, and its minimum
# size hint gives way to it.
set -euo pipefail
DESKTOP_SCREEN=1600x1000
DESKTOP_SCALE=2
source "$(dirname "$0")/desktop_kit.sh" desktop_window_fit
bin=$1

start_app "$bin"
wait_for 30 app_shown || fail "no main window: $(cat "$desk/app.err")"
wid=$(app_window)
read -r ax ay aw ah < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,/ /g' | awk '{print $1, $2, $3, $4}')
[ "$ah" -lt 1000 ] || fail "the panel takes no room: work area $aw x $ah"

# The frame's place: the window's own less the extents the window manager gives it.
frame() {
  local left right top bottom
  read -r left right top bottom < <(xprop -id "$wid" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  echo $((X - left)) $((Y - top)) $((WIDTH + left + right)) $((HEIGHT + top + bottom))
}
inside() {
  local fx fy fw fh
  read -r fx fy fw fh < <(frame)
  [ "$fx" -ge "$ax" ] && [ "$fy" -ge "$ay" ] && [ $((fx + fw)) -le $((ax + aw)) ] && [ $((fy + fh)) -le $((ay + ah)) ]
}
wait_for 10 inside || fail "the frame $(frame) leaves the work area $ax $ay $aw $ah"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
read -r mw mh < <(sed -n 's/.*program specified minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p' <<<"$hints")
read -r fx fy fw fh < <(frame)
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$mh" -le "$HEIGHT" ] && [ "$mw" -le "$WIDTH" ] || fail "the minimum $mw x $mh exceeds the window $WIDTH x $HEIGHT"
echo "desktop_window_fit: frame $fx $fy $fw $fh in $ax $ay $aw $ah, minimum $mw x $mh"
