// The usage log: month files, the legacy migration, bad files, the writers
// and the mark.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "networks/networks.h"
#include "platform/netconfig.h"
#include "usage_fixture.h"

namespace {

using store::Day;
using store::Log;
using store::Pair;
using testkit::exists;
using testkit::read_file;
using testkit::write_file;

// The JSON for 24 zero pairs, built once. RejectsMalformedDays cuts its closing bracket to make a
// 25-hour array.
const std::string ZERO_HOURS = [] {
  std::string s = "[";
  for (int h = 0; h < 24; ++h) s += h ? ",[0,0]" : "[0,0]";
  return s + "]";
}();

// Same 24-entry array with pair at index hour. For example, hours_with(10, "[5,6]") is the hours
// that day_of({5,6}) gives, as the first DayJson test expects.
std::string hours_with(int hour, const char* pair) {
  std::string s = "[";
  for (int h = 0; h < 24; ++h) s += std::string(h ? "," : "") + (h == hour ? pair : "[0,0]");
  return s + "]";
}

// folder ends in a slash and usage is its usage/ subfolder, so month writes a file straight into
// the place the loader scans.
class LogFiles : public ::testing::Test {
 protected:
  testkit::TempHome home;
  std::string folder = store::file("");
  std::string usage = store::file("usage/");

  void month(const std::string& name, const std::string& json) { write_file(usage + name, json); }
};

// Keys come out in a fixed order. Empty hosts, blocked and guessed are omitted, yet the day still
// reads back equal because each absent key reads as empty.
TEST(DayJson, WritesKeysInOrderAndLeavesOutEmptyHostsBlockedGuessed) {
  Day d = usage_test::day_of({5, 6});
  d.apps["Safari"] = {1, 2};
  EXPECT_EQ(*store::to_json(d), "{\"total\":[5,6],\"hours\":" + hours_with(10, "[5,6]") +
                                   ",\"apps\":{\"Safari\":[1,2]},\"networks\":{},\"net_apps\":{}}");
  auto back = store::from_json<Day>(*store::to_json(d));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
  EXPECT_TRUE(back->hosts.empty() && back->blocked.empty() && back->guessed.empty());
}

// Every field is filled, including a blocked count of 2^64-1 and a non-ASCII host. Mail's empty
// guessed set is still written as [], so an app whose guesses were all confirmed keeps its entry.
TEST(DayJson, RoundTripsEveryField) {
  Day d = usage_test::day_of({100, 200});
  d.apps["curl"] = {7, 8};
  d.networks["a4:2b"][3] = {1, 1};
  d.net_apps["a4:2b"]["curl"] = {7, 8};
  d.hosts["curl"]["example.com"] = {3, 4};
  d.hosts["curl"]["Ünïcode.example"] = {0, 0};
  d.blocked["curl"] = 18446744073709551615ull;
  d.guessed.insert(fw::Name("curl"), fw::Name("example.com"));
  d.guessed.insert(fw::Name("Mail"));  // an app whose guesses were all confirmed
  std::string text = *store::to_json(d);
  EXPECT_NE(text.find("\"guessed\":{\"Mail\":[],\"curl\":[\"example.com\"]}"), std::string::npos) << text;
  auto back = store::from_json<Day>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, d);
}

// colour is skipped as unknown, and the absent hours read as 24 zero pairs.
TEST(DayJson, MissingHoursReadAsZeroAndUnknownKeysAreIgnored) {
  auto d = store::from_json<Day>(R"({"total":[1,2],"apps":{},"colour":"red","networks":{}})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->total, (Pair{1, 2}));
  for (const auto& h : d->hours) EXPECT_EQ(h, Pair{});
}

// Keys of maps of pairs as any writer may give them: escaped, empty,
// sharing long starts, spaced, in no order, each app's hosts in their own order.
TEST(DayJson, KeysOfAnySpellingAndOrderReadAsTheirNames) {
  auto d = store::from_json<Day>(
      R"({"total":[0,0],"apps":{ "z" : [1,2], "caf\u00e9":[3,4],"a":[5,6]},)"
      R"("net_apps":{"n":{"b":[1,1],"a":[2,2]}},"hosts":{)"
      R"("b":{"sixteen-bytes-ab.example.org":[1,2],"caf\u00e9.example":[3,4],"":[5,6],"\"q\".example":[7,8],)"
      R"("sixteen-bytes-ab.example.com":[9,10],"sixteen-bytes-ab":[11,12]},)"
      R"("a":{"sixteen-bytes-ab":[1,1],"\"q\".example":[2,2],"caf\u00e9.example":[3,3]}}})");
  ASSERT_TRUE(d) << d.error().message;
  Day want;
  want.hosts["b"]["sixteen-bytes-ab.example.org"] = {1, 2};
  want.hosts["b"]["café.example"] = {3, 4};
  want.hosts["b"][""] = {5, 6};
  want.hosts["b"]["\"q\".example"] = {7, 8};
  want.hosts["b"]["sixteen-bytes-ab.example.com"] = {9, 10};
  want.hosts["b"]["sixteen-bytes-ab"] = {11, 12};
  want.hosts["a"]["sixteen-bytes-ab"] = {1, 1};
  want.hosts["a"]["\"q\".example"] = {2, 2};
  want.hosts["a"]["café.example"] = {3, 3};
  EXPECT_EQ(d->hosts, want.hosts);
  want.apps["z"] = {1, 2};
  want.apps["café"] = {3, 4};
  want.apps["a"] = {5, 6};
  EXPECT_EQ(d->apps, want.apps);
  want.net_apps["n"]["b"] = {1, 1};
  want.net_apps["n"]["a"] = {2, 2};
  EXPECT_EQ(d->net_apps, want.net_apps);
}

