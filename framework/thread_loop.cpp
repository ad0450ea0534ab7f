/*
 * Runs queued tasks and timers on whichever thread calls run(), while other threads post,
 * schedule, cancel or stop under m_ and wake it through cv_. Posted tasks go before due timers.
 * Timers are sorted by deadline, then id, so ties run in creation order.
 */
#include "thread_loop.h"

#include <algorithm>

namespace fw {

void ThreadLoop::post(std::function<void()> f) {
  {
    std::lock_guard lock(m_);
    posted_.push_back(std::move(f));
  }
  cv_.notify_one();
}

TimerId ThreadLoop::after(Duration d, std::function<void()> f) {
  std::lock_guard lock(m_);
  TimerId id = next_id_++;
  // Negative delays count as zero.
  timers_.emplace(std::make_pair(clock_.monotonic() + std::max(d, Duration::zero()), id), std::move(f));
  cv_.notify_one();
  return id;
}

void ThreadLoop::cancel(TimerId id) {
  std::lock_guard lock(m_);
  std::erase_if(timers_, [id](const auto& t) { return t.first.second == id; });
}

void ThreadLoop::stop() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_one();
}

void ThreadLoop::run() {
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
    // Tasks run unlocked, so they may post, schedule or cancel without deadlock.
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
  }
}

}  // namespace fw
