// Reverse lookups of the sampler's remote addresses, cached for the life of
// the process.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "framework/utf8.h"
#include "usage/hosts.h"

namespace hosts {
namespace {

// The most addresses looked up at once. Each batch starts one thread per address and waits for all
// of them before the next begins.
constexpr size_t BATCH = 16;

// The function every batch calls. ScopedResolver swaps it, and `lookup` holds a reference to it
// for a whole batch.
Resolver& resolver() {
  static Resolver r = reverse;
  return r;
}

// Runs the lookups of one batch, one thread each, and waits for all of them.
std::vector<std::pair<net::Ip, std::optional<std::string>>> lookup(std::span<const net::Ip> batch) {
  std::vector<std::pair<net::Ip, std::optional<std::string>>> answers(batch.size());
  std::vector<std::thread> threads;
  // Marks the entries that got a thread. The rest are dropped from the result, so they are not
  // cached as failures and are tried again on a later call.
  std::vector<bool> started(batch.size(), false);
  const Resolver& resolve = resolver();
  for (size_t i = 0; i < batch.size(); ++i) {
    answers[i].first = batch[i];
    try {
      // Each thread writes only its own slot. `answers` is sized up front, so no slot moves while
      // threads run.
      threads.emplace_back([&answers, &resolve, i] { answers[i].second = resolve(answers[i].first); });
      started[i] = true;
    } catch (const std::system_error&) {
      // No thread: the address stays unresolved this time.
    }
  }
  for (auto& t : threads) t.join();
  std::vector<std::pair<net::Ip, std::optional<std::string>>> done;
  for (size_t i = 0; i < batch.size(); ++i)
    if (started[i]) done.push_back(std::move(answers[i]));
  return done;
}

}  // namespace

Names& NAMES() {
  static Names names;
  return names;
}

std::optional<std::string> reverse(const net::Ip& ip) {
  sockaddr_storage ss{};
  socklen_t len;
  if (ip.v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    std::memcpy(&a->sin6_addr, ip.bytes.data(), 16);
    len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    std::memcpy(&a->sin_addr, ip.bytes.data(), 4);
    len = sizeof(sockaddr_in);
  }
  char host[1025];
  // NI_NAMEREQD makes an address without a name an error rather than its numeric text, so that
  // case gives none.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return std::nullopt;
  return fw::utf8_lossy(host);
}

// Installs `r` and keeps the old resolver for the destructor. Nested scopes restore in reverse
// order.
ScopedResolver::ScopedResolver(Resolver r) : previous_(std::exchange(resolver(), std::move(r))) {}
ScopedResolver::~ScopedResolver() { resolver() = std::move(previous_); }

std::unordered_map<net::Ip, std::string, net::IpHash> domains(const std::vector<net::Ip>& addresses) {
  auto& names = NAMES();
  std::vector<net::Ip> wanted;
  {
    std::lock_guard lock(names.m);
    for (const auto& ip : addresses)
      if (!net::is_local(ip) && !names.map.contains(ip)) wanted.push_back(ip);
  }
  // Sorting and removing duplicates makes each uncached address looked up once. The cache lock is
  // not held during lookups.
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

  for (size_t at = 0; at < wanted.size(); at += BATCH) {
    auto answers = lookup(std::span(wanted).subspan(at, std::min(BATCH, wanted.size() - at)));
    std::lock_guard lock(names.m);
    // emplace keeps an answer another call cached meanwhile, since two calls can look up the same
    // address at once.
    for (auto& [ip, name] : answers) names.map.emplace(ip, std::move(name));
  }

  std::unordered_map<net::Ip, std::string, net::IpHash> out;
  std::lock_guard lock(names.m);
  for (const auto& ip : addresses) {
    if (out.contains(ip)) continue;
    auto it = names.map.find(ip);
    out.emplace(ip, it != names.map.end() && it->second ? domain(*it->second) : domain(net::text(ip)));
  }
  return out;
}

size_t AppIpHash::operator()(const AppIp& k) const {
  return std::hash<std::string>()(k.app) * 31 + net::IpHash()(k.ip);
}

size_t AppHostHash::operator()(const AppHost& k) const {
  return std::hash<std::string>()(k.app) * 31 + std::hash<std::string>()(k.host);
}

AppHostBytes by_domain(const AppIpBytes& deltas) {
  std::vector<net::Ip> addresses;
  addresses.reserve(deltas.size());
  for (const auto& [key, bytes] : deltas) addresses.push_back(key.ip);
  auto host_of = domains(addresses);
  AppHostBytes out;
  for (const auto& [key, bytes] : deltas) {
    // `domains` gives every address an entry, so at() finds it. The bytes of an app's addresses
    // that share a display host add up: (100, 10) and (50, 5) give (150, 15).
    auto& sum = out[AppHost{key.app, host_of.at(key.ip)}];
    sum.first += bytes.first;
    sum.second += bytes.second;
  }
  return out;
}

}  // namespace hosts