// Three entries with two distinct names give a set of 2.
TEST(DayJson, DuplicateGuessedHostsCollapse) {
  auto d = store::from_json<Day>(R"({"total":[0,0],"apps":{},"guessed":{"a":["x.com","y.com","x.com"]}})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->guessed.get("a")->size(), 2u);
}

TEST(DayJson, RejectsMalformedDays) {
  const std::string h = ZERO_HOURS;
  const char* cases[] = {
      R"({"hours":[],"apps":{}})",                              // no total
      R"({"total":[0,0]})",                                     // no apps
      R"({"total":[0,0],"total":[0,0],"apps":{}})",             // repeated key
      R"({"total":[0,0,0],"apps":{}})",                         // three elements
      R"({"total":[0],"apps":{}})",                             // one element
      R"({"total":[-1,0],"apps":{}})",                          // negative
      R"({"total":[1.5,0],"apps":{}})",                         // fractional
      R"({"total":[18446744073709551616,0],"apps":{}})",        // above 2^64 - 1
      R"({"total":[0,0],"apps":{},"hours":[[0,0]]})",           // not 24 hours
      R"({"total":[0,0],"apps":{"a":[1,1],"a":[2,2]}})",        // an app twice
      R"({"total":[0,0],"apps":{},"blocked":{"a":-3}})",        // negative count
      R"({"total":[0,0],"apps":{},"hosts":{"a":{"h":[1,1],"h":[1,1]}}})",
  };
  // The last case repeats a host within one app, which is refused just as a repeated app is.
  for (const char* text : cases) EXPECT_FALSE(store::from_json<Day>(text)) << text;
  // Dropping the final ']' of ZERO_HOURS and appending ",[0,0]]" makes 25 entries. This must fail,
  // while the exact 24 below must pass.
  std::string hours25 = h.substr(0, h.size() - 1) + ",[0,0]]";
  EXPECT_FALSE(store::from_json<Day>(R"({"total":[0,0],"apps":{},"hours":)" + hours25 + "}"));
  EXPECT_TRUE(store::from_json<Day>(R"({"total":[0,0],"apps":{},"hours":)" + h + "}"));
}

// Each element must be a plain non-negative integer within 64 bits. Whitespace may sit between any
// tokens. Leading zeros, exponents, decimals, -0, overflow, a missing bracket, empty elements and
// strings are refused. "apps" comes before "total" here, so key order is free.
TEST(DayJson, PairsAreReadStrictlyInAnySpacing) {
  struct Case {
    const char* total;
    bool ok;
    Pair value;
  } cases[] = {
      {"[0,0]", true, {0, 0}},
      {"[18446744073709551615,7]", true, {18446744073709551615ull, 7}},
      {" [ 1 ,\n 2 ] ", true, {1, 2}},
      {"[01,2]", false, {}},
      {"[1,2e3]", false, {}},
      {"[1,2.0]", false, {}},
      {"[1,-0]", false, {}},
      {"[1,18446744073709551616]", false, {}},
      {"[1,2", false, {}},
      {"[1,]", false, {}},
      {"[,1]", false, {}},
      {"[1,\"2\"]", false, {}},
  };
  for (const auto& c : cases) {
    auto d = store::from_json<Day>(std::string(R"({"apps":{},"total":)") + c.total + "}");
    EXPECT_EQ(bool(d), c.ok) << c.total;
    // The value is checked only when the parse succeeded as expected.
    if (d && c.ok) {
      EXPECT_EQ(d->total, c.value) << c.total;
    }
  }
}

// Unlike a repeated key inside a day, a repeated date in a month is accepted, and the later day,
// with total {2,2}, wins.
TEST(MonthJson, ADateKeyTwiceTakesTheLaterDay) {
  auto days = store::from_json<store::Days>(R"({"2024-05-01":{"total":[1,1],"apps":{}},)"
                                            R"("2024-05-01":{"total":[2,2],"apps":{}}})");
  ASSERT_TRUE(days);
  EXPECT_EQ(days->at("2024-05-01").total, (Pair{2, 2}));
}

// Only months in dirty are written. April and June have days but are not dirty, so they get no
// file. The seventh month is dirty with no days and is written as {}. May's file holds its two
// days, and loading back finds just those two.
TEST_F(LogFiles, SaveSplitsDaysIntoTheirMonthsAndWritesOnlyDirtyOnes) {
  Log log;
  log.days["2024-04-30"] = usage_test::day_of({1, 1});
  log.days["2024-05-01"] = usage_test::day_of({2, 2});
  log.days["2024-05-31"] = usage_test::day_of({3, 3});
  log.days["2024-06-01"] = usage_test::day_of({4, 4});
  log.dirty = {"2024-05", "2024-07"};
  log.save_in(folder);
  EXPECT_TRUE(log.dirty.empty());
  EXPECT_FALSE(exists(usage + "2024-04.json"));
  EXPECT_FALSE(exists(usage + "2024-06.json"));
  EXPECT_EQ(read_file(usage + "2024-07.json"), "{}");
  auto may = store::from_json<store::Days>(read_file(usage + "2024-05.json"));
  ASSERT_TRUE(may);
  EXPECT_EQ(may->size(), 2u);
  EXPECT_EQ(may->begin()->first, "2024-05-01");
  EXPECT_FALSE(exists(usage + "2024-05.json.tmp"));

  Log back = Log::load_in(folder);
  EXPECT_EQ(back.days.size(), 2u);
  EXPECT_TRUE(back.dirty.empty());
}

TEST_F(LogFiles, AFailedSaveIsReportedAndTheMonthStaysDirty) {
  // A folder at the temporary path makes May's write fail. June is still written, and only May
  // stays dirty, so the next save retries it.
  std::filesystem::create_directories(usage + "2024-05.json.tmp");  // the temporary file cannot be written
  Log log;
  log.days["2024-05-02"] = usage_test::day_of({1, 1});
  log.dirty = {"2024-05", "2024-06"};
  testkit::CaptureStderr err;
  log.save_in(folder);
  std::string text = err.take();
  EXPECT_EQ(log.dirty, (std::set<std::string, std::less<>>{"2024-05"}));
  EXPECT_NE(text.find("Purlow: saving " + usage + "2024-05.json: "), std::string::npos) << text;
  EXPECT_TRUE(exists(usage + "2024-06.json"));
}

// Linux allows any bytes in an interface name, and a fallback network key
// carries it. Such a name reaches the log repaired; one that got past that
// is refused by the writer, so the month's file never becomes unreadable.
TEST_F(LogFiles, ANameThatIsNotUtf8NeverMakesTheMonthUnreadable) {
  // The interface name holds a byte that is not UTF-8, and networks::read repairs it to U+FFFD in
  // the key. The first half checks that the repaired key saves and loads silently.
  platform::FakeNetworkConfig config;
  platform::ScopedNetworkConfig installed(config);
  config.set_store(platform::build_store({{"wl\xff" "0", "10.0.0.1", 100}}, {}, {{"wl\xff" "0", "10.0.0.5"}}, {}));
  auto identity = networks::read({}).first;
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->key, "10.0.0.1@wl\uFFFD0");
  Log log;
  log.days["2024-05-02"] = usage_test::day_of({1, 1});
  log.days["2024-05-02"].networks[identity->key][9] = {1, 1};
  log.days["2024-05-02"].net_apps[identity->key]["curl"] = {1, 1};
  log.dirty = {"2024-05"};
  log.save_in(folder);
  EXPECT_TRUE(log.dirty.empty());
  testkit::CaptureStderr quiet;
  EXPECT_EQ(Log::load_in(folder).days, log.days);
  EXPECT_EQ(quiet.take(), "");

  // Kept to show that the refused save below leaves the file byte for byte as it was.
  std::string saved = read_file(usage + "2024-05.json");
  log.days["2024-05-03"] = usage_test::day_of({2, 2});
  // This key carries the raw byte, bypassing the repair. The writer refuses the whole month: it
  // reports, keeps May dirty, leaves no temporary or .bad file, and the file still loads its one
  // day.
  log.days["2024-05-03"].networks["10.0.0.1@wl\xff" "0"][9] = {2, 2};
  log.dirty = {"2024-05"};
  testkit::CaptureStderr err;
  log.save_in(folder);
  std::string text = err.take();
  EXPECT_NE(text.find("Purlow: saving " + usage + "2024-05.json: "), std::string::npos) << text;
  EXPECT_EQ(log.dirty, (std::set<std::string, std::less<>>{"2024-05"}));
  EXPECT_EQ(read_file(usage + "2024-05.json"), saved);
  EXPECT_FALSE(exists(usage + "2024-05.json.tmp"));
  EXPECT_EQ(Log::load_in(folder).days.size(), 1u);
  EXPECT_FALSE(exists(usage + "2024-05.json.bad"));
}

