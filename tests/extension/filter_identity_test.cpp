// Who is behind a flow: display names from paths, names pinned to their first
// signer, " (unverified)" for a later signer, the cache of identities, and
// the Linux identity examining new processes off the asking thread.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "app_group_kit.h"
#include "extension/events.h"
#include "filter_fixture.h"

using namespace filter_test;

TEST(AppName, BundleThenLastPlainComponent) {
  struct Row {
    const char* path;
    const char* name;
  };
  for (auto [path, name] : std::vector<Row>{
           {"/Applications/Mail.app/Contents/MacOS/Mail", "Mail"},
           {"/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner", "Outer"},
           {"/usr/bin/curl", "curl"},
           {"/opt/tool/versions/2.1.0", "tool"},
           {"/opt/tool/Versions/2.1.0", "Versions"},  // only lower-case "versions" is skipped
           {"/opt/.app/bin/x", ""},                   // a component named exactly ".app"
           {"/Apps/Name.APP/x", "x"},                 // the suffix is exact about case
           {"//usr//bin//env//", "env"},
           {"/", "/"},
           {"", ""},
           {"/1/2/versions", "/1/2/versions"},  // every component skipped
       }) {
    EXPECT_EQ(appName(path), name) << path;
  }
}

TEST(Claim, FirstSignerIsPinnedAndOthersAreUnverified) {
  Pins pins;
  EXPECT_EQ(claim("tool", "", false, pins), "tool");
  EXPECT_EQ(pins.signers().at("tool"), "");
  EXPECT_EQ(claim("tool", "", false, pins), "tool");
  EXPECT_EQ(claim("tool", "TEAM1", false, pins), "tool (unverified)");
  EXPECT_EQ(pins.names.size(), 1u);
  EXPECT_EQ(pins.signers().at("tool"), "");  // never changed by a later signer

  EXPECT_EQ(claim("Safari", "apple", false, pins), "Safari");
  EXPECT_EQ(claim("Safari", "TEAM1", false, pins), "Safari (unverified)");
}

// Any user can make a program of any name and run it first: a packaged
// program still has its name, and the other one never passes for it.
TEST(Claim, APackagedProgramKeepsItsNameAgainstAnEarlierImpostor) {
  struct Row {
    const char* first;   // the signer of the program that came first
    bool first_packaged_name;
    const char* first_named;
    const char* packaged_then;  // the packaged program's name once it came
    const char* first_again;    // the first program's name afterwards
  };
  for (auto [first, packaged_name, first_named, packaged_then, first_again] : std::vector<Row>{
           {"", true, "curl (unverified)", "curl", "curl (unverified)"},       // ~/curl before /usr/bin/curl
           {"TEAM1", true, "curl (unverified)", "curl", "curl (unverified)"},  // vouched for, still not the package
           {"", false, "curl", "curl", "curl (unverified)"},  // a pin from before packages were told apart
       }) {
    Pins pins;
    EXPECT_EQ(claim("curl", first, packaged_name, pins), first_named) << first;
    EXPECT_EQ(claim("curl", "apple", false, pins), packaged_then) << first;
    EXPECT_EQ(pins.signers().at("curl"), "apple");
    EXPECT_EQ(claim("curl", first, packaged_name, pins), first_again) << first;
  }
}

