// Where work runs: the foreground loop (the main thread) with timers, and a
// background pool whose results come back to the foreground.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace fw {

using Duration = std::chrono::nanoseconds;
using TimerId = uint64_t;

inline Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

class Foreground {
 public:
  virtual ~Foreground() = default;
  // Runs `f` on the main thread soon. Any thread may call it.
  virtual void post(std::function<void()> f) = 0;
  // Runs `f` on the main thread once `d` has passed. Main thread only.
  virtual TimerId after(Duration d, std::function<void()> f) = 0;
  // Forgets a timer that has not fired yet. Main thread only.
  virtual void cancel(TimerId id) = 0;
  // The clock the timers follow.
  virtual platform::Clock& clock() = 0;
};

// A fixed set of named worker threads; joined when destroyed.
class Background {
 public:
  explicit Background(size_t threads = 4, std::string name = "purlow-bg");
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  void run(std::function<void()> job);
  // Blocks until no job is queued or running (tests use it to stay in step).
  void wait_idle();

 private:
  void work();

  std::mutex m_;
  std::condition_variable cv_, idle_;
  std::deque<std::function<void()>> jobs_;
  size_t busy_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The foreground of tests: a virtual clock that moves only by `advance`.
class ManualLoop final : public Foreground {
 public:
  explicit ManualLoop(int64_t wall_start = 1700000000);
  ~ManualLoop() override;

  void post(std::function<void()> f) override;
  TimerId after(Duration d, std::function<void()> f) override;
  void cancel(TimerId id) override;
  platform::Clock& clock() override { return clock_; }
  platform::ManualClock& manual_clock() { return clock_; }
  // How many timers and posted functions have run so far: the main thread's
  // work, each of which may be a wake-up of the app.
  size_t main_runs() const { return main_runs_; }

  // Runs posted work until none is left. Returns how many ran.
  size_t run_posted();
  // Moves time forward by `d`, firing due timers in time order (and the work
  // they post) with the clock standing at each timer's due time.
  void advance(Duration d);
  void advance_seconds(double s) { advance(seconds(s)); }
  // Waits for `bg` to go idle and runs what it posted, until both are quiet.
  void settle(Background& bg);
  // Blocks until work is posted (by another thread) or `limit` passes; true
  // when work is waiting. For tests of code whose own threads post results.
  bool wait_posted(std::chrono::milliseconds limit);
  size_t pending_timers() const { return timers_.size(); }

 private:
  platform::ManualClock clock_;
  platform::ScopedClock installed_;
  std::mutex m_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
  // (due time, id) → work; ids break ties in the order timers were set.
  std::map<std::pair<Duration, TimerId>, std::function<void()>> timers_;
  TimerId next_id_ = 1;
  size_t main_runs_ = 0;
};

}  // namespace fw
