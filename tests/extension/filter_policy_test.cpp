// The code-identity policy on files of a temporary tree: it reads file owners
// and sets them, so it runs as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "app_group_kit.h"
#include "extension/identity.h"
#include "filter_fixture.h"
#include "spawn_kit.h"

namespace {

using namespace PurlowFilter;
using filter_test::TempDir;

// sha256("hello\n")
const std::string kHelloDigest = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

// The policy, on files of a temporary tree whose folders are root's.
class Policy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the policy reads file owners: run as root";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::filesystem::create_directories(lists());
    std::filesystem::create_directories(dir.path() + "/bin");
    std::filesystem::create_directories(dir.path() + "/etc");
    ASSERT_EQ(chmod((dir.path() + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir.path() + "/etc").c_str(), 0755), 0);
  }
  std::string lists() const { return dir.path() + "/info"; }
  std::string manifest() const { return dir.path() + "/etc/signers.txt"; }
  std::string program(const std::string& name, const std::string& body, mode_t mode, uid_t owner = 0) {
    std::string path = dir.path() + "/bin/" + name;
    std::ofstream(path) << body;
    chmod(path.c_str(), mode);
    EXPECT_EQ(chown(path.c_str(), owner, 0), 0);
    return path;
  }
  void package(const std::string& list, const std::vector<std::string>& paths) {
    std::ofstream out(lists() + "/" + list);
    for (const auto& p : paths) out << p << "\n";
  }
  PackageIdentity identity() {
    return PackageIdentity(dir.path() + "/bin/app", getegid(), IdentityFiles{lists(), manifest()},
                           [this](std::function<void()> job) { jobs.push_back(std::move(job)); });
  }
  // Runs the jobs asked for so far (digests, processes to examine), as the
  // identity's threads would.
  size_t hash_all() {
    auto now = std::move(jobs);
    jobs.clear();
    for (auto& job : now) job();
    return now.size();
  }
  // The policy once every digest it asked for is in.
  Code examined(PackageIdentity& id, const std::string& path) {
    hash_all();
    Code c = id.examine(path);
    if (!c.pending) return c;
    hash_all();
    return id.examine(path);
  }
  // The look-up of a process once every job it asked for has run.
  std::optional<Code> looked_up(PackageIdentity& id, const std::string& token) {
    auto code = id.lookup(token);
    while (code && code->pending && hash_all() > 0) code = id.lookup(token);
    return code;
  }
  void sign(const std::string& lines) {
    std::ofstream(manifest()) << "# digest signer\n" << lines;
    ASSERT_EQ(chmod(manifest().c_str(), 0644), 0);
  }

  TempDir dir;
  std::vector<std::function<void()>> jobs;
};

TEST_F(Policy, OnlyAPackagedProgramThatRootAloneCanChangeIsThePlatformMakers) {
  std::string sealed = program("sealed", "a", 0755), open = program("open", "b", 0775),
              theirs = program("theirs", "c", 0755, 65534), loose = program("loose", "d", 0755);
  package("tool:amd64.list", {"/", sealed, open, theirs});
  auto id = identity();
  Code c = id.examine(sealed);
  EXPECT_TRUE(c.apple);
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.id, "tool");
  for (const auto& path : {open, theirs, loose}) {
    c = id.examine(path);
    EXPECT_FALSE(c.apple) << path;
    EXPECT_FALSE(c.valid) << path;
    EXPECT_EQ(c.id, "") << path;
  }
  // A folder above that others may write: no longer the maker's.
  ASSERT_EQ(chmod((dir.path() + "/bin").c_str(), 0775), 0);
  EXPECT_FALSE(id.examine(sealed).apple);
}

TEST_F(Policy, TheManifestNamesTheSignerOfADigestWhileRootAloneCanChangeIt) {
  std::string tool = program("tool", "hello\n", 0755);
  sign(kHelloDigest + " ExampleTeam\n");
  auto id = identity();
  Code c = examined(id, tool);
  EXPECT_TRUE(c.valid);
  EXPECT_FALSE(c.apple);
  EXPECT_EQ(c.team, "ExampleTeam");
  EXPECT_EQ(examined(id, program("other", "bye\n", 0755)).team, "");
  ASSERT_EQ(chmod(manifest().c_str(), 0664), 0);
  EXPECT_FALSE(id.examine(tool).valid);
}