// Every program run under a new name adds a pin: the pins stay within their
// bounds, and the names a flood of unsigned programs pushes out are other
// unsigned ones, least recently used first.
TEST(Claim, PinsAreBoundedAndAFloodOfUnsignedNamesPushesOutNoSignedOne) {
  Pins pins;
  EXPECT_EQ(claim("curl", "apple", false, pins), "curl");
  EXPECT_EQ(claim("tool", "TEAM1", false, pins), "tool");
  EXPECT_EQ(claim("mine", "", false, pins), "mine");
  for (int i = 0; i < 3000; ++i) {
    claim("flood" + std::to_string(i), "", false, pins);
    if (i % 100 == 0) claim("mine", "", false, pins);  // still in use
    ASSERT_LE(pins.names.size(), kMaxPins);
  }
  EXPECT_GE(pins.names.size(), kMaxPins * 9 / 10);
  for (const char* kept : {"curl", "tool", "mine", "flood2999"}) EXPECT_TRUE(pins.names.contains(kept)) << kept;
  EXPECT_FALSE(pins.names.contains("flood1000"));
  EXPECT_EQ(claim("tool", "", false, pins), "tool (unverified)");

  // Long names: bounded in bytes as well.
  Pins long_names;
  for (int i = 0; i < 3000; ++i) claim(std::to_string(i) + std::string(250, 'x'), "", false, long_names);
  EXPECT_LE(long_names.bytes, kMaxPinBytes);
  EXPECT_LE(pins_json(long_names.signers()).size(), kMaxPinBytes + 8 * long_names.names.size());
}

namespace {

class Identify : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    identity.codes["unsigned"] = unsigned_program("/usr/local/bin/tool");
    identity.codes["signed"] = Code{"/opt/other/tool", "com.maker.tool", "TEAM1", false, true, false};
    identity.codes["apple"] = Code{"/System/Apps/Tool.app/Contents/MacOS/Tool", "com.apple.tool", "", true, true, false};
    identity.codes["badsig"] = Code{"/opt/x/badsig", "com.maker.bad", "TEAM1", false, false, false};
    identity.codes["ours"] = Code{"/usr/bin/purlow", "com.purlow.app", "PURLOWTEAM", false, true, true};
  }

  PurlowFilter::Source of(const std::string& token) {
    Flow f = flow(1, token, "1.2.3.4");
    return filter->source(f);
  }
};

}  // namespace

TEST_F(Identify, NoTokenOrAFailedLookUpIsUnknownAndNotCached) {
  Flow f = flow(1, "x", "1.2.3.4");
  f.token.reset();
  auto s = filter->source(f);
  EXPECT_EQ(s.app, "Unknown");
  EXPECT_TRUE(s.is_unsigned);
  EXPECT_FALSE(s.apple);
  EXPECT_FALSE(s.ours);
  EXPECT_EQ(identity.lookups, 0);

  EXPECT_EQ(of("gone").app, "Unknown");
  EXPECT_EQ(of("gone").app, "Unknown");
  EXPECT_EQ(identity.lookups, 2);  // looked up afresh every time
  EXPECT_EQ(filter->sources_count(), 0u);
}

TEST_F(Identify, IdentifiedOnceThenTakenFromTheCache) {
  auto s = of("signed");
  EXPECT_EQ(s.app, "tool");
  EXPECT_EQ(s.id, "com.maker.tool");
  EXPECT_FALSE(s.is_unsigned);
  EXPECT_EQ(of("signed").app, "tool");
  EXPECT_EQ(identity.lookups, 1);
}

TEST_F(Identify, UnsignedPinsTheEmptySignerSoLaterSignersAreUnverified) {
  EXPECT_EQ(of("unsigned").app, "tool");
  EXPECT_EQ(of("signed").app, "tool (unverified)");
  identity.codes["team2"] = Code{"/usr/bin/tool", "com.team2.tool", "TEAM2", false, true, false};
  EXPECT_EQ(of("team2").app, "tool (unverified)");
  EXPECT_EQ(filter->pins().at("tool"), "");
  // The file holds the first signer and never a suffixed name.
  loop.run_posted();
  auto pins = read_pins(*folder.read("apps.json"));
  ASSERT_TRUE(pins);
  EXPECT_EQ(pins->size(), 1u);
  EXPECT_EQ(pins->at("tool"), "");
}

TEST_F(Identify, ApplePinsAppleAndAnInvalidSignatureHasNoTeam) {
  auto a = of("apple");
  EXPECT_EQ(a.app, "Tool");
  EXPECT_TRUE(a.apple);
  EXPECT_EQ(filter->pins().at("Tool"), "apple");
  EXPECT_EQ(of("badsig").app, "badsig");
  EXPECT_EQ(filter->pins().at("badsig"), "");  // the team counts only with a valid signature
  EXPECT_TRUE(of("ours").ours);
}

