#!/usr/bin/env bash
# The Firewall page against the real PurlowFilter, as root:
#   firewall_netns_test.sh PREFIX PROGRAM FILTER PROBE RELAY
# In a mount and network namespace of its own, an installed layout (a tmpfs
# on the build's install prefix: bin/purlow, sbin/PurlowFilter,
# share/purlow/purlow.bundle, and RELAY as libexec/filter_app_relay, the
# filter's app) and an empty /run for the filter's socket; PROGRAM then runs
# there as the installed app (it and the relay setgid to a group of its own,
# which the script makes and removes), and itself starts the filter and the
# test hosts in network namespaces it makes and removes.
set -euo pipefail
prefix=$1 program=$2 filter=$3 probe=$4 relay=$5
if [ "${6:-}" != "--inside" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "firewall_netns_test: needs root (mount and network namespaces, iptables)" >&2
    exit 1
  fi
  case "$prefix" in
    /usr | /) echo "firewall_netns_test: needs an install prefix it can cover, such as /usr/local, not $prefix" >&2
              exit 1 ;;
  esac
  group=purlowf$$
  groupadd "$group"
  trap 'groupdel "$group"' EXIT
  unshare --mount --propagation private --net "$0" "$prefix" "$program" "$filter" "$probe" "$relay" --inside "$group"
  exit
fi
ip link set lo up
mount -t tmpfs purlow-prefix "$prefix"
mount -t tmpfs purlow-run /run
mkdir -p "$prefix/bin" "$prefix/sbin" "$prefix/share/purlow" "$prefix/libexec"
cp "$program" "$prefix/bin/purlow"
cp "$relay" "$prefix/libexec/filter_app_relay"
chgrp "$7" "$prefix/bin/purlow" "$prefix/libexec/filter_app_relay"
chmod 2755 "$prefix/bin/purlow" "$prefix/libexec/filter_app_relay"
cp "$filter" "$prefix/sbin/PurlowFilter"
cp "$probe" "$prefix/libexec/filter_probe"
touch "$prefix/share/purlow/purlow.bundle"
exec "$prefix/bin/purlow"