// May lacks "apps". Its file is reported and moved whole to .bad, while April's file stays and its
// day loads.
TEST_F(LogFiles, ABadMonthIsSetAsideAndOnlyItsDaysAreMissing) {
  std::string day = R"({"total":[1,1],"apps":{}})";
  month("2024-04.json", R"({"2024-04-02":)" + day + "}");
  month("2024-05.json", R"({"2024-05-01":{"total":[1,1]}})");  // no "apps"
  testkit::CaptureStderr err;
  Log log = Log::load_in(folder);
  std::string text = err.take();
  EXPECT_EQ(log.days.size(), 1u);
  EXPECT_TRUE(log.days.count("2024-04-02"));
  EXPECT_NE(text.find("Purlow: invalid " + usage + "2024-05.json: "), std::string::npos) << text;
  EXPECT_FALSE(exists(usage + "2024-05.json"));
  EXPECT_EQ(read_file(usage + "2024-05.json.bad"), R"({"2024-05-01":{"total":[1,1]}})");
  EXPECT_TRUE(exists(usage + "2024-04.json"));
}

// A file with no bytes is not mapped but read, and is as invalid as any
// other month that is not an object of days.
TEST_F(LogFiles, AnEmptyMonthIsSetAsideAndTheOthersLoad) {
  month("2024-04.json", R"({"2024-04-02":{"total":[1,1],"apps":{}}})");
  month("2024-05.json", "");
  testkit::CaptureStderr err;
  Log log = Log::load_in(folder);
  EXPECT_NE(err.take().find("Purlow: invalid " + usage + "2024-05.json: "), std::string::npos);
  EXPECT_EQ(log.days.size(), 1u);
  EXPECT_TRUE(exists(usage + "2024-05.json.bad"));
}

