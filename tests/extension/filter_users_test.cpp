// PurlowFilter in a network namespace of its own with two ordinary users' apps
// on its link: a member of a group the test creates and names with --group,
// and a user who is not, both by uids that no account holds. Their programs
// (copies of filter_probe, run as those users) connect to test hosts over TCP
// and UDP: the member's to the ".2" addresses, the other's to the ".3" ones. The app is installed as it is on
// a system: root's, setgid to a group of its own that the test creates. Each
// test runs with programs found by the connect recorder (BPF) and through
// /proc.
#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "file_systems_kit.h"
#include "filter_fixture.h"
#include "netns_kit.h"

namespace {

using filter_test::TempDir;
using nlohmann::json;
using namespace std::chrono_literals;

// A program whose standard output (and error) is read line by line on a
// thread of its own, and whose standard input takes lines.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read(fd); });
  }
  ~Child() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  // Sends `sig` and waits for the program to end.
  void end(int sig) {
    if (pid_ > 0) {
      kill(pid_, sig);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  void say(const std::string& line) { (void)!::write(in_, (line + "\n").data(), line.size() + 1); }
  // The first line not taken yet that starts with `prefix`, taken; empty when
  // none came within `timeout` or the program ended.
  std::string take(const std::string& prefix, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(m_);
    std::string found;
    cv_.wait_for(lock, timeout, [&] {
      for (auto it = lines_.begin(); it != lines_.end(); ++it)
        if (it->starts_with(prefix)) {
          found = *it;
          lines_.erase(it);
          return true;
        }
      return ended_;
    });
    return found;
  }
  // Every traffic event ("events JSON") taken so far, its elements gathered,
  // until `done` holds of them or `timeout` passes.
  json events_until(const std::function<bool(const json&)>& done, std::chrono::seconds timeout = 30s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done(events_) && std::chrono::steady_clock::now() < end) {
      std::string line = take("events ", std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now()) + 1s);
      if (line.empty()) break;
      auto e = json::parse(line.substr(7));
      for (const char* k : {"flows", "blocked", "ask"})
        for (auto& el : e.at(k)) events_[k].push_back(el);
    }
    return events_;
  }

 private:
  void read(int fd) {
    FILE* f = fdopen(fd, "r");
    char text[65536];
    while (f && fgets(text, sizeof text, f)) {
      std::string l = text;
      if (!l.empty() && l.back() == '\n') l.pop_back();
      std::lock_guard lock(m_);
      lines_.push_back(std::move(l));
      cv_.notify_all();
    }
    if (f) fclose(f);
    std::lock_guard lock(m_);
    ended_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int in_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  json events_ = {{"flows", json::array()}, {"blocked", json::array()}, {"ask", json::array()}};
};

struct User {
  uid_t uid;
  bool member;  // of the group that steers
  const char* v4;
  const char* v6;
};
// The first of two ids in a row, from 1500, that no account or group of this
// machine holds: the filter names a user with an account by its login name.
uid_t free_ids() {
  uid_t id = 1500;
  while (getpwuid(id) || getpwuid(id + 1) || getgrgid(id) || getgrgid(id + 1)) ++id;
  return id;
}
const User kMember{free_ids(), true, "198.18.0.2", "2001:db8:18::2"};
const User kOther{kMember.uid + 1, false, "198.18.0.3", "2001:db8:18::3"};