// The group the kernel saw as the process connected decides: the app's file
// run without the app's group (not executed as the app) is not the app.
TEST_F(Identify, TheAppIsOursOnlyWithTheAppsGroupAsItConnected) {
  for (const auto& [token, egid, ours] : std::vector<std::tuple<std::string, std::optional<gid_t>, bool>>{
           {"ours", FakeIdentity::kAppGroup, true}, {"ours2", FakeIdentity::kAppGroup + 1, false}, {"ours3", std::nullopt, true}}) {
    identity.codes[token] = identity.codes["ours"];
    Flow f = flow(1, token, "1.2.3.4");
    f.egid = egid;
    EXPECT_EQ(filter->source(f).ours, ours) << token;
  }
}

TEST_F(Identify, PinsSurviveARestart) {
  EXPECT_EQ(of("signed").app, "tool");
  make();
  EXPECT_EQ(filter->pins().at("tool"), "TEAM1");
  EXPECT_EQ(of("unsigned").app, "tool (unverified)");
}

TEST_F(Identify, TheCacheIsEmptiedOnceItHolds5001) {
  identity.codes.clear();
  for (int i = 0; i <= 5001; ++i) identity.codes["t" + std::to_string(i)] = unsigned_program("/bin/p");
  for (int i = 0; i < 5001; ++i) of("t" + std::to_string(i));
  EXPECT_EQ(filter->sources_count(), 5001u);
  of("t5001");
  EXPECT_EQ(filter->sources_count(), 1u);
}

namespace {

std::string own_program() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return std::string(exe, static_cast<size_t>(std::max<ssize_t>(n, 0)));
}

// Keeps the jobs the identity hands its threads, to run them when told.
struct Jobs {
  std::vector<std::function<void()>> queued;
  Hasher worker() {
    return [this](std::function<void()> job) { queued.push_back(std::move(job)); };
  }
  size_t run() {
    auto now = std::move(queued);
    queued.clear();
    for (auto& job : now) job();
    return now.size();
  }
};

const Hasher kAtOnce = [](std::function<void()> job) { job(); };

}  // namespace

TEST(PackageIdentity, NamesTheRunningProcessAndRefusesAStaleToken) {
  std::optional<test_kit::RealGroupApart> as_the_app(std::in_place);
  if (!as_the_app->ok()) GTEST_SKIP() << test_kit::RealGroupApart::kWhy;
  std::string exe = own_program();
  ASSERT_FALSE(exe.empty());
  auto token = process_token(getpid());
  ASSERT_TRUE(token);
  PackageIdentity ours(exe, getegid(), {}, kAtOnce);
  auto code = ours.lookup(*token);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->path, exe);
  EXPECT_TRUE(code->ours);
  EXPECT_FALSE(PackageIdentity("/usr/bin/true", getegid(), {}, kAtOnce).lookup(*token)->ours);
  // The app's file without the app's group: it was not started as the app.
  EXPECT_FALSE(PackageIdentity(exe, getegid() + 1, {}, kAtOnce).lookup(*token)->ours);
  // The app's group as its real group too: it did not start the app in secure mode.
  as_the_app.reset();
  EXPECT_FALSE(PackageIdentity(exe, getegid(), {}, kAtOnce).lookup(*token)->ours);
  // Same pid, another start time: another process.
  EXPECT_FALSE(ours.lookup(std::to_string(getpid()) + ":1"));
  EXPECT_FALSE(ours.lookup("nonsense"));
}

