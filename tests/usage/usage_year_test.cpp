// A busy year of month files (the benchmarks' year: 365 days, 150 apps, 40
// hosts each a day, 5 networks), read back whole and written again byte for
// byte; two months of it from files whose keys are in no order.
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit.h"
#include "usage_unsorted.h"
#include "usage_year.h"

namespace {

TEST(UsageYear, LoadedAndSavedAgainItsMonthFilesAreTheSameBytes) {
  testkit::TempHome home;
  std::string first = home.path() + "/first", second = home.path() + "/second";
  store::Log year = usage_year::make_year();
  for (const auto& [key, day] : year.days) year.dirty.insert(key.substr(0, 7));
  year.save_in(first);
  ASSERT_TRUE(year.dirty.empty());

  store::Log log = store::Log::load_in(first);
  ASSERT_EQ(log.days.size(), year.days.size());
  EXPECT_TRUE(log.days == year.days);
  for (const auto& [key, day] : log.days) log.dirty.insert(key.substr(0, 7));
  log.save_in(second);
  ASSERT_TRUE(log.dirty.empty());

  size_t months = 0;
  for (const auto& entry : std::filesystem::directory_iterator(first + "/usage")) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(testkit::read_file(second + "/usage/" + name), testkit::read_file(entry.path().string())) << name;
    ++months;
  }
  EXPECT_GE(months, 12u);
}

TEST(UsageYear, FilesWithKeysInNoOrderLoadToTheSameLog) {
  testkit::TempHome home;
  std::string folder = home.path() + "/unsorted";
  store::Log year = usage_year::make_year(62);  // two months and more: enough to shuffle
  for (const auto& [key, day] : year.days) year.dirty.insert(key.substr(0, 7));
  year.save_in(folder);
  usage_year::unsort_months(folder);
  testkit::CaptureStderr err;
  store::Log log = store::Log::load_in(folder);
  EXPECT_EQ(err.take(), "");
  ASSERT_EQ(log.days.size(), year.days.size());
  EXPECT_TRUE(log.days == year.days);
}

}  // namespace
