// The names learnt from DNS answers, by address. An address keeps every name
// it was given while that answer's lifetime lasts: a later answer adds to its
// names and never replaces one, so asking for another name of a refused
// address does not make it another host. The table is bounded: the least
// recently used address goes first, one at a time, and addresses that go by
// a name the rules or the block list refuse go only after all the others: a
// flood of answers of other names can't wash a refused name out.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "extension/rules.h"
#include "framework/executor.h"

namespace PurlowFilter {

class Names {
 public:
  explicit Names(size_t capacity) : capacity_(capacity) {}

  // Gives `address` the `names` until `until`; `guarded` when one of them is
  // refused somewhere. True when one of the names is new to the address.
  bool give(const std::string& address, const std::vector<std::string>& names, fw::Duration until, bool guarded,
            fw::Duration now);
  // Takes `names` from `address`; true when it had one of them.
  bool take(std::string_view address, const std::vector<std::string>& names);
  // The address's live names, the most recently given first; the address
  // counts as used.
  std::vector<std::string> of(std::string_view address, fw::Duration now);
  size_t size() const { return count_; }  // names held, over all addresses

 private:
  struct Given {
    std::string name;
    fw::Duration until;
  };
  struct Entry {
    std::vector<Given> names;  // the most recently given first
    bool guarded = false;
    std::list<std::string>::iterator used;  // in its list of `lru_`
  };
  std::list<std::string>& order(const Entry& e) { return lru_[e.guarded ? 1 : 0]; }
  void use(Entry& e);
  void drop_expired(Entry& e, fw::Duration now);
  void erase(TextMap<Entry>::iterator it);
  // Evicts until the table holds its capacity; `keeping` goes last.
  void evict(const std::string& keeping);

  size_t capacity_;
  size_t count_ = 0;
  TextMap<Entry> table_;
  std::list<std::string> lru_[2];  // the others', then the guarded: most recently used first
};

}  // namespace PurlowFilter
