// The Firewall page as the installed app against the real PurlowFilter in a
// network namespace (run by firewall_netns_test.sh, which lays the app out
// as installed): a click on "Blocking" turns filtering on; a click on a
// host's switch in the Apps tab then refuses a test program's connection to
// that host, and a second click lets it through again. Another app's turning
// filtering off and on shows on the page, and so does another app's change of
// the rules, which this app's page then names until a change made there.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bridge/client.h"
#include "firewall_fixture.h"
#include "netns_kit.h"
#include "platform/desktop.h"
#include "build_settings.h"
#include "app_relay_kit.h"
#include "spawn_kit.h"

using namespace firewall_test;

namespace {

using namespace std::chrono_literals;

constexpr const char* HOST = "198.18.0.2";

struct Installed : FirewallPage {
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "needs root";
    ASSERT_TRUE(desktop::bundled()) << "run through firewall_netns_test.sh";
    ASSERT_TRUE(filter::available());
    ns = std::make_unique<netns_test::Namespaces>("fwp");
    ASSERT_TRUE(ns->ok()) << "could not set up the test namespaces";
    // The test program, an app of its own to the filter by its file name.
    std::filesystem::copy_file(std::string(build::INSTALL_DIR) + "/libexec/filter_probe", home.path() + "/gamma");
    std::filesystem::permissions(home.path() + "/gamma", std::filesystem::perms(0755));
    start_filter();
  }
  void TearDown() override {
    if (daemon > 0) {
      kill(daemon, SIGTERM);
      waitpid(daemon, nullptr, 0);
    }
    if (daemon_log) fclose(daemon_log);
    close();
    ns.reset();
  }
  void start_filter() {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    daemon_log = fdopen(p[0], "r");
    // In namespace A for its packets, in this mount namespace for its peer:
    // the filter serves only an app that sees the files it sees, and that
    // it saw start; this program started first, so it speaks through a
    // relay, installed as the app is, on the app's socket.
    const std::string socket = std::string(build::FILTER_SOCKET) + ".filter";
    const std::string relay = std::string(build::INSTALL_DIR) + "/libexec/filter_app_relay";
    daemon = test_kit::spawn(
        {"/usr/bin/nsenter", "--net=/run/netns/" + ns->a, std::string(build::INSTALL_DIR) + "/sbin/PurlowFilter",
         "--dir", home.path() + "/filter", "--socket", socket, "--app", relay, "--uid", "0"},
        -1, p[1]);
    ::close(p[1]);
    ASSERT_GT(daemon, 0);
    char line[4096];
    bool serving = false;
    while (!serving && fgets(line, sizeof line, daemon_log))
      serving = std::string(line).starts_with("Purlow filter: serving");
    ASSERT_TRUE(serving) << "the filter did not start";
    ASSERT_EQ(test_kit::start_app(relay, socket, build::FILTER_SOCKET), build::FILTER_SOCKET);
  }
  // Runs the app's loop until `done` holds or `limit` passes.
  template <class F>
  bool until(F&& done, std::chrono::seconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      t.loop.wait_posted(100ms);
      t.loop.run_posted();
    }
    return true;
  }
  // One connection of the test program to the test host: "ok" or "refused".
  std::string connect() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return "pipe";
    pid_t pid = test_kit::spawn(ns->in_a({home.path() + "/gamma", "connect", HOST, "8080"}), p[1]);
    ::close(p[1]);
    FILE* out = fdopen(p[0], "r");
    char line[256] = {}, word[32] = {};
    if (!fgets(line, sizeof line, out)) line[0] = 0;
    fclose(out);
    waitpid(pid, nullptr, 0);
    std::sscanf(line, "%31s", word);
    return word;
  }
  // Connects until the answer is `want` (the filter takes the new rules a
  // moment after the push), at most for `limit`.
  bool connects_as(const std::string& want, std::chrono::seconds limit = 10s) {
    return until([&] { return connect() == want; }, limit);
  }

  std::unique_ptr<netns_test::Namespaces> ns;
  pid_t daemon = -1;
  FILE* daemon_log = nullptr;
  filter::ScopedSend to_bridge{nullptr};  // the real link: no recorder
  filter::ScopedEnable enable_bridge{nullptr};
};

