#include "platform/mapped_file.h"
#include "platform/file_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

class MappedFile : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    testkit::write_file(path, text);
    return path;
  }

  testkit::TempHome home;
  std::string dir = home.path();
};

// The resident kilobytes of the mapping that starts at `start`, from the
// process's own map of its memory.
size_t resident_kb(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool ours = false;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      ours = std::stoull(first.substr(0, first.find('-')), nullptr, 16) == reinterpret_cast<uintptr_t>(start);
    } else if (ours && first == "Rss:") {
      size_t kb = 0;
      fields >> kb;
      return kb;
    }
  }
  ADD_FAILURE() << "no mapping at " << start;
  return 0;
}

TEST_F(MappedFile, HoldsTheFilesBytes) {
  std::string big(100'000, 'x');
  big[0] = 'a';
  big[99'999] = 'z';
  for (const std::string& text : {std::string("{\"n\":1}"), big}) {
    auto file = platform::MappedFile::open(put("f.json", text));
    ASSERT_TRUE(file) << text.size();
    EXPECT_EQ(file->text(), text);
  }
}

TEST_F(MappedFile, WhatCannotBeMappedGivesNone) {
  EXPECT_FALSE(platform::MappedFile::open(dir + "/missing.json"));
  EXPECT_FALSE(platform::MappedFile::open(dir));
  // Files that show no size are left to reading: an empty one, and the
  // kernel's, which have bytes all the same.
  EXPECT_FALSE(platform::MappedFile::open(put("empty.json", "")));
  EXPECT_FALSE(platform::MappedFile::open("/proc/self/status"));
}

TEST_F(MappedFile, StepsGivenBackLeaveTheRestInMemoryAndTheTextWhole) {
  const size_t step = platform::MappedFile::STEP;
  std::string text;
  for (size_t i = 0; i < 4 * step; ++i) text.push_back(static_cast<char>('a' + i % 26));
  auto file = platform::MappedFile::open(put("steps.json", text));
  ASSERT_TRUE(file);
  const char* start = file->text().data();
  size_t sum = 0;
  for (char c : file->text()) sum += static_cast<unsigned char>(c);  // every page in memory
  EXPECT_GT(sum, 0u);
  EXPECT_EQ(resident_kb(start), text.size() / 1024);

  // What goes ends at a multiple of the step in memory at or before the offset.
  auto kept_after = [&](size_t offset) {
    size_t end = (reinterpret_cast<uintptr_t>(start) + offset) / step * step - reinterpret_cast<uintptr_t>(start);
    return (text.size() - std::max<ptrdiff_t>(0, static_cast<ptrdiff_t>(end))) / 1024;
  };
  file->release_before(2 * step + step / 2);
  size_t kept = kept_after(2 * step + step / 2);
  EXPECT_LT(kept, text.size() / 1024);
  EXPECT_EQ(resident_kb(start), kept);
  file->release_before(step / 2);  // behind what is already given back: nothing more
  EXPECT_EQ(resident_kb(start), kept);
  file->release_before(text.size());
  EXPECT_EQ(resident_kb(start), kept_after(text.size()));

  // Bytes given back are read from the file again if they are looked at.
  EXPECT_EQ(file->text(), text);
}

TEST_F(MappedFile, MovingHandsTheMappingOver) {
  auto file = platform::MappedFile::open(put("m.json", "[1,2]"));
  ASSERT_TRUE(file);
  platform::MappedFile moved = std::move(*file);
  file.reset();
  EXPECT_EQ(moved.text(), "[1,2]");
}

// Reading by offset: the same files, through a buffer of the caller's.
class FileReader : public MappedFile {};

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
