// A kernel file kept open and read again from its start.
#include "platform/kept_file.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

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

// The read calls this thread has made, the one that asks included (the
// kernel counts a call once it has returned, so each ask adds one to the next).
uint64_t reads_so_far() {
  int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  std::array<char, 512> text{};
  ssize_t n = ::read(fd, text.data(), text.size() - 1);
  ::close(fd);
  std::string io(text.data(), n > 0 ? static_cast<size_t>(n) : 0);
  auto at = io.find("syscr: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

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

// The tick reads the counters' text every second: a text shorter than a
// page takes one read, not a second one that finds its end.
TEST(KeptFile, AShortKernelTextTakesOneRead) {
  platform::KeptFile dev("/proc/net/dev");
  ASSERT_TRUE(dev.read());  // opens it
  uint64_t before = reads_so_far();
  auto text = dev.read();
  uint64_t after = reads_so_far();
  ASSERT_TRUE(text);
  ASSERT_LT(text->size(), 2048u) << "this machine's interfaces fill half a page";
  EXPECT_EQ(after - before, 2u);  // the read of the text and the first ask
  EXPECT_NE(text->find("lo:"), std::string::npos);
}
