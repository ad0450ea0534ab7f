#include "qt_loop.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace fw {

Qt::TimerType timer_kind(Duration d) { return d >= seconds(1) ? Qt::VeryCoarseTimer : Qt::PreciseTimer; }

// Qt's timers of one object: a wait is a timer id and its function, with no
// timer object made and deleted later for each.
class QtTimers final : public QObject {
 public:
  TimerId start(Duration d, std::function<void()> f) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    int qt = startTimer(static_cast<int>(std::clamp<long long>(ms, 0, INT32_MAX)), timer_kind(d));
    TimerId id = next_id_++;
    if (qt == 0) return id;  // no event loop to wait on: it never fires
    waits_[qt] = {id, std::move(f)};
    ids_[id] = qt;
    return id;
  }
  void cancel(TimerId id) {
    auto it = ids_.find(id);
    if (it == ids_.end()) return;
    killTimer(it->second);
    waits_.erase(it->second);
    ids_.erase(it);
  }

 protected:
  void timerEvent(QTimerEvent* e) override {
    auto it = waits_.find(e->timerId());
    if (it == waits_.end()) return;
    killTimer(it->first);
    auto [id, f] = std::move(it->second);
    waits_.erase(it);
    ids_.erase(id);
    f();
  }

 private:
  std::map<int, std::pair<TimerId, std::function<void()>>> waits_;  // by Qt's timer id
  std::map<TimerId, int> ids_;                                       // our id → Qt's
  TimerId next_id_ = 1;
};

QtForeground::QtForeground() : timers_(std::make_unique<QtTimers>()) {}

QtForeground::~QtForeground() = default;

void QtForeground::post(std::function<void()> f) {
  // Queued onto the thread of the timers' object, which lives on the main thread.
  QMetaObject::invokeMethod(timers_.get(), std::move(f), Qt::QueuedConnection);
}

TimerId QtForeground::after(Duration d, std::function<void()> f) { return timers_->start(d, std::move(f)); }

void QtForeground::cancel(TimerId id) { timers_->cancel(id); }

}  // namespace fw
