#include "iflist.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "proc.h"

namespace platform {
namespace {

template <class T>
void put(std::string& out, size_t at, T v) {
  std::memcpy(out.data() + at, &v, sizeof v);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The whitespace-separated numbers after "name:" in a /proc/net/dev line.
std::vector<uint64_t> numbers(std::string_view s) {
  std::vector<uint64_t> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) {
      uint64_t v = 0;
      auto r = std::from_chars(s.data() + i, s.data() + j, v);
      out.push_back(r.ec == std::errc() ? v : 0);
    }
    i = j;
  }
  return out;
}

// One interface record with its link-level address record, padded to 4 bytes.
std::string record(std::string_view name, uint32_t flags, uint16_t index, uint64_t in, uint64_t out) {
  size_t address = std::max<size_t>(20, iflist::NAME + name.size());
  address = (address + 3) & ~size_t{3};
  std::string m(iflist::HEADER + address, '\0');
  put<uint16_t>(m, iflist::LENGTH, static_cast<uint16_t>(m.size()));
  put<uint8_t>(m, iflist::VERSION, 5);
  put<uint8_t>(m, iflist::TYPE, iflist::INFO2);
  put<uint32_t>(m, iflist::FLAGS, flags);
  put<uint16_t>(m, iflist::INDEX, index);
  put<uint64_t>(m, iflist::IBYTES, in);
  put<uint64_t>(m, iflist::OBYTES, out);
  put<uint8_t>(m, iflist::HEADER, static_cast<uint8_t>(address));
  put<uint8_t>(m, iflist::HEADER + iflist::NAME_LENGTH, static_cast<uint8_t>(name.size()));
  std::memcpy(m.data() + iflist::HEADER + iflist::NAME, name.data(), name.size());
  return m;
}

uint32_t sysfs_flags(std::string_view name) {
  auto text = read_text("/sys/class/net/" + std::string(name) + "/flags");
  return text ? static_cast<uint32_t>(std::strtoul(text->c_str(), nullptr, 16)) : 0;
}

}  // namespace

std::string iflist_from_proc(std::string_view text, const std::function<uint32_t(std::string_view)>& flags_of) {
  std::string out;
  uint16_t index = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the two heading lines
    std::string_view name = trim(line.substr(0, colon));
    auto v = numbers(line.substr(colon + 1));
    // Received: bytes packets errs drop fifo frame compressed multicast; then sent.
    if (name.empty() || name.size() > 255 || v.size() < 9) continue;
    out += record(name, flags_of(name), ++index, v[0], v[8]);
  }
  return out;
}

std::optional<std::string> LinuxInterfaceList::build() {
  auto text = dev_.read();
  if (!text) return std::nullopt;
  return iflist_from_proc(*text, [&](std::string_view name) {
    auto it = flags_.find(std::string(name));
    if (it == flags_.end()) it = flags_.emplace(std::string(name), sysfs_flags(name)).first;
    return it->second;
  });
}

int LinuxInterfaceList::read(void* buffer, size_t* size) {
  std::lock_guard lock(m_);
  if (!buffer || !kept_) {
    kept_ = build();
    if (!kept_) return -1;
  }
  if (!buffer) {
    *size = kept_->size();
    return 0;
  }
  std::string table = std::move(*kept_);
  kept_.reset();
  if (*size < table.size()) return -1;
  std::memcpy(buffer, table.data(), table.size());
  *size = table.size();
  return 0;
}

Seam<InterfaceList>& interface_list_seam() {
  static LinuxInterfaceList system;
  static Seam<InterfaceList> seam(&system);
  return seam;
}

}  // namespace platform
