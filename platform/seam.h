// A process-wide dependency that tests replace: the system's implementation
// unless a test installs another for the life of a guard.
#pragma once

#include <atomic>

namespace platform {

template <class T>
class Seam {
 public:
  explicit Seam(T* system) : current_(system) {}
  T& get() const { return *current_.load(std::memory_order_acquire); }
  T* exchange(T* next) { return current_.exchange(next, std::memory_order_acq_rel); }

 private:
  std::atomic<T*> current_;
};

// Installs `replacement` in the seam that `seam()` returns while it lives.
template <class T, Seam<T>& (*seam)()>
class Scoped {
 public:
  explicit Scoped(T& replacement) : previous_(seam().exchange(&replacement)) {}
  ~Scoped() { seam().exchange(previous_); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  T* previous_;
};

}  // namespace platform
