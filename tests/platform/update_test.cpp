// The self-update client: versions, the manifest, the check against a
// loopback server, minisign signatures, installing and relaunching.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "build_settings.h"
#include "http_server.h"
#include "platform/update.h"
#include "platform/update_tool.h"
#include "testkit.h"
#include "update_kit.h"

namespace fs = std::filesystem;
using updatekit::Entry;

namespace {

// compare_versions gives a value whose sign orders a against b, or nothing when either side is not
// a valid version. The cases cover these rules: a leading "v" is accepted; number parts compare
// numerically, so 10 > 5; a prerelease sorts before its release; numeric identifiers sort below
// alphanumeric ones; build metadata is ignored; and two-part versions, leading zeros and
// non-numeric parts are all rejected.
TEST(UpdateVersions, SemanticOrder) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  } cases[] = {
      {"2.0.10", "2.0.5", 1},         {"2.0.5", "2.0.5", 0},          {"v2.0.6", "2.0.5", 1},
      {"2.1.0-beta.1", "2.1.0", -1},  {"2.1.0-alpha", "2.1.0-alpha.1", -1},
      {"2.1.0-alpha.1", "2.1.0-beta", -1}, {"1.0.0-2", "1.0.0-10", -1}, {"1.0.0-2", "1.0.0-a", -1},
      {"2.0.5+build.7", "2.0.5", 0},  {"3.0.0", "2.99.99", 1},        {"2.0", "2.0.5", std::nullopt},
      {"02.0.1", "2.0.5", std::nullopt}, {"2.0.x", "2.0.5", std::nullopt}, {"", "2.0.5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = update::compare_versions(c.a, c.b);
    ASSERT_EQ(got.has_value(), c.order.has_value()) << c.a << " vs " << c.b;
    if (got) {
      // Only the sign is checked: the expression reduces any result to -1, 0 or 1.
      EXPECT_EQ((*got > 0) - (*got < 0), *c.order) << c.a << " vs " << c.b;
    }
  }
}

// The entry for the named platform is chosen from "platforms". Its format matches regardless of
// case, since "APP" is accepted. The flat form takes its version from "name" and ignores unknown
// fields such as "extra".
TEST(UpdateManifest, PlatformEntriesAndTopLevelFields) {
  auto r = update::parse_manifest(
      R"({"version":"v2.1.0","notes":"Faster","platforms":{"darwin-aarch64":{"url":"a","signature":"b","format":"app"},)"
      R"("linux-x86_64":{"url":"https://x/p.tar.gz","signature":"c2ln","format":"APP"}}})",
      "linux-x86_64");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->version, "v2.1.0");
  EXPECT_EQ(r->url, "https://x/p.tar.gz");
  EXPECT_EQ(r->signature, "c2ln");
  EXPECT_EQ(r->notes, "Faster");

  auto flat = update::parse_manifest(R"({"name":"2.1.0","url":"u","signature":"s","format":"app","extra":[1]})", "linux-x86_64");
  ASSERT_TRUE(flat) << flat.error().message;
  EXPECT_EQ(flat->version, "2.1.0");
  EXPECT_EQ(flat->url, "u");
}

TEST(UpdateManifest, FailuresNameWhatIsMissing) {
  struct Case {
    const char* text;
    const char* message_start;
  } cases[] = {
      {R"({"version":"2.1.0","platforms":{"darwin-aarch64":{"url":"a","signature":"b","format":"app"}}})",
       "the platform `linux-x86_64` was not found on the response `platforms` object"},
      {R"({"version":"2.1.0","signature":"s","format":"app"})", "the release has no `url`"},
      {R"({"version":"2.1.0","url":"u","format":"app"})", "the release has no `signature`"},
      {R"({"version":"2.1.0","url":"u","signature":"s","format":"zip"})", "unknown update format zip"},
      {R"({"url":"u","signature":"s","format":"app"})", "failed to deserialize update response: "},
      {R"({"version":"2.1.0",)", "failed to deserialize update response: "},
      {R"(<html>)", "failed to deserialize update response: "},
  };
  for (const auto& c : cases) {
    auto r = update::parse_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(r) << c.text;
    // The test uses a prefix match because decoding errors add parser detail after the fixed text.
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << r.error().message;
  }
}

// The current version is 2.0.5. The sixth value is 1 << 20 = 1048576.
update::Config config(const std::string& endpoint, const std::string& pubkey = "") {
  return {endpoint, pubkey, "2.0.5", "linux-x86_64", 10, size_t{1} << 20, updatekit::TOOL};
}

