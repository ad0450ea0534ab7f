// The apps' connections that read the byte counters, and which ended
// processes' last counts each has been given: an ended process's counts stay
// until every reader that may see it has them, so that each app credits all
// of a process's bytes however the readings of several apps interleave. A
// reader that stops asking holds them back for kKeepEnded at most.
#pragma once

#include <chrono>
#include <map>
#include <vector>

#include "extension/filter.h"
#include "extension/process_bytes.h"

namespace PurlowFilter {

inline constexpr std::chrono::seconds kKeepEnded{120};

class CountReaders {
 public:
  using Reader = const void*;
  using Time = std::chrono::steady_clock::time_point;

  explicit CountReaders(UserRanges users) : users_(std::move(users)) {}

  struct Share {
    counters::Table table;          // what `reader` gets: the processes its viewer sees
    std::vector<ProcessId> spent;   // ended processes every reader has been given: to forget
  };
  // `reader`'s share of `reading`, which makes it a reader from now on.
  Share share(Reader reader, const Viewer& viewer, const std::vector<ProcessReading>& reading, Time now);
  // The reader's connection ended: it holds nothing back.
  void left(Reader reader) { viewers_.erase(reader); }

 private:
  struct Ended {
    Time since;
    std::vector<Reader> given;
  };
  // Whether every reader that sees `p` has been given its last counts.
  bool everyone_has(const ProcessReading& p, const Ended& e) const;

  UserRanges users_;
  std::map<Reader, Viewer> viewers_;
  std::map<std::pair<int32_t, uint64_t>, Ended> ended_;  // by pid and start
};

}  // namespace PurlowFilter
