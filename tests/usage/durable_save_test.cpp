// Saves reach the disk before they replace a file: the temporary file is
// flushed before the rename, and the folder after it, in the app's store and
// in the filter's folder. The test program stands in for fsync, rename and
// renameat to see the order of the calls.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "extension/folder.h"
#include "usage/store.h"
#include "testkit.h"

namespace {

std::vector<std::string>* calls = nullptr;  // recorded while a test looks

std::string fd_path(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
}

}  // namespace

extern "C" int fsync(int fd) {
  if (calls) calls->push_back("fsync " + fd_path(fd));
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) {
  if (calls) calls->push_back(std::string("rename ") + from + " " + to);
  return static_cast<int>(::syscall(SYS_rename, from, to));
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  auto full = [](int dir, const char* name) { return name[0] == '/' ? std::string(name) : fd_path(dir) + "/" + name; };
  if (calls) calls->push_back("rename " + full(from_dir, from) + " " + full(to_dir, to));
  return static_cast<int>(::syscall(SYS_renameat, from_dir, from, to_dir, to));
}

namespace {

TEST(DurableSave, FlushesTheFileBeforeTheRenameAndTheFolderAfter) {
  testkit::TempHome home;
  std::string app_folder = home.data();
  std::filesystem::create_directories(app_folder);
  std::string filter_folder = app_folder + "/filter";
  struct Case {
    const char* what;
    std::function<bool()> save;
    std::string folder, name, tmp;
  } cases[] = {
      {"the app's store", [] { return store::write_bytes(store::file("prefs.json"), "{}"); }, app_folder,
       "prefs.json", "prefs.json.tmp"},
      {"a month of the usage log", [] { return store::write_bytes(store::file("usage/2024-05.json"), "{}"); },
       app_folder + "/usage", "2024-05.json", "2024-05.json.tmp"},
      {"the filter's folder",
       [&] { return PurlowFilter::Folder(filter_folder).write("rules.json", "{}", 1).ok(); }, filter_folder,
       "rules.json", "rules.json.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> seen;
    calls = &seen;
    bool saved = c.save();
    calls = nullptr;
    ASSERT_TRUE(saved);
    std::string tmp = c.folder + "/" + c.tmp, path = c.folder + "/" + c.name;
    EXPECT_EQ(seen, (std::vector<std::string>{"fsync " + tmp, "rename " + tmp + " " + path, "fsync " + c.folder}));
  }
}

}  // namespace
