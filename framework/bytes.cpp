#include "bytes.h"

#include <cmath>
#include <cstdio>

namespace fw {

std::string fmt_bytes(uint64_t count, int decimals, std::string_view suffix) {
  static const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  double v = static_cast<double>(count);
  size_t k = 0;
  while (v >= 1000.0 && k + 1 < std::size(units)) {
    v /= 1000.0;
    ++k;
  }
  // A fraction below the float's resolution counts as whole.
  int places = (v - std::floor(v)) > 0x1p-52 ? decimals : 0;
  // printf rounds the exact binary value, ties to even, as the text requires.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  std::string out = buf;
  out += ' ';
  out += units[k];
  out += suffix;
  return out;
}

}  // namespace fw