// The asking thread never reads the program: it learns that the digest is on
// its way, and is told when it is in. Each version of a file (device, inode,
// size, modification time) is read once.
TEST_F(Policy, ADigestIsComputedOnceOffTheAskingThreadForEachVersionOfTheFile) {
  std::string tool = program("tool", "hello\n", 0755);
  sign(kHelloDigest + " ExampleTeam\n");
  auto id = identity();
  int ready = 0;
  id.when_ready([&] { ++ready; });
  EXPECT_TRUE(id.examine(tool).pending);
  EXPECT_TRUE(id.examine(tool).pending);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(hash_all(), 1u);  // asked for once
  EXPECT_EQ(ready, 1);
  Code c = id.examine(tool);
  EXPECT_FALSE(c.pending);
  EXPECT_EQ(c.team, "ExampleTeam");
  EXPECT_EQ(id.examine(tool).team, "ExampleTeam");
  EXPECT_EQ(hash_all(), 0u);  // kept

  // Rewritten in place with other bytes of the same size: read again.
  std::ofstream(tool) << "HELLO\n";
  timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tool.c_str(), later, 0), 0);
  EXPECT_TRUE(id.examine(tool).pending);
  EXPECT_EQ(hash_all(), 1u);
  EXPECT_EQ(id.examine(tool).team, "");
  // The same bytes under another inode: a file of its own.
  std::string copy = program("copy", "hello\n", 0755);
  EXPECT_TRUE(id.examine(copy).pending);
  EXPECT_EQ(hash_all(), 1u);
  EXPECT_EQ(id.examine(copy).team, "ExampleTeam");
}

TEST_F(Policy, WithoutAManifestNothingIsHashed) {
  auto id = identity();
  Code c = id.examine(program("tool", "hello\n", 0755));
  EXPECT_FALSE(c.pending);
  EXPECT_FALSE(c.valid);
  EXPECT_TRUE(jobs.empty());
}

TEST_F(Policy, OursIsTheConfiguredAppAndAPackageInstalledLaterIsSeen) {
  std::string app = program("app", "x", 0755);
  auto id = identity();
  EXPECT_TRUE(id.examine(app).ours);
  EXPECT_FALSE(id.examine(app).apple);
  EXPECT_FALSE(id.examine(program("else", "y", 0755)).ours);
  package("purlow.list", {app});
  // The folder's time tells that the lists changed; make sure it moved.
  timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, lists().c_str(), later, 0), 0);
  EXPECT_EQ(id.examine(app).id, "purlow");
}

// A running program put over the path: `over` is mounted on `path` in a user
// and mount namespace of its own (which any user may make), then run there as
// `path`. Ended with the object.
class PutOver {
 public:
  PutOver(const std::string& over, const std::string& path) {
    pid_ = test_kit::spawn({"unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                            R"(mount --bind "$0" "$1" && exec "$1" 60)", over, path});
    // Until the shell has run the program (its file name shows in its exe link).
    std::string name = path.substr(path.rfind('/'));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && !exe_ends_with(name) && std::chrono::steady_clock::now() < deadline) sched_yield();
  }
  ~PutOver() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::optional<std::string> token() const { return process_token(pid_); }

 private:
  bool exe_ends_with(const std::string& name) const {
    char link[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(pid_) + "/exe").c_str(), link, sizeof link);
    return n > 0 && std::string_view(link, static_cast<size_t>(n)).ends_with(name);
  }
  pid_t pid_ = -1;
};

// The path text of a process's program is what its own mount namespace shows:
// a program put over the app's path, or a packaged program's, is another file.
TEST_F(Policy, AProgramPutOverAnotherProgramsPathIsNotThatProgram) {
  test_kit::RealGroupApart as_the_app;
  ASSERT_TRUE(as_the_app.ok()) << test_kit::RealGroupApart::kWhy;
  auto copy = [&](const std::string& name) {
    std::string path = dir.path() + "/bin/" + name;
    std::filesystem::copy_file("/usr/bin/sleep", path);
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path;
  };
  std::string app = copy("app"), tool = copy("tool"), stranger = copy("stranger");
  package("tool:amd64.list", {tool});
  auto id = identity();
  struct Row {
    std::string over, path;
    bool ours;
    const char* package;
  };
  for (const auto& [over, path, ours, package] : std::vector<Row>{{app, app, true, ""},
                                                                  {stranger, app, false, ""},
                                                                  {tool, tool, false, "tool"},
                                                                  {stranger, tool, false, ""}}) {
    PutOver running(over, path);
    auto token = running.token();
    ASSERT_TRUE(token);
    auto code = looked_up(id, *token);
    ASSERT_TRUE(code) << over << " over " << path;
    EXPECT_EQ(code->path, path);
    EXPECT_EQ(code->ours, ours) << over << " over " << path;
    EXPECT_EQ(code->id, package) << over << " over " << path;
    EXPECT_EQ(code->apple, *package != 0) << over << " over " << path;
    EXPECT_FALSE(code->valid && !*package) << over << " over " << path;
  }
}

