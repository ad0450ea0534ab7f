// The update tool, run as the app runs it: an argument list, the bytes on its
// standard input, a status and a one-line reason on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/process.h"
#include "update_kit.h"

namespace fs = std::filesystem;
using updatekit::Entry;

namespace {

// Prepends updatekit::TOOL to the arguments and passes `input` as standard input. If the runner
// cannot start the tool, the test records a failure and returns an empty ProcessOutput, so the
// caller's status and stderr checks fail instead of reading an empty result.
platform::ProcessOutput run(std::vector<std::string> args, std::string input) {
  platform::SystemRunner runner;
  platform::ProcessRequest request;
  request.argv = {updatekit::TOOL};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.input = std::move(input);
  auto out = runner.run(request);
  EXPECT_TRUE(out) << out.error().message;
  return out ? *out : platform::ProcessOutput{};
}

// Each case changes one thing: the bytes read, the key that signed them, or the public key given.
// "altered" appends "x" after signing, so the signature over `data` no longer matches. Success
// means status 0 and an empty stderr.
TEST(UpdateTool, VerifiesTheSignatureOfWhatItReads) {
  updatekit::Keys keys, other;
  std::string data = "the archive's bytes";
  struct Case {
    const char* what;
    std::string input, signature, key;
    int status;
    const char* err;
  } cases[] = {
      {"signed", data, keys.sign(data), keys.pubkey(), 0, ""},
      {"altered", data + "x", keys.sign(data), keys.pubkey(), 1, "the update's signature does not match\n"},
      {"another key", data, other.sign(data), keys.pubkey(), 1, "the update is signed with another key\n"},
      {"no key", data, keys.sign(data), "", 1, "the update key is not a valid minisign public key\n"},
  };
  for (const auto& c : cases) {
    // Arguments are the verb, the signature, then the public key; the signed bytes come only on
    // standard input.
    auto out = run({"verify", c.signature, c.key}, c.input);
    EXPECT_EQ(out.status, c.status) << c.what;
    EXPECT_EQ(out.err, c.err) << c.what;
  }
}

// mkdtemp replaces the XXXXXX in `t` in place through t.data(), giving each test a new empty
// folder. The destructor removes the whole tree.
struct UnpackTest : ::testing::Test {
  std::string dir = [] {
    std::string t = (fs::temp_directory_path() / "purlow-tool-XXXXXX").string();
    return std::string(::mkdtemp(t.data()));
  }();
  ~UnpackTest() override { fs::remove_all(dir); }
};

// The archive's top folder is dropped, so "Purlow/bin/purlow" lands at dir/bin/purlow.
TEST_F(UnpackTest, UnpacksTheTopFolderIntoTheFolderGiven) {
  std::vector<Entry> release{{"Purlow", "", AE_IFDIR, 0755},
                             {"Purlow/bin/purlow", "new program", AE_IFREG, 04755},
                             {"Purlow/share/purlow/current", "../bin/purlow", AE_IFLNK, 0777}};
  auto out = run({"unpack", dir}, updatekit::targz(release));
  ASSERT_EQ(out.status, 0) << out.err;
  std::ifstream program(dir + "/bin/purlow");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(program), {}), "new program");
  // Written as 04755 in the archive, so this checks that only the set-uid bit is lost.
  EXPECT_EQ(fs::status(dir + "/bin/purlow").permissions(), static_cast<fs::perms>(0755));  // no set-uid
  // The link keeps its relative target text rather than being resolved.
  EXPECT_EQ(fs::read_symlink(dir + "/share/purlow/current"), "../bin/purlow");
}

TEST_F(UnpackTest, HostileArchivesAreRefused) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* err;
  } cases[] = {
      {"dot-dot", {{"Purlow/bin/purlow", "x"}, {"Purlow/../escape", "x"}}, "the update holds an unsafe path\n"},
      {"absolute", {{"/tmp/purlow-tool-escape", "x"}}, "the update holds an unsafe path\n"},
      {"link outside", {{"Purlow/bin/purlow", "x"}, {"Purlow/out", "../../etc/passwd", AE_IFLNK, 0777}},
       "the update holds a link that points outside it\n"},
      {"no program", {{"Purlow/share/purlow/purlow.bundle", ""}}, "the update does not hold bin/purlow\n"},
  };
  for (const auto& c : cases) {
    // Each into an empty folder of its own, as the updater gives it.
    std::string into = dir + "/" + c.what;
    // Each case gets its own folder, so files left by one case cannot trigger or hide another
    // case's refusal.
    fs::create_directory(into);
    auto out = run({"unpack", into}, updatekit::targz(c.entries));
    EXPECT_EQ(out.status, 1) << c.what;
    EXPECT_EQ(out.err, c.err) << c.what;
  }
  // With the top folder dropped, "Purlow/../escape" would land one level above `into`, which is
  // dir/escape. These checks show a refusal also leaves nothing written outside the target.
  EXPECT_FALSE(fs::exists(dir + "/escape"));
  EXPECT_FALSE(fs::exists("/tmp/purlow-tool-escape"));
}

// Wrong argument counts and unknown verbs give status 2 and the usage text. This keeps them apart
// from status 1, which means refused input.
TEST(UpdateTool, AnythingElseIsAUsageError) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"verify", "only-a-signature"}, {"unpack"}, {"unpack", "a", "b"}, {"install", "/tmp"}}) {
    auto out = run(args, "");
    EXPECT_EQ(out.status, 2) << testing::PrintToString(args);
    EXPECT_TRUE(out.err.starts_with("Usage: purlow-update")) << out.err;
  }
}

}  // namespace
