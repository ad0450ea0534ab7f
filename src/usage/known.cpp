/*
 * Builds the first-seen map from the stored log at start and enters names not yet known under
 * today's date key.
 */
#include "usage/known.h"

#include "usage/store.h"

Known::Known(const store::Log& log) {
  for (const auto& [key, day] : log.days)
    for (const auto& [app, p] : day.apps) first_seen.emplace(app, key);
}

std::vector<std::string> Known::add(const std::vector<std::string>& names) {
  std::string today = store::date(0);
  std::vector<std::string> added;
  for (const auto& name : names)
    if (first_seen.emplace(name, today).second) added.push_back(name);
  return added;
}
