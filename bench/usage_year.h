// A busy year of usage for the benchmarks: 365 days up to today, 150 apps,
// 40 hosts per app per day, 5 networks, reproducible.
#pragma once

#include <fmt/format.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "usage/store.h"
#include "usage/store_log.h"

namespace usage_year {

inline constexpr int DAYS = 365, APPS = 150, HOSTS = 40, NETWORKS = 5, DOMAINS = 5000;

inline std::string app_name(int i) { return fmt::format("Application {:03}", i); }
inline std::string network_key(int i) { return fmt::format("a4:2b:b0:{:02x}:10:7e", i); }

// The busy year, or its last `days` days.
inline store::Log make_year(int days = DAYS) {
  std::mt19937_64 rng(7);
  auto bytes = [&](uint64_t scale) { return store::Pair{rng() % scale, rng() % (scale / 4)}; };
  store::Log log;
  int64_t today = store::parse(store::now().first).value_or(0);
  for (int64_t n = today - days + 1; n <= today; ++n) {
    store::Day& day = log.days[store::key_of(n)];
    for (auto& h : day.hours) day.total += (h = bytes(1'000'000'000));
    for (int k = 0; k < NETWORKS; ++k) {
      auto& hours = day.networks[network_key(k)];
      for (auto& h : hours) h = bytes(200'000'000);
    }
    for (int a = 0; a < APPS; ++a) {
      std::string app = app_name(a);
      store::Pair p = bytes(500'000'000);
      day.apps[app] = p;
      day.net_apps[network_key(static_cast<int>((a + n) % NETWORKS))][app] = p;
      // Made in one go, as loading makes them; a host drawn twice keeps its
      // last bytes.
      std::map<std::string, store::Pair> drawn;
      for (int h = 0; h < HOSTS; ++h) {
        store::Pair p = bytes(10'000'000);
        drawn[fmt::format("domain{}.com", rng() % DOMAINS)] = p;
      }
      std::vector<store::HostPairs::value_type> items(drawn.begin(), drawn.end());
      auto& hosts = day.hosts[app];
      hosts.adopt(items);
      int g = 0;
      for (const auto& [host, p] : hosts)
        if (g++ < 5) day.guessed.insert(fw::Name(app), host);
      if (a % 10 == 0) day.blocked[app] = rng() % 100;
    }
  }
  return log;
}

}  // namespace usage_year
