#include "extension/dns.h"

#include <arpa/inet.h>

#include <optional>

#include "framework/utf8.h"

namespace PurlowFilter {

namespace {

constexpr int kMaxPointers = 16;

unsigned byte(std::string_view b, size_t i) { return static_cast<unsigned char>(b[i]); }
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
    if (len == 0) return Name{std::move(text), end.value_or(at + 1)};
    if ((len & 0xC0) == 0xC0) {
      if (at + 1 >= b.size() || pointers == kMaxPointers) return std::nullopt;
      ++pointers;
      if (!end) end = at + 2;
      at = (len & 0x3F) << 8 | byte(b, at + 1);
      continue;
    }
    if (at + 1 + len > b.size()) return std::nullopt;
    if (labels++ > 0) text.push_back('.');
    text += fw::utf8_lossy(std::string(b.substr(at + 1, len)));
    at += 1 + len;
  }
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> dnsAnswers(std::string_view b) {
  std::vector<std::pair<std::string, std::string>> out;
  if (b.size() < 13 || !(byte(b, 2) & 0x80) || u16(b, 4) != 1) return out;
  unsigned answers = u16(b, 6);
  auto question = read_name(b, 12);
  if (!question) return out;
  std::string name = lower(std::move(question->text));
  size_t at = question->end + 4;
  for (unsigned n = 0; n < answers; ++n) {
    auto owner = read_name(b, at);
    if (!owner) break;
    size_t p = owner->end;
    if (p + 9 >= b.size()) break;
    unsigned type = u16(b, p), rdlength = u16(b, p + 8);
    size_t data = p + 10;
    if (data + rdlength > b.size()) break;
    if (type == 28 && rdlength == 16) {
      char buf[46];
      if (inet_ntop(AF_INET6, b.data() + data, buf, sizeof buf)) out.emplace_back(buf, name);
    } else if (type == 1 && rdlength == 4) {
      out.emplace_back(std::to_string(byte(b, data)) + "." + std::to_string(byte(b, data + 1)) + "." +
                           std::to_string(byte(b, data + 2)) + "." + std::to_string(byte(b, data + 3)),
                       name);
    }
    at = data + rdlength;
  }
  return out;
}

std::optional<std::string_view> dnsQuestion(std::string_view b) {
  if (b.size() < 12 || u16(b, 4) != 1) return std::nullopt;
  size_t at = 12;
  while (at < b.size() && byte(b, at) != 0) {
    if (byte(b, at) & 0xC0) return std::nullopt;
    at += 1 + byte(b, at);
  }
  if (at + 5 > b.size()) return std::nullopt;
  return b.substr(12, at + 5 - 12);
}

uint16_t dnsId(std::string_view b) { return static_cast<uint16_t>(u16(b, 0)); }

}  // namespace PurlowFilter
