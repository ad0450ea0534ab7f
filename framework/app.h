// The application object: typed application-wide values (one per type) with
// observers, the executors, and weak handles that stop working once the
// application is gone.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clipboard.h"
#include "executor.h"

namespace fw {

class App;

// Keeps an observer registered while it lives; `detach` keeps it for good.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> drop) : drop_(std::move(drop)) {}
  Subscription(Subscription&& o) noexcept : drop_(std::exchange(o.drop_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      drop_ = std::exchange(o.drop_, nullptr);
    }
    return *this;
  }
  ~Subscription() { reset(); }
  void detach() { drop_ = nullptr; }
  void reset() {
    if (drop_) std::exchange(drop_, nullptr)();
  }

 private:
  std::function<void()> drop_;
};

// A handle that does not keep the application alive. Loops hold one and end
// when `get` gives null.
class WeakApp {
 public:
  WeakApp() = default;
  App* get() const { return alive_.expired() ? nullptr : app_; }
  explicit operator bool() const { return get() != nullptr; }

  // Runs `f(App&)` when the application still exists; false when it is gone.
  template <class F>
  bool with(F&& f) const {
    App* a = get();
    if (!a) return false;
    f(*a);
    return true;
  }
  // update_global through the handle; false when the application is gone.
  template <class T, class F>
  bool update(F&& f) const;

 private:
  friend class App;
  WeakApp(App* app, std::weak_ptr<int> alive) : app_(app), alive_(std::move(alive)) {}
  App* app_ = nullptr;
  std::weak_ptr<int> alive_;
};

class App {
 public:
  App(Foreground& fg, Background& bg) : fg_(fg), bg_(bg) {}
  // Values go first: what they hold (windows and their views) may still drop
  // subscriptions and observers on the way out.
  ~App() { globals_.clear(); }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Foreground& fg() { return fg_; }
  Background& bg() { return bg_; }
  WeakApp weak() { return WeakApp(this, alive_); }

  template <class T>
  bool has_global() const {
    return globals_.count(typeid(T)) != 0;
  }
  // The value of type T, created with its default when there is none.
  template <class T>
  T& global() {
    auto it = globals_.find(typeid(T));
    if (it == globals_.end()) it = globals_.emplace(typeid(T), std::make_shared<Holder<T>>()).first;
    return static_cast<Holder<T>*>(it->second.get())->value;
  }
  template <class T>
  T* try_global() {
    auto it = globals_.find(typeid(T));
    return it == globals_.end() ? nullptr : &static_cast<Holder<T>*>(it->second.get())->value;
  }
  // Replaces the value and notifies its observers.
  template <class T>
  void set_global(T value) {
    update_global<T>([&](T& t, App&) { t = std::move(value); });
  }
  // Runs `f(T&, App&)` on the value (created if needed). The observers of every
  // value updated run once, when the outermost update ends; updates may nest.
  template <class T, class F>
  decltype(auto) update_global(F&& f) {
    global<T>();
    // Hold the value's storage so a nested set_global cannot free it mid-update.
    auto keep = globals_.find(typeid(T))->second;
    Batch batch(*this);
    changed(typeid(T));
    return f(static_cast<Holder<T>*>(keep.get())->value, *this);
  }
  // Runs `f(App&)` after every update of T.
  template <class T>
  Subscription observe_global(std::function<void(App&)> f) {
    bool first = !observed<T>();
    auto s = subscribe(observers_, typeid(T), std::move(f));
    if (first) watched(typeid(T));
    return s;
  }
  // Whether anything observes T now (an open window showing it, say).
  template <class T>
  bool observed() const {
    auto it = observers_.find(typeid(T));
    return it != observers_.end() && !it->second.empty();
  }
  // Runs `f(App&)` soon after T gains an observer while it had none (posted,
  // so that the observer's owner is whole by then): a value kept up to date
  // coarsely while no one looks can catch up at once.
  template <class T>
  Subscription on_watched(std::function<void(App&)> f) {
    return subscribe(watchers_, typeid(T), std::move(f));
  }

  // Asks every open window to draw again (windows register with
  // `on_refresh_windows`).
  void refresh_windows();
  Subscription on_refresh_windows(std::function<void()> f);

  // The system clipboard; one in memory until the host installs its own.
  Clipboard& clipboard() { return *clipboard_; }
  void set_clipboard(std::unique_ptr<Clipboard> c) { clipboard_ = std::move(c); }

  // Runs `work()` on the background pool and `apply(result, App&)` on the main
  // thread afterwards, unless the application is gone by then.
  template <class W, class A>
  void spawn(W work, A apply) {
    WeakApp weak_app = weak();
    Foreground* fg = &fg_;
    bg_.run([work = std::move(work), apply = std::move(apply), weak_app, fg]() mutable {
      auto result = std::make_shared<decltype(work())>(work());
      fg->post([result, apply = std::move(apply), weak_app]() mutable {
        if (App* a = weak_app.get()) apply(std::move(*result), *a);
      });
    });
  }
  // As `spawn`, for work that may find nothing to do: `work()` gives an
  // optional, and `apply(value, App&)` runs only when it holds one, so that
  // finding nothing costs the main thread no wake-up.
  template <class W, class A>
  void spawn_if(W work, A apply) {
    WeakApp weak_app = weak();
    Foreground* fg = &fg_;
    bg_.run([work = std::move(work), apply = std::move(apply), weak_app, fg]() mutable {
      auto result = work();
      if (!result) return;
      fg->post([value = std::make_shared<typename decltype(result)::value_type>(std::move(*result)),
                apply = std::move(apply), weak_app]() mutable {
        if (App* a = weak_app.get()) apply(std::move(*value), *a);
      });
    });
  }
  // Runs `f(App&)` on the main thread after `d`, unless the application is gone.
  template <class F>
  TimerId after(Duration d, F f) {
    WeakApp weak_app = weak();
    return fg_.after(d, [f = std::move(f), weak_app]() mutable {
      if (App* a = weak_app.get()) f(*a);
    });
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <class T>
  struct Holder : HolderBase {
    T value{};
  };
  // Counts nested updates; the outermost one's end runs the observers.
  struct Batch {
    explicit Batch(App& a) : app(a) { ++app.depth_; }
    ~Batch() {
      if (--app.depth_ == 0) app.flush();
    }
    App& app;
  };

  using Observer = std::pair<uint64_t, std::shared_ptr<std::function<void(App&)>>>;
  using Observers = std::unordered_map<std::type_index, std::vector<Observer>>;
  Subscription subscribe(Observers& table, std::type_index type, std::function<void(App&)> f);
  void changed(std::type_index t);
  void flush();
  void watched(std::type_index t);

  Foreground& fg_;
  Background& bg_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unordered_map<std::type_index, std::shared_ptr<HolderBase>> globals_;
  Observers observers_;
  Observers watchers_;
  uint64_t next_observer_ = 1;
  std::unique_ptr<Clipboard> clipboard_ = std::make_unique<MemoryClipboard>();
  std::vector<std::pair<uint64_t, std::function<void()>>> refreshers_;
  int depth_ = 0;
  bool flushing_ = false;
  std::vector<std::type_index> pending_;
};

template <class T, class F>
bool WeakApp::update(F&& f) const {
  App* a = get();
  if (!a) return false;
  a->update_global<T>(std::forward<F>(f));
  return true;
}

}  // namespace fw
