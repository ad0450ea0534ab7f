// The network loop on the manual clock, and the public-IP lookup against a
// loopback trace server.
#include <gtest/gtest.h>

#include <memory>

#include "http_server.h"
#include "platform/desktop.h"
#include "networks/networks.h"
#include "platform/process.h"
#include "usage/settings.h"
#include "testkit.h"

using networks::Details;
using networks::Public;
using platform::StoreValue;

namespace {

// Builds the reply that the loopback server's handler returns; only the status and the body are
// set.
testkit::HttpResponse answer(int status, std::string body) {
  testkit::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

StoreValue str(std::string s) { return StoreValue{std::move(s)}; }
// Wraps each string as a StoreValue inside one StoreArray, which is the shape the store uses for
// "Addresses" and "ServerAddresses".
StoreValue list(std::vector<std::string> items) {
  platform::StoreArray a;
  for (auto& i : items) a.push_back(str(std::move(i)));
  return StoreValue{std::move(a)};
}

// One network as the store shows it: a router on an interface, with or
// without the router's hardware address.
struct Net {
  std::string interface = "en0";
  std::string router = "192.168.1.1";
  std::optional<std::string> hardware = "a4:2b:b0:11:22:33";
  std::string local = "192.168.1.20";
  std::vector<std::string> dns = {"192.168.1.1"};

  // Writes four entries: the global IPv4 state naming service S, S's own IPv4 state, the
  // interface's addresses, and the global DNS servers. Each call builds a fresh store, so on()
  // replaces everything the loop reads.
  platform::MapStore store() const {
    platform::MapStore s;
    s.set("State:/Network/Global/IPv4", StoreValue{networks::Dictionary{{"PrimaryService", str("S")},
                                                                         {"PrimaryInterface", str(interface)},
                                                                         {"Router", str(router)}}});
    networks::Dictionary service{{"InterfaceName", str(interface)}, {"Router", str(router)}};
    // Leaving this key out is what moves the loop from a hardware key to a fallback key.
    if (hardware) service["ARPResolvedHardwareAddress"] = str(*hardware);
    s.set("State:/Network/Service/S/IPv4", StoreValue{service});
    s.set("State:/Network/Interface/" + interface + "/IPv4",
          StoreValue{networks::Dictionary{{"Addresses", list({local})}}});
    s.set("State:/Network/Global/DNS", StoreValue{networks::Dictionary{{"ServerAddresses", list(dns)}}});
    return s;
  }
};

// Nothing listens here in the loop tests, because curl is replaced by the recording runner; only
// the argv that names it is checked.
const char* const TRACE = "http://127.0.0.1:9/cdn-cgi/trace";

class NetworkLoop : public ::testing::Test {
 protected:
  NetworkLoop() {
    // The port listing is what turns en0 into "Wi-Fi", which appears in Details and in generated
    // names such as "Wi-Fi 1".
    config.set_ports("Hardware Port: Wi-Fi\nDevice: en0\n\nHardware Port: Ethernet\nDevice: en1\n");
    app->set_global(Prefs{});
  }

  void on(const Net& n) { config.set_store(n.store()); }
  // An empty store is how these tests model having no connection.
  void offline() { config.set_store(platform::MapStore{}); }
  // The trace answer curl gives from now on; none makes curl fail.
  void trace(std::optional<std::string> body) {
    std::lock_guard lock(m);
    trace_body = std::move(body);
  }
  // settle runs the main loop and the background pool until both are idle, so the first pass has
  // been published before any assertion.
  void start() {
    networks::watch_network(*app, TRACE);
    loop.settle(bg);
  }
  // Ten seconds is the pass interval: the fallback test shows that no pass runs at 9.9 s and one
  // runs at 10 s.
  void pass() {
    loop.advance_seconds(10);
    loop.settle(bg);
  }
  size_t lookups() const { return curl.calls().size(); }
  // Store reads: each pass that ran on the background pool made one.
  size_t reads() { return config.opens(); }
  std::optional<std::string> current() { return app->global<Current>().key; }
  const Details& details() { return app->global<Details>(); }
  // Replaces the whole Prefs with a default one, so every other preference returns to its default.
  void alerts(bool on) {
    Prefs p;
    p.alerts = on;
    app->set_global(p);
  }

  // Declaration order matters: loop and bg are built before the app that is given them. Each
  // Scoped* member comes after the fake it installs and is destroyed before that fake.
  testkit::TempHome home;
  fw::ManualLoop loop;
  fw::Background bg{2};
  std::unique_ptr<fw::App> app = std::make_unique<fw::App>(loop, bg);
  platform::FakeNetworkConfig config;
  platform::ScopedNetworkConfig installed{config};
  // Guards trace_body, because the runner lambda runs on pool threads while the test thread calls
  // trace().
  std::mutex m;
  std::optional<std::string> trace_body = "fl=1\nip=203.0.113.5\nloc=NL\n";
  platform::RecordingRunner curl{[this](const platform::ProcessRequest&) {
    std::lock_guard lock(m);
    platform::ProcessOutput o;
    // A nonzero exit status with empty output models a curl run that failed.
    o.status = trace_body ? 0 : 28;
    o.out = trace_body.value_or("");
    return fw::Result<platform::ProcessOutput>(o);
  }};
  platform::ScopedRunner runner{curl};
  desktop::RecordingNotifier notes;
  desktop::ScopedNotifier notifier{notes};
};

}  // namespace

// The first pass accepts the hardware key, names the network from its port ("Wi-Fi" plus 1), saves
// it, and looks up the public IP once without a notification.
TEST_F(NetworkLoop, FirstPassSetsCurrentAndAsksForThePublicIpSilently) {
  on(Net{});
  start();
  EXPECT_EQ(current(), "a4:2b:b0:11:22:33");
  EXPECT_EQ(lookups(), 1u);
  EXPECT_EQ(details(), (Details{"en0", "Wi-Fi", {"192.168.1.1"}, "192.168.1.20", "192.168.1.1",
                                Public{"203.0.113.5", "NL"}}));
  EXPECT_EQ(app->global<Networks>().map.at("a4:2b:b0:11:22:33"), (Network{"Wi-Fi 1", "Wi-Fi", false}));
  EXPECT_EQ(Networks::load(), app->global<Networks>()) << "the new network is saved";
  EXPECT_TRUE(notes.bodies().empty());
  // The address follows --url and curl is limited to 5 seconds.
  EXPECT_EQ(curl.calls()[0].argv,
            (std::vector<std::string>{"/usr/bin/curl", "-s", "--max-time", "5", "--url", TRACE}));
}

// A pass that finds what the last one published, with nothing published
// changed since, does not wake the main thread; one after the user forgot
// the network sees it again.
TEST_F(NetworkLoop, APassThatFindsWhatTheLastPublishedDoesNotWakeTheMainThread) {
  on(Net{});
  start();
  pass();  // what the first pass published changed Networks, Current and Details
  // This baseline is taken only after the pass that saw the first pass's published changes, so
  // later passes should cost one main run each.
  size_t before = loop.main_runs();
  pass();
  pass();
  EXPECT_EQ(loop.main_runs(), before + 2);  // the passes' timers only
  // Clearing Networks from outside changes something the loop published, so the next pass has to
  // publish again.
  app->update_global<Networks>([](Networks& n, fw::App&) { n.map.clear(); });
  pass();
  // Two passes, but one extra main run: the publish that puts the network back into Networks.
  EXPECT_EQ(loop.main_runs(), before + 4);
  EXPECT_TRUE(app->global<Networks>().map.contains("a4:2b:b0:11:22:33"));
  Net moved;
  moved.local = "192.168.1.21";
  on(moved);
  pass();
  EXPECT_EQ(details().local, "192.168.1.21");
}

TEST_F(NetworkLoop, MovingToAnotherNetworkNotifiesWithItsName) {
  for (bool on_alerts : {true, false}) {
    SCOPED_TRACE(on_alerts ? "alerts on" : "alerts off");
    notes.clear();
    // Each round gets a new App while loop, bg, config and notes are shared; the old App is
    // destroyed, which ends its loop.
    app = std::make_unique<fw::App>(loop, bg);
    alerts(on_alerts);
    on(Net{});
    start();
    Net b;
    b.hardware = "b4:00:00:00:00:02";
    on(b);
    pass();
    EXPECT_EQ(current(), "b4:00:00:00:00:02");
    EXPECT_EQ(app->global<Networks>().map.at("b4:00:00:00:00:02").name, "Wi-Fi 2");
    // The network found by start() is never announced; only the move from the first network to the
    // second is, using the second network's generated name.
    EXPECT_EQ(notes.bodies(), on_alerts ? std::vector<std::string>{"Now on Wi-Fi 2"} : std::vector<std::string>{});
    pass();  // the same network again: nothing more
    EXPECT_EQ(notes.bodies().size(), on_alerts ? 1u : 0u);
  }
}

TEST_F(NetworkLoop, FallbackKeyCountsFromItsSecondEqualReadTenSecondsLater) {
  on(Net{});
  start();
  Net fallback{"en5", "10.0.0.1", std::nullopt};
  on(fallback);
  pass();
  EXPECT_EQ(current(), std::nullopt) << "the first read of a fallback key accepts nothing";
  EXPECT_TRUE(app->global<Networks>().map.count("10.0.0.1@en5") == 0);
  // Measured from the previous pass, so the timer has not fired yet.
  loop.advance_seconds(9.9);
  loop.settle(bg);
  EXPECT_EQ(current(), std::nullopt) << "no pass before 10 s";
  loop.advance_seconds(0.1);
  loop.settle(bg);
  EXPECT_EQ(current(), "10.0.0.1@en5");
  EXPECT_EQ(app->global<Networks>().map.at("10.0.0.1@en5").name, "Network 1");
  // Current went from the hardware network to none before the fallback key was accepted, so there
  // is no move to announce.
  EXPECT_TRUE(notes.bodies().empty()) << "Current was none in between";

  // Alternating fallback keys never settle; a hardware key clears the pending one.
  Net other{"en5", "10.0.0.2", std::nullopt};
  // The reads go other, fallback, other; each differs from the pending key, so the pending key is
  // replaced on every pass and never confirmed.
  for (int i = 0; i < 3; ++i) {
    on(i % 2 ? fallback : other);
    pass();
    EXPECT_EQ(current(), std::nullopt);
  }
  on(Net{});
  pass();
  on(other);  // pending was "10.0.0.2@en5" before the hardware key cleared it
  pass();
  EXPECT_EQ(current(), std::nullopt);
}

TEST_F(NetworkLoop, NoNetworkKeepsThePendingFallbackKey) {
  Net fallback{"en5", "10.0.0.1", std::nullopt};
  on(fallback);
  start();
  EXPECT_EQ(current(), std::nullopt);
  offline();
  pass();
  // Offline, Details loses the interface, DNS and addresses, but the last public IP answer is
  // kept.
  EXPECT_EQ(details(), (Details{"", "", {}, std::nullopt, std::nullopt, Public{"203.0.113.5", "NL"}}));
  on(fallback);
  pass();
  // The offline pass did not drop the pending key, so this second equal read confirms it.
  EXPECT_EQ(current(), "10.0.0.1@en5");
  offline();
  pass();
  EXPECT_EQ(current(), std::nullopt) << "offline after an identified network";
  EXPECT_TRUE(notes.bodies().empty());
}

TEST_F(NetworkLoop, PublicIpIsAskedOnChangesAndEverySixtiethPass) {
  Net n;
  on(n);
  start();
  ASSERT_EQ(lookups(), 1u);
  for (uint32_t pass_no = 1; pass_no < 60; ++pass_no) {
    if (pass_no == 10) n.dns = {"9.9.9.9"};
    if (pass_no == 20) n.local = "192.168.1.30";
    on(n);
    pass();
    // The lookup count rises only on changes: 1 from start, 2 after the DNS change at pass 10, and
    // 3 after the address change at pass 20.
    size_t want = pass_no < 10 ? 1 : pass_no < 20 ? 2 : 3;
    ASSERT_EQ(lookups(), want) << "pass " << pass_no;
  }
  pass();  // the 60th pass after the first
  EXPECT_EQ(lookups(), 4u);
  pass();
  EXPECT_EQ(lookups(), 4u);
}

TEST_F(NetworkLoop, FailedLookupsAreSilentAndAskedAgain) {
  // Every lookup in this test's first part fails, so the public IP stays unknown.
  trace(std::nullopt);
  on(Net{});
  // Captures stderr for the whole test; the final check shows that failed lookups print nothing.
  testkit::CaptureStderr err;
  start();
  EXPECT_EQ(details().public_ip, std::nullopt);
  pass();
  EXPECT_EQ(lookups(), 2u) << "no public IP known: asked again";
  trace("h=x\nloc=NL\n");  // no "ip=" line: a failed lookup too
  pass();
  EXPECT_EQ(lookups(), 3u);
  EXPECT_EQ(details().public_ip, std::nullopt);
  trace("ip=203.0.113.9\n");
  pass();
  EXPECT_EQ(details().public_ip, (Public{"203.0.113.9", ""}));
  EXPECT_TRUE(notes.bodies().empty()) << "the first success after a failure has nothing to compare";
  trace(std::nullopt);
  Net moved;
  moved.dns = {"1.1.1.1"};
  on(moved);
  pass();
  // A failure after a change clears the known public IP instead of keeping the old one, and it
  // does not notify.
  EXPECT_EQ(details().public_ip, std::nullopt);
  EXPECT_TRUE(notes.bodies().empty());
  EXPECT_EQ(err.take(), "");
}

TEST_F(NetworkLoop, WithoutAConnectionNoLookupIsStarted) {
  offline();
  start();
  // Six offline passes start no lookup, because there is no connection to ask for.
  for (int i = 0; i < 6; ++i) pass();
  EXPECT_EQ(lookups(), 0u);
  EXPECT_EQ(details().public_ip, std::nullopt);
  on(Net{});
  pass();
  EXPECT_EQ(lookups(), 1u);
  EXPECT_EQ(details().public_ip, (Public{"203.0.113.5", "NL"}));
  offline();
  pass();
  EXPECT_EQ(lookups(), 1u);
  EXPECT_EQ(details().public_ip, (Public{"203.0.113.5", "NL"})) << "the last answer stays until a connection asks again";
  on(Net{});
  pass();
  // Returning to the same connection does not count as a change that needs a new lookup.
  EXPECT_EQ(lookups(), 1u) << "back on the same connection: the answer stands";
}

TEST_F(NetworkLoop, PublicIpChangeNotifiesLocationChangeOnlyRedraws) {
  Net n;
  on(n);
  start();
  int redraws = 0;
  // Counts each time Details is replaced, which is how the test sees redraws.
  auto sub = app->observe_global<Details>([&](fw::App&) { ++redraws; });
  pass();
  EXPECT_EQ(redraws, 0) << "unchanged details are left untouched";

  trace("ip=203.0.113.5\nloc=DE\n");
  n.dns = {"9.9.9.9"};
  on(n);
  pass();
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(details().public_ip, (Public{"203.0.113.5", "DE"}));
  EXPECT_TRUE(notes.bodies().empty()) << "the location alone does not notify";

  trace("ip=203.0.113.9\nloc=DE\n");
  n.dns = {"1.1.1.1"};
  on(n);
  pass();
  // Only a change of the address itself notifies, naming both the old and the new address.
  EXPECT_EQ(notes.bodies(), std::vector<std::string>{"Public IP changed from 203.0.113.5 to 203.0.113.9"});

  alerts(false);
  trace("ip=203.0.113.1\n");
  n.dns = {"8.8.8.8"};
  on(n);
  pass();
  EXPECT_EQ(notes.bodies().size(), 1u) << "alerts off";
  // With alerts off, the new answer is still stored in Details but nothing is shown.
  EXPECT_EQ(details().public_ip, (Public{"203.0.113.1", ""}));
}

TEST_F(NetworkLoop, EndsWhenTheAppIsGone) {
  on(Net{});
  start();
  pass();
  size_t before = lookups();
  // Destroying the app stops the loop: no further lookups and no timer left on the manual clock.
  app.reset();
  loop.advance_seconds(60);
  loop.settle(bg);
  EXPECT_EQ(lookups(), before);
  EXPECT_EQ(loop.pending_timers(), 0u);
}

// ------------------------------------------------------------ a still configuration

// While the configuration says nothing changed, a pass that would find what
// the last one published is not started: the background pool sleeps.
TEST_F(NetworkLoop, AStillConfigurationLeavesThePoolAsleep) {
  // The fake configuration now reports that nothing changed, and reads() counts the passes that
  // still open the store.
  config.set_still(true);
  on(Net{});
  start();
  pass();  // what the first pass published changed Networks, Current and Details
  size_t read = reads(), before = loop.main_runs();
  for (int i = 0; i < 5; ++i) pass();
  EXPECT_EQ(reads(), read);
  EXPECT_EQ(loop.main_runs(), before + 5);  // the passes' timers only

  Net moved;
  moved.local = "192.168.1.21";
  on(moved);
  // Once the configuration reports a change, the next pass reads the store.
  config.set_still(false);
  pass();
  EXPECT_EQ(details().local, "192.168.1.21") << "a change the configuration reports is read";
  config.set_still(true);
  pass();  // the change published touched Details
  read = reads();
  pass();
  EXPECT_EQ(reads(), read);

  app->update_global<Networks>([](Networks& n, fw::App&) { n.map.clear(); });
  pass();
  // A published global changed by the app side forces a read even while the configuration is
  // still.
  EXPECT_EQ(reads(), read + 1) << "what the loop publishes was changed by someone else";
  EXPECT_TRUE(app->global<Networks>().map.contains("a4:2b:b0:11:22:33"));
  pass();  // that pass saw the network again
  read = reads();
  pass();
  EXPECT_EQ(reads(), read);
}

// The services' routers alternate behind one global state: the details stay
// the same and only the fallback key moves, so no pass publishes anything.
TEST_F(NetworkLoop, AFirstFallbackReadIsConfirmedByTheNextPassEvenWhenStill) {
  Net global{"en5", "10.0.0.1", std::nullopt};
  auto behind = [&](const std::string& router) {
    auto store = global.store();
    store.set("State:/Network/Service/S/IPv4",
              StoreValue{networks::Dictionary{{"InterfaceName", str("en5")}, {"Router", str(router)}}});
    config.set_store(store);
  };
  behind("10.0.0.2");
  start();
  behind("10.0.0.3");
  pass();
  behind("10.0.0.2");
  pass();
  ASSERT_EQ(current(), std::nullopt);
  config.set_still(true);
  pass();
  EXPECT_EQ(current(), "10.0.0.2@en5");
  pass();  // the accepted key changed Current and Networks
  size_t read = reads();
  pass();
  EXPECT_EQ(reads(), read) << "a confirmed key leaves nothing pending";
}

TEST_F(NetworkLoop, SkippedPassesCountTowardsTheSixtiethPassLookup) {
  config.set_still(true);
  on(Net{});
  start();
  pass();
  ASSERT_EQ(lookups(), 1u);
  size_t read = reads();
  // Passes 2 to 59 are all skipped; they read nothing and start no lookup, yet they are counted.
  for (uint32_t pass_no = 2; pass_no < 60; ++pass_no) pass();
  EXPECT_EQ(reads(), read);
  EXPECT_EQ(lookups(), 1u);
  // The periodic lookup still comes due and forces one read despite the still configuration.
  pass();  // the 60th pass after the first
  EXPECT_EQ(lookups(), 2u);
  EXPECT_EQ(reads(), read + 1);
  pass();
  EXPECT_EQ(lookups(), 2u);
  EXPECT_EQ(reads(), read + 1);
}

TEST_F(NetworkLoop, ConnectedWithoutAPublicIpKeepsAsking) {
  config.set_still(true);
  trace(std::nullopt);
  on(Net{});
  start();
  for (int i = 0; i < 3; ++i) pass();
  // One lookup from start plus one per pass: while connected with no public IP known, passes run
  // even when still.
  EXPECT_EQ(lookups(), 4u);
  trace("ip=203.0.113.9\n");
  pass();
  EXPECT_EQ(details().public_ip, (Public{"203.0.113.9", ""}));
  pass();  // the answer changed Details
  size_t read = reads();
  pass();
  EXPECT_EQ(reads(), read);
  // Once the answer is known, still passes stop asking; the count stays at the 5 made so far.
  EXPECT_EQ(lookups(), 5u);
}

TEST_F(NetworkLoop, OfflineAndStillNoPassRuns) {
  config.set_still(true);
  offline();
  start();
  // Offline, no pending key and nothing to look up: no pass touches the store.
  size_t read = reads();
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(reads(), read) << "without a connection there is no public IP to ask for";
  EXPECT_EQ(lookups(), 0u);
}

// ------------------------------------------------------------ public IP

TEST(PublicIp, TraceLines) {
  struct Case {
    const char* text;
    std::optional<Public> want;
  };
  // The rules these cases show: CRLF is accepted, the first ip and loc lines win, loc is optional
  // and defaults to empty, values are kept raw, a line must begin with "ip=", and without one the
  // result is nullopt.
  const std::vector<Case> cases = {
      {"fl=1\r\nh=one\r\nip=203.0.113.5\r\nts=1\r\nloc=NL\r\n", Public{"203.0.113.5", "NL"}},
      {"ip=2001:db8::1\nloc=US\nip=203.0.113.7\nloc=DE\n", Public{"2001:db8::1", "US"}},  // the first lines
      {"ip=203.0.113.5", Public{"203.0.113.5", ""}},
      {"ip= 1 \nloc= x", Public{" 1 ", " x"}},  // neither trimmed nor checked
      {"loc=NL\n", std::nullopt},
      {" ip=203.0.113.5\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(networks::parse_trace(c.text), c.want) << c.text;
}

TEST(PublicIp, AsksTheTraceEndpointWithCurl) {
  // A real curl run against a loopback server: unknown paths get a 404 body with no ip line.
  testkit::HttpServer server([](const testkit::HttpRequest& r) {
    if (r.target != "/cdn-cgi/trace") return answer(404, "not found");
    return answer(200, "fl=1\nip=203.0.113.5\nts=1\nloc=NL\n");
  });
  EXPECT_EQ(networks::public_ip(server.url() + "/cdn-cgi/trace"), (Public{"203.0.113.5", "NL"}));
  EXPECT_EQ(networks::public_ip(server.url() + "/elsewhere"), std::nullopt) << "an error page has no ip= line";
  EXPECT_EQ(server.requests().size(), 2u);
  // Port 1 on loopback is expected to refuse the connection, so curl fails and the result is
  // nullopt.
  EXPECT_EQ(networks::public_ip("http://127.0.0.1:1/cdn-cgi/trace"), std::nullopt) << "nothing listening";
}

TEST(PublicIp, TheAddressNeverBecomesACurlOption) {
  testkit::HttpServer server([](const testkit::HttpRequest&) { return answer(200, "ip=203.0.113.5\n"); });
  testkit::TempHome tmp;
  // Read as an option, "-K FILE" would fetch the address in FILE.
  std::string config = tmp.path() + "/curlrc";
  testkit::write_file(config, "url = \"" + server.url() + "/cdn-cgi/trace\"\n");
  // Because the argument follows --url, curl treats it as an address rather than an option, so the
  // server never sees a request.
  EXPECT_EQ(networks::public_ip("-K" + config), std::nullopt);
  EXPECT_TRUE(server.requests().empty());
}
