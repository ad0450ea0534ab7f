// The usage log as CSV, and the export into the download folder.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "platform/desktop.h"
#include "platform/process.h"
#include "usage/settings.h"
#include "usage_fixture.h"

namespace {

using store::Day;

// Even a log with no days gives the header line.
TEST(Csv, AnEmptyLogIsTheHeaderAlone) { EXPECT_EQ(store::Log{}.csv(), "date,app,download,upload\n"); }

// Days come out in date order. Each day opens with an unquoted All row for its total. App names
// are always quoted, with inner quotes doubled, so an app called All stays distinct from the total
// row. idle, at zero bytes, is left out. A day with no data still gets an All row of 0,0.
TEST(Csv, TotalRowThenAppsInUsageOrderWithQuotedNames) {
  store::Log log;
  Day d;
  d.total = {100, 200};
  d.apps["curl"] = {5, 5};
  d.apps["Safari"] = {4, 6};
  d.apps["say \"hi\", twice"] = {20, 0};
  d.apps["All"] = {1, 0};
  d.apps["idle"] = {0, 0};
  log.days["2025-03-14"] = d;
  Day quiet;
  quiet.total = {7, 0};
  quiet.apps["idle"] = {0, 0};
  log.days["2025-03-13"] = quiet;
  log.days["2025-03-15"] = Day{};
  // Apps are ordered by download plus upload, largest first: say hi 20+0=20, Safari 4+6=10, curl
  // 5+5=10, All 1+0=1. The tie between Safari and curl comes out with Safari first.
  EXPECT_EQ(log.csv(),
            "date,app,download,upload\n"
            "2025-03-13,All,7,0\n"
            "2025-03-14,All,100,200\n"
            "2025-03-14,\"say \"\"hi\"\", twice\",20,0\n"
            "2025-03-14,\"Safari\",4,6\n"
            "2025-03-14,\"curl\",5,5\n"
            "2025-03-14,\"All\",1,0\n"
            "2025-03-15,All,0,0\n");
}

// The fixture gets app, home, bg, notes and today from AppFixture. runner answers every process
// request with status 0 and records it. Members are built in declaration order, so runner exists
// before scoped_runner installs it for the test's lifetime.
class Export : public ::testing::Test, public usage_test::AppFixture {
 protected:
  platform::RecordingRunner runner{[](const platform::ProcessRequest&) {
    platform::ProcessOutput out;
    out.status = 0;
    return out;
  }};
  platform::ScopedRunner scoped_runner{runner};
  std::string downloads = home.path() + "/Downloads";
  // The file name carries the day that SetUp fixes.
  std::string path = downloads + "/Purlow usage 2025-03-14.csv";