// There are 12 months with days 1, 10, 19 and 28, so 48 days. One month's file is then replaced by
// cut-off JSON. Date keys sort as strings, so the lower_bound range erases exactly that month's
// four days from the expectation.
TEST_F(LogFiles, AYearOfMonthsLoadsWholeExceptTheBadOne) {
  Log log;
  for (int m = 1; m <= 12; ++m)
    for (int d = 1; d <= 28; d += 9) log.days[fmt::format("2023-{:02}-{:02}", m, d)] = usage_test::day_of({1, 2});
  for (int m = 1; m <= 12; ++m) log.dirty.insert(fmt::format("2023-{:02}", m));
  log.save_in(folder);
  month("2023-07.json", "{\"2023-07-01\":");
  testkit::CaptureStderr err;
  Log back = Log::load_in(folder);
  EXPECT_NE(err.take().find("2023-07.json: "), std::string::npos);
  log.days.erase(log.days.lower_bound("2023-07"), log.days.lower_bound("2023-08"));
  EXPECT_EQ(back.days, log.days);
  EXPECT_TRUE(exists(usage + "2023-07.json.bad"));
}

// However many threads share the files (one, fewer than the files, more
// than the files, one per core), the log is the same, hosts met in several
// months included, and of two files with the same day the later listed wins.
TEST_F(LogFiles, AnyNumberOfLoaderThreadsLoadsTheSameLog) {
  // Every day has a host of its own month and a host shared by all months, so merging across files
  // is exercised. With a.json and b.json there are 14 files: 5 threads is fewer than the files, 14
  // is as many and 40 is more.
  Log log;
  for (int m = 1; m <= 12; ++m)
    for (int d = 1; d <= 28; d += 9) {
      Day& day = log.days[fmt::format("2023-{:02}-{:02}", m, d)] = usage_test::day_of({1, 2});
      day.apps["curl"] = {1, 2};
      day.hosts["curl"][fmt::format("month-{}.example", m)] = {uint64_t(m), 1};
      day.hosts["curl"]["every-month.example"] = {uint64_t(d), 2};
    }
  for (int m = 1; m <= 12; ++m) log.dirty.insert(fmt::format("2023-{:02}", m));
  log.save_in(folder);
  month("a.json", R"({"2023-05-01":{"total":[1,0],"apps":{}}})");
  month("b.json", R"({"2023-05-01":{"total":[2,0],"apps":{}}})");
  std::string last;
  for (const auto& e : std::filesystem::directory_iterator(usage))
    if (e.path().filename() == "a.json" || e.path().filename() == "b.json") last = e.path().filename().string();
  log.days["2023-05-01"] = usage_test::day_of({last == "a.json" ? 1u : 2u, 0});
  // The file's day has no hours, which read as zero, while day_of fills an hour, so the
  // expectation clears them.
  log.days["2023-05-01"].hours = {};
  for (size_t threads : {1, 2, 5, 14, 40, 0}) EXPECT_EQ(Log::load_in(folder, threads).days, log.days) << threads;
}