TEST_F(Installed, BlockingOnThenAHostSwitchRefusesAndAllowsTheConnection) {
  // Earlier traffic of the test program to the test host, as the log keeps it.
  traffic("gamma", 4000, 1000, {{HOST, 5000}});
  filter::start(t.app);
  auto* w = page({1000, 680}, true);
  ASSERT_TRUE(until([&] { return t.app.global<filter::Filter>().state == filter::FilterState::Off; }));
  EXPECT_EQ(connect(), "ok");

  w->frame();
  w->click("fw-switch");
  ASSERT_TRUE(until([&] {
    const auto& f = t.app.global<filter::Filter>();
    return f.state == filter::FilterState::On && f.connected;
  })) << "state "
      << static_cast<int>(t.app.global<filter::Filter>().state) << ": " << t.app.global<filter::Filter>().detail;
  w->frame();
  EXPECT_NE(text(*w, "firewall").find("Blocking · 0 connections blocked today|"), std::string::npos);
  EXPECT_EQ(connect(), "ok");  // no rule yet

  w->click({"fw-chev", 0});
  w->frame();
  ASSERT_EQ(text(*w, "fw-tree").find("198.18.0.2|") != std::string::npos, true) << text(*w, "fw-tree");
  w->click({"fw-host-v", 0});  // block
  EXPECT_EQ(firewall().rules, std::vector<Rule>{Rule::block("gamma", std::string(HOST), When{})});
  EXPECT_TRUE(connects_as("refused")) << "the host's block never reached the filter";
  // The filter reports the refusals; the page counts them.
  ASSERT_TRUE(until([&] { return firewall::blocked_today(log()) > 0; }));
  w->frame();
  EXPECT_NE(text(*w, "firewall").find("blocked today|"), std::string::npos);

  w->click({"fw-host-v", 0});  // the block side again lifts the block
  EXPECT_TRUE(firewall().rules.empty());
  EXPECT_TRUE(connects_as("ok")) << "the lifted block never reached the filter";

  // Another app turns filtering off and on again: the page, which asked for
  // neither, shows each setting within seconds, as the filter carries it out.
  w->click({"fw-host-v", 0});
  auto other = bridge::LinkClient::connect(build::FILTER_SOCKET, 0);
  ASSERT_TRUE(other) << other.error().message;
  struct Row {
    bool on;
    filter::FilterState state;
    const char* line;
    const char* answer;
  };
  for (const auto& [on, state, line, answer] : {Row{false, filter::FilterState::Off, "Off · nothing is blocked|", "ok"},
                                                 Row{true, filter::FilterState::On, "Blocking · ", "refused"}}) {
    ASSERT_TRUE((*other)->send(frame::Kind::enable, std::string(1, on ? '\1' : '\0')));
    // Its answer comes among the events every app is sent.
    auto answered = (*other)->receive();
    while (answered && answered->kind != frame::Kind::enabled) answered = (*other)->receive();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(until([&] { return t.app.global<filter::Filter>().state == state; }, 5s)) << line;
    w->frame();
    EXPECT_NE(text(*w, "firewall").find(line), std::string::npos) << text(*w, "firewall");
    EXPECT_TRUE(connects_as(answer)) << line;
  }

  // Another app changes the rules and the block list: its change goes in and
  // stays, and the page names it while its own rules wait, until a change made
  // on the page puts them in force again. (One app per process: the bridge
  // stays with the first app started.)
  EXPECT_FALSE(shown(*w, "fw-banner"));
  ASSERT_TRUE((*other)->send(frame::Kind::set_rules, R"({"apps":{}})"));
  ASSERT_TRUE((*other)->send(frame::Kind::set_blocklist, R"(["a.example","b.example","c.example"])"));
  ASSERT_TRUE(until([&] { return firewall().held == 3u; }, 5s));
  EXPECT_TRUE(connects_as("ok")) << "the other app's rules never went in";
  w->frame();
  // The banner would push the tree's rows down under the pointer: it waits
  // until the pointer leaves them.
  EXPECT_FALSE(shown(*w, "fw-banner"));
  w->hover("fw-switch");
  draw_until_still(*w);
  EXPECT_NE(text(*w, "fw-banner").find("root changed the rules in force"), std::string::npos) << text(*w, "fw-banner");
  // Its own block stays its own, shown out of force as the rules in force are.
  Rule gamma = Rule::block("gamma", std::string(HOST), When{});
  gamma.lifted = true;
  EXPECT_EQ(firewall().rules, std::vector<Rule>{gamma});
  w->click({"fw-host-v", 0});  // blocks it again: a change made here
  EXPECT_TRUE(connects_as("refused")) << "the page's own change never went in";
  ASSERT_TRUE(until([&] { return !t.app.global<filter::Filter>().overruled(); }, 5s));
  w->frame();
  EXPECT_FALSE(shown(*w, "fw-banner"));
}

}  // namespace
