#!/usr/bin/env bash
# The Firewall page against the real PurlowFilter, as root:
#   firewall_netns_test.sh PROGRAM FILTER PROBE
# In a mount and network namespace of its own, an installed layout (tmpfs on
# /usr/local: bin/purlow, sbin/PurlowFilter, share/purlow/purlow.bundle) and an
# empty /run for the filter's socket; PROGRAM then runs there as the
# installed app, and itself starts the filter and the test hosts in network
# namespaces it makes and removes.
set -euo pipefail
program=$1 filter=$2 probe=$3
if [ "${4:-}" != "--inside" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "firewall_netns_test: needs root (mount and network namespaces, iptables)" >&2
    exit 1
  fi
  exec unshare --mount --propagation private --net "$0" "$program" "$filter" "$probe" --inside
fi
ip link set lo up
mount -t tmpfs purlow-usr-local /usr/local
mount -t tmpfs purlow-run /run
mkdir -p /usr/local/bin /usr/local/sbin /usr/local/share/purlow /usr/local/libexec
cp "$program" /usr/local/bin/purlow
cp "$filter" /usr/local/sbin/PurlowFilter
cp "$probe" /usr/local/libexec/filter_probe
touch /usr/local/share/purlow/purlow.bundle
exec /usr/local/bin/purlow