// A month file is read in pieces cut between days, on several threads. Cut
// anywhere (every byte with pieces of one byte), it gives the days that
// reading it whole gives: whatever the spelling around or of the day keys,
// with an app or a network named like a date, a day given twice, or a file
// that is not valid, which is set aside with the message of a whole read.
TEST_F(LogFiles, AMonthReadInPiecesGivesTheDaysOfAWholeRead) {
  // The app's own output for 11 days (1, 4, …, 31), each with apps and two apps' hosts.
  std::string busy = [] {
    Log log;
    for (int d = 1; d <= 31; d += 3) {
      Day& day = log.days[fmt::format("2024-05-{:02}", d)] = usage_test::day_of({uint64_t(d), 2});
      day.apps["curl"] = {uint64_t(d), 1};
      day.hosts["curl"][fmt::format("host-{}.example", d)] = {1, uint64_t(d)};
      day.hosts["ssh"]["every-day.example"] = {uint64_t(d), 7};
    }
    return *store::to_json(log.days);
  }();
  std::string day = R"({"total":[1,2],"apps":{"curl":[1,2]}})";
  // valid records whether a whole read succeeds. The loop asserts that first, so each case's
  // premise is checked too.
  struct Case {
    const char* name;
    std::string text;
    bool valid = true;
  } cases[] = {
      {"the app's own", busy},
      {"one day", R"({"2024-05-01":)" + day + "}"},
      {"no days", "{}"},
      {"spaces everywhere", " \n{ \"2024-05-01\" :\t" + day + " ,\r\n \"2024-05-02\":" + day + "\n,\"2024-05-03\" : " + day +
                                " }\n "},
      {"escaped keys", R"({"2024-05-0\u0031":)" + day + R"(,"2024-05-02":)" + day + R"(,"2024\u002d05-03":)" + day + "}"},
      {"keys not dates", R"({"yesterday":)" + day + R"(,"2024-5-2":)" + day + R"(,"2024-05-03x":)" + day + "}"},
      {"an app and a network named like a date",
       R"({"2024-05-01":{"total":[1,2],"apps":{"2024-05-02":[1,2]},"net_apps":{"a":{"x":[1,1]},"2024-05-03":{"x":[1,1]}},)"
       R"("hosts":{"2024-05-04":{"h":[1,1]},"2024-05-05":{"i":[2,2]}}},"2024-05-06":)" +
           day + "}"},
      {"a field of a later version nesting days",
       R"({"2024-05-01":{"total":[1,2],"apps":{},"later":{"x":0,"2024-05-02":)" + day + R"(}},"2024-05-03":)" + day + "}"},
      {"a day given twice", R"({"2024-05-01":{"total":[1,0],"apps":{}},"2024-05-02":)" + day +
                                R"(,"2024-05-01":{"total":[2,0],"apps":{}}})"},
      {"days in no order", R"({"2024-05-09":)" + day + R"(,"2024-05-01":)" + day + R"(,"2024-05-05":)" + day + "}"},
      {"a bad day in the middle", R"({"2024-05-01":)" + day + R"(,"2024-05-02":{"total":[1]},"2024-05-03":)" + day + "}",
       false},
      {"cut short", R"({"2024-05-01":)" + day + R"(,"2024-05-02":)" + day, false},
      {"trailing text", R"({"2024-05-01":)" + day + R"(,"2024-05-02":)" + day + "}x", false},
      {"not an object", R"(["2024-05-01",)" + day + "]", false},
  };
  // For each piece size, the usage folder is wiped and the file rewritten so no .bad copy from the
  // previous round remains. The log is then loaded on 3 threads in pieces of that many bytes.
  for (const auto& c : cases) {
    auto whole = store::from_json<store::Days>(c.text);
    ASSERT_EQ(bool(whole), c.valid) << c.name;
    for (size_t piece : {1, 2, 3, 7, 40, 1000}) {
      std::filesystem::remove_all(usage);
      month("2024-05.json", c.text);
      testkit::CaptureStderr err;
      Log log = Log::load_in(folder, 3, piece);
      std::string said = err.take();
      if (c.valid) {
        EXPECT_EQ(log.days, *whole) << c.name << ", pieces of " << piece;
        EXPECT_EQ(said, "") << c.name << ", pieces of " << piece;
      } else {
        // An invalid month gives no days at all, not the days before the fault, and its error text
        // must equal the whole read's.
        EXPECT_TRUE(log.days.empty()) << c.name << ", pieces of " << piece;
        EXPECT_NE(said.find(": " + whole.error().message), std::string::npos) << c.name << ", pieces of " << piece << ": " << said;
        EXPECT_TRUE(exists(usage + "2024-05.json.bad")) << c.name << ", pieces of " << piece;
      }
    }
  }
}

