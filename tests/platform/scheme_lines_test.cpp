// The portal helper's lines as the app reads them from its pipe: whole words
// only, whatever pieces the bytes come in.
#include "platform/scheme_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using desktop::SchemeLines;

TEST(SchemeLines, WhatTheHelperWritesReadsBackAsItWasMeant) {
  for (std::optional<bool> dark : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
    SchemeLines lines;
    lines.dark = dark ? !*dark : true;  // something else first
    EXPECT_TRUE(lines.take(desktop::scheme_line(dark)));
    EXPECT_EQ(lines.dark, dark);
    EXPECT_EQ(lines.partial, "");
  }
}

TEST(SchemeLines, OnlyEndedLinesOfTheThreeWordsCount) {
  struct Case {
    std::vector<std::string> pieces;
    std::optional<bool> dark;  // from none known
    std::vector<bool> changes;  // as each piece is taken
  };
  for (const Case& c : std::vector<Case>{
           {{"dark\n"}, true, {true}},
           {{"da", "rk", "\n"}, true, {false, false, true}},
           {{"dark"}, std::nullopt, {false}},  // not ended yet
           {{"dark\nlight\n"}, false, {true}},  // the last line holds
           {{"dark\n", "dark\n"}, true, {true, false}},
           {{"dark\n", "none\n"}, std::nullopt, {true, true}},
           {{"dark\n", "dusk\n", "\n", "Dark\n", "dark \n"}, true, {true, false, false, false, false}},
           // A longer line is no word, even where its first bytes are one.
           {{"darkdarkdark\n"}, std::nullopt, {false}},
           {{"light", "light\n", "dark\n"}, true, {false, false, true}},
       }) {
    SchemeLines lines;
    std::string shown;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      shown += c.pieces[i];
      EXPECT_EQ(lines.take(c.pieces[i]), c.changes[i]) << shown;
    }
    EXPECT_EQ(lines.dark, c.dark) << shown;
  }
}

TEST(SchemeLines, AnEndlessLineHoldsNoMoreThanAWord) {
  SchemeLines lines;
  EXPECT_FALSE(lines.take(std::string(1 << 20, 'x')));
  EXPECT_LE(lines.partial.size(), 6u);
  EXPECT_FALSE(lines.take("\n"));
  EXPECT_TRUE(lines.take("light\n"));
  EXPECT_EQ(lines.dark, false);
}

}  // namespace