  void SetUp() override { today("2025-03-14"); }
};

// Two exports on the same day share one file name, so the second overwrites the first. Both are
// revealed, and no process runs because the file manager handled the reveal.
TEST_F(Export, WritesTheFileAndTheFileManagerShowsIt) {
  desktop::RecordingFileManager files(true);
  desktop::ScopedFileManager scoped(files);
  std::filesystem::create_directories(downloads);
  settings::export_csv(app, "usage", "first");
  settings::export_csv(app, "usage", "date,app\n");
  bg.wait_idle();
  EXPECT_EQ(testkit::read_file(path), "date,app\n");
  EXPECT_TRUE(notes.notices().empty());
  EXPECT_EQ(files.shown(), (std::vector<std::string>{path, path}));
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(Export, WithoutAFileManagerTheDownloadsFolderOpens) {
  // Built with false, the recording file manager still logs the reveal but reports failure. That
  // makes the export fall back to opening the download folder with xdg-open through the runner.
  desktop::RecordingFileManager files(false);
  desktop::ScopedFileManager scoped(files);
  std::filesystem::create_directories(downloads);
  settings::export_csv(app, "usage", "x");
  bg.wait_idle();
  EXPECT_EQ(testkit::read_file(path), "x");
  EXPECT_EQ(files.shown(), (std::vector<std::string>{path}));
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/usr/bin/xdg-open", downloads}));
  EXPECT_TRUE(notes.notices().empty());
}

// The download folder is the desktop's own, made when missing; where none
// can be made, the home folder takes the file and the notification says so.
TEST_F(Export, TheDownloadFolderIsTheDesktopsAndIsMadeWhenMissing) {
  // at_home turns {home} into the case's temporary home with a fmt named argument. $HOME inside
  // the dirs file is expanded by the code under test. A blocker is a plain file named like the
  // folder, so the folder cannot be made and the export falls back to the home folder with a
  // notice.
  struct Case {
    std::string dirs;     // the user-dirs.dirs file, "{home}" for the home folder; empty: none
    std::string blocker;  // a plain file in the way, under the home folder
    std::string folder;   // where the file lands
    std::vector<std::string> notes;
  };
  const std::string home_note = "Exported usage to {home}/Purlow usage 2025-03-14.csv";
  for (const Case& c : std::vector<Case>{
           {"", "", "{home}/Downloads", {}},
           {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "", "{home}/Téléchargements", {}},
           {"XDG_DOWNLOAD_DIR=\"{home}/drop/in\"\n", "", "{home}/drop/in", {}},
           {"", "Downloads", "{home}", {home_note}},
           {"XDG_DOWNLOAD_DIR=\"$HOME/plain/in\"\n", "plain", "{home}", {home_note}},
       }) {
    // Each case gets its own home, so one case's dirs file or blocker never reaches the next.
    // notes is cleared for the same reason.
    testkit::TempHome other;
    auto at_home = [&](const std::string& text) { return fmt::format(fmt::runtime(text), fmt::arg("home", other.path())); };
    if (!c.dirs.empty()) {
      std::filesystem::create_directories(other.path() + "/.config");
      testkit::write_file(other.path() + "/.config/user-dirs.dirs", at_home(c.dirs));
    }
    if (!c.blocker.empty()) testkit::write_file(other.path() + "/" + c.blocker, "");
    desktop::RecordingFileManager files(true);
    desktop::ScopedFileManager scoped(files);
    notes.clear();
    settings::export_csv(app, "usage", "x");
    bg.wait_idle();
    std::string file = at_home(c.folder) + "/Purlow usage 2025-03-14.csv";
    // The streamed dirs text and blocker name identify the failing case.
    EXPECT_EQ(testkit::read_file(file), "x") << c.dirs << c.blocker;
    EXPECT_EQ(files.shown(), (std::vector<std::string>{file}));
    std::vector<std::string> expected;
    for (const auto& n : c.notes) expected.push_back(at_home(n));
    EXPECT_EQ(notes.bodies(), expected) << c.dirs << c.blocker;
  }
}

// With a folder at the file's path the write fails. The notice gives the folder and the system's
// error text, its category is false, nothing is revealed and no process runs.
TEST_F(Export, AFailedWriteNotifiesTheFolderAndTheError) {
  desktop::RecordingFileManager files(true);
  desktop::ScopedFileManager scoped(files);
  std::filesystem::create_directories(path);  // a folder where the file would go
  settings::export_csv(app, "usage", "x");
  bg.wait_idle();
  EXPECT_EQ(notes.bodies(), (std::vector<std::string>{"Couldn't export usage to " + downloads + ". Is a directory"}));
  EXPECT_FALSE(notes.notices()[0].category);
  EXPECT_TRUE(files.shown().empty());
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(Export, AFailedRevealIsIgnored) {
  std::filesystem::create_directories(downloads);
  // This runner fails every request. Installed inside the test, it replaces the fixture's runner
  // for this export only.
  platform::RecordingRunner failing{[](const platform::ProcessRequest&) -> fw::Result<platform::ProcessOutput> {
    return fw::err("no such program");
  }};
  platform::ScopedRunner scoped{failing};
  settings::export_csv(app, "usage", "x");  // the system's file manager seam shows nothing
  bg.wait_idle();
  EXPECT_EQ(testkit::read_file(path), "x");
  EXPECT_TRUE(notes.notices().empty());
  // The single call is the attempted reveal. Its failure changes neither the file nor the notices.
  EXPECT_EQ(failing.calls().size(), 1u);
}

}  // namespace
