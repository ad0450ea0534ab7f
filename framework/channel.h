// An unbounded channel from any thread onto the main thread. Messages sent
// before a receiver is attached wait in the queue.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "executor.h"

namespace fw {

template <class T>
class Channel {
  struct State {
    std::mutex m;
    std::deque<T> queue;
    Foreground* fg = nullptr;
    std::function<void(T)> on_message;
    bool scheduled = false;
    bool closed = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    // Any thread. False once the channel's receiver is closed.
    bool send(T message) const {
      auto s = state_.lock();
      if (!s) return false;
      std::lock_guard lock(s->m);
      if (s->closed) return false;
      s->queue.push_back(std::move(message));
      schedule(s);
      return true;
    }

   private:
    friend class Channel;
    explicit Sender(std::weak_ptr<State> s) : state_(std::move(s)) {}
    std::weak_ptr<State> state_;
  };

  Channel() : state_(std::make_shared<State>()) {}
  ~Channel() { close(); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  Sender sender() const { return Sender(state_); }

  // Delivers every message, in order, to `on_message` on `fg`'s thread.
  void receive(Foreground& fg, std::function<void(T)> on_message) {
    std::lock_guard lock(state_->m);
    state_->fg = &fg;
    state_->on_message = std::move(on_message);
    schedule(state_);
  }
  void close() {
    std::lock_guard lock(state_->m);
    state_->closed = true;
    state_->queue.clear();
  }

 private:
  // Called with the lock held.
  static void schedule(const std::shared_ptr<State>& s) {
    if (!s->fg || s->scheduled || s->queue.empty()) return;
    s->scheduled = true;
    std::weak_ptr<State> weak = s;
    s->fg->post([weak] { drain(weak); });
  }
  static void drain(const std::weak_ptr<State>& weak) {
    auto s = weak.lock();
    if (!s) return;
    std::deque<T> batch;
    std::function<void(T)> handler;
    {
      std::lock_guard lock(s->m);
      batch.swap(s->queue);
      s->scheduled = false;
      if (s->closed) return;
      handler = s->on_message;
    }
    for (auto& m : batch) handler(std::move(m));
  }

  std::shared_ptr<State> state_;
};

}  // namespace fw
