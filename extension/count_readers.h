// The apps' connections that read the byte counters, and the last counts of
// the processes that ended. An ended process leaves the counters as it is
// read (so they never fill with ended ones) and is kept here until every
// reader that may see it has been given its counts, so that each app credits
// all of a process's bytes however the readings of several apps interleave.
// A reader that has not asked for kMissedPeriods of its periods holds nothing
// back for longer than kGrace; none holds a process back past kKeepEnded; and
// at most kMaxEnded are kept, the oldest going first.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <vector>

#include "extension/filter.h"
#include "extension/process_bytes.h"

namespace PurlowFilter {

inline constexpr std::chrono::seconds kKeepEnded{120};
inline constexpr int kMissedPeriods = 3;
// A reader's period: the time between its last two asks, kMinPeriod at
// least; until it has asked twice, kFirstPeriod (the app asks every 5 s).
inline constexpr std::chrono::seconds kMinPeriod{1}, kFirstPeriod{5};
// What a stalled reader still holds back, from when a process was first read
// ended: an app that stopped asking only because nothing moved asks within
// its period of the next traffic.
inline constexpr std::chrono::seconds kGrace{10};
inline constexpr size_t kMaxEnded = 65536;

class CountReaders {
 public:
  using Reader = const void*;
  using Time = std::chrono::steady_clock::time_point;

  explicit CountReaders(UserRanges users) : users_(std::move(users)) {}

  // What `reader` gets: of `reading` (the processes running, and those that
  // ended since the last reading, out of the counters now) and of the ended
  // processes kept, those its viewer sees. It is a reader from now on.
  counters::Table share(Reader reader, const Viewer& viewer, const std::vector<ProcessReading>& reading, Time now);
  // The reader's connection ended: it holds nothing back.
  void left(Reader reader) { readers_.erase(reader); }

 private:
  struct Asking {
    Viewer viewer;
    Time last;
    std::chrono::steady_clock::duration period = kFirstPeriod;
  };
  struct Ended {
    Time since;  // first read ended
    ProcessReading last;
    std::vector<Reader> given;
  };
  using Key = std::pair<int32_t, uint64_t>;  // pid and start

  void asked(Reader reader, const Viewer& viewer, Time now);
  // Adds what an ended process counted since it was last read.
  void keep(const ProcessReading& p, Time now);
  bool stalled(const Asking& r, Time now) const;
  // Whether no reader holds `e` back any longer.
  bool spent(const Ended& e, Time now) const;
  void forget_oldest();

  UserRanges users_;
  std::map<Reader, Asking> readers_;
  std::map<Key, Ended> ended_;
};

}  // namespace PurlowFilter
