/*
 * Builds the block list's slot table over mapped buckets and answers look-ups. open maps a stored
 * file and checks its trailer, bounds and checksum. index then walks every bucket, checking
 * padding and order, while one non-sharing Filler fills the slots. written maps what merge wrote,
 * and fill builds its slots on up to kFillers threads, starting from the writer's marks.
 * contains_any hashes a group of names, prefetches their slots and buckets, then scans the buckets
 * whose tags match.
 */
#include "extension/blocklist.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "extension/front_coding.h"

namespace PurlowFilter {

namespace {

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The high and low halves of the full product, folded together.
uint64_t mix(uint64_t a, uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// A hash of the whole name, 16 bytes to a step, short names in one step.
// Both halves of it are used (the slot run and the tag), so each must take
// every byte into account.
uint64_t hash(std::string_view s) {
  constexpr uint64_t k0 = 0xa0761d6478bd642f, k1 = 0xe7037ed1a0b428db, k2 = 0x8ebc6af09c88c6e3;
  const char* p = s.data();
  size_t n = s.size();
  uint64_t h = k0 ^ mix(n ^ k0, k1);
  // While more than 16 bytes remain, 16 are taken per step, so the tail step sees 1 to 16 bytes.
  // For example, 40 bytes take two steps and leave 8.
  for (; n > 16; p += 16, n -= 16) h = mix(load64(p) ^ k1, load64(p + 8) ^ h);
  uint64_t a = 0, b = 0;
  // The two loads overlap when fewer than 16 (or 8) bytes are left, so every byte is read. Three
  // bytes p0 p1 p2 pack as p0, p1, p2; two pack as p0, p1, p1; none leaves a and b at 0.
  if (n >= 8) {
    a = load64(p), b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p), b = load32(p + n - 4);
  } else if (n > 0) {
    auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
    a = byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1);
  }
  return mix(k1 ^ s.size(), mix(a ^ k1, b ^ h) ^ k2);
}

}  // namespace

void Blocklist::Unmap::operator()(const char* p) const { munmap(const_cast<char*>(p), size); }

uint64_t Blocklist::fold(uint64_t sum, std::string_view piece) { return mix(sum ^ hash(piece), 0x9e3779b97f4a7c15); }

uint64_t Blocklist::checksum(std::string_view buckets) {
  uint64_t sum = 0;
  // The last piece may be shorter than kPiece; empty buckets give a sum of 0.
  for (size_t at = 0; at < buckets.size(); at += kPiece) sum = fold(sum, buckets.substr(at, kPiece));
  return sum;
}

fw::Result<void> Blocklist::map(int fd, size_t size) {
  // Populated at once: a fault a page would cost more than reading the file.
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) return fw::err(std::strerror(errno));
  mapped_ = {static_cast<const char*>(p), Unmap{size}};
  return {};
}

fw::Result<Blocklist> Blocklist::open(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fw::err(std::strerror(errno));
  const auto size = static_cast<size_t>(st.st_size);
  Trailer t{};
  if (size < sizeof t) return fw::err("it is cut short");
  Blocklist list;
  if (auto mapped = list.map(fd, size); !mapped) return mapped.error();
  // Copied out because the trailer's place in the file need not suit uint64_t alignment.
  std::memcpy(&t, list.mapped_.get() + size - sizeof t, sizeof t);
  if (std::memcmp(t.magic, kMagic, sizeof kMagic) != 0) return fw::err("it is cut short or not a stored block list");
  // Bounded so that a bucket's start, in kAlign bytes, takes at most 30 bits.
  if (t.size != size - sizeof t || t.size >= kMaxText + 16 * kMaxEntries || t.count > kMaxEntries ||
      t.count > t.size / 2)  // a name takes two bytes at least
    return fw::err("its size is not the one it was written with");
  list.names_ = std::string_view(list.mapped_.get(), t.size);
  // The checksum is checked before index reads any bucket.
  if (checksum(list.names_) != t.sum) return fw::err("its checksum does not match");
  if (auto indexed = list.index(t.count); !indexed) return indexed.error();
  return list;
}

