#include "extension/blocklist_chunk.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "extension/blocklist_pages.h"
#include "extension/front_coding.h"

namespace PurlowFilter {

void NameChunk::add(std::string_view name) {
  spans_.push_back({0, static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(name.size())});
  text_.resize(text_.size() + name.size());
  std::reverse_copy(name.begin(), name.end(), text_.end() - static_cast<ptrdiff_t>(name.size()));
}

uint64_t NameChunk::key_at(Span s, size_t depth) const {
  const size_t left = s.len - depth, seven = std::min<size_t>(left, 7);
  const size_t from = s.off + depth;
  uint64_t bytes = 0;  // what lies past the name is masked off below
  std::memcpy(&bytes, text_.data() + from, std::min(sizeof bytes, text_.size() - from));
  if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
  const uint64_t kept = seven ? ~uint64_t{0} << (64 - 8 * seven) : 0;
  return (bytes & kept) | std::min<size_t>(left, 8);
}

// Three-way radix quicksort on seven bytes at a time: names under one domain
// share a long start, which comparing them whole would read again at every
// comparison, and a key held beside each name spares a trip to its text.
void NameChunk::sort(Span* first, Span* last, size_t depth) {
  constexpr ptrdiff_t kFew = 16;
  while (last - first > kFew) {
    uint64_t a = first->key, b = first[(last - first) / 2].key, c = last[-1].key;
    const uint64_t pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    Span *below = first, *i = first, *above = last;
    while (i < above) {
      if (i->key < pivot) std::swap(*below++, *i++);
      else if (i->key > pivot) std::swap(*i, *--above);
      else ++i;
    }
    sort(first, below, depth);
    sort(above, last, depth);
    if ((pivot & 0xff) < 8) return;  // the names between are all the same
    first = below, last = above, depth += 7;
    for (Span* s = first; s != last; ++s) s->key = key_at(*s, depth);
  }
  std::sort(first, last, [&](Span x, Span y) {
    if (x.key != y.key || (x.key & 0xff) < 8) return x.key < y.key;
    return at(x).substr(depth + 7) < at(y).substr(depth + 7);
  });
}

std::string NameChunk::room() const {
  std::string run;
  run.reserve(text_.size() + 2 * spans_.size());
  return run;
}

std::string NameChunk::sorted_run(std::string run) {
  for (Span& s : spans_) s.key = key_at(s, 0);
  sort(spans_.data(), spans_.data() + spans_.size(), 0);
  std::string_view previous;
  for (size_t i = 0; i < spans_.size(); ++i) {
    std::string_view name = at(spans_[i]);
    if (i > 0 && name == previous) continue;
    front::put(run, front::shared_prefix(previous, name), name);
    previous = name;
  }
  // The room reserved past the run's end goes back rather than being copied
  // away from, which would make fresh memory of all of it.
  release_pages(run.data() + run.size() + 1, run.data() + run.capacity());
  text_.clear();
  spans_.clear();
  return run;
}

}  // namespace PurlowFilter
