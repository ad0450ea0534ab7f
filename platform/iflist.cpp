/*
 * Turns the text of /proc/net/dev into packed binary interface records. iflist_from_proc parses
 * each interface line into a record through add_record, and LinuxInterfaceList supplies flags,
 * read from sysfs once per name. read keeps the sysctl two-call order: a size query builds and
 * keeps the table, and the fill that follows copies that same table, so the size measured matches.
 * One mutex covers both the kept table and the flag cache.
 */
#include "iflist.h"

#include <array>
#include <charconv>
#include <cstring>

#include "proc.h"

namespace platform {
namespace {

template <class T>
void put(std::string& out, size_t at, T v) {
  // memcpy, so the offset need not be aligned for T.
  std::memcpy(out.data() + at, &v, sizeof v);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Received: bytes packets errs drop fifo frame compressed multicast; then
// sent bytes, the last number read.
constexpr size_t SENT_BYTES = 8;
using Counters = std::array<uint64_t, SENT_BYTES + 1>;

// The first numbers after "name:" in a /proc/net/dev line, whitespace-separated,
// into `out`; how many there were, up to its size. The tick parses every
// line each second, so nothing is allocated.
size_t numbers(std::string_view s, Counters& out) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size() && count < out.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) {
      uint64_t v = 0;
      auto r = std::from_chars(s.data() + i, s.data() + j, v);
      // Fields split on spaces only, and a field that does not parse still counts, as 0. " 1234 10
      // 0 0 0 0 0 0 5678" gives v[0] 1234 and v[8] 5678.
      out[count++] = r.ec == std::errc() ? v : 0;
    }
    i = j;
  }
  return count;
}

// Appends one interface record with its link-level address record, padded to 4 bytes.
void add_record(std::string& out, std::string_view name, uint32_t flags, uint16_t index, uint64_t in, uint64_t sent) {
  // The address record holds the name from offset NAME, is at least 20 bytes and is rounded up to
  // a multiple of 4. "eth0" gives 20 and a record of 180 bytes; a 15-byte name gives 23, rounded
  // to 24.
  size_t address = std::max<size_t>(20, iflist::NAME + name.size());
  address = (address + 3) & ~size_t{3};
  size_t at = out.size();
  // Zero-filled, so every field not written below reads 0.
  out.resize(at + iflist::HEADER + address, '\0');
  put<uint16_t>(out, at + iflist::LENGTH, static_cast<uint16_t>(iflist::HEADER + address));
  put<uint8_t>(out, at + iflist::VERSION, 5);
  put<uint8_t>(out, at + iflist::TYPE, iflist::INFO2);
  put<uint32_t>(out, at + iflist::FLAGS, flags);
  put<uint16_t>(out, at + iflist::INDEX, index);
  put<uint64_t>(out, at + iflist::IBYTES, in);
  put<uint64_t>(out, at + iflist::OBYTES, sent);
  put<uint8_t>(out, at + iflist::HEADER, static_cast<uint8_t>(address));
  put<uint8_t>(out, at + iflist::HEADER + iflist::NAME_LENGTH, static_cast<uint8_t>(name.size()));
  std::memcpy(out.data() + at + iflist::HEADER + iflist::NAME, name.data(), name.size());
}

uint32_t sysfs_flags(std::string_view name) {
  auto text = read_text("/sys/class/net/" + std::string(name) + "/flags");
  // strtoul in base 16 also takes a 0x prefix. A missing file gives 0, so the loopback bit is
  // clear.
  return text ? static_cast<uint32_t>(std::strtoul(text->c_str(), nullptr, 16)) : 0;
}

}  // namespace

std::string iflist_from_proc(std::string_view text, const std::function<uint32_t(std::string_view)>& flags_of) {
  std::string out;
  out.reserve(2 * text.size());  // a record is under twice its line
  uint16_t index = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the two heading lines
    std::string_view name = trim(line.substr(0, colon));
    Counters v{};
    // A name over 255 bytes would not fit the u8 name length, and a line with fewer than nine
    // numbers has no sent-bytes field.
    if (name.empty() || name.size() > 255 || numbers(line.substr(colon + 1), v) < v.size()) continue;
    // Indexes start at 1 and count only the lines kept.
    add_record(out, name, flags_of(name), ++index, v[0], v[SENT_BYTES]);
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
  // The table is taken and dropped before the size check. A fill into too small a buffer therefore
  // fails, and the next fill builds the table afresh.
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
