/*
 * Checks and repairs UTF-8 with one scanner, `sequence`, which measures the sequence at a
 * position: `valid_utf8` fails on the first negative length, and `utf8_lossy` puts one U+FFFD in
 * place of each negative run.
 */
#include "utf8.h"

#include <cstdint>

namespace fw {
namespace {

// Length of the valid sequence starting at s[i], or the length of the
// maximal invalid subpart (at least 1) as a negative number.
int sequence(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b = byte(i);
  if (b < 0x80) return 1;
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the string counts as an invalid subpart of the bytes seen
    // so far; a lone lead byte at the end gives -1.
    if (i + k >= s.size()) return -k;
    uint8_t c = byte(i + k);
    if (c < lo || c > hi) return -k;
    // Only the first continuation byte has the narrowed bounds; every later one takes the full
    // 0x80..0xBF.
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    int n = sequence(s, i);
    if (n < 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string s) {
  if (valid_utf8(s)) return s;
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    int n = sequence(s, i);
    if (n > 0) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += -n;
    }
  }
  return out;
}

}  // namespace fw
