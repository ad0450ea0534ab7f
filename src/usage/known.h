// The apps seen so far, with the day each was first seen.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "usage/store_log.h"

// App name → date key of the first day it was seen. Rebuilt from the log at
// every start, never saved.
struct Known {
  std::unordered_map<std::string, std::string> first_seen;

  Known() = default;
  // Each app of the log with the earliest day that lists it.
  explicit Known(const store::Log& log);
  // Enters the names not known yet with today's date key; returns them in order.
  std::vector<std::string> add(const std::vector<std::string>& names);
};
