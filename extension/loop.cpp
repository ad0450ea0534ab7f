/*
 * Runs queued work and timers on one thread, under one mutex shared with any thread that posts,
 * sets, cancels or stops. `run` takes posted work before any due timer, otherwise waits until the
 * earliest deadline or a wake-up, and runs each job unlocked.
 */
#include "extension/loop.h"

namespace PurlowFilter {

void Loop::post(std::function<void()> f) {
  {
    std::lock_guard lock(m_);
    posted_.push_back(std::move(f));
  }
  cv_.notify_one();
}

fw::TimerId Loop::after(fw::Duration d, std::function<void()> f) {
  std::lock_guard lock(m_);
  fw::TimerId id = next_id_++;
  // Keyed by deadline then id: equal deadlines run in the order they were set; a negative delay
  // counts as zero.
  timers_.emplace(std::make_pair(clock_.monotonic() + std::max(d, fw::Duration::zero()), id), std::move(f));
  cv_.notify_one();
  return id;
}

void Loop::cancel(fw::TimerId id) {
  std::lock_guard lock(m_);
  // A timer `run` has already taken out still runs.
  std::erase_if(timers_, [id](const auto& t) { return t.first.second == id; });
}

void Loop::stop() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_one();
}

void Loop::run() {
  std::unique_lock lock(m_);
  while (!stop_) {
    std::function<void()> work;
    if (!posted_.empty()) {
      work = std::move(posted_.front());
      posted_.pop_front();
    } else if (!timers_.empty() && timers_.begin()->first.first <= clock_.monotonic()) {
      work = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
    } else if (!timers_.empty()) {
      auto wait = timers_.begin()->first.first - clock_.monotonic();
      cv_.wait_for(lock, wait);
      continue;
    } else {
      cv_.wait(lock);
      continue;
    }
    // Unlocked, so the work may post, set or cancel timers without deadlocking.
    lock.unlock();
    work();
    // Drops what the job captured before relocking.
    work = nullptr;
    lock.lock();
  }
}

}  // namespace PurlowFilter