TEST_F(LogFiles, ReadsEveryJsonNameButNotBadTemporaryOrBareFiles) {
  // Doubled braces are literal braces in fmt, so this yields one day holding total [n,0] under
  // key.
  auto one = [](const char* key, int n) {
    return fmt::format(R"({{"{}":{{"total":[{},0],"apps":{{}}}}}})", key, n);
  };
  // The name only needs a .json extension and need not be a month. Files ending .bad, .tmp or
  // .txt, and a bare .json with no stem, are skipped.
  month("anything.json", one("2024-01-01", 1));
  month("2024-02.json.bad", one("2024-02-01", 2));
  month("2024-03.json.tmp", one("2024-03-01", 3));
  month(".json", one("2024-04-01", 4));
  month("2024-05.txt", one("2024-05-01", 5));
  Log log = Log::load_in(folder);
  ASSERT_EQ(log.days.size(), 1u);
  EXPECT_EQ(log.days.begin()->first, "2024-01-01");
}

TEST_F(LogFiles, TheMonthFileListedLaterWinsADayTheyShare) {
  month("a.json", R"({"2024-05-01":{"total":[1,0],"apps":{}}})");
  month("b.json", R"({"2024-05-01":{"total":[2,0],"apps":{}}})");
  std::string last;
  // Directory order is unspecified, so the expected total follows whichever file is listed last.
  for (const auto& e : std::filesystem::directory_iterator(usage)) last = e.path().filename().string();
  Log log = Log::load_in(folder);
  EXPECT_EQ(log.days.at("2024-05-01").total.down, last == "a.json" ? 1u : 2u);
}

TEST_F(LogFiles, TheLegacyFileIsMigratedAndMonthFilesWin) {
  // The old single file is merged in, with month files winning (3, not 2). It is then renamed to
  // .old, and both months are rewritten from the merged days, leaving nothing dirty. "bad" is no
  // date, so it has no month file and is not written.
  write_file(folder + "usage.json", R"({"2024-04-30":{"total":[1,0],"apps":{}},)"
                                    R"("2024-05-01":{"total":[2,0],"apps":{}},"bad":{"total":[9,0],"apps":{}}})");
  month("2024-05.json", R"({"2024-05-01":{"total":[3,0],"apps":{}},"2024-05-02":{"total":[4,0],"apps":{}}})");
  Log log = Log::load_in(folder);
  EXPECT_TRUE(log.dirty.empty());
  EXPECT_EQ(log.days.at("2024-05-01").total.down, 3u);
  EXPECT_FALSE(exists(folder + "usage.json"));
  EXPECT_TRUE(exists(folder + "usage.json.old"));
  // Both months were written again from the merged days.
  auto may = store::from_json<store::Days>(read_file(usage + "2024-05.json"));
  ASSERT_TRUE(may);
  EXPECT_EQ(may->size(), 2u);
  EXPECT_EQ(may->at("2024-05-01").total.down, 3u);
  EXPECT_TRUE(exists(usage + "2024-04.json"));

  Log again = Log::load_in(folder);
  EXPECT_EQ(again.days.size(), 3u);  // the short key stays in memory only, in the old file
}

