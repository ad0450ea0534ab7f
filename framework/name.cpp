// The process-wide table of interned names.
#include "name.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

namespace fw {

namespace name_table {

namespace {

// The first chunk is there before any name is made: the empty text is id 0.
constinit std::string first[FIRST];
constinit Prefix first_prefixes[FIRST] = {};

}  // namespace

constinit std::string* chunks[CHUNKS] = {first};
constinit Prefix* prefix_chunks[CHUNKS] = {first_prefixes};

namespace {

uint64_t mix(uint64_t h, uint64_t w, uint64_t k) {
  h = (h ^ w) * k;
  return h ^ (h >> 31);
}

// The last bytes of a text (fewer than eight) as one word, read with loads of
// fixed size.
uint64_t tail(const char* p, size_t n) {
  auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return uint64_t{a} << 32 | b;
  }
  return n == 0 ? 0 : byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1);
}

// A quick hash of short texts, eight bytes at a time.
uint64_t hash(std::string_view s) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = mix(h, w, 0xbf58476d1ce4e5b9ull);
  }
  return mix(h, tail(s.data() + i, s.size() - i), 0x94d049bb133111ebull);
}

// Text → id by open addressing. A slot keeps the text's whole hash, and a
// short text itself, so a lookup mostly reads one slot and nothing else.
class Ids {
 public:
  // 0 when missing.
  uint32_t find(std::string_view text, uint64_t h) const {
    if (slots_.empty()) return 0;
    for (size_t i = h & mask();; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.id == 0) return 0;
      if (s.hash == h && s.size == text.size() && same(s, text)) return s.id;
    }
  }
  // Starts fetching the slot where a lookup of `h` begins.
  void prefetch(uint64_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & mask()]);
  }
  void add(std::string_view text, uint64_t h, uint32_t id) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    place(text, h, id);
    ++used_;
  }

 private:
  static constexpr size_t SHORT = 16;
  struct Slot {
    uint64_t hash = 0;
    uint32_t id = 0;  // 0: empty (the empty text is never stored)
    uint32_t size = 0;
    char text[SHORT];
  };

  static bool same(const Slot& s, std::string_view text) {
    if (text.size() <= SHORT) return std::memcmp(s.text, text.data(), text.size()) == 0;
    return name_table::text(s.id) == text;
  }
  size_t mask() const { return slots_.size() - 1; }
  void place(std::string_view text, uint64_t h, uint32_t id) {
    size_t i = h & mask();
    while (slots_[i].id != 0) i = (i + 1) & mask();
    Slot& s = slots_[i];
    s.hash = h;
    s.id = id;
    s.size = static_cast<uint32_t>(text.size());
    std::memcpy(s.text, text.data(), std::min(text.size(), SHORT));
  }
  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(64, slots_.size() * 2)));
    for (const Slot& s : old)
      if (s.id != 0) place(name_table::text(s.id), s.hash, s.id);
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// Every name, and where the next text goes.
struct Table {
  std::mutex lock;
  Ids ids;
  std::atomic<uint32_t> count{1};

  // Under `lock`.
  uint32_t add(std::string_view text, uint64_t h) {
    uint32_t id = count.load(std::memory_order_relaxed);
    auto [k, i] = place(id);
    if (k >= CHUNKS) std::abort();  // four billion names
    if (i == 0) {
      chunks[k] = new std::string[size_t{FIRST} << k];
      prefix_chunks[k] = new Prefix[size_t{FIRST} << k];
    }
    chunks[k][i] = text;
    prefix_chunks[k][i] = {text_prefix(text), text_prefix(text, 8)};
    ids.add(text, h, id);
    count.store(id + 1, std::memory_order_release);
    return id;
  }
  // Under `lock`.
  uint32_t find_or_add(std::string_view text, uint64_t h) {
    uint32_t id = ids.find(text, h);
    return id ? id : add(text, h);
  }
};

Table& table() {
  static Table* t = new Table;  // lives as long as the names it gave out
  return *t;
}

// The names this thread met, so it locks the table once per new text.
thread_local Ids cache;

}  // namespace

}  // namespace name_table

uint32_t Name::id_of(std::string_view text, uint64_t h) {
  using namespace name_table;
  if (uint32_t id = cache.find(text, h)) return id;
  Table& t = table();
  uint32_t id;
  {
    std::lock_guard hold(t.lock);
    id = t.find_or_add(text, h);
  }
  cache.add(text, h, id);
  return id;
}

Name::Name(std::string_view text) {
  if (!text.empty()) id_ = id_of(text, name_table::hash(text));
}

void Name::intern(std::span<const std::string_view> texts, std::span<Name> out) {
  using namespace name_table;
  thread_local std::vector<uint64_t> hashes;
  thread_local std::vector<size_t> missed;
  hashes.resize(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    hashes[i] = hash(texts[i]);
    cache.prefetch(hashes[i]);
  }
  missed.clear();
  for (size_t i = 0; i < texts.size(); ++i) {
    out[i].id_ = texts[i].empty() ? 0 : cache.find(texts[i], hashes[i]);
    if (out[i].id_ == 0 && !texts[i].empty()) missed.push_back(i);
  }
  if (missed.empty()) return;
  // The texts this thread has not met take one hold of the lock, not one
  // each: the loader's threads all meet a year's hosts at the same time.
  {
    Table& t = table();
    std::lock_guard hold(t.lock);
    for (size_t i : missed) out[i].id_ = t.find_or_add(texts[i], hashes[i]);
  }
  for (size_t i : missed)
    if (!cache.find(texts[i], hashes[i])) cache.add(texts[i], hashes[i], out[i].id_);  // once, when repeated
}

std::optional<Name> Name::find(std::string_view text) {
  using namespace name_table;
  if (text.empty()) return Name();
  uint64_t h = hash(text);
  uint32_t id = cache.find(text, h);
  if (!id) {
    Table& t = table();
    std::lock_guard hold(t.lock);
    id = t.ids.find(text, h);
  }
  if (!id) return std::nullopt;
  return from_id(id);
}

uint32_t Name::count() { return name_table::table().count.load(std::memory_order_acquire); }

std::ostream& operator<<(std::ostream& os, Name n) { return os << n.str(); }

}  // namespace fw
