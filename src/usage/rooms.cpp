/*
 * Finds the busiest day in one pass, counting a null day as zero and copying the winning date key
 * out of its view.
 */
#include "usage/rooms.h"

namespace rooms {

std::optional<std::pair<std::string, uint64_t>> peak(std::span<const Dated> entries) {
  const Dated* best = nullptr;
  uint64_t most = 0;
  for (const auto& e : entries) {
    uint64_t sum = e.second ? e.second->total.sum() : 0;
    if (sum != 0 && sum >= most) {
      best = &e;
      most = sum;
    }
  }
  if (!best) return std::nullopt;
  return std::pair{std::string(best->first), most};
}

}  // namespace rooms
