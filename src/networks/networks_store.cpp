// The named networks and "networks.json".
#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "networks/networks.h"
#include "usage/store.h"

void write_json(json::Writer& w, const Network& n) {
  w.begin_object();
  w.field("name", n.name);
  w.field("kind", n.kind);
  w.field("metered", n.metered);
  w.end_object();
}

bool read_json(json::Reader& r, Network& n) {
  n = Network{};
  bool has_name = false, has_kind = false;
  bool ok = r.object([&](std::string_view k) {
    if (k == "name") return (has_name = true) && r.read(n.name);
    if (k == "kind") return (has_kind = true) && r.read(n.kind);
    if (k == "metered") return r.read(n.metered);
    return r.skip();
  });
  if (!ok) return false;
  if (!has_name) return r.fail("network without \"name\"");
  if (!has_kind) return r.fail("network without \"kind\"");
  return true;
}

void write_json(json::Writer& w, const Networks& n) {
  w.begin_object();
  for (const auto& [key, network] : n.map) {
    w.key(key);
    write_json(w, network);
  }
  w.end_object();
}

bool read_json(json::Reader& r, Networks& n) {
  n = Networks{};
  return r.map([&](std::string_view key) {
    Network network;
    if (!read_json(r, network)) return false;
    if (!n.map.emplace(std::string(key), std::move(network)).second)
      return r.fail("duplicate network \"" + std::string(key) + "\"");
    return true;
  });
}

Networks Networks::load() { return store::read<Networks>(store::file("networks.json")).value_or(Networks{}); }

void Networks::save() const { store::save(store::file("networks.json"), *this); }

bool Networks::see(const std::string& key, const std::string& kind) {
  if (map.contains(key)) return false;
  auto same_kind = std::count_if(map.begin(), map.end(), [&](const auto& e) { return e.second.kind == kind; });
  map.emplace(key, Network{fmt::format("{} {}", kind, same_kind + 1), kind, false});
  return true;
}

void Networks::rename(const std::string& key, std::string name) {
  if (auto it = map.find(key); it != map.end()) it->second.name = std::move(name);
}

void Networks::forget(const std::string& key) { map.erase(key); }

std::vector<std::string> Networks::ordered(const std::optional<std::string>& current,
                                           const std::vector<std::string_view>& ranked) const {
  // (not current, rank, name, key); unranked keys rank after every ranked one.
  std::vector<std::tuple<bool, size_t, std::string_view, std::string_view>> order;
  for (const auto& [key, network] : map) {
    size_t rank = static_cast<size_t>(std::find(ranked.begin(), ranked.end(), key) - ranked.begin());
    order.emplace_back(key != current, rank, network.name, key);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a)) <
           std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b));
  });
  std::vector<std::string> keys;
  for (const auto& entry : order) keys.emplace_back(std::get<3>(entry));
  return keys;
}
