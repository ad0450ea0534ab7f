/*
 * Tests the store module, which resolves the app's files under a folder in the home folder and
 * reads and writes typed records as JSON. Item, with its write_json and read_json pair, is a
 * one-field record that drives store::save and store::read<Item>. Each fixture makes a fresh
 * temporary home, so every store::file path lands inside it. The tests cover paths and
 * permissions, reuse of a read buffer, invalid files being reported once on stderr and renamed to
 * a .bad copy, and failed saves. A save goes through a path.tmp sibling, and several tests break
 * that step on purpose.
 */
#include "usage/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "testkit.h"

namespace {

// The smallest record the store can round-trip. n defaults to 0, so Item{} saves as an object
// holding n equal to 0.
struct Item {
  uint64_t n = 0;
};
// With save's compact output, Item{7} becomes exactly {"n":7}, which
// SaveCreatesFoldersAndWritesCompactJson compares byte for byte.
void write_json(json::Writer& w, const Item& i) {
  w.begin_object();
  w.field("n", i.n);
  w.end_object();
}
// Unknown keys are skipped. The comma expression sets seen before the value is read, so an object
// without "n", such as {}, fails through r.fail with a message instead of yielding a default Item.
bool read_json(json::Reader& r, Item& i) {
  bool seen = false;
  return r.object([&](std::string_view k) {
    if (k == "n") return seen = true, r.read(i.n);
    return r.skip();
  }) && (seen || r.fail("missing key \"n\""));
}

// An empty name gives the folder itself with a trailing slash. With HOME unset, the same suffix
// comes back as a relative path.
TEST(StorePaths, FolderUnderHomeOrRelative) {
  testkit::TempHome home;
  EXPECT_EQ(store::file("prefs.json"), home.path() + "/Library/Application Support/Purlow/prefs.json");
  EXPECT_EQ(store::file(""), home.path() + "/Library/Application Support/Purlow/");
  EXPECT_EQ(store::file("usage/2024-05.json"), home.path() + "/Library/Application Support/Purlow/usage/2024-05.json");
  ::unsetenv("HOME");
  EXPECT_EQ(store::file("prefs.json"), "Library/Application Support/Purlow/prefs.json");
}

// Whatever the umask lets the user's group do, the folders a save makes are
// the user's alone and the file is writable by the user alone.
TEST(StorePaths, WhatASaveMakesIsWritableByTheUserAloneWhateverTheUmask) {
  testkit::TempHome home;
  // A umask of 002 would leave group write on new entries. It is restored straight after the save
  // so later tests run under the old mask, and the checks below expect 0700 folders and a 0644
  // file regardless.
  mode_t was = ::umask(002);
  bool saved = store::write_bytes(store::file("usage/2024-05.json"), "{}");
  ::umask(was);
  ASSERT_TRUE(saved);
  for (const auto& [path, mode] : std::vector<std::pair<std::string, int>>{
           {home.path() + "/Library", 0700},
           {home.path() + "/Library/Application Support", 0700},
           {store::file(""), 0700},
           {store::file("usage"), 0700},
           {store::file("usage/2024-05.json"), 0644}})
    EXPECT_EQ(testkit::mode_of(path), mode) << path;
}

TEST(StorePaths, ExtensionReplacesTheLastOne) {
  EXPECT_EQ(store::with_extension("/a/prefs.json", "json.bad"), "/a/prefs.json.bad");
  EXPECT_EQ(store::with_extension("/a/usage/2024-05.json", "json.tmp"), "/a/usage/2024-05.json.tmp");
  // A dot in a folder name is not taken as an extension: a file with no extension simply gets the
  // suffix appended.
  EXPECT_EQ(store::with_extension("/a.b/mark", "json.bad"), "/a.b/mark.json.bad");
}

// path is the record under test, and bad is the name an invalid copy of it is moved to.
struct Store : ::testing::Test {
  testkit::TempHome home;
  std::string path = store::file("item.json");
  std::string bad = store::file("item.json.bad");
};

// A missing file is the ordinary first-run case, so it fails quietly and nothing is set aside.
TEST_F(Store, MissingFileIsSilent) {
  testkit::CaptureStderr err;
  EXPECT_FALSE(store::read<Item>(path));
  EXPECT_EQ(err.take(), "");
  EXPECT_FALSE(testkit::exists(bad));
}

// The loader reads every month into one buffer per thread: each read leaves
// exactly that file's bytes, whatever the buffer held before.
TEST_F(Store, AReusedBufferHoldsExactlyTheFileRead) {
  // The final 'y' would expose a stale or cut-off tail. The read order makes the buffer shrink,
  // grow and empty out, and the failed read at the end must leave it empty rather than holding the
  // previous file.
  std::string big(100'000, 'x'), small = "{\"n\":1}", empty;
  big[99'999] = 'y';
  testkit::write_file(store::file("big.json"), big);
  testkit::write_file(store::file("small.json"), small);
  testkit::write_file(store::file("empty.json"), empty);
  std::string buffer = "left over";
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"small.json", small}, {"big.json", big}, {"small.json", small}, {"empty.json", empty}, {"big.json", big}}) {
    ASSERT_TRUE(store::read_bytes_into(store::file(name), buffer)) << name;
    EXPECT_EQ(buffer, text) << name;
  }
  EXPECT_FALSE(store::read_bytes_into(store::file("missing.json"), buffer));
  EXPECT_EQ(buffer, "");
}

