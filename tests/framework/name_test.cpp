// Interned names: one id per text, texts read back whole, batches, byte
// order, and threads interning the same texts at once.
#include "framework/name.h"
#include "framework/name_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace {

using fw::Name;
using namespace std::string_literals;

// Texts that a table keyed by a prefix, a C string or a short hash would mix
// up: a shared 16-byte start, an embedded NUL, a text and its own prefix.
const std::vector<std::string> TRICKY = {
    "",
    "a",
    "a\0b"s,
    "a\0c"s,
    "sixteen-bytes-ab",
    "sixteen-bytes-ab.example.com",
    "sixteen-bytes-ab.example.org",
    "Ünïcode.example",
    "cdn.example.com",
    "cdn.example.co",
};

TEST(Names, OneIdPerTextAndTheTextReadsBackWhole) {
  std::set<uint32_t> ids;
  for (const auto& text : TRICKY) {
    Name a(text), b(text);
    EXPECT_EQ(a.id(), b.id()) << text;
    EXPECT_EQ(a.str(), text);
    EXPECT_EQ(std::string_view(a), text);
    EXPECT_EQ(a.empty(), text.empty());
    ids.insert(a.id());
  }
  EXPECT_EQ(ids.size(), TRICKY.size());
  EXPECT_EQ(Name().id(), Name("").id());
}

TEST(Names, FindingATextNeverInternsIt) {
  uint32_t before = Name::count();
  EXPECT_FALSE(Name::find("never-interned.example"));
  EXPECT_EQ(Name::count(), before);
  Name made("now-interned.example");
  ASSERT_TRUE(Name::find("now-interned.example"));
  EXPECT_EQ(*Name::find("now-interned.example"), made);
  EXPECT_LT(made.id(), Name::count());
}

TEST(Names, CompareByteByByteLikeTheirTexts) {
  std::vector<std::string> texts = TRICKY;
  texts.push_back("z");
  texts.push_back("\xc3\xa9");  // é sorts after every ASCII text
  // Texts whose first 8 or 16 bytes, read as numbers with zeros past the
  // end, agree.
  for (std::string t : {"ab"s, "ab\0"s, "abcdefgh"s, "abcdefgh\0"s, "abcdefgh\x01"s, "abcdefghij"s, "abcdefgi"s,
                        "abcdefgh\xc3\xa9"s, "abcdefghz"s, "abcdefghijklmnop"s, "abcdefghijklmnop\0"s,
                        "abcdefghijklmnop\x01"s, "abcdefghijklmnopq"s, "abcdefghijklmnoq"s, "abcdefghijklmno"s})
    texts.push_back(t);
  for (const auto& x : texts)
    for (const auto& y : texts) {
      Name a(x), b(y);
      EXPECT_EQ(a <=> b, x <=> y) << x << " / " << y;
      EXPECT_EQ(a <=> y, x <=> y) << x << " / " << y;
      EXPECT_EQ(a == std::string_view(y), x == y);
      EXPECT_EQ(y.c_str() == a, x == y.c_str());
    }
}

// A map read from a file in any order comes out in the texts' byte order,
// whatever its names share: the first 8 or 16 bytes, a NUL, a text and its
// prefix.
// Texts that tie on their kept prefixes in every way, with many that share
// their first bytes, each once, in byte order.
std::vector<std::string> tricky_in_order() {
  std::vector<std::string> texts = TRICKY;
  for (const char* t : {"z", "\xc3\xa9", "ab", "ab\x01", "abcdefgh", "abcdefg", "abcdefgi", "abcdefghij", "abcdefgh\x01"})
    texts.emplace_back(t);
  texts.push_back("ab\0"s);
  texts.push_back("abcdefgh\0"s);
  for (const char* t : {"abcdefgh\xc3\xa9", "abcdefghz", "abcdefghijklmnop", "abcdefghijklmnop\x01",
                        "abcdefghijklmnopq", "abcdefghijklmnoq", "abcdefghijklmno"})
    texts.emplace_back(t);
  texts.push_back("abcdefghijklmnop\0"s);
  for (int i = 0; i < 200; ++i) texts.push_back(fmt::format("domain{}.com", i * 37 % 1000));
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

TEST(Names, SortingByNameGivesTheTextsOrder) {
  std::vector<std::string> texts = tricky_in_order();
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::pair<Name, int>> items;
    for (const auto& t : texts) items.emplace_back(Name(t), static_cast<int>(items.size()));
    std::shuffle(items.begin(), items.end(), rng);
    fw::sort_by_name(std::span(items), [](const auto& e) { return e.first; });
    ASSERT_EQ(items.size(), texts.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].first.str(), texts[i]) << i;
      EXPECT_EQ(items[i].second, static_cast<int>(i));  // each value goes with its name
    }
  }
}

// Names in strictly increasing order pass; a pair of neighbours swapped, or a
// name twice, fails, whichever of the kept prefixes or the texts decides.
TEST(Names, TheOrderCheckAgreesWithTheTexts) {
  std::vector<Name> names;
  for (const auto& t : tricky_in_order()) names.emplace_back(t);
  auto itself = [](Name n) { return n; };
  EXPECT_TRUE(fw::ascending_by_name(std::span<const Name>(names), itself));
  EXPECT_TRUE(fw::ascending_by_name(std::span<const Name>(), itself));
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    std::vector<Name> in_order = {names[i], names[i + 1]}, swapped = {names[i + 1], names[i]}, twice = {names[i], names[i]};
    EXPECT_TRUE(fw::ascending_by_name(std::span<const Name>(in_order), itself)) << names[i].str();
    EXPECT_FALSE(fw::ascending_by_name(std::span<const Name>(swapped), itself)) << names[i].str();
    EXPECT_FALSE(fw::ascending_by_name(std::span<const Name>(twice), itself)) << names[i].str();
  }
}

