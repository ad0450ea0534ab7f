/*
 * Runs work on a fixed pool of threads and, for tests, on a foreground loop driven by hand. The
 * pool keeps one queue under one mutex; `busy_` counts running jobs so that `wait_idle` returns
 * only when nothing is queued or running. ManualLoop queues posted work under a lock, since any
 * thread may post, and keeps timers in a map ordered by due time and id, which only the main
 * thread touches. Its clock moves only inside `advance`.
 */
#include "executor.h"

#include <pthread.h>

namespace fw {

Background::Background(size_t threads, std::string name) {
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { work(); });
    // Thread names are cut to 15 characters, the longest pthread accepts.
    pthread_setname_np(threads_.back().native_handle(), name.substr(0, 15).c_str());
  }
}

Background::~Background() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void Background::run(std::function<void()> job) {
  {
    std::lock_guard lock(m_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void Background::wait_idle() {
  std::unique_lock lock(m_);
  idle_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
}

void Background::work() {
  std::unique_lock lock(m_);
  while (true) {
    cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    // After stop, workers keep taking jobs until the queue is empty.
    if (jobs_.empty()) return;  // stopping, nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    job();
    job = nullptr;  // release captures outside the lock
    lock.lock();
    --busy_;
    if (jobs_.empty() && busy_ == 0) idle_.notify_all();
  }
}

ManualLoop::ManualLoop(int64_t wall_start) : clock_(wall_start), installed_(clock_) {}
ManualLoop::~ManualLoop() = default;

void ManualLoop::post(std::function<void()> f) {
  {
    std::lock_guard lock(m_);
    posted_.push_back(std::move(f));
  }
  posted_cv_.notify_all();
}

bool ManualLoop::wait_posted(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  return posted_cv_.wait_for(lock, limit, [&] { return !posted_.empty(); });
}

TimerId ManualLoop::after(Duration d, std::function<void()> f) {
  TimerId id = next_id_++;
  // A negative delay fires at the current time.
  if (d < Duration::zero()) d = Duration::zero();
  timers_.emplace(std::make_pair(clock_.monotonic() + d, id), std::move(f));
  return id;
}

void ManualLoop::cancel(TimerId id) {
  // The map is keyed by due time, so finding a timer by id scans it.
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

size_t ManualLoop::run_posted() {
  size_t n = 0;
  while (true) {
    std::function<void()> f;
    {
      std::lock_guard lock(m_);
      if (posted_.empty()) return n;
      f = std::move(posted_.front());
      posted_.pop_front();
    }
    ++main_runs_;
    f();
    ++n;
  }
}

void ManualLoop::advance(Duration d) {
  Duration end = clock_.monotonic() + d;
  // Work posted before the call runs before any timer.
  run_posted();
  while (!timers_.empty() && timers_.begin()->first.first <= end) {
    auto it = timers_.begin();
    Duration due = it->first.first;
    auto f = std::move(it->second);
    timers_.erase(it);
    // With the clock at 0 and a timer due at 3ms, advance(10ms) moves to 3ms, fires it, then moves
    // to 10ms.
    if (due > clock_.monotonic()) clock_.advance(due - clock_.monotonic());
    ++main_runs_;
    f();
    run_posted();
  }
  if (end > clock_.monotonic()) clock_.advance(end - clock_.monotonic());
}

void ManualLoop::settle(Background& bg) {
  // Posted work may start more background jobs, so this repeats until a pass runs nothing.
  do {
    bg.wait_idle();
  } while (run_posted() > 0);
}

}  // namespace fw