// A running program whose digest the manifest names: examining its process
// asks for the digest, which tells when it is in; the process is then examined
// again and known from then on. With a worker that runs at once, the digest
// that comes in during the examination is taken in and the answer is at once.
TEST_F(Policy, AProcessWhoseProgramIsHashedIsKnownOnceItsDigestIsIn) {
  std::string tool = dir.path() + "/bin/tool";
  std::filesystem::copy_file("/usr/bin/sleep", tool);
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  std::string digest(64, '?');
  FILE* sum = popen(("sha256sum " + tool).c_str(), "r");
  ASSERT_TRUE(sum);
  ASSERT_EQ(fread(digest.data(), 1, digest.size(), sum), digest.size());
  pclose(sum);
  sign(digest + " ExampleTeam\n");
  PutOver running(tool, tool);
  auto token = running.token();
  ASSERT_TRUE(token);

  auto id = identity();
  int ready = 0;
  id.when_ready([&] { ++ready; });
  EXPECT_TRUE(id.lookup(*token)->pending);
  EXPECT_EQ(hash_all(), 1u);  // the examination, which asks for the digest
  EXPECT_EQ(ready, 0);
  EXPECT_TRUE(id.lookup(*token)->pending);
  EXPECT_EQ(hash_all(), 1u);  // the digest; the examination waits for it
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(id.lookup(*token)->pending);
  EXPECT_EQ(hash_all(), 1u);  // examined again
  EXPECT_EQ(ready, 2);
  auto code = id.lookup(*token);
  ASSERT_TRUE(code);
  EXPECT_FALSE(code->pending);
  EXPECT_EQ(code->team, "ExampleTeam");
  EXPECT_EQ(hash_all(), 0u);

  PackageIdentity at_once(dir.path() + "/bin/app", getegid(), IdentityFiles{lists(), manifest()},
                          [](std::function<void()> job) { job(); });
  code = at_once.lookup(*token);
  ASSERT_TRUE(code);
  EXPECT_FALSE(code->pending);
  EXPECT_EQ(code->team, "ExampleTeam");
}

// The program behind a token is the file the process runs: a process that
// runs another program (exec) is another token, and the token it had names
// no process any more. A file examined before is known at once in a new
// process, with no look at the process, even once that ended; not once its
// path names another file, nor once the signers list changed.
TEST_F(Policy, AProgramIsKnownByItsFileAndAnExecMakesAnotherToken) {
  std::string tool = dir.path() + "/bin/tool";
  std::filesystem::copy_file("/usr/bin/sleep", tool);
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  package("tool:amd64.list", {tool});
  auto id = identity();

  // A shell that runs the tool once told to on its standard input.
  int go[2];
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, go[0], 0);
  const char* argv[] = {"/bin/sh", "-c", "read x; exec \"$0\" 60", tool.c_str(), nullptr};
  pid_t shell = -1;
  ASSERT_EQ(posix_spawn(&shell, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(go[0]);
  auto before = process_token(shell);
  ASSERT_TRUE(before);
  EXPECT_EQ(looked_up(id, *before)->path, "/usr/bin/dash");
  ASSERT_EQ(write(go[1], "\n", 1), 1);
  ::close(go[1]);
  auto runs_tool = [&] {
    char link[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(shell) + "/exe").c_str(), link, sizeof link);
    return n <= 0 || std::string_view(link, static_cast<size_t>(n)).ends_with("/tool");
  };
  while (!runs_tool()) sched_yield();
  auto after = process_token(shell);
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(parse_token(*after)->start, parse_token(*before)->start);
  EXPECT_EQ(looked_up(id, *after)->id, "tool");
  EXPECT_FALSE(PackageIdentity("", getegid(), IdentityFiles{lists(), manifest()}, [](auto job) { job(); }).lookup(*before))
      << "the token of the program it ran before names no process";

  kill(shell, SIGKILL);
  waitpid(shell, nullptr, 0);
  // The token of a process that ran the tool and has ended.
  auto ended = [&] {
    pid_t p = test_kit::spawn({tool, "60"});
    auto token = process_token(p);
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    return token.value_or("");
  };
  auto code = id.lookup(ended());
  ASSERT_TRUE(code);
  EXPECT_EQ(code->id, "tool");
  EXPECT_TRUE(jobs.empty()) << "looked at the process";

  // The signers list changed: examined again; the process gone, not known.
  sign("# none yet\n");
  std::string gone = ended();
  EXPECT_TRUE(id.lookup(gone)->pending);
  hash_all();
  EXPECT_FALSE(id.lookup(gone));

  // Removed, its inode may go to another file: not known by it any more.
  pid_t live = test_kit::spawn({tool, "60"});
  EXPECT_EQ(looked_up(id, process_token(live).value_or(""))->id, "tool");
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
  gone = ended();
  std::filesystem::remove(tool);
  EXPECT_TRUE(id.lookup(gone)->pending);
  hash_all();
  EXPECT_FALSE(id.lookup(gone)) << "the process ended, and its file is gone";
}

}  // namespace
