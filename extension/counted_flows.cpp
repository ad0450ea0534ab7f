#include "extension/counted_flows.h"

#include <cstring>
#include <random>

namespace PurlowFilter {

SeededTupleHash::SeededTupleHash() : seed((uint64_t{std::random_device{}()} << 32) | std::random_device{}()) {}

// Five words of the tuple, each folded in by a multiply and a shift that
// brings the high bits down: the table takes the low ones.
uint64_t SeededTupleHash::operator()(const Tuple& t) const {
  static_assert(sizeof(Tuple) == 38, "a tuple is read as its bytes: it must have no padding");
  uint64_t w[5] = {};
  std::memcpy(w, &t, sizeof t);
  uint64_t h = seed;
  for (uint64_t x : w) {
    h = (h ^ x) * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 32;
  }
  return h;
}

}  // namespace PurlowFilter
