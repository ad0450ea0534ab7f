// The DNS resolvers this machine is configured with: the nameserver lines of
// its resolv.conf files (systemd-resolved's stub and its upstreams among
// them where it runs). Only queries to these skip the decision, and only
// their answers teach names. The files are read again when one of them
// changes: each check compares their inodes, sizes and change times.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <mutex>
#include <vector>

#include "extension/rules.h"

namespace PurlowFilter {

inline const std::vector<std::string> kResolverFiles = {
    "/etc/resolv.conf", "/run/systemd/resolve/stub-resolv.conf", "/run/systemd/resolve/resolv.conf"};

// The addresses of the nameserver lines, canonical (a zone index dropped).
TextSet nameservers(std::string_view resolv_conf);

class Resolvers {
 public:
  explicit Resolvers(std::vector<std::string> files) : files_(std::move(files)), seen_(files_.size()) {}
  // Whether `address` (canonical) is a configured resolver. Any thread.
  bool contains(std::string_view address);

 private:
  struct Seen {
    bool there = false;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};
  };
  static bool same(const Seen& a, const Seen& b);

  std::mutex m_;
  const std::vector<std::string> files_;
  std::vector<Seen> seen_;  // as last read
  TextSet addresses_;
};

}  // namespace PurlowFilter