// Batches of every size up to a few hundred, whose names share their first
// bytes, differ only in their sixteenth byte or only after it, or mix such
// names with one that differs in its first byte; given shuffled, in order
// and in reverse.
TEST(Names, SortingBatchesOfAnySizeGivesTheTextsOrder) {
  struct Pool {
    const char* name;
    std::vector<std::string> texts;
  };
  auto made = [](const char* pattern, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(fmt::format(fmt::runtime(pattern), i * 7919 % 1000));
    return out;
  };
  std::vector<std::string> sixteenth = {"zz"};
  for (char c = '!'; c <= '~'; ++c) sixteenth.push_back("abcdefghijklmno"s + c);
  std::vector<std::string> after = {"abcdefghijklmnop", "abcdefghijklmnop\0"s, "\x01"s};
  for (int i = 0; i < 300; ++i) after.push_back(fmt::format("abcdefghijklmnop{}", i));
  Pool pools[] = {
      {"hosts", made("domain{}.com", 300)},
      {"apps", made("Application {:03}", 300)},
      {"sixteenth byte", sixteenth},
      {"after sixteen bytes", after},
      {"all differing", made("{}", 300)},
  };
  std::mt19937 rng(9);
  for (const auto& pool : pools)
    for (size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 40, 64, 65, 94, 150, 257})
      for (int arrangement = 0; arrangement < 3; ++arrangement) {
        std::vector<std::string> texts = pool.texts;
        std::shuffle(texts.begin(), texts.end(), rng);
        texts.resize(std::min(n, texts.size()));
        std::vector<std::pair<Name, std::string>> items;
        for (const auto& t : texts) items.emplace_back(Name(t), t);
        std::sort(texts.begin(), texts.end());
        if (arrangement == 1) std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.second < b.second; });
        if (arrangement == 2) std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.second > b.second; });
        fw::sort_by_name(std::span(items), [](const auto& e) { return e.first; });
        ASSERT_EQ(items.size(), texts.size());
        for (size_t i = 0; i < items.size(); ++i) {
          ASSERT_EQ(items[i].first.str(), texts[i]) << pool.name << ", " << n << " names, arrangement " << arrangement;
          ASSERT_EQ(items[i].second, texts[i]) << pool.name << ", " << n << " names";  // each value goes with its name
        }
      }
}

// A batch gives each text the name that interning it alone gives: texts met
// before, new ones, one repeated within the batch while still new, and
// enough new texts that the thread's cache grows in the middle of the batch.
TEST(Names, InterningABatchGivesEachTextItsName) {
  std::vector<std::string> batch(TRICKY.begin(), TRICKY.end());
  for (const auto& text : TRICKY) Name{text};
  batch.push_back("batch-new.example");
  batch.push_back("batch-new.example");
  batch.push_back("batch-new-sixteen-bytes.example");
  batch.push_back("batch-new-sixteen-bytes.example.org");
  for (int i = 0; i < 2000; ++i) batch.push_back(fmt::format("batch-{}.example", i));
  batch.push_back("batch-7.example");
  std::vector<std::string_view> views(batch.begin(), batch.end());
  std::vector<Name> names(views.size());
  uint32_t before = Name::count();
  Name::intern(views, names);
  EXPECT_EQ(Name::count(), before + 2003);
  for (size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(names[i].str(), batch[i]) << i;
    EXPECT_EQ(names[i], Name(batch[i])) << batch[i];
  }
}

// Threads meeting the same new texts in different orders, as the loader's
// threads do with the hosts of different months, get the same names: one by
// one, and in batches of a map's size whose texts other threads are adding
// at the same time.
TEST(Names, ThreadsInterningTheSameTextsAgree) {
  constexpr int THREADS = 4, TEXTS = 3000;  // several chunks of the table
  for (size_t batch : {size_t{1}, size_t{40}}) {
    std::vector<std::string> texts;
    for (int i = 0; i < TEXTS; ++i) texts.push_back(fmt::format("thread-test-{}-{}.example", batch, i));
    uint32_t before = Name::count();
    std::vector<std::vector<std::pair<std::string, uint32_t>>> seen(THREADS);
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
          std::vector<std::string> mine = texts;
          std::shuffle(mine.begin(), mine.end(), std::mt19937(t));
          for (size_t at = 0; at < mine.size(); at += batch) {
            std::vector<std::string_view> views(mine.begin() + at, mine.begin() + std::min(at + batch, mine.size()));
            std::vector<Name> names(views.size());
            if (batch == 1) {
              names[0] = Name(views[0]);
            } else {
              Name::intern(views, names);
            }
            for (size_t i = 0; i < views.size(); ++i) seen[t].emplace_back(views[i], names[i].id());
          }
        });
    }
    EXPECT_EQ(Name::count(), before + TEXTS) << "batches of " << batch;
    for (const auto& list : seen) {
      ASSERT_EQ(list.size(), texts.size());
      for (const auto& [text, id] : list) {
        EXPECT_EQ(id, Name(text).id()) << text;
        EXPECT_EQ(Name::from_id(id).str(), text);
      }
    }
  }
}

}  // namespace
