#include "platform/file_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace {

class FileReader : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    testkit::write_file(path, text);
    return path;
  }

  testkit::TempHome home;
  std::string dir = home.path();
};

// Stretches read by offset give the file's bytes there, cut short only where
// the file ends, in any order, into a buffer that holds what it was given.
TEST_F(FileReader, ReadsTheStretchAskedForAndStopsAtTheEnd) {
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += std::to_string(i) + ",";
  auto file = platform::FileReader::open(put("f.json", text));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), text.size());
  struct Case {
    size_t offset, length, expected;
  } cases[] = {
      {0, 10, 10},
      {text.size() - 5, 5, 5},
      {text.size() - 5, 100, 5},
      {text.size(), 10, 0},
      {text.size() + 100, 10, 0},
      {12'345, 60'000, 60'000},
      {3, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.length, '?');
    auto got = file->read(c.offset, buffer);
    ASSERT_TRUE(got) << c.offset;
    EXPECT_EQ(*got, c.expected) << c.offset;
    EXPECT_EQ(std::string(buffer.data(), *got), text.substr(std::min(c.offset, text.size()), c.expected)) << c.offset;
  }
}

TEST_F(FileReader, WhatIsNoRegularFileWithBytesGivesNone) {
  EXPECT_FALSE(platform::FileReader::open(dir + "/missing.json"));
  EXPECT_FALSE(platform::FileReader::open(dir));
  EXPECT_FALSE(platform::FileReader::open(put("empty.json", "")));
  EXPECT_FALSE(platform::FileReader::open("/proc/self/status"));
}

// A file that shrinks after it was opened reads short, which the reader sees
// against the size it was opened with.
TEST_F(FileReader, AFileCutShortAfterOpeningReadsShort) {
  std::string path = put("f.json", std::string(10'000, 'x'));
  auto file = platform::FileReader::open(path);
  ASSERT_TRUE(file);
  testkit::write_file(path, std::string(100, 'y'));
  std::vector<char> buffer(file->size());
  auto got = file->read(0, buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 100u);
}

TEST_F(FileReader, MovingHandsTheFileOver) {
  auto file = platform::FileReader::open(put("f.json", "abc"));
  ASSERT_TRUE(file);
  platform::FileReader moved = std::move(*file);
  std::vector<char> buffer(3);
  ASSERT_EQ(moved.read(0, buffer), 3u);
  EXPECT_EQ(std::string(buffer.data(), 3), "abc");
  file = std::move(moved);
  ASSERT_EQ(file->read(1, buffer), 2u);
}

}  // namespace
