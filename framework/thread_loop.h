// A foreground of its own: one thread that runs posted work and timers on the
// system clock (the filter daemon's main loop, the bridge's serial queue).
// Tests use ManualLoop in its place.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "executor.h"

namespace fw {

class ThreadLoop final : public Foreground {
 public:
  void post(std::function<void()> f) override;
  TimerId after(Duration d, std::function<void()> f) override;
  void cancel(TimerId id) override;
  platform::Clock& clock() override { return clock_; }

  // Runs work and timers on the calling thread until `stop`.
  void run();
  // Any thread.
  void stop();

 private:
  platform::SystemClock clock_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
  std::map<std::pair<Duration, TimerId>, std::function<void()>> timers_;
  TimerId next_id_ = 1;
  bool stop_ = false;
};

}  // namespace fw