TEST_F(LogFiles, AnEmptyLegacyFileMarksNothingAndStaysInPlace) {
  // With no days there is nothing to migrate, so the legacy file is neither renamed nor marked.
  write_file(folder + "usage.json", "{}");
  Log log = Log::load_in(folder);
  EXPECT_TRUE(log.days.empty());
  EXPECT_TRUE(exists(folder + "usage.json"));
  EXPECT_FALSE(exists(folder + "usage.json.old"));
}

TEST_F(LogFiles, AFailedMigrationLeavesTheLegacyFileForTheNextStart) {
  write_file(folder + "usage.json", R"({"2024-05-01":{"total":[2,0],"apps":{}}})");
  // Blocking May's temporary file makes the migration's write fail. May stays dirty and the legacy
  // file is kept, so the next start retries. err.take only drains the report.
  std::filesystem::create_directories(usage + "2024-05.json.tmp");
  testkit::CaptureStderr err;
  Log log = Log::load_in(folder);
  err.take();
  EXPECT_EQ(log.dirty.count("2024-05"), 1u);
  EXPECT_TRUE(exists(folder + "usage.json"));
  EXPECT_EQ(log.days.size(), 1u);
}

TEST_F(LogFiles, ALegacyKeyThatWouldNameAFileOutsideUsageIsNotWritten) {
  // The month taken from this key would name a path outside usage, so nothing is written and
  // nothing is marked dirty.
  write_file(folder + "usage.json", R"({"../../x-01":{"total":[2,0],"apps":{}}})");
  Log log = Log::load_in(folder);
  EXPECT_TRUE(log.dirty.empty());
  EXPECT_FALSE(exists(folder + "../x.json"));
  EXPECT_FALSE(exists(folder + "../../x.json"));
}

TEST_F(LogFiles, AnInvalidLegacyFileIsSetAsideAndMonthsStillLoad) {
  // Cut-off legacy JSON is reported and moved to .bad, and the month files load as usual.
  write_file(folder + "usage.json", "{");
  month("2024-05.json", R"({"2024-05-01":{"total":[3,0],"apps":{}}})");
  testkit::CaptureStderr err;
  Log log = Log::load_in(folder);
  EXPECT_NE(err.take().find("Purlow: invalid " + folder + "usage.json: "), std::string::npos);
  EXPECT_TRUE(exists(folder + "usage.json.bad"));
  EXPECT_EQ(log.days.size(), 1u);
}

// The clock starts at hour 23 of a month's last day, so a single step crosses both day and month.
// today() uses at, so it throws if the day was never created.
class Writers : public ::testing::Test {
 protected:
  usage_test::Clocked at;
  Log log;
  void SetUp() override { at.today("2024-05-31", 23); }
  Day& today() { return log.days.at("2024-05-31"); }
};

// Every total reaches the day and its current hour, 10+1=11 and 20+2=22 at hour 23, while the
// network gets only the call that named it, {1,2}.
TEST_F(Writers, TotalsGoToTheHourAndToTheNetworkOnlyWhenOneIsKnown) {
  log.add_total(10, 20, std::nullopt);
  log.add_total(1, 2, "net");
  EXPECT_EQ(today().total, (Pair{11, 22}));
  EXPECT_EQ(today().hours[23], (Pair{11, 22}));
  EXPECT_EQ(today().networks.size(), 1u);
  EXPECT_EQ((*today().networks.get("net"))[23], (Pair{1, 2}));
  EXPECT_EQ(log.dirty, (std::set<std::string, std::less<>>{"2024-05"}));
}

// After midnight the bytes land on the new day's hour 0, the old day keeps {1,1}, and only the new
// month is dirty, since dirty was cleared.
TEST_F(Writers, AChangeAfterMidnightLandsOnTheNewDayAndMonth) {
  log.add_total(1, 1, std::nullopt);
  log.dirty.clear();
  at.today("2024-06-01", 0);
  log.add_total(5, 5, std::nullopt);
  EXPECT_EQ(log.days.at("2024-06-01").hours[0], (Pair{5, 5}));
  EXPECT_EQ(today().total, (Pair{1, 1}));
  EXPECT_EQ(log.dirty, (std::set<std::string, std::less<>>{"2024-06"}));
}

// Even an empty call creates today and marks its month, so a quiet day still appears in the log.
TEST_F(Writers, EmptyDeltasStillCreateTodayAndMarkItsMonth) {
  log.add_apps({}, std::nullopt);
  EXPECT_TRUE(log.days.count("2024-05-31"));
  EXPECT_EQ(log.dirty.count("2024-05"), 1u);
  Log other;
  other.add_hosts({}, true);
  EXPECT_TRUE(other.days.count("2024-05-31"));
}

