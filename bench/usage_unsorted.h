// The busy year's month files as another tool might write them: the same
// days, with no map's keys in sorted order.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace usage_year {

// `j` with the keys of every object shuffled, as a hash map would list them
// (arrays hold no objects in a month file).
inline nlohmann::ordered_json shuffled(const nlohmann::ordered_json& j, std::mt19937& rng) {
  if (!j.is_object()) return j;
  std::vector<std::pair<std::string, const nlohmann::ordered_json*>> items;
  for (const auto& [k, v] : j.items()) items.emplace_back(k, &v);
  std::shuffle(items.begin(), items.end(), rng);
  auto out = nlohmann::ordered_json::object();
  for (const auto& [k, v] : items) out[k] = shuffled(*v, rng);
  return out;
}

// Rewrites the month files of the data folder `folder` as a hand-made file or
// another tool might: the same days, with no map's keys in sorted order.
inline void unsort_months(const std::string& folder) {
  std::mt19937 rng(11);
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/usage")) {
    std::string path = entry.path().string();
    std::ifstream in(path);
    std::string text = shuffled(nlohmann::ordered_json::parse(in), rng).dump();
    in.close();
    std::ofstream(path, std::ios::trunc) << text;
  }
}

}  // namespace usage_year
