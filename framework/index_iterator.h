// A forward iterator for containers that keep their entries packed and make
// each one as a value when it is read: `entry(i)` of the container, which
// may be private if the container befriends this iterator.
#pragma once

#include <cstddef>
#include <iterator>

namespace fw {

template <class C, class V>
class IndexIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = V;
  using difference_type = std::ptrdiff_t;
  using reference = V;
  struct pointer {
    V entry;
    const V* operator->() const { return &entry; }
  };

  IndexIterator() = default;
  IndexIterator(const C* c, size_t i) : c_(c), i_(i) {}
  V operator*() const { return c_->entry(i_); }
  pointer operator->() const { return {**this}; }
  IndexIterator& operator++() {
    ++i_;
    return *this;
  }
  IndexIterator operator++(int) {
    IndexIterator old = *this;
    ++i_;
    return old;
  }
  bool operator==(const IndexIterator&) const = default;
  size_t index() const { return i_; }

 private:
  const C* c_ = nullptr;
  size_t i_ = 0;
};

}  // namespace fw
