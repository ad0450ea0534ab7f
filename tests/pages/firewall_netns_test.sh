#!/usr/bin/env bash
# The Firewall page against the real PurlowFilter, as root:
#   firewall_netns_test.sh PREFIX PROGRAM FILTER PROBE
# In a mount and network namespace of its own, an installed layout (a tmpfs
# on the build's install prefix: bin/purlow, sbin/PurlowFilter,
# share/purlow/purlow.bundle) and an empty /run for the filter's socket;
# PROGRAM then runs there as the installed app, and itself starts the filter
# and the test hosts in network namespaces it makes and removes.
set -euo pipefail
prefix=$1 program=$2 filter=$3 probe=$4
if [ "${5:-}" != "--inside" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "firewall_netns_test: needs root (mount and network namespaces, iptables)" >&2
    exit 1
  fi
  case "$prefix" in
    /usr | /) echo "firewall_netns_test: needs an install prefix it can cover, such as /usr/local, not $prefix" >&2
              exit 1 ;;
  esac
  exec unshare --mount --propagation private --net "$0" "$prefix" "$program" "$filter" "$probe" --inside
fi
ip link set lo up
mount -t tmpfs purlow-prefix "$prefix"
mount -t tmpfs purlow-run /run
mkdir -p "$prefix/bin" "$prefix/sbin" "$prefix/share/purlow" "$prefix/libexec"
cp "$program" "$prefix/bin/purlow"
cp "$filter" "$prefix/sbin/PurlowFilter"
cp "$probe" "$prefix/libexec/filter_probe"
touch "$prefix/share/purlow/purlow.bundle"
exec "$prefix/bin/purlow"