fw::Result<Blocklist> Blocklist::written(Runs runs, int fd) {
  std::vector<Mark> marks;
  auto t = merge(std::move(runs), fd, marks);
  if (!t) return t.error();
  Blocklist list;
  // Maps the buckets together with the trailer that follows them.
  if (auto mapped = list.map(fd, t->size + sizeof(Trailer)); !mapped) return mapped.error();
  list.names_ = std::string_view(list.mapped_.get(), t->size);
  list.make_slots(t->count, t->size);
  list.fill(marks);
  return list;
}

void Blocklist::make_slots(size_t count, size_t bytes) {
  count_ = count;
  // For example, 100 bytes give 100 / 8 + 1 = 13, which needs 4 bits; the mask is 0xF, and a tag
  // keeps the top 28 bits of the hash's high half.
  offset_bits_ = static_cast<unsigned>(std::bit_width(bytes / kAlign + 1));
  offset_mask_ = static_cast<uint32_t>((uint64_t{1} << offset_bits_) - 1);
  // Ten names get 16 slots. The table is never full, so every probe run ends at a free slot; no
  // names means no slots.
  slots_ = std::vector<uint32_t>(count ? count + count / 2 + 1 : 0, 0);
}

void Blocklist::Filler::add(std::string_view reversed, size_t head) {
  name_.resize(reversed.size());
  // The name is put back in its given order before hashing, so it hashes as a looked-up name does.
  std::reverse_copy(reversed.begin(), reversed.end(), name_.begin());
  uint64_t h = hash(name_);
  __builtin_prefetch(&list_.slots_[list_.home(h)]);
  // The ring holds kAhead entries; once it is full, the entry about to be overwritten is placed
  // first.
  if (n_ >= kAhead) place(waiting_[n_ % kAhead]);
  // Plus one keeps 0 for a free slot: a bucket at byte 24 is stored as 4.
  waiting_[n_ % kAhead] = {h, static_cast<uint32_t>(head / kAlign + 1)};
  ++n_;
}

void Blocklist::Filler::finish() {
  // Places those still waiting: with n_ = 40, entries 8 to 39.
  for (size_t i = n_ > kAhead ? n_ - kAhead : 0; i < n_; ++i) place(waiting_[i % kAhead]);
}

void Blocklist::Filler::place(std::pair<uint64_t, uint32_t> name) {
  const uint32_t value = list_.tag(name.first) | name.second;
  uint32_t* slots = list_.slots_.data();
  size_t i = list_.home(name.first);
  if (!sharing_) {
    while (slots[i]) i = list_.following(i);
    slots[i] = value;
    return;
  }
  for (;; i = list_.following(i)) {
    std::atomic_ref<uint32_t> slot(slots[i]);
    uint32_t free = 0;
    // A relaxed load skips taken slots without a compare-exchange. If another thread claims the
    // slot first, the exchange fails and the probe moves on; the join in fill orders the writes
    // before any read.
    if (slot.load(std::memory_order_relaxed) == 0 && slot.compare_exchange_strong(free, value, std::memory_order_relaxed))
      return;
  }
}

// Each part starts at a mark, so that no bucket is split between threads;
// the threads are joined before the list is used.
void Blocklist::fill(const std::vector<Mark>& marks) {
  const size_t parts = std::min(kFillers, marks.size());
  std::vector<Filler> fillers;
  fillers.reserve(parts);
  for (size_t p = 0; p < parts; ++p) fillers.emplace_back(*this, true);
  auto part = [&](size_t p) {
    // Part p starts at mark p × size / parts. With 10 marks and 4 parts, the parts start at marks
    // 0, 2, 5 and 7, and the last part ends at count_.
    fill_from(fillers[p], marks[p * marks.size() / parts], p + 1 < parts ? marks[(p + 1) * marks.size() / parts].name : count_);
  };
  std::vector<std::thread> threads;
  for (size_t p = 1; p < parts; ++p) {
    try {
      threads.emplace_back(part, p);
    } catch (const std::system_error&) {
      part(p);  // no thread to be had: filled here
    }
  }
  // This thread fills part 0 after starting the others.
  if (parts > 0) part(0);
  for (std::thread& t : threads) t.join();
}

