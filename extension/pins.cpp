/*
 * Applies claims to the pins and keeps them within their bounds. claim advances the clock, then
 * refreshes a matching pin, pins the name through pin, or returns the name marked unverified. pin
 * charges the bytes, then calls trim. from replays stored pins at clock zero.
 */
#include "extension/pins.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <vector>

namespace PurlowFilter {

namespace {

size_t size_of(std::string_view name, const Pins::Pin& pin) { return name.size() + pin.signer.size(); }

// Over a bound, drops the least recently used pins, unsigned ones first, to
// a tenth below both bounds: the next pins are added without a search.
void trim(Pins& pins) {
  if (pins.names.size() <= kMaxPins && pins.bytes <= kMaxPinBytes) return;
  // Tuples sort false before true, so unsigned pins come first, each group ordered from the oldest
  // use.
  std::vector<std::tuple<bool, uint64_t, std::string_view>> ranked;
  ranked.reserve(pins.names.size());
  for (const auto& [name, pin] : pins.names) ranked.emplace_back(!pin.signer.empty(), pin.used, name);
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::string> gone;
  size_t count = pins.names.size();
  for (const auto& [is_signed, used, name] : ranked) {
    // For example, 1001 pins within the byte bound are cut to 900.
    if (count <= kMaxPins * 9 / 10 && pins.bytes <= kMaxPinBytes * 9 / 10) break;
    // The names in ranked view the map's keys, so the erasing waits until after this loop.
    pins.bytes -= size_of(name, pins.names.find(name)->second);
    gone.emplace_back(name);
    --count;
  }
  for (const auto& name : gone) pins.names.erase(name);
  pins.moved += gone.size();
}

void pin(const std::string& name, const std::string& signer, Pins& pins) {
  auto [it, added] = pins.names.try_emplace(name);
  // A replaced pin gives back its old bytes and counts as moved.
  if (!added) {
    pins.bytes -= size_of(name, it->second);
    ++pins.moved;
  }
  it->second = Pins::Pin{signer, pins.claims};
  pins.bytes += size_of(name, it->second);
  ++pins.changes;
  trim(pins);
}

}  // namespace

Pins Pins::from(const TextMap<std::string>& stored) {
  Pins pins;
  for (const auto& [name, signer] : stored) pin(name, signer, pins);
  pins.changes = 0;
  return pins;
}

TextMap<std::string> Pins::signers() const {
  TextMap<std::string> out;
  for (const auto& [name, pin] : names) out.emplace(name, pin.signer);
  return out;
}

std::string claim(const std::string& name, const std::string& signer, bool packaged_name, Pins& pins) {
  ++pins.claims;
  auto it = pins.names.find(name);
  bool held = it != pins.names.end();
  if (held && it->second.signer == signer) {
    it->second.used = pins.claims;
    return name;
  }
  if (signer == kPackaged || (!held && !packaged_name)) {
    pin(name, signer, pins);
    return name;
  }
  return name + " (unverified)";
}

}  // namespace PurlowFilter
