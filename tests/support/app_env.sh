# What the whole-app tests share, sourced first thing as
#   source "$(dirname "$0")/../support/app_env.sh" NAME "$@"
# The script runs again inside a network namespace of its own (root only)
# with loopback up; then $bin is the app, HOME an empty folder removed at exit
# (with the app of $pid killed), $data the app's data folder, and `fail`
# prints the reason under NAME and exits.
name=$1
bin=$2
if [ "${3:-}" != "--inside" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "$name: needs root to make a network namespace" >&2
    exit 1
  fi
  exec unshare --net "$0" "$bin" --inside
fi

ip link set lo up 2>/dev/null || true
home=$(mktemp -d)
trap 'kill -KILL "${pid:-}" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME=$home QT_QPA_PLATFORM=offscreen
data="$home/Library/Application Support/Purlow"
fail() { echo "$name: $*" >&2; exit 1; }