void Blocklist::fill_from(Filler& filler, Mark from, size_t end) {
  for (size_t n = from.name, head = from.head; n < end;) {
    front::Reader reader(names_.substr(head));
    const size_t last = std::min(end, n + kBucket);
    for (; n < last && reader.next(); ++n) filler.add(reader.name(), head);
    if (n < last) break;  // only a file not written here ends early
    // The next bucket starts at the next multiple of kAlign: a reader stopping at byte 37 gives
    // 40.
    head = (static_cast<size_t>(reader.at() - names_.data()) + kAlign - 1) / kAlign * kAlign;
  }
  filler.finish();
}

fw::Result<void> Blocklist::index(size_t count) {
  make_slots(count, names_.size());
  Filler filler(*this, false);
  // Across buckets, the first name of a bucket is compared with this one.
  std::string last;     // the bucket before's last name, back to front
  size_t at = 0, n = 0;  // at: where the bucket before ends
  while (n < count) {
    // Each bucket starts at the next multiple of kAlign, zeros before it.
    const size_t head = (at + kAlign - 1) / kAlign * kAlign;
    // Running past the end, or a non-zero byte in the padding, is refused.
    if (head > names_.size() || names_.substr(at, head - at).find_first_not_of('\0') != std::string_view::npos)
      return fw::err("its buckets are not where they should be");
    front::Reader reader(names_.substr(head));
    for (size_t end = std::min(count, n + kBucket); n < end; ++n) {
      if (!reader.next()) return fw::err(reader.broken() ? "a name runs past its end" : "it holds fewer names than it says");
      if (!reader.ascending() || (n % kBucket == 0 && n > 0 && reader.name() <= last)) return fw::err("it is out of order");
      filler.add(reader.name(), head);
    }
    last.assign(reader.name());
    at = static_cast<size_t>(reader.at() - names_.data());
  }
  // Bytes left after the last bucket are refused.
  if (at != names_.size()) return fw::err("it holds more than its names");
  filler.finish();
  return {};
}

template <class F>
bool Blocklist::any_bucket(uint64_t h, F&& f) const {
  const uint32_t want = tag(h);
  for (size_t i = home(h); slots_[i]; i = following(i))
    if ((slots_[i] & ~offset_mask_) == want && f(names_.data() + ((slots_[i] & offset_mask_) - 1) * kAlign)) return true;
  return false;
}

bool Blocklist::contains_any(std::span<const std::string_view> names) const {
  if (slots_.empty()) return false;
  // Names go in groups of kGroup: 11 names make a group of 8, then one of 3.
  for (; !names.empty(); names = names.subspan(std::min(names.size(), kGroup))) {
    std::span<const std::string_view> group = names.first(std::min(names.size(), kGroup));
    uint64_t hashes[kGroup];
    for (size_t i = 0; i < group.size(); ++i) {
      hashes[i] = hash(group[i]);
      __builtin_prefetch(&slots_[home(hashes[i])]);
    }
    for (size_t i = 0; i < group.size(); ++i)
      any_bucket(hashes[i], [](const char* bucket) {
        __builtin_prefetch(bucket);
        __builtin_prefetch(bucket + 64);
        return false;
      });
    for (size_t i = 0; i < group.size(); ++i) {
      auto holds = [&](const char* bucket) {
        // `rest` ends where names_ ends, so the scan of up to kBucket names stays inside the
        // mapping.
        std::string_view rest(bucket, static_cast<size_t>(names_.data() + names_.size() - bucket));
        return front::holds_reversed(rest, group[i], kBucket);
      };
      if (any_bucket(hashes[i], holds)) return true;
    }
  }
  return false;
}

}  // namespace PurlowFilter