// A token's text, and its fields read back, at the widest and the narrowest.
TEST(Token, ReadsBackTheFieldsItWasMadeOf) {
  constexpr uint64_t kMax = UINT64_MAX;
  EXPECT_EQ(PurlowFilter::make_token(0, 0, 0, 0), "0:0:0:0");
  EXPECT_EQ(PurlowFilter::make_token(UINT32_MAX, kMax, kMax, kMax),
            "4294967295:18446744073709551615:18446744073709551615:18446744073709551615");
  for (auto [pid, start, dev, ino] : std::vector<std::tuple<uint32_t, uint64_t, uint64_t, uint64_t>>{
           {1, 2, 3, 4}, {UINT32_MAX, kMax, kMax, kMax}, {4242, 98765432101, 2049, 131}}) {
    auto parts = PurlowFilter::parse_token(PurlowFilter::make_token(pid, start, dev, ino));
    ASSERT_TRUE(parts);
    EXPECT_EQ(std::tie(parts->pid, parts->start, parts->dev, parts->ino), std::tie(pid, start, dev, ino));
  }
}

namespace {

// `program` running with `env` as its whole environment, under this process
// as its debugger if asked; ended and reaped when it goes.
class Running {
 public:
  Running(const std::string& program, std::vector<std::string> env, bool traced) {
    std::vector<char*> envp, argv{const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);  // what the loader says goes nowhere
      if (null < 0 || dup2(null, 2) != 2 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(3);
    }
    // It stops once the exec is complete (its environment in place); then it
    // goes on traced, or is let go.
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_ && WIFSTOPPED(status))
      ptrace(traced ? PTRACE_CONT : PTRACE_DETACH, pid_, nullptr, nullptr);
  }
  ~Running() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace

// The app's own file counts as the app only while nothing else runs in its
// process: otherwise it is decided like any other program.
TEST(PackageIdentity, TheAppWithALibraryPutInOrUnderADebuggerIsNotOurs) {
  test_kit::RealGroupApart as_the_app;
  if (!as_the_app.ok()) GTEST_SKIP() << test_kit::RealGroupApart::kWhy;
  const std::string app = "/usr/bin/sleep", library = "/lib/x86_64-linux-gnu/libm.so.6";
  struct Row {
    std::vector<std::string> env;
    bool traced;
    bool ours;
  };
  PackageIdentity identity(app, getegid(), {}, kAtOnce);
  for (const auto& [env, traced, ours] : std::vector<Row>{{{"LD_PRELOAD=" + library}, false, false},
                                                         {{"PATH=/bin", "LD_LIBRARY_PATH=/nonexistent"}, false, false},
                                                         {{"LD_AUDIT=/nonexistent.so"}, false, false},
                                                         {{}, true, false},
                                                         {{"PATH=/bin"}, false, true}}) {
    Running p(app, env, traced);
    ASSERT_GT(p.pid(), 0);
    auto token = process_token(p.pid());
    ASSERT_TRUE(token);
    auto code = identity.lookup(*token);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->path, app);
    EXPECT_EQ(code->ours, ours) << (env.empty() ? "traced" : env.back());
  }
}

namespace {

// Python mapping one file as code the way a plug-in loader would, then waiting
// until this test lets it go. `how` says which file: a path, the same path
// removed once mapped, or a memory file.
class MapsCode {
 public:
  MapsCode(const std::string& how, const std::string& path) {
    int ready[2], hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ready[1], 1);
      dup2(hold[0], 0);
      execl("/usr/bin/python3", "python3", "-c",
            "import mmap, os, sys\n"
            "how, path = sys.argv[1], sys.argv[2]\n"
            "if how == 'memfd':\n"
            "    fd = os.memfd_create('plugin'); os.write(fd, bytes(4096))\n"
            "else:\n"
            "    fd = os.open(path, os.O_RDONLY)\n"
            "code = mmap.mmap(fd, 4096, prot=mmap.PROT_READ | mmap.PROT_EXEC)\n"
            "if how == 'deleted': os.unlink(path)\n"
            "os.write(1, b'r'); sys.stdin.read()\n",
            how.c_str(), path.c_str(), nullptr);
      _exit(3);
    }
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    char c = 0;
    mapped_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~MapsCode() {
    close(hold_);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return mapped_ ? pid_ : -1; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool mapped_ = false;
};

}  // namespace

