// Time as the app sees it: wall time, monotonic time and local time. The
// process has one current clock: the system's, unless a test installs a
// manual one whose time it moves by hand.
#pragma once

#include "platform/seam.h"

#include <chrono>
#include <cstdint>
#include <ctime>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix time in seconds.
  virtual int64_t wall() const = 0;
  // Unix time with sub-second precision, in seconds.
  virtual double wall_precise() const = 0;
  // A clock that never goes back, for timers and rates.
  virtual std::chrono::nanoseconds monotonic() const = 0;
  // The system's local-time conversion of a Unix time (TZ as the process has it).
  std::tm local(int64_t unix_seconds) const;
};

class SystemClock final : public Clock {
 public:
  int64_t wall() const override;
  double wall_precise() const override;
  std::chrono::nanoseconds monotonic() const override;
};

// A clock that moves only when told; wall and monotonic time move together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t wall_start = 1700000000) : wall_ns_(wall_start * 1000000000LL) {}
  int64_t wall() const override { return wall_ns_ / 1000000000LL; }
  double wall_precise() const override { return static_cast<double>(wall_ns_) / 1e9; }
  std::chrono::nanoseconds monotonic() const override { return mono_; }
  void advance(std::chrono::nanoseconds d) {
    mono_ += d;
    wall_ns_ += d.count();
  }
  void set_wall(int64_t unix_seconds) { wall_ns_ = unix_seconds * 1000000000LL; }

 private:
  int64_t wall_ns_;
  std::chrono::nanoseconds mono_{0};
};

// The process's current clock.
Seam<Clock>& clock_seam();
inline Clock& clock() { return clock_seam().get(); }

// Installs `c` as the process's clock for the guard's lifetime.
using ScopedClock = Scoped<Clock, clock_seam>;

}  // namespace platform
