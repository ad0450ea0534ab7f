// The usage log as CSV, and the export into the Downloads folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/desktop.h"

#include "platform/process.h"
#include "usage/settings.h"
#include "usage_fixture.h"

namespace {

using store::Day;

TEST(Csv, AnEmptyLogIsTheHeaderAlone) { EXPECT_EQ(store::Log{}.csv(), "date,app,download,upload\n"); }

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

class Export : public ::testing::Test, public usage_test::AppFixture {
 protected:
  platform::RecordingRunner runner{[](const platform::ProcessRequest&) {
    platform::ProcessOutput out;
    out.status = 0;
    return out;
  }};
  platform::ScopedRunner scoped_runner{runner};
  std::string downloads = home.path() + "/Downloads";
  std::string path = downloads + "/Purlow usage 2025-03-14.csv";

  void SetUp() override { today("2025-03-14"); }
};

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

TEST_F(Export, WithoutADownloadsFolderItNotifiesTheError) {
  desktop::RecordingFileManager files(true);
  desktop::ScopedFileManager scoped(files);
  settings::export_csv(app, "usage", "x");
  bg.wait_idle();
  EXPECT_FALSE(testkit::exists(downloads));
  EXPECT_EQ(notes.bodies(), (std::vector<std::string>{"Couldn't export usage. No such file or directory"}));
  EXPECT_FALSE(notes.notices()[0].category);
  EXPECT_TRUE(files.shown().empty());
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(Export, AFailedRevealIsIgnored) {
  std::filesystem::create_directories(downloads);
  platform::RecordingRunner failing{[](const platform::ProcessRequest&) -> fw::Result<platform::ProcessOutput> {
    return fw::err("no such program");
  }};
  platform::ScopedRunner scoped{failing};
  settings::export_csv(app, "usage", "x");  // the system's file manager seam shows nothing
  bg.wait_idle();
  EXPECT_EQ(testkit::read_file(path), "x");
  EXPECT_TRUE(notes.notices().empty());
  EXPECT_EQ(failing.calls().size(), 1u);
}

}  // namespace
