/*
 * Computes the version string of a stored rules table, and adds or strips the leading "from" key
 * that names that version in a set_rules payload. based undoes made_from whenever the version is
 * 16 lowercase hex digits, as rules_version writes them.
 */
#include "link/rules_base.h"

#include <cstdint>

namespace frame {

namespace {

constexpr std::string_view kFrom = "{\"from\":\"";
constexpr size_t kDigits = 16;

bool hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string rules_version(std::string_view table) {
  // FNV-1a: a change of any byte gives another version.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : table) h = (h ^ c) * 1099511628211ull;
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(kDigits, '0');
  // Fills from the right, four bits at a time, so the most significant nibble comes first.
  for (size_t i = kDigits; i-- > 0; h >>= 4) out[i] = digits[h & 0xf];
  return out;
}

std::string made_from(std::string_view version, std::string_view table) {
  if (!table.starts_with('{')) return std::string(table);
  std::string_view rest = table.substr(1);
  // {} becomes {"from":"V"}; {"a":1} becomes {"from":"V","a":1}.
  return std::string(kFrom) + std::string(version) + (rest.starts_with('}') ? "\"" : "\",") + std::string(rest);
}

Based based(std::string_view payload) {
  // min keeps substr from throwing on a payload shorter than the key and its digits.
  std::string_view closing = payload.substr(std::min(payload.size(), kFrom.size() + kDigits));
  if (!payload.starts_with(kFrom) || closing.size() < 2 || closing[0] != '"' ||
      !hex(payload.substr(kFrom.size(), kDigits)) || (closing[1] != ',' && closing[1] != '}'))
    return {std::nullopt, std::string(payload)};
  // {"from":"0123456789abcdef","a":1} gives {"a":1}.
  std::string table = "{" + std::string(closing.substr(closing[1] == ',' ? 2 : 1));
  return {std::string(payload.substr(kFrom.size(), kDigits)), std::move(table)};
}

}  // namespace frame