// Code a plug-in path or a dlopen brings in after start runs with the app's
// voice as surely as a preloaded library: only files no ordinary user can
// change may be mapped as code in the app's own process.
TEST(PackageIdentity, TheAppRunningCodeFromAFileAUserCanWriteIsNotOurs) {
  test_kit::RealGroupApart as_the_app;
  if (!as_the_app.ok()) GTEST_SKIP() << test_kit::RealGroupApart::kWhy;
  const std::string app = std::filesystem::canonical("/usr/bin/python3");
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  struct Row {
    std::string how;
    uid_t owner;
    mode_t mode;
    bool ours;
  };
  PackageIdentity identity(app, getegid(), {}, kAtOnce);
  for (const auto& [how, owner, mode, ours] : std::vector<Row>{{"file", 0, 0755, true},
                                                              {"file", 1500, 0755, false},
                                                              {"file", 0, 0777, false},
                                                              {"file", 0, 0775, false},
                                                              {"deleted", 1500, 0755, false},
                                                              {"memfd", 0, 0, false}}) {
    std::string path = dir.path() + "/plugin.so";
    std::ofstream(path) << std::string(4096, '\0');
    ASSERT_EQ(chown(path.c_str(), owner, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    MapsCode p(how, path);
    ASSERT_GT(p.pid(), 0) << how;
    auto token = process_token(p.pid());
    ASSERT_TRUE(token);
    auto code = identity.lookup(*token);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->ours, ours) << how << " owned by " << owner << " mode " << std::oct << mode;
    std::filesystem::remove(path);
  }
}

// A program no package installed, named as a command a package installs, is
// marked so: it must not pass for the packaged one.
TEST(PackageIdentity, AProgramNamedAsAPackagedCommandIsMarked) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/info");
  std::ofstream(dir.path() + "/info/curl.list") << "/.\n/usr\n/usr/bin\n/usr/bin/curl\n";
  std::ofstream(dir.path() + "/info/mount.list") << "/bin/mount\n";  // from before the merged /usr
  PackageIdentity identity("/usr/bin/purlow", getegid(), IdentityFiles{dir.path() + "/info", dir.path() + "/signers.txt"}, kAtOnce);
  struct Row {
    const char* path;
    bool packaged_name;
  };
  for (auto [path, packaged_name] : std::vector<Row>{{"/home/user/curl", true},
                                                     {"/tmp/mount", true},
                                                     {"/home/user/curlish", false},
                                                     {"/home/user/bin", false}}) {
    Code c = identity.examine(path);
    EXPECT_FALSE(c.apple) << path;
    EXPECT_EQ(c.packaged_name, packaged_name) << path;
  }
}

// The thread that asks about a process it has not met reads none of its
// files: it hears `pending`, the process is examined on the worker once, and
// the answer, kept by token, comes at once from then on.
TEST(PackageIdentity, ANewProcessIsExaminedOnceOnTheWorkerAndThenKnown) {
  test_kit::RealGroupApart as_the_app;
  if (!as_the_app.ok()) GTEST_SKIP() << test_kit::RealGroupApart::kWhy;
  TempDir dir;
  Jobs jobs;
  PackageIdentity identity(own_program(), getegid(), IdentityFiles{dir.path() + "/info", dir.path() + "/signers.txt"}, jobs.worker());
  int ready = 0;
  identity.when_ready([&] { ++ready; });
  auto token = process_token(getpid());
  ASSERT_TRUE(token);
  for (const std::string& t : {*token, std::string("nonsense")}) {
    EXPECT_TRUE(identity.lookup(t)->pending) << t;
    EXPECT_TRUE(identity.lookup(t)->pending) << t;
  }
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(jobs.run(), 2u);  // one examination each
  EXPECT_EQ(ready, 2);
  auto code = identity.lookup(*token);
  ASSERT_TRUE(code);
  EXPECT_FALSE(code->pending);
  EXPECT_EQ(code->path, own_program());
  EXPECT_TRUE(code->ours);
  EXPECT_FALSE(identity.lookup("nonsense"));  // no such process, and known to be none
  EXPECT_EQ(jobs.run(), 0u);
  EXPECT_EQ(ready, 2);
}