// App totals add across calls, with or without a network (1+10, 2+20). Per-network figures come
// only from the call that named one.
TEST_F(Writers, AppsAddUpPerAppAndPerNetwork) {
  log.add_apps({{"Safari", {1, 2}}, {"curl", {3, 4}}}, "net");
  log.add_apps({{"Safari", {10, 20}}}, std::nullopt);
  EXPECT_EQ(*today().apps.get("Safari"), (Pair{11, 22}));
  EXPECT_EQ(*today().net_apps.get("net")->get("Safari"), (Pair{1, 2}));
  EXPECT_EQ(*today().net_apps.get("net")->get("curl"), (Pair{3, 4}));
}

TEST_F(Writers, GuessedHostsAreMarkedOnlyWhenNewAndNotAnAddress) {
  // With the guessed flag, only names are marked. Address literals, IPv4 or IPv6, still count
  // their bytes but are never marked.
  log.add_hosts({{{"a", "1.2.3.4"}, {1, 0}}, {{"a", "2001:db8::1"}, {1, 0}}, {{"a", "guess.com"}, {1, 0}}}, true);
  auto g = *today().guessed.get("a");
  EXPECT_TRUE(g.contains("guess.com"));
  EXPECT_FALSE(g.contains("1.2.3.4"));
  EXPECT_FALSE(g.contains("2001:db8::1"));
  EXPECT_EQ(*today().hosts.get("a")->get("1.2.3.4"), (Pair{1, 0}));

  // Reported by the filter: the mark goes, the bytes add, and a later guess
  // the same day does not bring it back.
  log.add_hosts({{{"a", "guess.com"}, {2, 0}}, {{"a", "real.com"}, {1, 1}}}, false);
  // Once the filter reported the host that day, a later guess does not mark it again. Bytes keep
  // adding, 1+2+4=7, and the app keeps an empty guessed entry, written as [].
  log.add_hosts({{{"a", "guess.com"}, {4, 0}}, {{"a", "real.com"}, {1, 1}}}, true);
  EXPECT_TRUE(today().guessed.get("a")->empty());
  EXPECT_EQ(*today().hosts.get("a")->get("guess.com"), (Pair{7, 0}));
  EXPECT_NE(store::to_json(today())->find("\"guessed\":{\"a\":[]}"), std::string::npos);
}

TEST_F(Writers, BlockedCountsAdd) {
  // Counts per app add up: 5+2=7.
  log.add_blocked("curl", 5);
  log.add_blocked("curl", 2);
  EXPECT_EQ(*today().blocked.get("curl"), 7u);
}

TEST(MarkFile, RoundTripsAndNeedsBothKeys) {
  testkit::TempHome home;
  EXPECT_FALSE(store::Mark::load());
  // With no boot_id the key is left out of the JSON. When set, it is written after counters, and
  // both forms read back equal.
  store::Mark m{1700000000, {123, 456}, std::nullopt};
  m.save();
  EXPECT_EQ(read_file(store::file("mark.json")), R"({"boot":1700000000,"counters":[123,456]})");
  EXPECT_EQ(store::Mark::load(), m);
  m.boot_id = "6f1c2a0e-3b1d-4c55-9f0a-1d2e3f405162";
  m.save();
  EXPECT_EQ(read_file(store::file("mark.json")),
            R"({"boot":1700000000,"counters":[123,456],"boot_id":"6f1c2a0e-3b1d-4c55-9f0a-1d2e3f405162"})");
  EXPECT_EQ(store::Mark::load(), m);

  // Without counters the mark is invalid, reported and set aside like any other record.
  write_file(store::file("mark.json"), R"({"boot":1})");
  testkit::CaptureStderr err;
  EXPECT_FALSE(store::Mark::load());
  EXPECT_NE(err.take().find("Purlow: invalid "), std::string::npos);
  EXPECT_TRUE(exists(store::file("mark.json.bad")));
}

TEST(MarkFile, SaveReportsAFailure) {
  testkit::TempHome home;
  std::filesystem::create_directories(store::file("mark.json.tmp"));
  testkit::CaptureStderr err;
  // The report names the mark file, not its temporary copy.
  store::Mark{}.save();
  EXPECT_NE(err.take().find("Purlow: saving " + store::file("mark.json") + ": "), std::string::npos);
}

}  // namespace
