// The daemon's foreground: one thread that runs posted work and timers on the
// system clock. Tests use fw::ManualLoop in its place.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "framework/executor.h"

namespace PurlowFilter {

class Loop final : public fw::Foreground {
 public:
  void post(std::function<void()> f) override;
  fw::TimerId after(fw::Duration d, std::function<void()> f) override;
  void cancel(fw::TimerId id) override;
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
  std::map<std::pair<fw::Duration, fw::TimerId>, std::function<void()>> timers_;
  fw::TimerId next_id_ = 1;
  bool stop_ = false;
};

}  // namespace PurlowFilter