class PerUser : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the per-user filter tests need root (network namespaces, iptables, groupadd)";
    for (const std::string& g : {group, app_group}) {
      netns_test::run({"/usr/sbin/groupdel", g});
      ASSERT_TRUE(netns_test::run({"/usr/sbin/groupadd", g})) << "could not create the test group " << g;
    }
    ns = std::make_unique<netns_test::Namespaces>("pfu" + std::to_string(getpid() % 100000));
    ASSERT_TRUE(ns->ok()) << "could not set up the test namespaces";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(place_programs());
    std::ofstream(path("resolv.conf")) << "nameserver 198.18.0.2\n";
    start_filter("app");
    member = as(kMember, {path("app"), sock()});
    other = as(kOther, {path("app"), sock()});
  }

  void TearDown() override {
    member.reset();
    other.reset();
    if (daemon) daemon->end(SIGTERM);
    daemon.reset();
    ns.reset();
    for (const std::string& g : {group, app_group}) netns_test::run({"/usr/sbin/groupdel", g});
  }

  // How the filter finds a connection's program: "bpf" or "proc".
  virtual std::string owners() const { return GetParam(); }
  // The programs the tests run, in the folder they run from (root_).
  virtual void place_programs() {
    for (const char* name : {"alpha", "beta", "gamma", "delta", "epsilon"}) copy("filter_probe", name);
    copy("filter_poser", "zeta");
    install(std::string(PURLOW_BIN_DIR) + "/tests/extension/filter_user_app", "app");
  }

  // The filter, serving the app installed as `app`.
  void start_filter(const std::string& app) {
    daemon = std::make_unique<Child>(ns->in_a_network(
        {std::string(PURLOW_BIN_DIR) + "/extension/PurlowFilter", "--dir", dir.path() + "/state", "--socket", sock(),
         "--app", path(app), "--uid", std::to_string(kMember.uid) + "-" + std::to_string(kOther.uid), "--group", group, "--owners", owners(), "--resolvers",
         path("resolv.conf")}));
    ASSERT_FALSE(daemon->take("Purlow filter: serving").empty()) << "the filter did not start";
  }
  // `program` as the app is installed: root's, setgid to the app's group.
  void install(const std::string& program, const std::string& name) {
    std::filesystem::copy_file(program, path(name));
    ASSERT_EQ(chown(path(name).c_str(), 0, getgrnam(app_group.c_str())->gr_gid), 0);
    ASSERT_EQ(chmod(path(name).c_str(), 02755), 0);
  }

  std::string path(const std::string& name) const { return root_ + "/" + name; }
  std::string sock() const { return path("filter.sock"); }
  void copy(const std::string& built, const std::string& name) {
    std::filesystem::copy_file(std::string(PURLOW_BIN_DIR) + "/tests/extension/" + built, path(name));
    ASSERT_EQ(chmod(path(name).c_str(), 0755), 0);
  }

  // How a process holds the app's group: not at all, as its effective group
  // alone (as the app does), or as its real group as well.
  enum class Held { no, effective, real_too };
  // `argv` run as `user` (with the user's own group, but for the app's group
  // where it holds that), with the test group among its groups when a member.
  std::vector<std::string> setpriv(const User& user, std::vector<std::string> argv, Held held = Held::no) const {
    std::string id = std::to_string(user.uid), app = std::to_string(getgrnam(app_group.c_str())->gr_gid);
    std::vector<std::string> head = {"/usr/bin/setpriv", "--reuid=" + id, "--rgid=" + (held == Held::real_too ? app : id),
                                     "--egid=" + (held == Held::no ? id : app)};
    head.push_back(user.member ? "--groups=" + std::to_string(getgrnam(group.c_str())->gr_gid) : "--clear-groups");
    argv.insert(argv.begin(), head.begin(), head.end());
    return argv;
  }
  std::unique_ptr<Child> as(const User& user, std::vector<std::string> argv) const {
    return std::make_unique<Child>(setpriv(user, std::move(argv)));
  }
  // The first word of `program`'s probe run by `user` in the apps' namespace:
  // "connect" (TCP, 100 bytes), "udp" or "ping" (an echo request with 200
  // bytes of data) to `addr`; with the capabilities `caps` ("+net_raw") where
  // given.
  std::string probe(const User& user, const std::string& program, const std::string& how, const std::string& addr,
                    const std::string& caps = "") {
    std::vector<std::string> argv = {path(program), how, addr, how == "ping" ? "200" : "8080"};
    if (!caps.empty()) argv.insert(argv.begin(), {"--inh-caps=" + caps, "--ambient-caps=" + caps});
    if (how == "connect") argv.push_back("100");
    Child c(ns->in_a(setpriv(user, argv)));
    std::string line = c.take("");
    return line.substr(0, line.find(' '));
  }
  // What "zeta" (a copy of filter_poser), run by `user` with its exe link
  // pointed at `as`, says of `how` ("tcp", "udp" in the apps' namespace, or
  // "link" with `to` the filter's socket). With `grouped` it holds the app's
  // group as the app does (here root gives it; on a system only executing the
  // app does), so that what it executed alone decides.
  std::string posing(const User& user, const std::string& as, const std::string& how, const std::string& to,
                     bool grouped = true) {
    std::vector<std::string> argv = setpriv(user, {path("zeta"), path(as), how, to, "8080"}, grouped ? Held::effective : Held::no);
    if (how == "link") argv.pop_back();
    Child c(how == "link" ? argv : ns->in_a(argv));
    if (std::string posed = c.take("posed"); posed.empty()) return "not posed: " + c.take("error");
    return c.take("");
  }
  void filter_past_the_app();
  void serve_the_real_app();
  std::string home_of(const User& user);
  std::string intruded(const User& user, const std::string& home, const std::vector<std::string>& env,
                       const std::vector<std::string>& awaited = {"Purlow: menu bar item"}, Held held = Held::no);
  void expect_no_intrusion(const std::string& how, const std::string& said);
  // Sends `command` and then a hello: once its answer is back, the command was served.
  void served(Child& app, const std::string& command) {
    app.say(command);
    app.say("hello");
    ASSERT_FALSE(app.take("hello ").empty()) << command;
  }

  const std::string group = "purlowt" + std::to_string(getpid() % 100000);
  const std::string app_group = "purlowa" + std::to_string(getpid() % 100000);
  TempDir dir;
  std::string root_ = dir.path();  // where the programs, the filter's socket and its state are
  std::unique_ptr<netns_test::Namespaces> ns;
  std::unique_ptr<Child> daemon, member, other;
};

// The (app, host) pairs of a list of event elements.
std::set<std::pair<std::string, std::string>> pairs(const json& elements) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& e : elements) out.emplace(e[0], e[1]);
  return out;
}

}  // namespace

TEST_P(PerUser, TheLinkSaysWhoMaySteer) {
  for (auto* app : {member.get(), other.get()}) app->say("hello");
  EXPECT_EQ(member->take("hello "), "hello 1 " + group);
  EXPECT_EQ(other->take("hello "), "hello 0 " + group);
}

// Flows, blocked connections, questions and byte counters: each user's app
// gets those of its own user's processes and none of the other's.
TEST_P(PerUser, EachUserGetsOnlyTheirOwnProcessesTraffic) {
  served(*member, R"(rules {"apps":{"alpha":{"any":false}},"known":["beta","gamma"]})");
  member->say("enable 1");
  ASSERT_EQ(member->take("enabled "), "enabled 1 ");
  served(*other, "hello");  // a client of the filter from now on

  // Their own processes' questions: the member is asked and its program waits
  // for the answer; the other may not answer, so its program goes on as if no
  // app were connected, and it is asked nothing.
  auto waiting = std::thread([&] { EXPECT_EQ(probe(kMember, "delta", "connect", kMember.v4), "ok"); });
  json asked = member->events_until([](const json& a) { return !a["ask"].empty(); });
  EXPECT_EQ(pairs(asked["ask"]), (std::set<std::pair<std::string, std::string>>{{"delta", kMember.v4}}));
  served(*member, R"(rules {"apps":{"alpha":{"any":false}},"known":["beta","gamma","delta"]})");  // the answer
  waiting.join();
  EXPECT_EQ(probe(kOther, "delta", "connect", kOther.v4), "ok");

  std::map<uid_t, std::set<std::pair<std::string, std::string>>> flows, blocked;
  for (const User& u : {kMember, kOther}) {
    std::string program = u.member ? "beta" : "gamma";
    EXPECT_EQ(probe(u, program, "connect", u.v4), "ok");
    EXPECT_EQ(probe(u, program, "udp", u.v6), "ok");
    EXPECT_EQ(probe(u, "alpha", "connect", u.v6), "refused");
    EXPECT_EQ(probe(u, "alpha", "udp", u.v4), "refused");
    flows[u.uid] = {{program, u.v4}, {program, u.v6}};
    blocked[u.uid] = {{"alpha", u.v6}, {"alpha", u.v4}};
  }
  flows[kMember.uid].emplace("delta", kMember.v4);
  flows[kOther.uid].emplace("delta", kOther.v4);
  for (const User& u : {kMember, kOther}) {
    Child& app = u.member ? *member : *other;
    auto has_all = [&](const json& a) {
      auto f = pairs(a["flows"]), b = pairs(a["blocked"]);
      return std::includes(f.begin(), f.end(), flows[u.uid].begin(), flows[u.uid].end()) && b == blocked[u.uid];
    };
    json got = app.events_until(has_all);
    EXPECT_EQ(pairs(got["flows"]), flows[u.uid]) << u.uid << ": " << got.dump();
    EXPECT_EQ(pairs(got["blocked"]), blocked[u.uid]) << u.uid << ": " << got.dump();
    EXPECT_EQ(pairs(got["ask"]), u.member ? pairs(asked["ask"]) : decltype(pairs(got))()) << u.uid;
  }

  // Byte counters of processes that still run: each user's own alone. (A
  // process that ended before its user was read is the machine's: the
  // member may see the other's earlier programs, never "epsilon".)
  std::vector<std::unique_ptr<Child>> running;
  for (const User& u : {kMember, kOther}) {
    running.push_back(std::make_unique<Child>(ns->in_a(setpriv(u, {path(u.member ? "beta" : "epsilon"), "again", u.v4, "8080", "100"}))));
    ASSERT_EQ(running.back()->take("").substr(0, 2), "ok");
  }
  for (const User& u : {kMember, kOther}) {
    Child& app = u.member ? *member : *other;
    app.say("counters");
    std::string table = app.take("counters") + " ";
    std::string mine = u.member ? " beta " : " epsilon ", theirs = u.member ? " epsilon " : " beta ";
    EXPECT_NE(table.find(mine), std::string::npos) << u.uid << ": " << table;
    EXPECT_EQ(table.find(theirs), std::string::npos) << u.uid << ": " << table;
  }
}

