// The real PurlowFilter program, in a network namespace of its own, with a
// temporary folder and socket: the app connects, pushes a table, and a flow
// handed in through the simulated provider gets its verdict and comes back in
// an event. A program that is not the app is refused.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bridge/bridge.h"
#include "bridge/client.h"
#include "filter_fixture.h"
#include "filter_link_kit.h"
#include "spawn_kit.h"
#include "app_group_kit.h"

namespace {

using filter_test::hello;
using filter_test::TempDir;
using nlohmann::json;

using test_kit::self_exe;
using test_kit::spawn;

// One line-protocol connection to the simulated provider.
class Control {
 public:
  explicit Control(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Control() { close(fd_); }
  bool ok() const { return ok_; }
  std::string ask(const std::string& line) {
    std::string text = line + "\n";
    if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return "";
    return read_line();
  }
  // The next line the provider says of itself (a resumed flow).
  std::string read_line() {
    while (true) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      char b[512];
      ssize_t n = recv(fd_, b, sizeof b, 0);
      if (n <= 0) return "";
      buf_.append(b, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  bool ok_ = false;
  std::string buf_;
};

class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(installed.ok()) << "could not install the app";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    log_ = fdopen(p[0], "r");
    pid_ = spawn({"unshare", "--net", std::string(PURLOW_BIN_DIR) + "/extension/PurlowFilter", "--dir", state(),
                  "--socket", sock(), "--app", installed.path(), "--uid", std::to_string(getuid()), "--simulate",
                  dir.path() + "/sim"},
                 -1, p[1]);
    close(p[1]);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(wait_log("Purlow filter: serving " + sock())) << "the filter did not start";
    sleeper_ = spawn({"sleep", "120"});
    ASSERT_GT(sleeper_, 0);
    control = std::make_unique<Control>(dir.path() + "/sim");
    ASSERT_TRUE(control->ok());
  }

  void TearDown() override {
    control.reset();
    for (pid_t p : {pid_, sleeper_}) {
      if (p <= 0) continue;
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    if (log_) fclose(log_);
  }

  std::string state() const { return dir.path() + "/state"; }
  std::string sock() const { return dir.path() + "/filter.sock"; }

  // Reads the filter's standard error until a line starts with `prefix`.
  bool wait_log(const std::string& prefix) {
    char line[4096];
    while (fgets(line, sizeof line, log_))
      if (std::string(line).rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::unique_ptr<bridge::LinkClient> app() { return filter_test::connect_relayed(installed.path(), sock()); }

  // Events until `done` says every expected element has arrived (at most 5).
  static json events_until(bridge::LinkClient& c, const std::function<bool(const json&)>& done) {
    json all = {{"flows", json::array()}, {"blocked", json::array()}, {"ask", json::array()}};
    for (int i = 0; i < 5 && !done(all); ++i) {
      auto f = c.receive();
      if (!f) break;
      if (f->kind != frame::Kind::events) continue;
      auto e = json::parse(f->payload);
      for (const char* k : {"flows", "blocked", "ask"})
        for (auto& el : e.at(k)) all[k].push_back(el);
    }
    return all;
  }

  // The flow's verdict. The first flow of a process the filter has not met
  // waits while its program is examined, and is resumed with its verdict; the
  // resume may be said before the pause, from another thread.
  std::string flow(int id, const std::string& address, const std::string& name) {
    std::string said = control->ask("flow " + std::to_string(id) + " " + std::to_string(sleeper_) + " " + address + " 443 6 " + name);
    std::string resumed, mark = "resume " + std::to_string(id) + " ";
    if (said.starts_with(mark)) {
      resumed = said;
      said = control->read_line();
    }
    if (said != "verdict " + std::to_string(id) + " pause") return said;
    if (resumed.empty()) resumed = control->read_line();
    return resumed.starts_with(mark) ? "verdict " + resumed.substr(7) : resumed;
  }

  test_kit::AppGroup installed{test_kit::app_program()};
  TempDir dir;
  pid_t pid_ = -1;
  pid_t sleeper_ = -1;
  FILE* log_ = nullptr;
  std::unique_ptr<Control> control;
};

}  // namespace

TEST_F(Daemon, DecidesByThePushedTableAndReportsBack) {
  auto c = app();
  ASSERT_TRUE(c);
  hello(*c);
  const std::string table = R"({"apps":{"sleep":{"hosts":{"blocked.example":false}}}})";
  ASSERT_TRUE(c->send(frame::Kind::set_rules, table));
  ASSERT_TRUE(c->send(frame::Kind::enable, "\1"));
  auto enabled = c->receive();
  ASSERT_TRUE(enabled);
  EXPECT_EQ(enabled->kind, frame::Kind::enabled);
  EXPECT_EQ(enabled->payload, "\1");

  EXPECT_EQ(flow(1, "1.2.3.4", "blocked.example"), "verdict 1 drop");
  EXPECT_EQ(flow(2, "5.6.7.8", "fine.example"), "verdict 2 track");
  EXPECT_EQ(control->ask("report 2 statistics 100 20"), "ok");

  json all = events_until(*c, [](const json& a) { return !a["blocked"].empty() && !a["flows"].empty(); });
  EXPECT_EQ(all["blocked"], json::parse(R"([["sleep","blocked.example",1]])"));
  EXPECT_EQ(all["flows"], json::parse(R"([["sleep","fine.example",100,20]])"));

  std::ifstream stored(state() + "/rules.json");
  std::string bytes((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, table);
  struct stat st{};
  ASSERT_EQ(stat(state().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A program that speaks the link but is not the app.
static std::string impostor_path() { return std::string(PURLOW_BIN_DIR) + "/tests/extension/filter_impostor"; }

TEST_F(Daemon, RefusesAProgramThatIsNotTheApp) {
  auto c = app();
  ASSERT_TRUE(c);
  hello(*c);
  std::string impostor = impostor_path();
  pid_t p = spawn({impostor, sock()});
  ASSERT_GT(p, 0);
  int status = 0;
  ASSERT_EQ(waitpid(p, &status, 0), p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(wait_log("Purlow filter: refused a connection: it does not hold the app's group"));

  // The app is still the client, and the impostor's table never took hold.
  EXPECT_EQ(flow(1, "1.2.3.4", "blocked.example"), "verdict 1 track");
  EXPECT_EQ(control->ask("report 1 statistics 7 0"), "ok");
  json all = events_until(*c, [](const json& a) { return !a["flows"].empty(); });
  EXPECT_EQ(all["flows"], json::parse(R"([["sleep","blocked.example",7,0]])"));
}

// Any user may make a mount namespace of their own (through a user namespace)
// and put another program over the app's path there: the path names the app,
// the file is another.
TEST_F(Daemon, AProgramPutOverTheAppsPathInAnotherNamespaceIsRefused) {
  auto c = app();
  ASSERT_TRUE(c);
  hello(*c);
  std::string impostor = impostor_path();
  struct Row {
    std::vector<std::string> unshare;
    const char* reason;
  };
  for (const auto& [unshare, reason] : std::vector<Row>{{{"unshare", "--mount"}, "another mount namespace"},
                                                        {{"unshare", "--user", "--map-root-user", "--mount"},
                                                         "another user namespace"}}) {
    std::vector<std::string> argv = unshare;
    // It holds the app's group as the app does (its effective group alone),
    // as if it had come by it, so the check that follows that one is the one tried.
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--egid=" + std::to_string(installed.gid()), "--keep-groups"});
    // -p: the shell keeps an effective group apart from its real one.
    argv.insert(argv.end(), {"sh", "-p", "-c", R"(mount --bind "$0" "$1" && exec "$1" "$2")", impostor, installed.path(), sock()});
    pid_t p = spawn(argv);
    ASSERT_GT(p, 0);
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reason << " " << status;
    EXPECT_TRUE(wait_log(std::string("Purlow filter: refused a connection: it runs in ") + reason)) << reason;
  }
  // The impostors' table never took hold.
  EXPECT_EQ(flow(1, "1.2.3.4", "blocked.example"), "verdict 1 track");
}

// The app's own bridge against the real program: it turns filtering on, the
// table it was given reaches the filter, and the filter's events come back
// through the bridge's callback.
TEST_F(Daemon, TheAppsBridgeTurnsFilteringOnAndReceivesEvents) {
  fw::ManualLoop queue;
  std::vector<std::string> events;
  bridge::Settings settings;
  settings.socket = test_kit::start_app(installed.path(), sock());
  settings.socket_owner = getuid();
  bridge::Bridge b(queue, settings, [&](std::string_view e) { events.emplace_back(e); });
  auto until = [&](auto done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      queue.run_posted();
      if (!done()) queue.wait_posted(std::chrono::milliseconds(50));
    }
    return done();
  };
  // The statuses in the order said, among the link's other events (who it
  // is, what is in force).
  auto statuses = [&] {
    std::vector<std::string> said;
    for (const auto& e : events)
      if (json::parse(e).contains("status")) said.push_back(e);
    return said;
  };
  b.send(false, R"({"apps":{"sleep":{"hosts":{"blocked.example":false}}}})");
  b.start();
  ASSERT_TRUE(until([&] { return statuses().size() >= 1; }));
  EXPECT_EQ(statuses()[0], R"({"status":"off","detail":""})");
  b.enable(true);
  ASSERT_TRUE(until([&] { return statuses().size() >= 4; }));
  EXPECT_EQ(statuses(), (std::vector<std::string>{R"({"status":"off","detail":""})", R"({"status":"installing","detail":""})",
                                                  R"({"status":"allow","detail":""})", R"({"status":"on","detail":""})"}));
  auto connected = R"({"connected":true,"steers":true,"group":"sudo"})";
  EXPECT_TRUE(until([&] { return std::find(events.begin(), events.end(), connected) != events.end(); }));
  // The stored table follows the link's hello; flows are decided by the
  // previous one until it has been read.
  int id = 0;
  bool dropped = false;
  EXPECT_TRUE(until([&] {
    if (dropped) return true;
    ++id;
    dropped = flow(id, "1.2.3.4", "blocked.example") == "verdict " + std::to_string(id) + " drop";
    return dropped;
  }));
  auto traffic = [&] {
    return std::find_if(events.begin(), events.end(), [](const std::string& e) { return json::parse(e).contains("blocked"); });
  };
  ASSERT_TRUE(until([&] { return traffic() != events.end(); }));
  EXPECT_EQ(json::parse(*traffic())["blocked"], json::parse(R"([["sleep","blocked.example",1]])"));
}

TEST(DaemonStart, RefusesAStateFolderThatIsALinkWithAClearMessage) {
  TempDir dir;
  std::string elsewhere = dir.path() + "/elsewhere", state = dir.path() + "/state";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), state.c_str()), 0);
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  pid_t pid = spawn({"unshare", "--net", std::string(PURLOW_BIN_DIR) + "/extension/PurlowFilter", "--dir", state, "--socket",
                     dir.path() + "/filter.sock", "--app", self_exe(), "--uid", std::to_string(getuid())},
                    -1, p[1]);
  close(p[1]);
  ASSERT_GT(pid, 0);
  FILE* log = fdopen(p[0], "r");
  char line[4096] = {};
  ASSERT_TRUE(fgets(line, sizeof line, log));
  fclose(log);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(std::string(line), "Purlow filter: refusing to start: the state folder is not safe: " + state +
                                   ": a symbolic link or not a folder\n");
  struct stat st{};
  ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// A client or child that goes away mid-write makes the write fail with EPIPE;
// the signal must not end the daemon.
TEST_F(Daemon, IgnoresBrokenPipes) {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  unsigned long long ignored = 0;
  while (std::getline(status, line))
    if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_TRUE(ignored & (1ull << (SIGPIPE - 1))) << std::hex << ignored;
}
