// Offering an update: the alerts of each answer of the server, the user's
// choice, and the install with its restart or its failure notice.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/app.h"
#include "framework/executor.h"
#include "http_server.h"
#include "platform/desktop.h"
#include "shell/updater.h"
#include "testkit.h"
#include "update_kit.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own HTTP server, signing keys, temporary install folder and sleeping process
// that the restart targets.
struct OfferTest : ::testing::Test {
  fw::ManualLoop loop;
  fw::Background bg{2};
  fw::App app{loop, bg};
  desktop::RecordingNotifier notes;
  // Notifications sent while the fixture lives land in notes, which the failure test reads.
  desktop::ScopedNotifier scoped_notes{notes};
  updatekit::Keys keys;

  // status and version shape the JSON answer to any path but the archive's; tests change them
  // between offers.
  int status = 200;
  std::string version = "2.0.10";
  std::string archive_served;
  int archive_status = 200;
  // The lambda reads these members at each request, not when it is built, so later changes to them
  // take effect.
  testkit::HttpServer server{[this](const testkit::HttpRequest& r) {
    if (r.target == "/purlow.tar.gz")
      return testkit::HttpResponse{archive_status, archive_served, "application/octet-stream", {}};
    // The download URL points back at this server and carries the genuine archive's signature,
    // whatever archive_served holds.
    std::string body = R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + server.url() +
                       R"(/purlow.tar.gz","signature":")" + signature + R"(","format":"app"}}})";
    return testkit::HttpResponse{status, body, "application/json", {}};
  }};
  // An executable script (mode 0755) that replaces bin/purlow on install, plus an empty bundle
  // file.
  std::string archive = updatekit::targz({{"Purlow/bin/purlow", "#!/bin/sh\nexit 0\n", AE_IFREG, 0755},
                                          {"Purlow/share/purlow/purlow.bundle", ""}});
  // Declared after keys and archive, so both exist before the signing.
  std::string signature = keys.sign(archive);

  // mkdtemp fills in the X's in t's buffer and creates the folder; the name is copied out before t
  // goes away.
  std::string parent = [] {
    std::string t = (fs::temp_directory_path() / "purlow-offer-XXXXXX").string();
    return std::string(::mkdtemp(t.data()));
  }();
  std::string dir = parent + "/Purlow";
  pid_t old = 0;  // stands for the running app in the restart

  std::vector<updater::Alert> alerts;
  // The index of the button pressed: 0 is Install, 1 is Later.
  std::optional<size_t> pressed;
  int quits = 0;

  // bin/purlow starts as "old", so program() shows whether an install replaced it; the sleep gives
  // the restart a live process id.
  OfferTest() {
    archive_served = archive;
    fs::create_directories(dir + "/bin");
    std::ofstream(dir + "/bin/purlow") << "old";
    const char* argv[] = {"/bin/sleep", "600", nullptr};
    ::posix_spawn(&old, "/bin/sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  }
  // The sleeping process is killed and reaped before the folder is removed.
  ~OfferTest() override {
    ::kill(old, SIGKILL);
    ::waitpid(old, nullptr, 0);
    fs::remove_all(parent);
  }

  updater::Setup setup(bool installed = true) {
    updater::Setup s;
    // Each alert is recorded and answered at once with pressed.
    s.ask = [this](fw::App& a, updater::Alert alert, updater::Answer answer) {
      alerts.push_back(std::move(alert));
      answer(a, pressed);
    };
    s.quit = [this](fw::App&) { ++quits; };
    // The JSON is served at this path like any non-archive path; "2.0.5" is the running version
    // that the offer compares against.
    s.config = {server.url() + "/latest.json", keys.pubkey(), "2.0.5", "linux-x86_64", 10, size_t{1} << 20, updatekit::TOOL};
    s.install_dir = dir;
    s.pid = old;
    s.installed = installed;
    return s;
  }

  void offer(bool manual, bool installed = true) {
    updater::offer(app, manual, setup(installed));
    // Three rounds let work pass between the background and the loop before the checks.
    for (int i = 0; i < 3; ++i) loop.settle(bg);
  }

  std::string program() const {
    std::ifstream in(dir + "/bin/purlow");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// A copy that isn't installed sends no request; 204 and 500 each make one quietly, two in all.
TEST_F(OfferTest, AutomaticChecksRunOnlyInTheInstalledAppAndStayQuiet) {
  offer(false, false);
  EXPECT_TRUE(server.requests().empty());
  status = 204;
  offer(false);
  status = 500;
  offer(false);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(alerts.empty());
}

// A copy installed from the system's package is the package manager's to
// update: no check goes out, and "Check for Updates…" says where updates come from.
TEST_F(OfferTest, APackagedCopyLeavesUpdatesToThePackageManager) {
  // Both an automatic and a manual check run; only the manual one alerts, and neither reaches the
  // server.
  for (bool manual : {false, true}) {
    updater::Setup s = setup();
    s.packaged = true;
    updater::offer(app, manual, std::move(s));
    for (int i = 0; i < 3; ++i) loop.settle(bg);
  }
  EXPECT_TRUE(server.requests().empty());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Updates come from your system");
  EXPECT_EQ(alerts[0].message, "This copy of Purlow was installed as a package: your system's package manager updates it.");
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
}

// Both run with installed false, so a manual check goes out even from a copy that isn't installed.
TEST_F(OfferTest, ManualChecksAlwaysAnswer) {
  testkit::CaptureStderr err;
  // The same as the running 2.0.5, so nothing is newer.
  version = "2.0.5";
  offer(true, false);
  status = 500;
  offer(true, false);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].title, "You're up to date");
  EXPECT_EQ(alerts[0].message, "Purlow 2.0.5 is the latest version.");
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(alerts[1].title, "Couldn't check for updates");
  EXPECT_EQ(alerts[1].message, "Check your internet connection and try again.");
  EXPECT_EQ(err.take(), "update check failed: update endpoint did not respond with a successful status code\n");
}

TEST_F(OfferTest, LaterChangesNothing) {
  pressed = 1;
  offer(false);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Purlow 2.0.10 is available");
  EXPECT_EQ(alerts[0].message, "You have 2.0.5. Install it and restart Purlow?");
  EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Install", "Later"}));
  EXPECT_EQ(server.requests().size(), 1u);  // no download
  EXPECT_EQ(program(), "old");
  EXPECT_EQ(quits, 0);
}

// Install downloads, checks and replaces the script, then quits once, with no notice.
TEST_F(OfferTest, InstallReplacesTheCopyAndQuits) {
  pressed = 0;
  offer(false);
  EXPECT_EQ(program(), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(notes.bodies().empty());
}

// A failed install says what failed in words the user can act on; the
// tools' own words go to the log.
TEST_F(OfferTest, AFailedInstallIsNotifiedAndKeepsTheApp) {
  struct Case {
    std::string served;
    int status;
    bool installed;
    const char* said;
    const char* logged;  // nullptr: nothing
  };
  const Case cases[] = {
      {archive + "tampered", 200, true,
       "Couldn't install the update. The downloaded update did not pass its signature check, so it was not installed.",
       "Purlow: update failed: the update's signature does not match\n"},
      {archive, 404, true,
       "Couldn't install the update. The update could not be downloaded. Check your internet connection and try "
       "again later.",
       "Purlow: update failed: Download request failed with status: 404\n"},
      {archive, 200, false,
       "Couldn't install the update. This copy of Purlow is not installed, so it cannot replace itself.", nullptr},
  };
  pressed = 0;
  for (const Case& c : cases) {
    testkit::CaptureStderr err;
    // Only the archive changes; the JSON still carries the genuine archive's signature, so the
    // tampered archive fails the check.
    archive_served = c.served;
    archive_status = c.status;
    offer(true, c.installed);
    ASSERT_FALSE(notes.bodies().empty());
    EXPECT_EQ(notes.bodies().back(), c.said);
    EXPECT_EQ(err.take(), c.logged ? c.logged : "");
  }
  // One notice per case, the old program still in place, and no quit.
  EXPECT_EQ(notes.bodies().size(), 3u);
  EXPECT_EQ(program(), "old");
  EXPECT_EQ(quits, 0);
}

}  // namespace
