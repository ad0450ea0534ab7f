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

TEST(LoginEntry, NothingWithoutHome) {
  testkit::TempHome home;
  ::unsetenv("HOME");
  EXPECT_FALSE(desktop::agent());
  desktop::set_open_at_login(true);
  EXPECT_FALSE(desktop::opens_at_login());
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.config"));
}

}  // namespace
