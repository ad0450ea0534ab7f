/*
 * Parses a DNS message from raw bytes and never reads past the end of the buffer. dnsAnswers reads
 * the single question's name and walks the answer section into records. It then maps each CNAME
 * owner to its lower-cased target and keeps an A or AAAA record's address only when the question
 * reaches that record's owner through those aliases. dnsQuestion and dnsId read the header and the
 * uncompressed question section, so that a query can be matched to its answer.
 */
#include "extension/dns.h"

#include <arpa/inet.h>

#include <optional>
#include <unordered_map>

#include "framework/utf8.h"

namespace PurlowFilter {

namespace {

constexpr int kMaxPointers = 16;
constexpr size_t kMaxAliases = 16;  // longer chains are not followed

unsigned byte(std::string_view b, size_t i) { return static_cast<unsigned char>(b[i]); }
// Big-endian read: the bytes 0x01 0xBB give 443. Callers keep i + 1 inside the buffer themselves.
unsigned u16(std::string_view b, size_t i) { return byte(b, i) << 8 | byte(b, i + 1); }

struct Name {
  std::string text;
  size_t end;  // where the record goes on
};

// Reads a name at `at`, following at most 16 compression pointers.
std::optional<Name> read_name(std::string_view b, size_t at) {
  std::string text;
  std::optional<size_t> end;
  int pointers = 0;
  size_t labels = 0;
  while (true) {
    if (at >= b.size()) return std::nullopt;
    unsigned len = byte(b, at);
    // At the zero label, end is the byte after it, unless a pointer was followed; then end is the
    // byte after the first pointer.
    if (len == 0) return Name{std::move(text), end.value_or(at + 1)};
    // When the top two bits are set, this is a two-byte pointer whose low 14 bits give an offset
    // from the message start: 0xC0 0x0C points to offset 12, the question's name.
    if ((len & 0xC0) == 0xC0) {
      // The count also ends pointer loops, which would otherwise never stop.
      if (at + 1 >= b.size() || pointers == kMaxPointers) return std::nullopt;
      ++pointers;
      if (!end) end = at + 2;
      at = (len & 0x3F) << 8 | byte(b, at + 1);
      continue;
    }
    // A label that runs past the buffer makes the whole name unreadable.
    if (at + 1 + len > b.size()) return std::nullopt;
    if (labels++ > 0) text.push_back('.');
    text += fw::utf8_lossy(std::string(b.substr(at + 1, len)));
    at += 1 + len;
  }
}

// Lower-cases ASCII only, so that names compare without regard to case; other bytes stay as they
// are.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Record {
  std::string owner;
  unsigned type;
  uint32_t ttl;
  std::string_view data;
  size_t at;  // where the data starts: names in it may point back
};

// The answer section's records, up to the first malformed one.
std::vector<Record> records(std::string_view b, size_t at, unsigned count) {
  std::vector<Record> out;
  for (unsigned n = 0; n < count; ++n) {
    auto owner = read_name(b, at);
    if (!owner) break;
    size_t p = owner->end;
    // After its owner, each record holds TYPE, CLASS, TTL and RDLENGTH in ten bytes from p, so p +
    // 9 must lie inside the buffer.
    if (p + 9 >= b.size()) break;
    unsigned rdlength = u16(b, p + 8);
    size_t data = p + 10;
    if (data + rdlength > b.size()) break;
    // The TTL is joined from two 16-bit halves: 0x0001 and 0x5180 give 86400.
    uint32_t ttl = static_cast<uint32_t>(u16(b, p + 4)) << 16 | u16(b, p + 6);
    // `at` is kept so that a CNAME target compressed against earlier bytes can still be read by
    // read_name.
    out.push_back({lower(std::move(owner->text)), u16(b, p), ttl, b.substr(data, rdlength), data});
    at = data + rdlength;
  }
  return out;
}

std::optional<std::string> address_of(const Record& r) {
  // 46 bytes fit the longest IPv6 text form with its NUL. Type 28 is AAAA and type 1 is A; data of
  // any other length gives no address.
  char buf[46];
  if (r.type == 28 && r.data.size() == 16 && inet_ntop(AF_INET6, r.data.data(), buf, sizeof buf)) return buf;
  if (r.type == 1 && r.data.size() == 4 && inet_ntop(AF_INET, r.data.data(), buf, sizeof buf)) return buf;
  return std::nullopt;
}

// The names from the question to `owner` through the aliases (owner → target);
// none when the question does not lead there.
std::optional<std::vector<std::string>> chain(const std::unordered_map<std::string, std::string>& aliases,
                                              const std::string& question, const std::string& owner) {
  std::vector<std::string> names = {question};
  while (names.back() != owner) {
    // At most 17 names are built, so a cycle such as a → b → a ends here.
    if (names.size() > kMaxAliases) return std::nullopt;  // a loop, or a chain no resolver gives
    auto alias = aliases.find(names.back());
    if (alias == aliases.end()) return std::nullopt;
    names.push_back(alias->second);
  }
  return names;
}

}  // namespace

std::vector<DnsAddress> dnsAnswers(std::string_view b) {
  std::vector<DnsAddress> out;
  // Only a response (the QR bit in byte 2) with exactly one question is read.
  if (b.size() < 13 || !(byte(b, 2) & 0x80) || u16(b, 4) != 1) return out;
  auto question = read_name(b, 12);
  if (!question) return out;
  std::string name = lower(std::move(question->text));
  // The answers start four bytes past the question's name, after QTYPE and QCLASS; their count is
  // the header's ANCOUNT.
  auto rs = records(b, question->end + 4, u16(b, 6));
  std::unordered_map<std::string, std::string> aliases;
  // try_emplace keeps the first CNAME for each owner. The data of a type 5 record is read as a
  // name from the whole message, so its pointers resolve.
  for (const Record& r : rs)
    if (auto target = r.type == 5 ? read_name(b, r.at) : std::nullopt) aliases.try_emplace(r.owner, lower(std::move(target->text)));
  for (const Record& r : rs) {
    auto address = address_of(r);
    if (!address) continue;
    if (auto names = chain(aliases, name, r.owner)) out.push_back({std::move(*address), std::move(*names), r.ttl});
  }
  return out;
}

std::optional<std::string_view> dnsQuestion(std::string_view b) {
  // Only QDCOUNT is checked here; the QR bit is left to the caller.
  if (b.size() < 12 || u16(b, 4) != 1) return std::nullopt;
  size_t at = 12;
  while (at < b.size() && byte(b, at) != 0) {
    // Pointers and reserved label types are refused, so the returned bytes stand alone.
    if (byte(b, at) & 0xC0) return std::nullopt;
    at += 1 + byte(b, at);
  }
  // The zero byte, QTYPE and QCLASS must all lie inside the buffer.
  if (at + 5 > b.size()) return std::nullopt;
  return b.substr(12, at + 5 - 12);
}

// Bytes 0 and 1 are read unchecked; dnsQuestion succeeding first guarantees at least 12 bytes.
uint16_t dnsId(std::string_view b) { return static_cast<uint16_t>(u16(b, 0)); }

}  // namespace PurlowFilter
