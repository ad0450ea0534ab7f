// The usage pages' own queries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "usage/store_log.h"

namespace rooms {

// A date key with its day (null when absent).
using Dated = std::pair<std::string_view, const store::Day*>;

// The busiest day of the entries: (date key, download + upload). Days at zero
// never count; on equal sums the later entry wins. None when all are zero.
std::optional<std::pair<std::string, uint64_t>> peak(std::span<const Dated> entries);

// The same over any range of (date key, day) entries, such as
// `Log::days_in` or `Log::last`.
template <class R>
  requires(!std::is_convertible_v<const R&, std::span<const Dated>>)
std::optional<std::pair<std::string, uint64_t>> peak(const R& entries) {
  std::vector<Dated> dated;
  for (const auto& [key, day] : entries) dated.emplace_back(key, store::day_ptr(day));
  return peak(std::span<const Dated>(dated));
}

}  // namespace rooms