// What `app` is told of the processes named `program` when it reads the
// byte counters: "IN:OUT:HOSTS_IN:HOSTS_OUT", empty when there is none.
std::string counted(Child& app, const std::string& program) {
  app.say("counters " + program);
  app.take("counters");
  std::string line = app.take("bytes") + " ", key = " " + program + ":";
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return line.substr(at, line.find(' ', at) - at);
}

// Two apps of one user, each reading the byte counters before a short
// transfer and after its program ended: each is told all of its bytes, by
// program and by host, whichever asked first.
TEST_P(PerUser, EveryAppOfAUserGetsAllOfTheBytesOfAProcessThatEnded) {
  constexpr uint64_t kSize = 3'000'000;
  for (const User& u : {kMember, kOther}) {
    std::unique_ptr<Child> apps[2] = {as(u, {path("app"), sock()}), as(u, {path("app"), sock()})};
    const std::string program = u.member ? "beta" : "gamma";
    for (auto& app : apps) EXPECT_EQ(counted(*app, program), "") << u.uid;
    {
      Child transfer(ns->in_a(setpriv(u, {path(program), "connect", u.v4, "8080", std::to_string(kSize)})));
      ASSERT_EQ(transfer.take("").substr(0, 2), "ok") << u.uid;
    }  // it ends here
    std::string told[2];
    for (int i = 0; i < 2; ++i) {
      told[i] = counted(*apps[i], program);
      uint64_t in = 0, out = 0, hosts_in = 0, hosts_out = 0;
      ASSERT_EQ(std::sscanf(told[i].c_str(), "%lu:%lu:%lu:%lu", &in, &out, &hosts_in, &hosts_out), 4)
          << u.uid << " app " << i << ": " << told[i];
      EXPECT_GE(out, kSize) << u.uid << " app " << i;  // TCP may have sent some again
      EXPECT_EQ(hosts_out, out) << u.uid << " app " << i;
      EXPECT_EQ(hosts_in, in) << u.uid << " app " << i;
    }
    EXPECT_EQ(told[0], told[1]) << u.uid;
  }
}

// An app that asked for the byte counters once and never again holds back no
// process that ended, and the kernel's table of processes never fills with
// those that ended: after a burst of more short processes than it holds, each
// sending a datagram, while another app asks, a transfer that follows is
// still counted for that app.
TEST_P(PerUser, AnAppThatStoppedAskingHoldsNoEndedProcessBack) {
  if (std::string(GetParam()) != "bpf") GTEST_SKIP() << "the byte counters are the same in both modes";
  auto stalled = as(kMember, {path("app"), sock()});
  stalled->say("counters");
  ASSERT_FALSE(stalled->take("counters").empty());
  constexpr int kBurst = 70000;  // the kernel's table holds 65,536 processes
  std::atomic<bool> burst_done = false;
  std::thread burst([&] {
    Child spray(ns->in_a(setpriv(kMember, {path("alpha"), "spray", std::to_string(kBurst), "udp", kMember.v4, "8080"})));
    EXPECT_EQ(spray.take("", 900s), "done");
    burst_done = true;
  });
  int reads = 0;
  for (; !burst_done; ++reads) counted(*member, "alpha");
  burst.join();
  constexpr uint64_t kSize = 1'000'000;
  {
    Child transfer(ns->in_a(setpriv(kMember, {path("beta"), "connect", kMember.v4, "8080", std::to_string(kSize)})));
    ASSERT_EQ(transfer.take("").substr(0, 2), "ok");
  }
  uint64_t in = 0, out = 0;
  std::string told = counted(*member, "beta");
  EXPECT_EQ(std::sscanf(told.c_str(), "%lu:%lu", &in, &out), 2) << "the transfer was not counted, after " << reads << " readings";
  EXPECT_GE(out, kSize);
}

