/*
 * Reads nameserver addresses from resolv.conf text and keeps the resolver set current: each check
 * stats every file and parses them all again only when one file's presence, inode, size or change
 * time differs from the last read.
 */
#include "extension/resolvers.h"

#include <sstream>

#include "platform/proc.h"

namespace PurlowFilter {

TextSet nameservers(std::string_view text) {
  TextSet out;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key, address;
    // Lines with another first word, no second word, or an address canonicalIP rejects add
    // nothing.
    if (words >> key >> address && key == "nameserver")
      if (auto ip = canonicalIP(address)) out.insert(std::move(*ip));
  }
  return out;
}

bool Resolvers::same(const Seen& a, const Seen& b) {
  return a.there == b.there && a.inode == b.inode && a.size == b.size && a.changed.tv_sec == b.changed.tv_sec &&
         a.changed.tv_nsec == b.changed.tv_nsec;
}

bool Resolvers::contains(std::string_view address) {
  std::lock_guard lock(m_);
  std::vector<Seen> now(files_.size());
  bool changed = false;
  for (size_t i = 0; i < files_.size(); ++i) {
    struct stat st{};
    // Followed: resolv.conf is often a link that a network manager points elsewhere.
    if (::stat(files_[i].c_str(), &st) == 0) now[i] = Seen{true, st.st_ino, st.st_size, st.st_ctim};
    // A file still missing matches its default entry, so missing files alone never cause a reread.
    changed = changed || !same(now[i], seen_[i]);
  }
  if (changed) {
    addresses_.clear();
    for (const std::string& file : files_) addresses_.merge(nameservers(platform::read_text(file).value_or("")));
    seen_ = std::move(now);
  }
  return addresses_.contains(address);
}

}  // namespace PurlowFilter
