#include "qt_loop.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <chrono>

namespace fw {

Qt::TimerType timer_kind(Duration d) { return d >= seconds(1) ? Qt::VeryCoarseTimer : Qt::PreciseTimer; }

QtForeground::QtForeground() : context_(std::make_unique<QObject>()) {}

QtForeground::~QtForeground() {
  for (auto& [id, t] : timers_) delete t;
}

void QtForeground::post(std::function<void()> f) {
  // Queued onto the thread of the context object, which lives on the main thread.
  QMetaObject::invokeMethod(context_.get(), std::move(f), Qt::QueuedConnection);
}

TimerId QtForeground::after(Duration d, std::function<void()> f) {
  TimerId id = next_id_++;
  auto* t = new QTimer(context_.get());
  t->setSingleShot(true);
  t->setTimerType(timer_kind(d));
  QObject::connect(t, &QTimer::timeout, context_.get(), [this, id, t, f = std::move(f)] {
    timers_.erase(id);
    t->deleteLater();
    f();
  });
  timers_[id] = t;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  t->start(static_cast<int>(std::max<long long>(0, std::min<long long>(ms, INT32_MAX))));
  return id;
}

void QtForeground::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
}

}  // namespace fw
