/*
 * Checks lossy UTF-8 decoding, which puts U+FFFD for each maximal invalid subpart, and that
 * valid_utf8 agrees with it.
 */
#include "framework/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  };
  // C0 never starts a sequence, so C0 AF gives two; A0 is out of range after ED, so ED A0 80 gives
  // three; 90 is out of range after F4, giving four.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // valid 3- and 4-byte
      {"\xC0\xAF", R + R},                                                // overlong
      {"\xED\xA0\x80", R + R + R},                                        // surrogate
      {"\xE2\x82", R},                                                    // cut short at the end
      {"\xE2\x82x", R + "x"},                                             // cut short in the middle
      {"\xF4\x90\x80\x80", R + R + R + R},                                // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(fw::utf8_lossy(c.in), c.want);
}

// A string is valid exactly when lossy decoding returns it unchanged.
TEST(Utf8, ValidityMatchesTheLossyForm) {
  for (std::string s : {"", "plain", "\xE2\x82\xAC", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
    EXPECT_EQ(fw::valid_utf8(s), fw::utf8_lossy(s) == s) << s;
}

}  // namespace
