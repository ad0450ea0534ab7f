// Host naming: the display host of a name or address (registrable domain by
// the public suffix list), the company behind a domain (tracker database),
// and reverse lookups of the sampler's remote addresses.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "usage/net.h"

namespace hosts {

// Hashes strings and string views alike, so lookups need no copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The ICANN part of the public suffix list, lower-cased. A name the list
// writes in Unicode is held in its DNS form (A-labels) as well.
struct Suffixes {
  TextSet rules;
  TextSet wildcards;   // "*.ck" stored as "ck"
  TextSet exceptions;  // "!city.ck" stored as "city.ck"
  static Suffixes parse(std::string_view text);
};

// Domain → (company, category); the category may be empty. A domain written
// in Unicode is held in its DNS form (A-labels) as well.
struct Trackers {
  std::unordered_map<std::string, std::pair<std::string, std::string>, TextHash, std::equal_to<>> map;
  // None when the text is not a valid tracker database or yields no entry.
  static std::optional<Trackers> parse(std::string_view text);
};

// Installs both tables (each swapped under its own write lock).
void set(Suffixes suffixes, Trackers trackers);
// Reads "public_suffix_list.dat" and "trackers.json" from the data folder and
// installs them, only when both are usable.
void load();

// The display host: "Local network" for local addresses, an address's text
// without its zone, or a name's registrable domain.
std::string domain(std::string_view host);
// "company · category", or the company alone, for the domain or its nearest
// listed parent; none when no table is installed or nothing matches.
std::optional<std::string> company(std::string_view domain);

// ---------------------------------------------------------------- reverse lookups

// The address cache: address → name, or no name when the lookup failed.
struct Names {
  std::mutex m;
  std::unordered_map<net::Ip, std::optional<std::string>, net::IpHash> map;
};
Names& NAMES();

// Reverse DNS of one address (getnameinfo with NI_NAMEREQD); blocking.
std::optional<std::string> reverse(const net::Ip& ip);

// The lookup the batches run: `reverse`, unless a test installs another.
using Resolver = std::function<std::optional<std::string>(const net::Ip&)>;
class ScopedResolver {
 public:
  explicit ScopedResolver(Resolver r);
  ~ScopedResolver();
  ScopedResolver(const ScopedResolver&) = delete;
  ScopedResolver& operator=(const ScopedResolver&) = delete;

 private:
  Resolver previous_;
};

// Address → display host, looking up what the cache lacks (16 at a time).
std::unordered_map<net::Ip, std::string, net::IpHash> domains(const std::vector<net::Ip>& addresses);

struct AppIp {
  std::string app;
  net::Ip ip;
  bool operator==(const AppIp&) const = default;
};
struct AppIpHash {
  size_t operator()(const AppIp& k) const;
};
struct AppHost {
  std::string app;
  std::string host;
  bool operator==(const AppHost&) const = default;
};
struct AppHostHash {
  size_t operator()(const AppHost& k) const;
};
using AppIpBytes = std::unordered_map<AppIp, net::Bytes, AppIpHash>;
using AppHostBytes = std::unordered_map<AppHost, net::Bytes, AppHostHash>;

// The sampler's per-(app, address) deltas grouped by (app, display host).
AppHostBytes by_domain(const AppIpBytes& deltas);

}  // namespace hosts
