// The block list as the filter holds it. Each name is kept back to front, so
// that the names under one domain sort together and share their start, and
// in that order they are front-coded (front_coding.h), eight to a bucket
// whose first name is written whole. A table of 32-bit slots, one and a half
// times the count of names, leads from a name's hash to its bucket: a look-up
// is one probe run and a scan of at most eight entries. A list of a
// million names takes about two thirds of its text, less the more its
// names share.
//
// The buckets are held as they are stored: a file of them followed by a
// trailer (kMagic, the count of names, the buckets' size and their
// checksum, in the machine's byte order), mapped rather than read, so that
// taking the list costs no fresh memory for its names. Only the slots are
// built in memory: as a stored file is checked, or as a new list is
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace PurlowFilter {

class Blocklist {
 public:
  // Reads a JSON array of strings (repeats collapse, no case is changed);
  // none for any other text, for more than kMaxEntries strings and for a
  // text of kMaxText bytes or more (what it keeps is never longer).
  static std::optional<Blocklist> decode(std::string_view text);
  // The names of a list as BlocklistDecoder sorts them.
  struct Runs {
    std::vector<std::string> sorted;  // each front-coded, its names back to front
  };
  // The list merged from `runs`, stored in a file of no folder (a memfd);
  // none when the system gives none.
  static std::optional<Blocklist> unstored(Runs runs);
  // Writes the list merged from `runs` to `fd` (open for reading too) in the
  // stored form, from its start, and takes it as stored there without
  // checking it: this process wrote it, from the runs it sorted. Fails with
  // the system's message.
  static fw::Result<Blocklist> written(Runs runs, int fd);
  // The list stored in `fd` (open for reading). A file cut short, out of
  // order, not matching its checksum or otherwise not a stored list fails
  // with what is wrong with it, and nothing is ever read outside it.
  static fw::Result<Blocklist> open(int fd);
  // What the trailer says of buckets as stored.
  static uint64_t checksum(std::string_view buckets);
  static constexpr size_t kMaxEntries = 4000000;
  static constexpr size_t kMaxText = UINT32_MAX - 8;

  // Whether this exact name is listed (parent domains are the caller's).
  bool contains(std::string_view name) const { return contains_any({&name, 1}); }
  // Whether any of these exact names is listed. The slots of up to kGroup
  // names, and then the buckets they lead to, are fetched from memory
  // together before any is read, so that a host and its parent domains wait
  // for memory about twice rather than twice each.
  bool contains_any(std::span<const std::string_view> names) const;
  static constexpr size_t kGroup = 8;
  size_t size() const { return count_; }
  // Bytes the list takes (the room reserved past its last name is never
  // made resident).
  size_t memory() const { return names_.size() + slots_.capacity() * sizeof(uint32_t); }

 private:
  static constexpr size_t kBucket = 8;
  // Buckets start at multiples of this, so that a slot needs fewer bits to
  // say where and keeps more of the hash.
  static constexpr size_t kAlign = 8;
  static constexpr char kMagic[8] = {'P', 'u', 'r', 'l', 'o', 'w', 'B', '1'};
  struct Trailer {
    char magic[8];
    uint64_t count, size, sum;
  };
  // The checksum is folded over pieces of this size, so that it is taken as
  // the buckets are written.
  static constexpr size_t kPiece = 1u << 20;
  static uint64_t fold(uint64_t sum, std::string_view piece);
  class Writer;
  // Fills the slots as names come, each fetched from memory kAhead names
  // before it is filled: filled at once, nearly every one waits for memory.
  // Fillers `sharing` the slots with others on other threads claim each slot
  // atomically.
  class Filler {
   public:
    // Room is made here for names of up to kLongName bytes: a filler made
    // for another thread leaves that thread nothing to allocate for most.
    Filler(Blocklist& list, bool sharing) : list_(list), sharing_(sharing) { name_.reserve(kLongName); }
    // The next name, back to front, whose bucket starts `head` bytes in.
    void add(std::string_view reversed, size_t head);
    void finish();

   private:
    static constexpr size_t kAhead = 32, kLongName = 256;
    void place(std::pair<uint64_t, uint32_t> name);

    Blocklist& list_;
    bool sharing_;
    std::string name_;
    std::pair<uint64_t, uint32_t> waiting_[kAhead];  // a name's hash and its slot's value
    size_t n_ = 0;
  };
  // Where a bucket starts and the index of its first name: the writer marks
  // every kMarkEvery-th, and the slots are built on several threads, each
  // from a mark on.
  struct Mark {
    size_t head, name;
  };
  static constexpr size_t kMarkEvery = 2048;
  static constexpr size_t kFillers = 4;  // threads, this one among them
  // The buckets written as `runs` merge, marked in `marks`.
  static fw::Result<Trailer> merge(Runs runs, int fd, std::vector<Mark>& marks);
  // Builds the slots of buckets written as they should be, marked in `marks`.
  void fill(const std::vector<Mark>& marks);
  // The slots of the names from `from` up to the `end`th.
  void fill_from(Filler& filler, Mark from, size_t end);

  // Empty slots for `count` names whose buckets take `bytes`.
  void make_slots(size_t count, size_t bytes);
  // Maps the `size` bytes of `fd`.
  fw::Result<void> map(int fd, size_t size);
  // Checks the buckets of `count` names and builds their slots; what is
  // wrong with them otherwise.
  fw::Result<void> index(size_t count);
  // The slot run of the name whose hash is `h`: its first slot and, while a
  // slot is taken, the next one.
  size_t home(uint64_t h) const { return static_cast<size_t>((h & UINT32_MAX) * slots_.size() >> 32); }
  size_t following(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
  // A slot holds where its name's bucket starts in names_, in kAlign bytes
  // and plus one (so that 0 is a free slot), in its low bits, and as many bits of the name's hash
  // as fit above them: most slots of other names are passed over unread.
  uint32_t tag(uint64_t h) const { return static_cast<uint32_t>(h >> 32) >> offset_bits_ << offset_bits_; }
  // Calls `f` with the start of the bucket of each slot in the run of the
  // name whose hash is `h` that carries its tag, until `f` returns true.
  template <class F>
  bool any_bucket(uint64_t h, F&& f) const;

  struct Unmap {
    size_t size;
    void operator()(const char* p) const;
  };
  std::unique_ptr<const char, Unmap> mapped_;  // the stored file
  std::string_view names_;       // the buckets, back to back, in mapped_
  std::vector<uint32_t> slots_;  // open addressing, probed forward
  unsigned offset_bits_ = 0;
  uint32_t offset_mask_ = 0;
  size_t count_ = 0;
};

}  // namespace PurlowFilter