TEST(UpdateCheck, AnswersOfTheServer) {
  std::string manifest;
  int status = 200;
  // The handler captures status and manifest by reference, so each check below sees whatever
  // values were set just before it.
  testkit::HttpServer server([&](const testkit::HttpRequest&) {
    return testkit::HttpResponse{status, manifest, "application/json", {}};
  });
  auto c = config(server.url() + "/latest.json");
  auto entry = [](const char* version) {
    return std::string(R"({"version":")") + version +
           R"(","platforms":{"linux-x86_64":{"url":"http://127.0.0.1/p","signature":"s","format":"app"}}})";
  };

  // A 204 means there is no update. A manifest at the current version also yields no release, and
  // a newer one such as 2.0.10 yields a release, since 10 > 5 numerically.
  status = 204;
  auto none = update::check(c);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(server.requests().back().headers.at("accept"), "application/json");

  status = 200;
  manifest = entry("2.0.5");
  auto same = update::check(c);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_value());

  manifest = entry("2.0.10");
  auto newer = update::check(c);
  ASSERT_TRUE(newer);
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "2.0.10");

  status = 500;
  auto failed = update::check(c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "update endpoint did not respond with a successful status code");
}

TEST(UpdateCheck, NoServer) {
  unsigned short port;
  { testkit::HttpServer gone([](const testkit::HttpRequest&) { return testkit::HttpResponse{}; }); port = gone.port(); }
  auto r = update::check(config("http://127.0.0.1:" + std::to_string(port) + "/latest.json"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Could not fetch a valid release JSON from the remote");
}

std::string fixture(const std::string& name) {
  // A missing fixture opens a failed stream, and the read then gives an empty string.
  std::ifstream in(std::string(PURLOW_FIXTURES) + "/update/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdateSignature, FilesMadeByMinisign) {
  // The minisign files are base64-encoded here because verify expects the signature and key in
  // that form.
  std::string data = fixture("payload.txt"), sig = updatekit::b64(fixture("payload.txt.minisig"));
  std::string key = updatekit::b64(fixture("test.pub"));
  EXPECT_TRUE(update::verify(data, sig, key));
  EXPECT_FALSE(update::verify(data + "x", sig, key));
  std::string comment = fixture("payload.txt.minisig");
  // "file:payload.txt" and "file:other.txt!!" are both 16 characters, so the file's layout keeps
  // its length and only the trusted comment changes.
  comment.replace(comment.find("file:payload.txt"), 16, "file:other.txt!!");
  auto altered = update::verify(data, updatekit::b64(comment), key);
  ASSERT_FALSE(altered);
  EXPECT_EQ(altered.error().message, "the update's trusted comment does not match its signature");
}

TEST(UpdateSignature, TheBuildCarriesTheReleaseKey) {
  std::string data = fixture("release-signed.txt"), sig = updatekit::b64(fixture("release-signed.txt.minisig"));
  // The key compiled into the build must verify a fixture signed for this purpose.
  auto ok = update::verify(data, sig, build::UPDATE_PUBKEY);
  EXPECT_TRUE(ok) << ok.error().message;
  auto altered = update::verify(data + "x", sig, build::UPDATE_PUBKEY);
  ASSERT_FALSE(altered);
  EXPECT_EQ(altered.error().message, "the update's signature does not match");
}

// Each case breaks exactly one thing: the signed bytes, the key id, the global signature over the
// trusted comment (it is signed over a different text than the one shown), the base64 signature,
// and the key.
TEST(UpdateSignature, KeysAndTampering) {
  updatekit::Keys keys, other;
  std::string data = "archive bytes";
  EXPECT_TRUE(update::verify(data, keys.sign(data), keys.pubkey()));
  struct Case {
    std::string signature, key, message;
  } cases[] = {
      {keys.sign("other bytes"), keys.pubkey(), "the update's signature does not match"},
      {other.sign(data), keys.pubkey(), "the update is signed with another key"},
      {keys.sign(data, "timestamp:2 file:evil", "timestamp:1 file:good"), keys.pubkey(),
       "the update's trusted comment does not match its signature"},
      {"not base64!", keys.pubkey(), "the update's signature is not a valid minisign signature"},
      {keys.sign(data), "", "the update key is not a valid minisign public key"},
  };
  for (const auto& c : cases) {
    auto r = update::verify(data, c.signature, c.key);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
}

// An install folder in a temporary parent, with its tree as it was.
struct InstallTest : ::testing::Test {
  // mkdtemp fills in the X's in place, so each test gets its own parent folder. It is removed
  // whole by the destructor.
  std::string parent = [] {
    std::string t = (fs::temp_directory_path() / "purlow-update-XXXXXX").string();
    return std::string(::mkdtemp(t.data()));
  }();
  std::string dir = parent + "/Purlow";

  // A minimal existing install: an executable program and an empty bundle.
  InstallTest() {
    write("bin/purlow", "old program", 0755);
    write("share/purlow/purlow.bundle", "");
  }
  ~InstallTest() override { fs::remove_all(parent); }

  // Creates any missing folders and then sets the exact mode given, replacing the one the stream
  // created the file with.
  void write(const std::string& rel, const std::string& text, unsigned mode = 0644) {
    fs::path p = fs::path(dir) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, static_cast<fs::perms>(mode));
  }

  // Every path under the folder with its kind, mode and bytes.
  std::map<std::string, std::string> tree(const std::string& root) const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // lstat is used so that links are described rather than followed. The mode number holds both
      // the type bits and the permissions, so a change in either one shows up as a difference.
      struct stat st{};
      ::lstat(e.path().c_str(), &st);
      std::string what = std::to_string(st.st_mode);
      if (S_ISREG(st.st_mode)) {
        std::ifstream in(e.path(), std::ios::binary);
        what += ":" + std::string(std::istreambuf_iterator<char>(in), {});
      } else if (S_ISLNK(st.st_mode)) {
        what += "->" + fs::read_symlink(e.path()).string();
      }
      // Keys are relative to the root, so trees read under different folders can be compared.
      out[fs::relative(e.path(), root).string()] = what;
    }
    return out;
  }
};

// A single top folder, Purlow, holding a program with the set-uid bit (04755), the bundle, and a
// relative link that stays inside the folder.
std::vector<Entry> good_release() {
  return {{"Purlow", "", AE_IFDIR, 0755},
          {"Purlow/bin/purlow", "new program", AE_IFREG, 04755},
          {"Purlow/share/purlow/purlow.bundle", ""},
          {"Purlow/share/purlow/current", "purlow.bundle", AE_IFLNK, 0777}};
}

TEST_F(InstallTest, ExchangesTheFolderAndKeepsTheOldCopyUntilTidied) {
  auto r = update::install(updatekit::targz(good_release()), dir, updatekit::TOOL);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, dir);
  auto now = tree(dir);
  // The archive held 04755, but the file is installed as 0755.
  EXPECT_EQ(now.at("bin/purlow"), std::to_string(S_IFREG | 0755) + ":new program");  // set-uid cleared
  EXPECT_EQ(fs::read_symlink(dir + "/share/purlow/current"), "purlow.bundle");
  std::string old = update::previous_copy(dir);
  EXPECT_EQ(tree(old).at("bin/purlow"), std::to_string(S_IFREG | 0755) + ":old program");
  update::tidy(dir);
  EXPECT_FALSE(fs::exists(old));
  // Only Purlow remains in the parent: the old copy is gone and no lock file was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(parent), {}), 1);  // the folder alone: no lock file left
}