TEST_F(Store, SaveCreatesFoldersAndWritesCompactJson) {
  store::save(store::file("usage/x.json"), Item{7});
  EXPECT_EQ(testkit::read_file(store::file("usage/x.json")), "{\"n\":7}");
  EXPECT_FALSE(testkit::exists(store::file("usage/x.json.tmp")));
  EXPECT_EQ(store::read<Item>(store::file("usage/x.json"))->n, 7u);
}

// Each case fails for a different reason. The report must be a single line that starts with the
// prefix and path and gives a line and column. Each case's .bad copy replaces the previous case's.
TEST_F(Store, InvalidFilesAreReportedAndSetAside) {
  struct Case {
    const char* name;
    const char* bytes;
  } cases[] = {{"empty", ""}, {"trailing text", "{\"n\":1}x"}, {"missing key", "{}"}, {"duplicate", "{\"n\":1,\"n\":2}"}};
  for (const auto& c : cases) {
    testkit::write_file(path, c.bytes);
    testkit::CaptureStderr err;
    EXPECT_FALSE(store::read<Item>(path)) << c.name;
    std::string text = err.take();
    EXPECT_EQ(text.rfind("Purlow: invalid " + path + ": ", 0), 0u) << text;
    EXPECT_NE(text.find("line 1, column"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_FALSE(testkit::exists(path)) << c.name;
    EXPECT_EQ(testkit::read_file(bad), c.bytes) << "only the latest bad copy remains";
  }
}

// The line feed counts as whitespace after the value, unlike the x in the trailing-text case.
TEST_F(Store, ValueFollowedByALineFeedIsValid) {
  testkit::write_file(path, "{\"n\":3}\n");
  EXPECT_EQ(store::read<Item>(path)->n, 3u);
}

// The first save gives the old content, {"n":1}, that the failed second save must leave intact.
TEST_F(Store, FailedSaveNamesTheRecordFileAndKeepsTheOldOne) {
  store::save(path, Item{1});
  // A folder where the temporary file should go makes the write fail.
  std::filesystem::create_directories(path + ".tmp");
  testkit::CaptureStderr err;
  store::save(path, Item{2});
  EXPECT_EQ(err.take().rfind("Purlow: saving " + path + ": ", 0), 0u);
  EXPECT_EQ(testkit::read_file(path), "{\"n\":1}");
}

// The two cases break the save at different steps: the write of the copy, and then the rename of
// the copy into place.
TEST_F(Store, AFailedSaveLeavesNoTemporaryFileBehind) {
  struct Case {
    const char* name;
    std::function<void(const std::string& tmp)> break_it;
  } cases[] = {
      // The disk fills up while the copy is written.
      {"full disk", [](const std::string& tmp) { std::filesystem::create_symlink("/dev/full", tmp); }},
      // The copy is written but cannot take the file's place.
      {"rename refused",
       [this](const std::string&) {
         // Putting a non-empty folder at the record's path makes the rename onto it fail after the
         // copy is fully written.
         std::filesystem::remove(path);
         std::filesystem::create_directories(path + "/inside");
       }},
  };
  for (const auto& c : cases) {
    // Clears the folder left by the previous case so the first save succeeds again.
    std::filesystem::remove_all(path);
    store::save(path, Item{1});
    std::string tmp = path + ".tmp";
    c.break_it(tmp);
    testkit::CaptureStderr err;
    store::save(path, Item{2});
    EXPECT_EQ(err.take().rfind("Purlow: saving " + path + ": ", 0), 0u) << c.name;
    std::error_code ec;
    // symlink_status does not follow links, so the /dev/full symlink itself counts as a leftover.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp, ec))) << c.name;
  }
}

// Here the read itself fails, not the parse. The message says "reading", no .bad copy is made, and
// a later save in the same run refuses and leaves the folder in place.
TEST_F(Store, UnreadableFileIsReportedAndNeverOverwrittenThisRun) {
  // A folder in the file's place cannot be read as a file (and root reads anything else).
  std::string odd = store::file("odd.json");
  std::filesystem::create_directories(odd);
  testkit::CaptureStderr err;
  EXPECT_FALSE(store::read<Item>(odd));
  std::string text = err.take();
  EXPECT_EQ(text.rfind("Purlow: reading " + odd + ": ", 0), 0u) << text;
  EXPECT_FALSE(testkit::exists(odd + ".bad"));
  testkit::CaptureStderr err2;
  store::save(odd, Item{});
  EXPECT_EQ(err2.take().rfind("Purlow: saving " + odd + ": ", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(odd));
}

}  // namespace
