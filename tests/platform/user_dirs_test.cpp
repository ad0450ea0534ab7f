// The user's folders as the xdg-user-dirs file names them.
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit.h"

namespace {

// $HOME expands only when followed by "/" or the closing quote, so "$HOMEWORK" is rejected. The
// value must be quoted and absolute, and backslash escapes are honoured. Leading spaces and CRLF
// are accepted, spaces around "=" are not, and the last matching line wins. Any other case gives
// an empty string.
TEST(UserDirs, TheFileNamesAFolderUnderHomeOrAbsolute) {
  struct Case {
    const char* text;
    std::string dir;
  };
  for (const Case& c : std::vector<Case>{
           {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/h/Downloads"},
           {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"",
            "/h/Téléchargements"},
           {"XDG_DOWNLOAD_DIR=\"/srv/drop\"\n", "/srv/drop"},
           {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/h"},
           {"  XDG_DOWNLOAD_DIR=\"$HOME/in\"\r\n", "/h/in"},
           {"XDG_DOWNLOAD_DIR = \"$HOME/in\"\n", ""},
           {"XDG_DOWNLOAD_DIR=\"$HOME/say \\\"hi\\\" \\\\ \\$5\"\n", "/h/say \"hi\" \\ $5"},
           {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/h/b"},
           {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", ""},
           {"XDG_DOWNLOAD_DIR=\"relative\"\n", ""},
           {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", ""},
           {"XDG_DOWNLOAD_DIR=\"$HOME/a\" \"b\"\n", ""},
           {"XDG_DOWNLOAD_DIRS=\"$HOME/a\"\n", ""},
           {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", ""},
           {"#XDG_DOWNLOAD_DIR=\"$HOME/a\"\n", ""},
           {"", ""},
       }) {
    // Only the exact key built from "DOWNLOAD" matches, so XDG_DOWNLOAD_DIRS and XDG_DOCUMENTS_DIR
    // are skipped.
    EXPECT_EQ(desktop::user_dir_in(c.text, "DOWNLOAD", "/h"), c.dir) << c.text;
  }
}

// With no user-dirs.dirs file, the result is home + "/Downloads". Once the file exists under
// .config, its entry replaces that default.
TEST(UserDirs, TheDownloadFolderDefaultsToDownloadsInHome) {
  testkit::TempHome home;
  EXPECT_EQ(desktop::download_dir(home.path()), home.path() + "/Downloads");
  std::filesystem::create_directories(home.path() + "/.config");
  testkit::write_file(home.path() + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  EXPECT_EQ(desktop::download_dir(home.path()), home.path() + "/Incoming");
}

}  // namespace
