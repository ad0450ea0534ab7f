// Entities: shared models that views hold. An entity notifies its observers
// when it changes and emits typed events to its subscribers; weak handles do
// not keep it alive. Focus handles name what holds the keyboard in a window.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

#include "app.h"

namespace fw {

namespace detail {
struct EntityHooks {
  struct Entry {
    uint64_t id;
    std::type_index type;  // typeid(void) for observers of notify
    std::function<void(const std::any&)> fn;
  };
  struct State {
    std::vector<Entry> entries;
    uint64_t next = 1;
  };
  // Shared so that a subscription that outlives the entity drops safely.
  std::shared_ptr<State> state = std::make_shared<State>();

  Subscription add(std::type_index type, std::function<void(const std::any&)> fn);
  void fire(std::type_index type, const std::any& payload);
};
}  // namespace detail

template <class T>
class WeakEntity;

template <class T>
class Entity {
 public:
  Entity() = default;
  template <class... A>
  static Entity make(A&&... args) {
    Entity e;
    e.cell_ = std::make_shared<Cell>(std::forward<A>(args)...);
    return e;
  }
  explicit operator bool() const { return cell_ != nullptr; }
  T& get() const { return cell_->value; }
  T* operator->() const { return &cell_->value; }
  T& operator*() const { return cell_->value; }
  uint64_t id() const { return reinterpret_cast<uintptr_t>(cell_.get()); }

  // Runs `f(T&)` and then the observers once.
  template <class F>
  decltype(auto) update(F&& f) const {
    struct After {
      const Entity& e;
      ~After() { e.notify(); }
    } after{*this};
    return f(cell_->value);
  }
  void notify() const { cell_->hooks.fire(typeid(void), {}); }
  Subscription observe(std::function<void()> f) const {
    return cell_->hooks.add(typeid(void), [f = std::move(f)](const std::any&) { f(); });
  }
  template <class E>
  void emit_event(const E& event) const {
    cell_->hooks.fire(typeid(E), std::any(event));
  }
  template <class E>
  Subscription subscribe(std::function<void(const E&)> f) const {
    return cell_->hooks.add(typeid(E), [f = std::move(f)](const std::any& a) { f(std::any_cast<const E&>(a)); });
  }
  WeakEntity<T> weak() const;

 private:
  friend class WeakEntity<T>;
  struct Cell {
    template <class... A>
    explicit Cell(A&&... args) : value(std::forward<A>(args)...) {}
    T value;
    detail::EntityHooks hooks;
  };
  std::shared_ptr<Cell> cell_;
};

template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;
  // The entity, or an empty one once it is gone.
  Entity<T> upgrade() const {
    Entity<T> e;
    e.cell_ = cell_.lock();
    return e;
  }

 private:
  friend class Entity<T>;
  std::weak_ptr<typename Entity<T>::Cell> cell_;
};

template <class T>
WeakEntity<T> Entity<T>::weak() const {
  WeakEntity<T> w;
  w.cell_ = cell_;
  return w;
}

// Names one focusable place in a window; copies name the same place.
class FocusHandle {
 public:
  FocusHandle() : id_(std::make_shared<char>()) {}
  uint64_t id() const { return reinterpret_cast<uintptr_t>(id_.get()); }
  bool operator==(const FocusHandle& o) const { return id_ == o.id_; }

 private:
  std::shared_ptr<char> id_;
};

}  // namespace fw
