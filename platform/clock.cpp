/*
 * Supplies the real clocks behind Clock, and a seam that starts out pointing at them.
 */
#include "clock.h"

#include <atomic>

namespace platform {

std::tm Clock::local(int64_t unix_seconds) const {
  std::tm tm{};
  time_t t = static_cast<time_t>(unix_seconds);
  // localtime_r fills the caller's tm, not a shared static one.
  localtime_r(&t, &tm);
  return tm;
}

int64_t SystemClock::wall() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double SystemClock::wall_precise() const {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::chrono::nanoseconds SystemClock::monotonic() const {
  return std::chrono::steady_clock::now().time_since_epoch();
}

Seam<Clock>& clock_seam() {
  static SystemClock system;
  // Built once, on the first call.
  static Seam<Clock> seam(&system);
  return seam;
}

}  // namespace platform
