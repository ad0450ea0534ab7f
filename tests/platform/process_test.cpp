#include "platform/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "app_group_kit.h"

namespace {

using platform::ProcessRequest;

TEST(Process, CapturesOutputErrorAndStatus) {
  platform::SystemRunner r;
  auto out = r.run({"/bin/sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->out, "out");
  EXPECT_EQ(out->err, "err");
  EXPECT_EQ(out->status, 3);
  EXPECT_FALSE(out->success());
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
  platform::SystemRunner r;
  auto out = r.run({"/bin/echo", "$(id)", ";", "`x`", "a b"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "$(id) ; `x` a b\n");
}

TEST(Process, FeedsStandardInputLargerThanAPipe) {
  platform::SystemRunner r;
  std::string big(1 << 20, 'x');
  auto out = r.run(ProcessRequest{{"/bin/cat"}, big, std::chrono::milliseconds(20000)});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->success());
  EXPECT_EQ(out->out.size(), big.size());
}

TEST(Process, ChildWithoutInputReadsEndOfFile) {
  platform::SystemRunner r;
  auto out = r.run({"/bin/cat"});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->success());
  EXPECT_EQ(out->out, "");
}

TEST(Process, TimeLimitKillsTheChild) {
  platform::SystemRunner r;
  auto out = r.run(ProcessRequest{{"/bin/sleep", "30"}, std::nullopt, std::chrono::milliseconds(200)});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->success());
}

TEST(Process, OutputPastTheLimitEndsTheChild) {
  platform::SystemRunner r;
  ProcessRequest endless{{"/usr/bin/yes"}, std::nullopt, std::chrono::milliseconds(20000)};
  endless.max_out = 100000;
  auto out = r.run(endless);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->cut);
  EXPECT_FALSE(out->timed_out);
  EXPECT_FALSE(out->success());
  EXPECT_EQ(out->out.size(), endless.max_out);
  // Output of exactly the limit is whole.
  ProcessRequest exact;
  exact.argv = {"/bin/sh", "-c", "printf 12345"};
  exact.max_out = 5;
  auto whole = r.run(exact);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->cut);
  EXPECT_TRUE(whole->success());
  EXPECT_EQ(whole->out, "12345");
}

// Children started at once from several threads, while code elsewhere in the
// process holds a pipe made without close-on-exec (as a library may): each
// child holds its standard three and nothing of its siblings' or the process's.
TEST(Process, ChildrenGetOnlyTheirStandardDescriptors) {
  std::atomic<bool> done{false};
  std::thread careless([&] {
    int held[2] = {-1, -1};
    while (!done) {
      int p[2];
      if (::pipe(p) != 0) continue;
      for (int fd : held)
        if (fd >= 0) ::close(fd);
      held[0] = p[0], held[1] = p[1];
      std::this_thread::yield();
    }
    for (int fd : held) ::close(fd);
  });
  std::mutex m;
  std::vector<std::string> listings;
  std::vector<std::thread> starters;
  for (int t = 0; t < 6; ++t) {
    starters.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        ProcessRequest lister;
        lister.argv = {PURLOW_FD_LISTER};
        // Half of them read their input from a pipe of their own.
        if ((t + i) % 2) lister.input = "";
        auto out = platform::runner().run(lister);
        std::lock_guard lock(m);
        listings.push_back(out ? out->out : out.error().message);
      }
    });
  }
  for (auto& s : starters) s.join();
  done = true;
  careless.join();
  ASSERT_EQ(listings.size(), 60u);
  EXPECT_THAT(listings, testing::Each(testing::Eq("0\n1\n2\n")));
}

TEST(Process, MissingProgramIsAnError) {
  platform::SystemRunner r;
  auto out = r.run({"/nonexistent/tool", "x"});
  EXPECT_FALSE(out);
}

TEST(Process, RecordingRunnerStandsInForTheSystem) {
  platform::RecordingRunner fake([](const ProcessRequest& req) -> fw::Result<platform::ProcessOutput> {
    platform::ProcessOutput o;
    o.status = 0;
    o.out = req.argv.back();
    return o;
  });
  platform::ScopedRunner scoped(fake);
  auto out = platform::runner().run({"/usr/bin/curl", "--url", "x"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "x");
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fake.calls()[0].argv[0], "/usr/bin/curl");
}

// What `fd` gives until `marker` has come, for at most ten seconds.
std::string read_until(int fd, const std::string& marker) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find(marker) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A program that runs beside the app holds its two pipes and standard error
// and nothing else of the app's (not even what the app opened without
// close-on-exec), the user's group and not the app's, and only the
// environment it is given; it ends with the object.
TEST(Companion, HoldsItsPipesAndTheUsersGroupAloneAndEndsWithTheObject) {
  std::optional<test_kit::RealGroupApart> as_the_app(std::in_place);
  if (!as_the_app->ok()) GTEST_SKIP() << test_kit::RealGroupApart::kWhy;
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  auto child = platform::Companion::start(
      {"/bin/sh", "-c",
       "ls /proc/$$/fd; tr '\\0' '\\n' </proc/$$/environ; grep '^Gid:' /proc/$$/status; echo end; exec cat"},
      {"ONLY=this", "AND=that"});
  ::close(stray);
  ASSERT_TRUE(child) << child.error().message;
  std::string said = read_until((*child)->output(), "end\n");
  std::string gid = std::to_string(::getgid());
  EXPECT_EQ(said, "0\n1\n2\nONLY=this\nAND=that\nGid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid + "\nend\n");
  // Still there, reading its input until the object closes it.
  pid_t pid = (*child)->pid();
  EXPECT_EQ(::kill(pid, 0), 0);
  child->reset();
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace

// Both programs ignore SIGPIPE first thing, so a child that exits without
// reading its input makes the write fail with EPIPE instead of ending us.
TEST(Process, AChildThatLeavesItsInputUnreadIsReportedNotFatal) {
  platform::ignore_broken_pipes();
  platform::SystemRunner r;
  auto out = r.run(ProcessRequest{{"/bin/true"}, std::string(10 << 20, 'x'), std::chrono::milliseconds(20000)});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 0);
  EXPECT_EQ(out->input_error, std::strerror(EPIPE));
  // Input taken in full reports nothing.
  auto cat = r.run(ProcessRequest{{"/bin/cat"}, std::string(10 << 20, 'x'), std::chrono::milliseconds(20000)});
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->input_error, "");
}