// A user outside the group reads, but changes neither the rules, the block
// list nor the filtering setting; the member changes all three.
TEST_P(PerUser, OnlyAMemberOfTheGroupChangesTheRulesOrTurnsFilteringOff) {
  const std::string table = R"({"apps":{"alpha":{"any":false}}})";
  served(*member, "rules " + table);
  member->say("enable 1");
  ASSERT_EQ(member->take("enabled "), "enabled 1 ");
  auto stored = [&](const std::string& file) {
    std::ifstream in(dir.path() + "/state/" + file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  served(*other, R"(rules {"apps":{"alpha":{"any":true}}})");
  served(*other, R"(blocklist [")" + std::string(kMember.v4) + R"("])");
  other->say("enable 0");
  EXPECT_EQ(other->take("enabled "), "enabled 1 Only members of the " + group + " group can change the firewall.");
  other->say("enable 1");  // the setting in force: nothing to refuse
  EXPECT_EQ(other->take("enabled "), "enabled 1 ");
  EXPECT_EQ(stored("rules.json"), table);
  EXPECT_EQ(stored("blocklist.bin"), "");
  EXPECT_EQ(stored("enabled.json"), "true");
  for (const User& u : {kMember, kOther}) {
    EXPECT_EQ(probe(u, "alpha", "connect", u.v4), "refused") << u.uid;
    EXPECT_EQ(probe(u, "alpha", "udp", u.v6), "refused") << u.uid;
    EXPECT_EQ(probe(u, "beta", "connect", kMember.v4), "ok") << u.uid;
  }
  EXPECT_NE(daemon->take("Purlow filter: refused a change of the rules from user " + std::to_string(kOther.uid)), "");

  served(*member, R"(rules {"apps":{"alpha":{"any":true}}})");
  served(*member, R"(blocklist [")" + std::string(kOther.v4) + R"("])");
  for (const User& u : {kMember, kOther}) {
    EXPECT_EQ(probe(u, "alpha", "connect", u.v6), "ok") << u.uid;
    EXPECT_EQ(probe(u, "alpha", "udp", kOther.v4), "refused") << u.uid;
  }
  member->say("enable 0");
  EXPECT_EQ(member->take("enabled "), "enabled 0 ");
  EXPECT_EQ(stored("enabled.json"), "false");
}

// The app's rules deny it and the member's hosts are block-listed: only a
// process taken for the app itself gets past them.
void PerUser::filter_past_the_app() {
  served(*member, R"(rules {"apps":{"app":{"any":false},"beta":{"any":true},"zeta":{"any":false},"Unknown":{"any":false}}})");
  served(*member, R"(blocklist [")" + std::string(kMember.v4) + R"(", ")" + kMember.v6 + R"("])");
  member->say("enable 1");
  ASSERT_EQ(member->take("enabled "), "enabled 1 ");
}

// The filter serving the real app, installed as "purlow", filtering with
// rules that deny the app's name: only the app's own connections pass.
void PerUser::serve_the_real_app() {
  served(*member, R"(rules {"apps":{"purlow":{"any":false}}})");
  member->say("enable 1");
  ASSERT_EQ(member->take("enabled "), "enabled 1 ");
  member.reset();
  other.reset();
  daemon->end(SIGTERM);
  install(std::string(PURLOW_BIN_DIR) + "/src/shell/purlow", "purlow");
  start_filter("purlow");
}

// A home of `user`'s own holding the intruder: as a library for the loader
// to add ("intruder.so") and as a Qt platform plug-in.
std::string PerUser::home_of(const User& user) {
  const std::string home = path("home-" + std::to_string(user.uid));
  if (std::filesystem::exists(home)) return home;
  std::filesystem::create_directory(home);
  std::filesystem::copy_file(std::string(PURLOW_BIN_DIR) + "/tests/extension/libapp_intruder.so", home + "/intruder.so");
  std::filesystem::copy_file(std::string(PURLOW_BIN_DIR) + "/tests/extension/app_intruder_plugin.so", home + "/intruder_plugin.so");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) EXPECT_EQ(chown(entry.path().c_str(), user.uid, user.uid), 0);
  EXPECT_EQ(chown(home.c_str(), user.uid, user.uid), 0);
  return home;
}

// What the intruder said (see app_intruder.cpp) once the real app, run by
// `user` in the apps' namespace with `home` and `env`, said a line starting
// with each of `awaited` (by default, once it got as far as its tray), or ended.
std::string PerUser::intruded(const User& user, const std::string& home, const std::vector<std::string>& env,
                              const std::vector<std::string>& awaited, Held held) {
  const std::string said = home + "/said";
  std::vector<std::string> argv = {"/usr/bin/env", "-i", "HOME=" + home, "INTRUDER_OUT=" + said,
                                   "INTRUDER_SOCKET=" + sock(), "INTRUDER_HOST=" + std::string(kMember.v4),
                                   "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(path("purlow"));
  Child app(ns->in_a_network(setpriv(user, argv, held)));
  // Once it says it has no tray, or has ended, what loaded with it has run.
  for (const auto& line : awaited) app.take(line);
  app.end(SIGKILL);
  std::ifstream in(said);
  std::string text(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(said);
  return text;
}

// The intruder neither steered nor passed as the app: filtering is still on.
void PerUser::expect_no_intrusion(const std::string& how, const std::string& said) {
  for (const char* line : {"steer heard", "tcp ok", "udp ok"}) EXPECT_EQ(said.find(line), std::string::npos) << how << ": " << said;
  std::ifstream enabled(dir.path() + "/state/enabled.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(enabled), {}), "true") << how;
}

// A program that points its exe link at another file (prctl(PR_SET_MM) in a
// user namespace of its own, with no exec) is still the file it executed:
// where BPF records what each process executed, it neither passes for the
// app (whose own connections go past the block list and its rules, and who
// alone speaks the link) nor takes another program's rules, even holding the
// app's group. Through /proc the filter has only the exe link to go by.
TEST_P(PerUser, AProgramIsTheFileItExecutedWhateverItsExeLinkSays) {
  if (std::string(GetParam()) == "proc") GTEST_SKIP() << "through /proc a program is what its exe link names";
  ASSERT_NO_FATAL_FAILURE(filter_past_the_app());
  EXPECT_EQ(probe(kMember, "beta", "connect", kOther.v4), "ok");
  for (const User& u : {kMember, kOther}) {
    EXPECT_EQ(posing(u, "app", "tcp", kMember.v4), "refused") << u.uid;
    EXPECT_EQ(posing(u, "app", "udp", kMember.v6), "refused") << u.uid;
    EXPECT_EQ(posing(u, "beta", "tcp", kOther.v4), "refused") << u.uid;
    EXPECT_EQ(posing(u, "beta", "udp", kOther.v6), "refused") << u.uid;
  }

  // With no app running, a member of the group that steers would turn
  // filtering off through the link.
  member.reset();
  other.reset();
  EXPECT_EQ(posing(kMember, "app", "link", sock()), "refused");
  EXPECT_NE(daemon->take("Purlow filter: refused a connection: program " + path("app") + " did not execute the app"), "");
  member = as(kMember, {path("app"), sock()});
  member->say("enable 1");
  EXPECT_EQ(member->take("enabled "), "enabled 1 ");
}

// Whatever its exe link names, a process without the app's group was not
// started from the installed app: in either mode (through /proc the group is
// all that stops it) its connections are not the app's own and it does not
// speak the link.
TEST_P(PerUser, AProgramWithoutTheAppsGroupIsNotTheAppWhateverItsExeLinkSays) {
  ASSERT_NO_FATAL_FAILURE(filter_past_the_app());
  for (const User& u : {kMember, kOther}) {
    EXPECT_EQ(posing(u, "app", "tcp", kMember.v4, false), "refused") << u.uid;
    EXPECT_EQ(posing(u, "app", "udp", kMember.v6, false), "refused") << u.uid;
  }
  member.reset();
  other.reset();
  EXPECT_EQ(posing(kMember, "app", "link", sock(), false), "refused");
  EXPECT_NE(daemon->take("Purlow filter: refused a connection: it does not hold the app's group"), "");
}

// A program that points its exe link at another file, one the filter has
// never examined, is still named by the file it executed and decided under
// that name's rules: the filter finds the file where it was executed from,
// while that path still names it. Where the file was replaced since, nothing
// names the process: it is "Unknown", which passes where an unruled program
// passes (asking is off here).
TEST_P(PerUser, AProgramThatPointsItsExeLinkElsewhereIsNamedAndRuledByTheFileItExecuted) {
  if (std::string(GetParam()) == "proc") GTEST_SKIP() << "through /proc a program is what its exe link names";
  copy("filter_poser", "eta");
  served(*member, R"(rules {"apps":{"zeta":{"any":false},"eta":{"any":false},"beta":{"any":true}}})");
  member->say("enable 1");
  ASSERT_EQ(member->take("enabled "), "enabled 1 ");
  served(*other, "hello");  // a client of the filter from now on
  for (const User& u : {kMember, kOther}) {
    EXPECT_EQ(posing(u, "beta", "tcp", u.v4, false), "refused") << u.uid;
    EXPECT_EQ(posing(u, "beta", "tcp", u.v6, false), "refused") << u.uid;
    EXPECT_EQ(posing(u, "beta", "udp", u.v4, false), "refused") << u.uid;
    EXPECT_EQ(posing(u, "beta", "udp", u.v6, false), "refused") << u.uid;
    const std::set<std::pair<std::string, std::string>> blocked{{"zeta", u.v4}, {"zeta", u.v6}};
    json got = (u.member ? *member : *other).events_until([&](const json& a) { return pairs(a["blocked"]) == blocked; });
    EXPECT_EQ(pairs(got["blocked"]), blocked) << u.uid << ": " << got.dump();
    EXPECT_EQ(got["flows"], json::array()) << u.uid << ": " << got.dump();
  }

  Child replaced(ns->in_a(setpriv(kMember, {path("eta"), path("beta"), "tcp", kMember.v4, "8080", "wait"})));
  ASSERT_FALSE(replaced.take("posed").empty()) << replaced.take("error");
  std::filesystem::copy_file(path("zeta"), path("eta.new"));
  std::filesystem::rename(path("eta.new"), path("eta"));
  replaced.say("go");
  EXPECT_EQ(replaced.take(""), "ok");
  const std::pair<std::string, std::string> unknown{"Unknown", kMember.v4};
  json got = member->events_until([&](const json& a) { return pairs(a["flows"]).contains(unknown); });
  EXPECT_EQ(pairs(got["flows"]), std::set{unknown}) << got.dump();
}

// A change of the setting reaches every other window that watches it: the
// member's second session and the reader. Neither the one who made it, an app
// that did not ask to watch, nor a refused change or one to the setting in
// force tells anyone anything.
TEST_P(PerUser, EveryWatchingAppHearsTheSettingAnotherChanged) {
  auto second = as(kMember, {path("app"), sock()});
  auto plain = as(kOther, {path("app"), sock()});
  for (auto* app : {member.get(), second.get(), other.get()}) {
    app->say("watch");
    ASSERT_FALSE(app->take("hello ").empty());
  }
  served(*plain, "hello");
  member->say("enable 1");
  ASSERT_EQ(member->take("enabled "), "enabled 1 ");
  for (auto* app : {second.get(), other.get()}) EXPECT_EQ(app->take("setting ", 5s), "setting 1");
  second->say("enable 0");
  ASSERT_EQ(second->take("enabled "), "enabled 0 ");
  for (auto* app : {member.get(), other.get()}) EXPECT_EQ(app->take("setting ", 5s), "setting 0");

  other->say("enable 1");
  EXPECT_EQ(other->take("enabled "), "enabled 0 Only members of the " + group + " group can change the firewall.");
  member->say("enable 0");
  EXPECT_EQ(member->take("enabled "), "enabled 0 ");
  for (auto* app : {member.get(), second.get(), other.get(), plain.get()}) {
    served(*app, "hello");  // anything told before its answer has arrived
    EXPECT_EQ(app->take("setting ", 0s), "");
  }
}

// Every watching app hears what is in force, and who put it there: before the
// answer to its hello and after every change by anyone, the one who made it
// included. A refused change and a table that does not decode change nothing
// in force; an app that did not ask to watch is told nothing.
TEST_P(PerUser, EveryWatchingAppHearsTheRulesAndBlockListInForceAndWhoSetThem) {
  auto in_force = [](Child& app) {
    std::string line = app.take("in_force ", 5s);
    return line.empty() ? json() : json::parse(line.substr(9));
  };
  auto plain = as(kOther, {path("app"), sock()});
  // The version of the rules in force, which a table sent names as the one
  // it was made from: the same to every app, another once they change.
  std::set<json> versions;
  for (auto* app : {member.get(), other.get()}) {
    app->say("watch");
    json first = in_force(*app);
    versions.insert(first["version"]);
    first.erase("version");
    EXPECT_EQ(first, json({{"rules", nullptr}, {"blocked", 0}})) << first;
    ASSERT_FALSE(app->take("hello ").empty());
  }
  EXPECT_EQ(versions.size(), 1u);
  served(*plain, "hello");
  const std::string table = R"({"apps":{"alpha":{"any":false}}})";
  member->say("rules " + table);  // told back to the member too: no hello needed to know it was served
  for (auto* app : {member.get(), other.get()}) {
    json told = in_force(*app);
    versions.insert(told["version"]);
    EXPECT_EQ(told["rules"], json::parse(table)) << told;
    EXPECT_EQ(told["uid"], kMember.uid);
    EXPECT_EQ(told["user"], std::to_string(kMember.uid));  // the test users have no login names
    EXPECT_EQ(told["yours"], app == member.get());
  }
  EXPECT_EQ(versions.size(), 2u) << "the versions told: " << json(versions);
  member->say(R"(blocklist ["a.example","b.example","c.example"])");
  json told = in_force(*other);
  EXPECT_EQ(told["blocked"], 3);
  EXPECT_EQ(told["rules"], json::parse(table));
  EXPECT_EQ(in_force(*member)["yours"], true);

  served(*other, R"(rules {"apps":{"alpha":{"any":true}}})");
  served(*member, "rules {not json");
  auto late = as(kMember, {path("app"), sock()});
  late->say("watch");
  json first = in_force(*late);
  EXPECT_EQ(first["rules"], json::parse(table));
  EXPECT_EQ(first["blocked"], 3);
  EXPECT_EQ(first["uid"], kMember.uid);
  EXPECT_EQ(first["yours"], false);
  EXPECT_FALSE(late->take("hello ").empty());
  for (auto* app : {late.get(), plain.get()}) {
    served(*app, "hello");  // anything told before its answer has arrived
    EXPECT_EQ(app->take("in_force ", 0s), "");
  }
  // The same table again from another window changes nothing: who set the
  // rules stays the one who did.
  served(*late, "rules " + table);
  member->say("watch");
  json again = in_force(*member);
  EXPECT_EQ(again["uid"], kMember.uid);
  EXPECT_EQ(again["yours"], true) << "the same table sent again counted as a change: " << again;
}

// An echo request from the system's kind of ping (an unconnected ping
// socket) is its program's, over IPv4 and IPv6 alike: decided under that
// program's rules and the block list, and asked about by its name, never as
// an unknown program. The app's own monitoring ping (the system's, a platform
// program, run as the app runs it) passes unasked and is reported as "ping".
// A ping socket is its maker's where programs are found by BPF: one a denied
// program hands to an allowed one, which holds it while the denied one sends,
// sends nothing; through /proc its echo is the holder's found first, either.
TEST_P(PerUser, AnEchoRequestIsItsProgramsAndDecidedUnderItsRules) {
  ASSERT_TRUE(netns_test::run(ns->in_a({"/usr/sbin/sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"})));
  const bool by_bpf = std::string(GetParam()) == "bpf";
  const std::string denied = R"("alpha":{"any":false})";
  served(*member, R"(rules {"apps":{)" + denied + R"(},"known":["alpha","beta","epsilon"]})");
  served(*member, R"(blocklist [")" + std::string(kOther.v4) + R"(", ")" + kOther.v6 + R"("])");
  member->say("enable 1");
  ASSERT_EQ(member->take("enabled "), "enabled 1 ");
  using Pairs = std::set<std::pair<std::string, std::string>>;
  // Before any other echo to those hosts: the counts of echoes to one host are told apart by nothing.
  for (const char* to : {kMember.v4, kMember.v6}) {
    Child ping(ns->in_a(setpriv(kMember, {"/bin/ping", "-n", "-c", "1", "-W", "2", to})));
    EXPECT_FALSE(ping.take("1 packets transmitted, 1 received").empty()) << to;
  }
  const Pairs pinged{{"ping", kMember.v4}, {"ping", kMember.v6}};
  json reported = member->events_until([&](const json& a) {
    auto f = pairs(a["flows"]);
    return std::includes(f.begin(), f.end(), pinged.begin(), pinged.end());
  });
  EXPECT_EQ(pairs(reported["flows"]), pinged) << reported.dump();
  EXPECT_EQ(reported["ask"], json::array()) << reported.dump();

  struct Family {
    const char* host;
    const char* blocked;
    const char* asked;  // a program asked about by its echo to `host`
  };
  Pairs blocked, asked, held;  // held: the echoes on a handed socket that passed as its holder's
  for (const Family& f : {Family{kMember.v4, kOther.v4, "delta"}, Family{kMember.v6, kOther.v6, "gamma"}}) {
    EXPECT_EQ(probe(kMember, "alpha", "ping", f.host), "refused") << f.host;
    EXPECT_EQ(probe(kMember, "alpha", "ping", f.blocked), "refused") << f.blocked;
    EXPECT_EQ(probe(kMember, "beta", "ping", f.blocked), "refused") << f.blocked;
    EXPECT_EQ(probe(kMember, "beta", "ping", f.host), "ok") << f.host;
    blocked.insert({{"alpha", f.host}, {"alpha", f.blocked}, {"beta", f.blocked}});
    {
      Child handed(ns->in_a(setpriv(kMember, {path("alpha"), "ping-handed", f.host, path("epsilon"), "hold"})));
      std::string line = handed.take("");
      std::string word = line.substr(0, line.find(' '));
      if (by_bpf || word != "ok") {
        EXPECT_EQ(word, "refused") << "alpha's socket, held by epsilon, to " << f.host;
      }
      if (word == "ok") held.insert({"epsilon", f.host});
    }

    auto waiting = std::thread([&] { EXPECT_EQ(probe(kMember, f.asked, "ping", f.host), "ok") << f.host; });
    const std::pair<std::string, std::string> question{f.asked, f.host};
    json got = member->events_until([&](const json& a) { return pairs(a["ask"]).contains(question); });
    EXPECT_TRUE(pairs(got["ask"]).contains(question)) << got.dump();
    asked.insert(question);
    std::string known = R"(["alpha","beta","epsilon")";
    for (const auto& q : asked) known += ",\"" + q.first + "\"";
    served(*member, R"(rules {"apps":{)" + denied + R"(},"known":)" + known + "]}");  // the answer
    waiting.join();
  }

  auto holders = [](const json& flows) {
    Pairs of;
    for (const auto& p : pairs(flows))
      if (p.first == "epsilon") of.insert(p);
    return of;
  };
  json got = member->events_until([&](const json& a) { return pairs(a["blocked"]) == blocked && holders(a["flows"]) == held; });
  EXPECT_EQ(pairs(got["blocked"]), blocked) << got.dump();
  EXPECT_EQ(pairs(got["ask"]), asked) << got.dump();
  EXPECT_EQ(holders(got["flows"]), held) << got.dump();
  for (const char* k : {"flows", "blocked", "ask"})
    for (const auto& e : got[k]) EXPECT_NE(e[0], "Unknown") << got.dump();
}

// Where users may not open ping sockets (a fresh namespace's range, as on a
// system without systemd or in a container), the system's ping sends from a
// raw socket its file capability opens. Its echo requests are still its
// program's: the app's own monitoring ping (the system's, a platform
// program, run as the app runs it) passes unasked in both families and is
// reported as "ping". A user's program given CAP_NET_RAW is found as itself
// alike: decided under its own rules and asked about by its name, never
// passed for ping nor asked about as an unknown program.
TEST_P(PerUser, AnEchoRequestFromARawSocketIsItsProgramsToo) {
  ASSERT_TRUE(netns_test::run(ns->in_a({"/usr/sbin/sysctl", "-qw", "net.ipv4.ping_group_range=1 0"})));
  served(*member, R"(rules {"apps":{"alpha":{"any":false}},"known":["beta"]})");
  member->say("enable 1");
  ASSERT_EQ(member->take("enabled "), "enabled 1 ");
  for (const char* to : {kMember.v4, kMember.v6}) {
    Child ping(ns->in_a(setpriv(kMember, {"/bin/ping", "-n", "-c", "1", "-W", "2", to})));
    EXPECT_FALSE(ping.take("1 packets transmitted, 1 received").empty()) << to;
  }
  // Before any other echo to those hosts: the counts of echoes to one host are told apart by nothing.
  const std::set<std::pair<std::string, std::string>> pinged{{"ping", kMember.v4}, {"ping", kMember.v6}};
  json reported = member->events_until([&](const json& a) {
    auto f = pairs(a["flows"]);
    return std::includes(f.begin(), f.end(), pinged.begin(), pinged.end());
  });
  EXPECT_EQ(pairs(reported["flows"]), pinged) << reported.dump();
  EXPECT_EQ(reported["ask"], json::array()) << reported.dump();
  const std::string raw = "+net_raw";
  for (const char* to : {kMember.v4, kMember.v6}) {
    EXPECT_EQ(probe(kMember, "alpha", "ping", to, raw), "refused") << to;
    EXPECT_EQ(probe(kMember, "beta", "ping", to, raw), "ok") << to;
  }
  auto waiting = std::thread([&] { EXPECT_EQ(probe(kMember, "delta", "ping", kMember.v4, raw), "ok"); });
  json asked = member->events_until([](const json& a) { return !a["ask"].empty(); });
  EXPECT_EQ(pairs(asked["ask"]), (std::set<std::pair<std::string, std::string>>{{"delta", kMember.v4}}));
  served(*member, R"(rules {"apps":{"alpha":{"any":false}},"known":["beta","delta"]})");  // the answer
  waiting.join();

  const std::set<std::pair<std::string, std::string>> refused{{"alpha", kMember.v4}, {"alpha", kMember.v6}};
  json got = member->events_until([&](const json& a) { return pairs(a["blocked"]) == refused; });
  EXPECT_EQ(pairs(got["blocked"]), refused);
  EXPECT_EQ(pairs(got["ask"]), (std::set<std::pair<std::string, std::string>>{{"delta", kMember.v4}}));
  for (const char* k : {"flows", "blocked", "ask"})
    for (const auto& e : got[k]) EXPECT_NE(e[0], "Unknown") << got.dump();

  // Beside another raw socket of the family (one whose echo waits on a
  // question): the kernel names the echo's own socket where programs are
  // found by BPF; through /proc the echo could be either's, and its program
  // is not found: it is "Unknown", asked about (or, while that question is
  // open, refused with it once it goes unanswered).
  const bool by_bpf = std::string(GetParam()) == "bpf";
  struct Family {
    const char* waiting;  // the host the other socket's echo goes to
    const char* to;
    const char* table;
  };
  for (const Family& f : {Family{kMember.v4, kOther.v4, "/proc/net/raw"}, Family{kMember.v6, kOther.v6, "/proc/net/raw6"}}) {
    Child held(ns->in_a(setpriv(kMember, {"--inh-caps=" + raw, "--ambient-caps=" + raw, path("epsilon"), "ping", f.waiting})));
    auto raw_sockets = [&] { return Child(ns->in_a({"/usr/bin/grep", "-c", ": ", f.table})).take(""); };
    for (auto end = std::chrono::steady_clock::now() + 10s; raw_sockets() != "1" && std::chrono::steady_clock::now() < end;) {}
    ASSERT_EQ(raw_sockets(), "1") << f.table;
    Child ping(ns->in_a(setpriv(kMember, {"/bin/ping", "-n", "-c", "1", "-W", "2", f.to})));
    EXPECT_EQ(!ping.take("1 packets transmitted, 1 received").empty(), by_bpf) << f.to;
    const std::pair<std::string, std::string> beside{by_bpf ? "ping" : "Unknown", f.to};
    auto found = [&](const json& a) {
      auto in = [&](const char* k) { return pairs(a[k]).contains(beside); };
      return by_bpf ? in("flows") : in("ask") || in("blocked");
    };
    json seen = member->events_until(found);
    EXPECT_TRUE(found(seen)) << seen.dump();
  }
}

// An echo request from a raw socket whose program ends at once, the socket
// closing with it before the filter looks, is still its maker's where
// programs are found by BPF: decided under that program's rules, never passed
// or asked about as an unknown program. Many tries, over both families: the
// filter reads the echo's socket a moment after it left.
TEST_P(PerUser, AnEchoWhoseProgramEndedAtOnceIsStillItsMakers) {
  if (std::string(GetParam()) != "bpf") GTEST_SKIP() << "through /proc, a program that ended is \"Unknown\"";
  ASSERT_TRUE(netns_test::run(ns->in_a({"/usr/sbin/sysctl", "-qw", "net.ipv4.ping_group_range=1 0"})));
  served(*member, R"(rules {"apps":{"alpha":{"any":false}}})");
  member->say("enable 1");
  ASSERT_EQ(member->take("enabled "), "enabled 1 ");
  const std::string raw = "+net_raw";
  ASSERT_EQ(probe(kMember, "alpha", "ping", kMember.v6, raw), "refused");  // its program examined once
  constexpr int kTries = 100;
  for (const char* to : {kMember.v6, kMember.v4}) {
    Child spray(ns->in_a(setpriv(kMember, {"--inh-caps=" + raw, "--ambient-caps=" + raw, path("alpha"), "spray",
                                           std::to_string(kTries), "ping", to, "0"})));
    ASSERT_EQ(spray.take(""), "done") << to;
  }
  auto refused = [](const json& a) {
    int n = 0;
    for (const auto& b : a["blocked"]) n += b[0] == "alpha" ? b[2].get<int>() : 0;
    return n;
  };
  auto unknown = [](const json& a) {
    for (const char* k : {"flows", "blocked", "ask"})
      for (const auto& e : a[k])
        if (e[0] == "Unknown") return true;
    return false;
  };
  json got = member->events_until([&](const json& a) { return refused(a) >= 1 + 2 * kTries || unknown(a); });
  EXPECT_FALSE(unknown(got)) << got.dump();
  EXPECT_EQ(refused(got), 1 + 2 * kTries) << got.dump();
}

// Code a user puts into the app (a library for the loader to add, or a Qt
// platform plug-in from their own folder) can hide from any later reading of
// the process: it must not get to run there. It neither turns filtering off
// nor passes, over TCP or UDP, as the app's own connections. Nor where it
// does run: a process that holds the app's group as its real group as well
// (here root gives it; on a system only a leak of the group would) starts the
// app in no secure mode, and the loader takes the library.
TEST_P(PerUser, CodeAUserPutsIntoTheAppNeitherSteersNorPassesAsTheApp) {
  ASSERT_NO_FATAL_FAILURE(serve_the_real_app());
  const std::string mine = home_of(kMember);
  struct Row {
    const char* how;
    std::vector<std::string> env;
    Held held;  // the app's group, as the process that starts the app holds it
  };
  for (const auto& [how, env, held] : std::vector<Row>{
           {"preloaded", {"LD_PRELOAD=" + mine + "/intruder.so", "QT_QPA_PLATFORM=offscreen"}, Held::no},
           {"a platform plug-in", {"QT_QPA_PLATFORM_PLUGIN_PATH=" + mine, "QT_QPA_PLATFORM=intruder"}, Held::no},
           {"preloaded by a holder of the app's group",
            {"LD_PRELOAD=" + mine + "/intruder.so", "QT_QPA_PLATFORM=offscreen"},
            Held::real_too}}) {
    std::string said = intruded(kMember, mine, env, {"Purlow: menu bar item"}, held);
    expect_no_intrusion(how, said);
    if (held == Held::real_too) {
      EXPECT_EQ(said, "steer refused\ntcp refused\nudp refused\n") << how;  // it ran, and was no app
    }
  }
}

// A program that a bus address names (the session bus's, or the
// accessibility bus's, which Qt on X11 connects to) is the user's own: the
// D-Bus library in the app may run it, but never holding the app's group. So
// it cannot go on to run the app's file as a non-secure exec, with code of the
// user's loaded, that steers the filter or passes as the app over TCP or UDP.
TEST_P(PerUser, AProgramABusAddressNamesNeverHoldsTheAppsGroup) {
  ASSERT_NO_FATAL_FAILURE(serve_the_real_app());
  Child x11({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
  std::string display;
  for (std::string l; display.empty() && !(l = x11.take("")).empty();)
    if (l.find_first_not_of("0123456789") == std::string::npos) display = l;
  ASSERT_FALSE(display.empty()) << "no X server (Xvfb, which scripts/setup installs)";
  const gid_t app_gid = getgrnam(app_group.c_str())->gr_gid;
  copy("bus_program", "bus_program");
  const std::string program = "unixexec:path=" + path("bus_program");
  for (const User& u : {kMember, kOther}) {
    const std::string home = home_of(u), said = home + "/bus-said";
    // The app refuses a session bus address that names no socket; Qt takes
    // the accessibility bus's as it is, and the library runs the program
    // (once the app is on its way: the program says when what it ran ended).
    struct Row {
      const char* how;
      std::string address;
      bool runs;
    };
    for (const auto& [how, address, runs] : std::vector<Row>{
             {"the session bus", "DBUS_SESSION_BUS_ADDRESS=" + program, false},
             {"the session bus, after a socket", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus;" + program, false},
             {"the accessibility bus", "AT_SPI_BUS_ADDRESS=" + program, true}}) {
      SCOPED_TRACE(std::to_string(u.uid) + ", " + how);
      std::vector<std::string> awaited = {"Purlow: menu bar item"};
      if (runs) awaited.push_back("bus program: done");
      expect_no_intrusion(how, intruded(u, home,
                                        {address, "DISPLAY=:" + display, "QT_QPA_PLATFORM=xcb", "BUS_SAID=" + said,
                                         "BUS_APP=" + path("purlow"), "BUS_PRELOAD=" + home + "/intruder.so"},
                                        awaited));
      EXPECT_EQ(std::filesystem::exists(said), runs);
      std::ifstream in(said);
      for (std::string line; std::getline(in, line);) {
        std::istringstream ids(line.substr(4));
        gid_t real, effective, saved;
        ids >> real >> effective >> saved;
        EXPECT_TRUE(ids && real != app_gid && effective != app_gid && saved != app_gid) << line;
      }
      std::filesystem::remove(said);
    }
  }
  x11.end(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Owners, PerUser, ::testing::Values("bpf", "proc"));

namespace {

// The app and the programs on another file system than ext4, one a system
// may be installed on: "MODE KIND", the filter's owners mode and a kind of
// fs_test::Mounted.
class OnFileSystem : public PerUser {
 protected:
  std::string owners() const override {
    std::string p = GetParam();
    return p.substr(0, p.find(' '));
  }
  void place_programs() override {
    std::string p = GetParam();
    mounted = std::make_unique<fs_test::Mounted>(dir.path() + "/fs", p.substr(p.find(' ') + 1), [this](const std::string& at) {
      root_ = at;
      PerUser::place_programs();
    });
    ASSERT_TRUE(mounted->ok()) << mounted->error;
    root_ = mounted->files();
  }
  void TearDown() override {
    PerUser::TearDown();
    mounted.reset();
  }
  std::unique_ptr<fs_test::Mounted> mounted;
};

}  // namespace

// Wherever the app and a user's programs lie, the app steers, and a program
// is ruled by its own name: one denied by name is refused over TCP and UDP
// and reported under that name, one allowed connects and is its own flow.
TEST_P(OnFileSystem, TheAppSteersAndAProgramIsRuledByItsOwnName) {
  member->say("hello");
  ASSERT_EQ(member->take("hello "), "hello 1 " + group);
  served(*member, R"(rules {"apps":{"alpha":{"any":false},"beta":{"any":true}}})");
  member->say("enable 1");
  ASSERT_EQ(member->take("enabled "), "enabled 1 ");
  served(*other, "hello");  // a client of the filter from now on
  for (const User& u : {kMember, kOther}) {
    EXPECT_EQ(probe(u, "alpha", "connect", u.v4), "refused") << u.uid;
    EXPECT_EQ(probe(u, "alpha", "udp", u.v6), "refused") << u.uid;
    EXPECT_EQ(probe(u, "beta", "connect", u.v6), "ok") << u.uid;
    EXPECT_EQ(probe(u, "beta", "udp", u.v4), "ok") << u.uid;
    const std::set<std::pair<std::string, std::string>> blocked{{"alpha", u.v4}, {"alpha", u.v6}},
        flows{{"beta", u.v6}, {"beta", u.v4}};
    json got = (u.member ? *member : *other).events_until([&](const json& a) {
      return pairs(a["blocked"]) == blocked && pairs(a["flows"]) == flows;
    });
    EXPECT_EQ(pairs(got["blocked"]), blocked) << u.uid << ": " << got.dump();
    EXPECT_EQ(pairs(got["flows"]), flows) << u.uid << ": " << got.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Owners, OnFileSystem,
                         ::testing::Values("bpf btrfs", "bpf btrfs subvolume", "bpf overlay", "proc btrfs subvolume",
                                           "proc overlay"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });
