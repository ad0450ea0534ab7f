// The reader's scans of the two things a large record file is mostly made of,
// plain keys and unsigned integers, eight bytes at a time where eight bytes
// remain (a word's first character is its lowest byte).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace json::scan {

inline constexpr uint64_t ONES = 0x0101010101010101ull;
inline constexpr uint64_t HIGH = 0x8080808080808080ull;

inline uint64_t word_at(std::string_view t, size_t i) {
  uint64_t w;
  std::memcpy(&w, t.data() + i, 8);
  return w;
}

// The high bit of each byte that is not a digit. Only the lowest marked byte
// is exact: a carry may mark bytes above it.
inline uint64_t non_digits(uint64_t w) {
  uint64_t v = w ^ (ONES * '0');  // a digit becomes 0…9
  return (v | (v + ONES * 0x76)) & HIGH;
}

// The value of the first `n` (1…8) characters of `w`, all digits.
inline uint64_t digits_value(uint64_t w, size_t n) {
  // Zeros in front make eight digits.
  if (n < 8) w = (w << (8 * (8 - n))) | ((ONES * '0') >> (8 * n));
  w -= ONES * '0';
  w = w * 10 + (w >> 8);  // pairs of digits
  constexpr uint64_t PAIRS = 0x000000FF000000FFull;
  return (((w & PAIRS) * (100 + (1000000ull << 32))) + (((w >> 16) & PAIRS) * (1 + (10000ull << 32)))) >> 32;
}

// Reads the digits from t[i] on, advancing `i` past them; their value modulo
// 2^64 (exact up to nineteen digits).
inline uint64_t digits(std::string_view t, size_t& i) {
  static constexpr uint64_t POW10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  uint64_t x = 0;
  while (i + 8 <= t.size()) {
    uint64_t w = word_at(t, i);
    uint64_t other = non_digits(w);
    size_t n = other ? static_cast<size_t>(std::countr_zero(other)) / 8 : 8;
    if (n > 0) x = x * POW10[n] + digits_value(w, n);
    i += n;
    if (n < 8) return x;
  }
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) x = x * 10 + static_cast<uint64_t>(t[i] - '0');
  return x;
}

// The high bit of each byte that ends a plain key: '"', '\\', a control
// character or a byte of a multi-byte character. Only the lowest marked byte
// is exact.
inline uint64_t key_stops(uint64_t w) {
  auto zero = [](uint64_t x) { return (x - ONES) & ~x & HIGH; };
  return zero(w ^ (ONES * '"')) | zero(w ^ (ONES * '\\')) | ((w - ONES * 0x20) & ~w & HIGH) | (w & HIGH);
}

// Where the plain key characters from t[i] on end.
inline size_t plain_key_end(std::string_view t, size_t i) {
  for (; i + 8 <= t.size(); i += 8)
    if (uint64_t stops = key_stops(word_at(t, i))) return i + static_cast<size_t>(std::countr_zero(stops)) / 8;
  auto plain = [](unsigned char c) { return c != '"' && c != '\\' && c >= 0x20 && c < 0x80; };
  while (i < t.size() && plain(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}

}  // namespace json::scan
