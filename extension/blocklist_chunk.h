// A chunk of a block list's names, each kept back to front, as the decoder
// gathers them, and the sorted run it becomes. Chunks are sorted apart from
// each other (on threads of their own), and the runs merged at the end
// (Blocklist::written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace PurlowFilter {

class NameChunk {
 public:
  // Appends `name`, turned back to front.
  void add(std::string_view name);
  // Bytes of the names so far.
  size_t size() const { return text_.size(); }
  bool empty() const { return spans_.empty(); }
  // Room enough for the run of the names so far. Made on the thread that
  // keeps the run, so that a thread that only sorts allocates nothing, and
  // leaves the allocator no memory of its own to hold on to.
  std::string room() const;
  // The names sorted, each once, and front-coded into a run in `room`. The
  // chunk is left empty, its memory kept for the names of the next one.
  std::string sorted_run(std::string room);

 private:
  // A name in text_, and what sort() orders it by at the depth it has
  // reached (key_at).
  struct Span {
    uint64_t key;
    uint32_t off, len;
  };
  // Up to seven of a name's bytes from `depth` on, big end first, above how
  // many bytes it has left there (at most 8): names whose keys differ sort
  // as their keys do, and of names with equal keys those with fewer than 8
  // left are the same name; with 8, the bytes after the seven decide.
  uint64_t key_at(Span s, size_t depth) const;
  // Sorts the names of [first, last), whose first `depth` bytes are the same
  // and whose keys are those at `depth`.
  void sort(Span* first, Span* last, size_t depth);
  std::string_view at(Span s) const { return std::string_view(text_).substr(s.off, s.len); }

  std::string text_;         // the names, each back to front
  std::vector<Span> spans_;  // where each lies in text_
};

}  // namespace PurlowFilter