// One install at a time in a folder, held by a lock on the folder that
// holds it, so that nothing is left beside it.
TEST_F(InstallTest, AnInstallUnderWayHoldsOffAnother) {
  // An exclusive non-blocking flock on the parent folder's descriptor. It must succeed here, so
  // that the install below is the one that finds the lock held.
  int held = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto before = tree(dir);
  auto refused = update::install(updatekit::targz(good_release()), dir, updatekit::TOOL);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "another update is being installed");
  EXPECT_EQ(tree(dir), before);
  ::close(held);
  // Once the descriptor is closed, the lock is released and the same install goes through.
  EXPECT_TRUE(update::install(updatekit::targz(good_release()), dir, updatekit::TOOL));
}

TEST_F(InstallTest, RefusedArchivesLeaveTheInstallUntouched) {
  auto before = tree(dir);
  // Each case is the good release plus one bad entry, except "no program", which replaces the
  // release entirely.
  auto with = [](std::vector<Entry> extra) {
    auto entries = good_release();
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* message;
  } cases[] = {
      {"dot-dot", with({{"Purlow/../escape", "x"}}), "the update holds an unsafe path"},
      {"absolute", with({{"/tmp/purlow-escape", "x"}}), "the update holds an unsafe path"},
      {"link outside", with({{"Purlow/share/out", "../../../etc/passwd", AE_IFLNK, 0777}}),
       "the update holds a link that points outside it"},
      {"absolute link", with({{"Purlow/share/abs", "/etc/passwd", AE_IFLNK, 0777}}),
       "the update holds a link that points outside it"},
      {"two top folders", with({{"Other/bin/purlow", "x"}}), "the update holds more than one top folder"},
      {"device", with({{"Purlow/dev", "", AE_IFCHR, 0644}}), "the update holds an entry that is not a file, a folder or a link"},
      {"no program", {{"Purlow/share/purlow/purlow.bundle", ""}}, "the update does not hold bin/purlow"},
  };
  for (const auto& c : cases) {
    auto r = update::install(updatekit::targz(c.entries), dir, updatekit::TOOL);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_EQ(tree(dir), before) << c.what;
    EXPECT_FALSE(fs::exists(parent + "/escape")) << c.what;
  }
  // The absolute entry was never written to its absolute path.
  EXPECT_FALSE(fs::exists("/tmp/purlow-escape"));
  EXPECT_FALSE(update::install("not an archive", dir, updatekit::TOOL));
  EXPECT_EQ(tree(dir), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(parent), {}), 1);  // no staging folder left
}

