#!/usr/bin/env bash
# An optimised app's link puts the functions it runs while it starts and shows
# its window (LIST, one symbol a line) first in its code and together, so the
# pages of code it brings in hold little else: from the code's start to the
# last listed function, less than 1 % of the bytes are other functions' (the
# thunks a compiler keeps beside their function). Most of the list names
# functions the app still has (else it is stale: bench/code_order.sh makes it
# again).
#   tests/shell/code_order_test.sh build/release/src/shell/purlow src/shell/code_order.txt
set -euo pipefail
app=$1
list=$2
# Aliases (a destructor's variants) share an address: a function is listed
# when any of its names is.
nm --defined-only --numeric-sort --print-size "$app" | awk -v list="$list" '
  function hex(h,   v, k) { for (k = 1; k <= length(h); k++) v = v * 16 + index("0123456789abcdef", substr(h, k, 1)) - 1; return v }
  BEGIN { while ((getline s < list) > 0) if (s != "") { want[s] = 1; listed++ } }
  NF == 4 && $3 ~ /^[tTwW]$/ {
    n++; addr[n] = $1; size[$1] = $2; name[n] = $4
    if ($4 in want) { at[$1] = 1; if (!($4 in seen)) { seen[$4] = 1; found++ } }
  }
  END {
    if (found * 2 < listed) { print "code_order: only " found " of " listed " listed functions are in the app" > "/dev/stderr"; exit 1 }
    for (i = n; i > 0 && !(addr[i] in at); i--) {}
    for (j = 1; j <= i; j++) {
      if (addr[j] in counted) continue
      counted[addr[j]] = 1
      bytes = hex(size[addr[j]])
      if (addr[j] in at) ours += bytes
      else { other += bytes; if (first == "") first = name[j] }
    }
    if (other * 100 >= ours + other) {
      print "code_order: " other " of " ours + other " bytes among the listed functions are others, from " first > "/dev/stderr"
      exit 1
    }
  }'