// A process stays the program it was found to be, but speaks for its file
// (for other processes that run it) only while the package lists and the
// signers list it was found under are the ones in force.
TEST(PackageIdentity, AProcessFoundUnderOlderListsNoLongerSpeaksForItsFile) {
  TempDir dir;
  Jobs jobs;
  const std::string info = dir.path() + "/info";
  std::filesystem::create_directories(info);
  PackageIdentity identity("/usr/bin/purlow", getegid(), IdentityFiles{info, dir.path() + "/signers.txt"}, jobs.worker());
  auto token = process_token(getpid());
  ASSERT_TRUE(token);
  EXPECT_TRUE(identity.program(*token)->pending);
  EXPECT_EQ(jobs.run(), 1u);
  ASSERT_TRUE(identity.program(*token)->sealed) << "this program and its folders are root's alone";
  std::ofstream(info + "/other.list") << "/usr/bin/other\n";
  std::filesystem::last_write_time(info, std::filesystem::last_write_time(info) + std::chrono::seconds(1));
  auto code = identity.program(*token);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->path, own_program());
  EXPECT_FALSE(code->sealed);
}

// The package lists can be read on the worker, ahead of the processes
// examined after them: the caller goes on at once, and a process asked about
// meanwhile is pending, then found under the lists (its program one of a package's).
TEST(PackageIdentity, ListsReadOnTheWorkerComeBeforeTheProcessesExaminedAfterThem) {
  TempDir dir;
  Jobs jobs;
  const std::string info = dir.path() + "/info";
  std::filesystem::create_directories(info);
  std::ofstream(info + "/mine.list") << own_program() << "\n";
  PackageIdentity identity("/usr/bin/purlow", getegid(), IdentityFiles{info, dir.path() + "/signers.txt"}, jobs.worker());
  identity.load_later();
  EXPECT_EQ(jobs.queued.size(), 1u) << "read by the caller";
  auto token = process_token(getpid());
  ASSERT_TRUE(token);
  EXPECT_TRUE(identity.program(*token)->pending);
  EXPECT_EQ(jobs.run(), 2u);
  auto code = identity.program(*token);
  ASSERT_TRUE(code);
  EXPECT_FALSE(code->pending);
  EXPECT_EQ(code->id, "mine");
  EXPECT_TRUE(code->apple);
}

// A flow of a process not met before waits for its examination, then is
// decided by the rules and resumed.
TEST(PackageIdentity, AFlowWaitsForItsProcessToBeExaminedAndIsResumedWithItsVerdict) {
  TempDir dir;
  Jobs jobs;
  PackageIdentity identity("/usr/bin/purlow", getegid(), IdentityFiles{dir.path() + "/info", dir.path() + "/signers.txt"}, jobs.worker());
  Folder folder(dir.path() + "/state");
  fw::ManualLoop loop;
  auto provider = std::make_shared<SimulatedProvider>();
  auto filter = std::make_shared<Filter>(folder, loop, identity);
  filter->start(provider);
  filter->setRules(R"({"apps":{")" + appName(own_program()) + R"(":{"any":false}}})");
  Flow f;
  f.id = 1;
  f.token = process_token(getpid());
  f.remote = Endpoint{"192.0.2.1", "443"};
  EXPECT_EQ(filter->newFlow(f), Verdict::pause);
  EXPECT_TRUE(provider->resumed().empty());
  EXPECT_EQ(jobs.run(), 1u);
  EXPECT_EQ(provider->resumed(), (std::vector<std::pair<FlowId, Verdict>>{{1, Verdict::drop}}));
  f.id = 2;
  EXPECT_EQ(filter->newFlow(f), Verdict::drop);  // known from now on
  EXPECT_EQ(jobs.run(), 0u);
}
