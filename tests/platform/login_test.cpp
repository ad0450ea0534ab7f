// Opening at login through an XDG autostart entry.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/login.h"
#include "platform/proc.h"
#include "testkit.h"

namespace {

TEST(LoginEntry, ExecQuotingOfThePath) {
  struct Case {
    std::string path;
    std::string exec;
  } cases[] = {
      {"/opt/Purlow/bin/purlow", R"(Exec="/opt/Purlow/bin/purlow" --at-login)"},
      {"/home/ann lee/100%/purlow", R"(Exec="/home/ann lee/100%%/purlow" --at-login)"},
      {"/x/\"q$`\\/purlow", R"(Exec="/x/\\"q\\$\\`\\\\/purlow" --at-login)"},
      {"/x/caf\xC3\xA9/\xFF/purlow", "Exec=\"/x/caf\xC3\xA9/\xEF\xBF\xBD/purlow\" --at-login"},
  };
  for (const auto& c : cases) {
    auto text = desktop::agent_text(c.path);
    ASSERT_TRUE(text) << c.path;
    EXPECT_EQ(*text, "[Desktop Entry]\nType=Application\nName=Purlow\n" + c.exec + "\nTerminal=false\n") << c.path;
  }
  for (const char* bad : {"/x/line\nbreak/purlow", "/x/tab\there"}) {
    auto text = desktop::agent_text(bad);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "the program's path holds a line break or another control character");
  }
}

TEST(LoginEntry, OnWritesOnceOffRemoves) {
  testkit::TempHome home;
  auto file = desktop::agent();
  ASSERT_EQ(file, home.path() + "/.config/autostart/com.purlow.app.desktop");
  EXPECT_FALSE(desktop::opens_at_login());

  desktop::set_open_at_login(true);
  ASSERT_TRUE(desktop::opens_at_login());
  EXPECT_EQ(platform::read_text(*file), *desktop::agent_text(*platform::pid_path(::getpid())));
  struct stat first{}, second{};
  ::stat(file->c_str(), &first);
  desktop::set_open_at_login(true);
  ::stat(file->c_str(), &second);
  EXPECT_EQ(first.st_ino, second.st_ino) << "the same text was written again";

  desktop::set_open_at_login(false);
  EXPECT_FALSE(desktop::opens_at_login());
  testkit::CaptureStderr err;
  desktop::set_open_at_login(false);
  EXPECT_EQ(err.take(), "Purlow: login item: no such file: " + *file + "\n");
}

// Whatever the umask lets the user's group do, the folders made for the
// entry are the user's alone and the entry is writable by the user alone.
TEST(LoginEntry, WhatTheEntryMakesIsWritableByTheUserAloneWhateverTheUmask) {
  testkit::TempHome home;
  mode_t was = ::umask(002);
  desktop::set_open_at_login(true);
  ::umask(was);
  for (const auto& [path, mode] : std::vector<std::pair<std::string, int>>{
           {home.path() + "/.config", 0700}, {home.path() + "/.config/autostart", 0700}, {*desktop::agent(), 0644}})
    EXPECT_EQ(testkit::mode_of(path), mode) << path;
}

TEST(LoginEntry, NothingWithoutHome) {
  testkit::TempHome home;
  ::unsetenv("HOME");
  EXPECT_FALSE(desktop::agent());
  desktop::set_open_at_login(true);
  EXPECT_FALSE(desktop::opens_at_login());
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.config"));
}

// XDG_CONFIG_HOME, when set to an absolute path, holds the autostart folder.
TEST(LoginEntry, TheConfigFolderComesFromXdgConfigHome) {
  testkit::TempHome home;
  struct Case {
    const char* value;  // nullptr: unset
    std::string folder;
  } cases[] = {
      {nullptr, home.path() + "/.config"},
      {"", home.path() + "/.config"},
      {"relative/config", home.path() + "/.config"},
      {"/elsewhere/conf", "/elsewhere/conf"},
  };
  for (const auto& c : cases) {
    if (c.value) ::setenv("XDG_CONFIG_HOME", c.value, 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(desktop::agent(), c.folder + "/autostart/com.purlow.app.desktop") << (c.value ? c.value : "unset");
  }
  ::unsetenv("XDG_CONFIG_HOME");
}

// An entry the user turned off the freedesktop way (Hidden=true) reads as off,
// and the installed app's launch leaves it as it is.
TEST(LoginEntry, AHiddenEntryIsOffAndALaunchLeavesItOff) {
  testkit::TempHome home;
  auto file = desktop::agent();
  for (const std::string hidden : {"Hidden=true", "Hidden = true"}) {
    std::string text = "[Desktop Entry]\nType=Application\nName=Purlow\nExec=/old/purlow --at-login\n" + hidden + "\n";
    testkit::write_file(*file, text);
    EXPECT_FALSE(desktop::opens_at_login()) << hidden;
    desktop::migrate_login();
    EXPECT_EQ(platform::read_text(*file), text) << hidden;
  }
  // Hidden elsewhere than the entry's own group, or false, leaves it on.
  for (const std::string text : {"[Desktop Entry]\nExec=x\nHidden=false\n", "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n"}) {
    testkit::write_file(*file, text);
    EXPECT_TRUE(desktop::opens_at_login()) << text;
  }
}

}  // namespace
