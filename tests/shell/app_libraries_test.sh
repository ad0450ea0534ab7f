#!/usr/bin/env bash
# The app loads only what it uses all the time: the updater's signature and
# archive libraries (and the TLS stacks of a curl library) stay in the
# programs it runs, so their pages never count against the app; its windows,
# menus and tray icon are its own, so Qt's widgets are not loaded either.
set -euo pipefail
app=$1
needed=$(readelf -d "$app" | awk '/NEEDED/ {print $NF}')
[ -n "$needed" ] || { echo "app_libraries: no libraries read from $app" >&2; exit 1; }
for lib in libsodium libarchive libcurl libQt6Widgets; do
  if grep -q "\[$lib\." <<<"$needed"; then
    echo "app_libraries: the app links $lib" >&2
    exit 1
  fi
done