TEST_F(InstallTest, AFolderSharedWithOtherProgramsIsNeverSwapped) {
  // A file the release does not hold, placed in bin, marks the folder as shared, and install
  // refuses to swap it.
  write("bin/other-tool", "someone else's", 0755);
  auto before = tree(dir);
  auto r = update::install(updatekit::targz(good_release()), dir, updatekit::TOOL);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("package manager or a reinstall"), std::string::npos);
  EXPECT_EQ(tree(dir), before);
}

// Downloading returns the archive in memory, and verifying checks it against the config's key.
// Neither step writes under the parent, which the tree comparison confirms.
TEST_F(InstallTest, DownloadWritesNothingAndVerifyChecksTheSignature) {
  auto before = tree(parent);
  updatekit::Keys keys, other;
  std::string archive = updatekit::targz(good_release());
  testkit::HttpServer server([&](const testkit::HttpRequest&) {
    return testkit::HttpResponse{200, archive, "application/octet-stream", {}};
  });
  auto c = config(server.url(), keys.pubkey());
  update::Release release{"2.0.10", server.url() + "/purlow.tar.gz", keys.sign(archive), "app", {}, {}};
  auto got = update::download(c, release);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, archive);
  EXPECT_EQ(server.requests().back().headers.at("accept"), "application/octet-stream");
  EXPECT_EQ(server.requests().back().headers.at("user-agent"), "Purlow Updater");

  EXPECT_TRUE(update::verify(c, release, *got));
  EXPECT_FALSE(update::verify(c, release, *got + "tampered"));
  release.signature = other.sign(archive);
  EXPECT_FALSE(update::verify(c, release, *got));
  EXPECT_EQ(tree(parent), before);
  release.signature = keys.sign(archive);
  // With a cap one byte below the archive's size, the download fails with the size message.
  c.max_archive = archive.size() - 1;
  auto capped = update::download(c, release);
  ASSERT_FALSE(capped);
  EXPECT_NE(capped.error().message.find("larger than"), std::string::npos);
}

TEST(UpdateRelaunch, StartsTheProgramOnceTheOldProcessHasEnded) {
  std::string dir = (fs::temp_directory_path() / "purlow-relaunch-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(dir.data()));
  std::string fifo = dir + "/started", program = dir + "/purlow";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(program) << "#!/bin/sh\necho started > '" << fifo << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  // O_NONBLOCK lets this open return without a writer. Holding the read end open means the
  // script's write can go ahead once it runs.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  pid_t old = 0;
  const char* argv[] = {"/bin/sleep", "600", nullptr};
  ASSERT_EQ(::posix_spawn(&old, "/bin/sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
  ASSERT_TRUE(update::relaunch(program, old));
  pollfd p{reader, POLLIN, 0};
  // Nothing may arrive within 500 ms while the old process is still alive: the relaunch has to
  // wait for it to end.
  EXPECT_EQ(::poll(&p, 1, 500), 0) << "started before the old process ended";
  ::kill(old, SIGTERM);
  ::waitpid(old, nullptr, 0);
  // After the old process is killed and reaped, the script is given up to 20 s to write.
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  char buf[16] = {};
  // buf is zeroed, and "started\n" is only 8 bytes, so the string stays terminated for the
  // comparison.
  EXPECT_GT(::read(reader, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "started\n");
  ::close(reader);
  fs::remove_all(dir);
}

}  // namespace
