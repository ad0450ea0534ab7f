/*
 * Checks that Prefs load from and save to prefs.json inside a temporary home, and that
 * settings::step cycles through choice lists. Loading fills missing keys with defaults and drops
 * unknown ones. Loading an invalid file falls back to defaults, reports it on stderr and copies
 * the bytes to prefs.json.bad. Prefs::edit writes the whole file, notifies observers of the global
 * and copies bits into net::BITS right away.
 */
#include <gtest/gtest.h>

#include "framework/app.h"
#include "usage/settings.h"
#include "testkit.h"

namespace {

// The exact text the first edit writes when no file exists: every key in a fixed order, with no
// spaces, so the comparison is byte for byte.
const char* kDefaults =
    "{\"bits\":false,\"alerts\":true,\"host\":\"1.1.1.1\",\"menu_bar\":true,\"adapter\":null,\"test_every\":0,"
    "\"alert_speed\":0,\"alert_mins\":5,\"new_apps\":true,\"router\":false,\"room\":\"overview\"}";

// Each test gets its own home directory, so prefs.json starts absent. The App runs on a manually
// driven loop with one background worker.
struct PrefsFile : ::testing::Test {
  testkit::TempHome home;
  std::string path = store::file("prefs.json");
  fw::ManualLoop loop;
  fw::Background bg{1};
  fw::App app{loop, bg};
  // Loading and editing both set the process-wide net::BITS, so it is reset here or later tests
  // would format speeds in bits.
  void TearDown() override { net::BITS = false; }
};

TEST_F(PrefsFile, MissingFileGivesDefaultsAndTheFirstEditWritesThemExactly) {
  Prefs p = Prefs::load();
  EXPECT_EQ(p, Prefs{});
  EXPECT_FALSE(testkit::exists(path));
  app.set_global(p);
  int runs = 0;
  auto s = app.observe_global<Prefs>([&](fw::App&) { ++runs; });
  // Even an edit that changes nothing writes the file and runs the observer once.
  Prefs::edit(app, [](Prefs&) {});
  EXPECT_EQ(testkit::read_file(path), kDefaults);
  EXPECT_EQ(runs, 1);
}

TEST_F(PrefsFile, MissingKeysTakeDefaultsAndUnknownKeysAreDropped) {
  testkit::write_file(path, "{\"bits\":true,\"colour\":\"red\"}");
  Prefs p = Prefs::load();
  EXPECT_TRUE(p.bits);
  EXPECT_TRUE(net::BITS);
  Prefs expect;
  expect.bits = true;
  EXPECT_EQ(p, expect);
  app.set_global(p);
  Prefs::edit(app, [](Prefs& q) { q.adapter = "en0"; });
  std::string text = testkit::read_file(path);
  EXPECT_EQ(text.find("colour"), std::string::npos);
  EXPECT_NE(text.find("\"adapter\":\"en0\""), std::string::npos);
}

TEST_F(PrefsFile, InvalidFilesFallBackToDefaultsAndAreSetAside) {
  // Each of these is rejected as a whole: a value outside its allowed set or range, a wrong type,
  // a repeated key, a null host or text that is not JSON.
  for (const char* bytes : {"{\"test_every\":300}", "{\"alert_speed\":-1}", "{\"bits\":1}",
                            "{\"bits\":true,\"bits\":false}", "{\"host\":null}", "not json"}) {
    testkit::write_file(path, bytes);
    testkit::CaptureStderr err;
    EXPECT_EQ(Prefs::load(), Prefs{}) << bytes;
    EXPECT_NE(err.take().find("Purlow: invalid"), std::string::npos) << bytes;
    EXPECT_EQ(testkit::read_file(path + ".bad"), bytes);
  }
}

TEST_F(PrefsFile, EditMirrorsBitsAtOnce) {
  app.set_global(Prefs::load());
  Prefs::edit(app, [](Prefs& p) { p.bits = !p.bits; });
  EXPECT_TRUE(net::BITS);
  Prefs::edit(app, [](Prefs& p) { p.bits = !p.bits; });
  EXPECT_FALSE(net::BITS);
}

TEST(SettingsStep, WrapsAtBothEndsAndStartsUnknownValuesAtTheFirst) {
  using settings::step;
  EXPECT_EQ(step(settings::HOSTS, std::string("208.67.222.222"), 1), "");
  EXPECT_EQ(step(settings::HOSTS, std::string(""), 1), "1.1.1.1");
  EXPECT_EQ(step(settings::HOSTS, std::string("192.0.2.1"), 1), "8.8.8.8");
  EXPECT_EQ(step(settings::HOSTS, std::string("192.0.2.1"), -1), "");
  EXPECT_EQ(step(settings::TEST_EVERY, uint8_t{24}, 1), 0);
  EXPECT_EQ(step(settings::ALERT_MINS, uint8_t{1}, -1), 60);
  EXPECT_EQ(step(settings::ALERT_MINS, uint8_t{7}, 1), 2);
  EXPECT_EQ(step(settings::ALERT_SPEEDS, uint64_t{0}, -1), 62500000u);
  using Choice = std::optional<std::string>;
  std::vector<Choice> adapters = {std::nullopt, "en0", "en1"};
  // An optional adapter list wraps from en1 back to nullopt. An unknown name stepped forward lands
  // on en0, and an empty choice stepped back lands on en1.
  EXPECT_EQ(step(adapters, Choice("en1"), 1), std::nullopt);
  EXPECT_EQ(step(adapters, Choice("en9"), 1), Choice("en0"));
  EXPECT_EQ(step(adapters, Choice(), -1), Choice("en1"));
}

}  // namespace
