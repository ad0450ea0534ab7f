// The app's side of the link to the filter program: its state as the rest of
// the app reads it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace filter {

// How far the filter's setup has come, from the bridge's status words.
enum class FilterState : uint8_t { Off = 0, Installing = 1, Approve = 2, Allow = 3, On = 4, Error = 5 };

// A question waiting for an answer, or a connection that was blocked.
struct Event {
  int64_t at = 0;  // Unix seconds
  std::string app;
  std::string host;
};

struct Filter {
  FilterState state = FilterState::Off;
  std::string detail;
  bool connected = false;
  std::vector<Event> asks;     // pending questions, oldest first
  std::deque<Event> blocked;   // the last 100 blocked connections, oldest first
};

}  // namespace filter
