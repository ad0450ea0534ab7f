// A kernel file kept open and read again from its start.
#include "platform/kept_file.h"

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "testkit.h"

namespace {

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The thread's name, which the kernel's text follows.
struct ThreadName {
  std::array<char, 16> was{};
  ThreadName() { ::prctl(PR_GET_NAME, was.data()); }
  ~ThreadName() { ::prctl(PR_SET_NAME, was.data()); }
  void set(const char* name) { ::prctl(PR_SET_NAME, name); }
};

}  // namespace

TEST(KeptFile, EachReadGivesTheKernelsTextAsItIsThen) {
  ThreadName name;
  platform::KeptFile comm("/proc/thread-self/comm");
  for (const char* now : {"first name", "second", "a third name"}) {
    name.set(now);
    EXPECT_EQ(comm.read(), std::string(now) + "\n");
  }
}

// Written over in place, the file is read whole each time, longer or shorter.
TEST(KeptFile, ReadsTheWholeTextOfEveryLength) {
  testkit::TempHome dir;
  std::string path = dir.path() + "/text";
  write(path, "");
  platform::KeptFile file(path);
  for (size_t size : {10000u, 5u, 0u, 4096u, 4097u}) {
    std::string text(size, 'x');
    write(path, text);
    EXPECT_EQ(file.read(), text) << size;
  }
}

TEST(KeptFile, WhatCouldNotBeReadIsOpenedAfreshNextTime) {
  testkit::TempHome dir;
  std::string path = dir.path() + "/later";
  platform::KeptFile file(path);
  EXPECT_EQ(file.read(), std::nullopt);  // not there yet
  std::filesystem::create_directory(path);
  EXPECT_EQ(file.read(), std::nullopt);  // opens, but a folder gives no text
  std::filesystem::remove(path);
  write(path, "there now");
  EXPECT_EQ(file.read(), "there now");
}
