#include "bridge/bridge.h"
#include "bridge/counters.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// A stand-in for PurlowFilter's side of the link: greets, answers hello and
// enable frames, records what it was sent, and can push events or hang up.
class FakeDaemon {
 public:
  explicit FakeDaemon(std::string path) : path_(std::move(path)) { listen(); }
  ~FakeDaemon() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(path_.c_str());
  }
  void set_enabled(bool on) {
    std::lock_guard lock(m_);
    enabled_ = on;
  }
  // Leaves enable frames unanswered, as a daemon that ends before it answers.
  void mute(bool on) {
    std::lock_guard lock(m_);
    mute_ = on;
  }
  // What hello is answered with.
  void hello_reply(std::string payload) {
    std::lock_guard lock(m_);
    hello_reply_ = std::move(payload);
  }
  // What hello is told first as in force; empty: nothing, as an older daemon.
  void in_force(std::string payload) {
    std::lock_guard lock(m_);
    in_force_ = std::move(payload);
  }
  void fail_next_enable(std::string why) {
    std::lock_guard lock(m_);
    fail_ = std::move(why);
  }
  // Frames received, as "kind:payload" texts, in order.
  std::vector<std::string> received() {
    std::lock_guard lock(m_);
    return received_;
  }
  int connections() {
    std::lock_guard lock(m_);
    return accepted_;
  }
  void push_event(const std::string& payload) { out(frame::encode(frame::Kind::events, payload)); }
  // What is in force now, told after a change.
  void tell_in_force(const std::string& payload) { out(frame::encode(frame::Kind::in_force, payload)); }
  // Another app changed the setting.
  void tell_setting(bool on) {
    set_enabled(on);
    out(frame::encode(frame::Kind::setting, std::string(1, on ? '\1' : '\0')));
  }
  // Ends the current connection, as a restarting daemon would.
  void hang_up() { out(""); }

 private:
  void listen() {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ::unlink(path_.c_str());
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0)
      throw std::runtime_error("fake daemon: cannot listen");
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("fake daemon: pipe");
    thread_ = std::thread([this] { run(); });
  }
  void out(std::string bytes) {
    {
      std::lock_guard lock(m_);
      outbox_.push_back(std::move(bytes));
    }
    (void)!::write(wake_[1], "o", 1);
  }
  void run() {
    int conn = -1;
    frame::Reader reader;
    while (true) {
      pollfd fds[3] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {conn, POLLIN, 0}};
      ::poll(fds, conn >= 0 ? 3 : 2, -1);
      if (fds[0].revents) {
        char c;
        (void)!::read(wake_[0], &c, 1);
        if (c == 'x') break;
        std::vector<std::string> box;
        {
          std::lock_guard lock(m_);
          box.swap(outbox_);
        }
        for (auto& b : box) {
          if (conn < 0) continue;
          if (b.empty()) {
            ::close(conn);
            conn = -1;
          } else {
            (void)!::send(conn, b.data(), b.size(), MSG_NOSIGNAL);
          }
        }
      }
      if (fds[1].revents) {
        if (conn >= 0) ::close(conn);
        conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        reader = frame::Reader();
        std::string greeting = frame::encode(frame::Kind::greeting, "");
        (void)!::send(conn, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        std::lock_guard lock(m_);
        ++accepted_;
      }
      if (conn >= 0 && fds[2].revents) {
        char buf[65536];
        ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) {
          ::close(conn);
          conn = -1;
          continue;
        }
        reader.feed(std::string_view(buf, static_cast<size_t>(n)));
        while (auto f = reader.next()) answer(conn, *f);
      }
    }
    if (conn >= 0) ::close(conn);
  }
  void answer(int conn, const frame::Frame& f) {
    std::string reply;
    {
      std::lock_guard lock(m_);
      received_.push_back(std::to_string(static_cast<int>(f.kind)) + ":" + f.payload);
      if (f.kind == frame::Kind::hello && !in_force_.empty()) reply = frame::encode(frame::Kind::in_force, in_force_);
      if (f.kind == frame::Kind::hello) reply += frame::encode(frame::Kind::hello_reply, hello_reply_);
      if (f.kind == frame::Kind::enable && !mute_) {
        std::string body;
        if (f.payload.size() == 1 && fail_.empty()) enabled_ = f.payload[0] == '\1';
        body = std::string(1, enabled_ ? '\1' : '\0');
        if (f.payload.size() == 1 && !fail_.empty()) body += std::exchange(fail_, "");
        reply = frame::encode(frame::Kind::enabled, body);
      }
    }
    if (!reply.empty()) (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  std::string path_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex m_;
  bool enabled_ = false;
  std::string fail_;
  std::string hello_reply_ = "\1";
  std::string in_force_;
  bool mute_ = false;
  std::vector<std::string> received_;
  std::vector<std::string> outbox_;
  int accepted_ = 0;
};

const std::string kHello = std::string("1:") + char(frame::kWatching);

struct BridgeTest : ::testing::Test {
  std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "purlow-bridge-XXXXXX").string();
    return std::string(::mkdtemp(t.data()));
  }();
  std::string sock = dir + "/filter.sock";
  fw::ManualLoop loop;
  std::vector<std::string> events;
  std::unique_ptr<bridge::Bridge> bridge = make_bridge(::getuid());

  ~BridgeTest() override {
    bridge.reset();
    std::filesystem::remove_all(dir);
  }

  std::unique_ptr<bridge::Bridge> make_bridge(uid_t owner) {
    bridge::Settings s;
    s.socket = sock;
    s.socket_owner = owner;
    s.start_hint = "start it";
    return std::make_unique<bridge::Bridge>(loop, s, [this](std::string_view e) { events.emplace_back(e); });
  }
  // Runs the bridge's queue until `done`, waiting for its reader threads.
  template <class F>
  bool until(F done) {
    for (int i = 0; i < 200; ++i) {
      loop.run_posted();
      if (done()) return true;
      loop.wait_posted(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool until_events(size_t n) {
    return until([&] { return events.size() >= n; });
  }
  // Linked with filtering on, this app's table and list sent, then another
  // user's change told: 5 frames received, 4 events.
  void link_under_anothers_change(FakeDaemon& daemon) {
    daemon.set_enabled(true);
    bridge = make_bridge(::getuid());
    bridge->send(false, "{\"t\":1}");
    bridge->send(true, "[\"a.com\"]");
    bridge->start();
    ASSERT_TRUE(until([&] { return daemon.received().size() >= 5u; }));  // up to the start's turn-on
    ASSERT_TRUE(until_events(3));
    daemon.tell_in_force(R"({"rules":{},"blocked":0,"uid":)" + std::to_string(::getuid() + 1) + R"(,"yours":false})");
    ASSERT_TRUE(until_events(4));
  }
};

const char* kOff = R"({"status":"off","detail":""})";
const char* kOn = R"({"status":"on","detail":""})";
const char* kInstalling = R"({"status":"installing","detail":""})";
const char* kAllow = R"({"status":"allow","detail":""})";
const char* kUp = R"({"connected":true})";
const char* kDown = R"({"connected":false})";
const char* kNotRunning = R"({"status":"absent","detail":"The filter service is not running."})";
const char* kStopped = R"({"status":"stopped","detail":"The filter service stopped."})";

TEST_F(BridgeTest, FirstTurnOnGoesThroughEveryStatusInOrder) {
  FakeDaemon daemon(sock);
  bridge->start();
  ASSERT_TRUE(until_events(1));
  EXPECT_EQ(events, (std::vector<std::string>{kOff}));
  bridge->enable(true);
  ASSERT_TRUE(until_events(5));
  EXPECT_EQ(events, (std::vector<std::string>{kOff, kInstalling, kAllow, kOn, kUp}));
}

TEST_F(BridgeTest, WaitsForTheDaemonInPlaceOfAnApproval) {
  bridge->start();
  ASSERT_TRUE(until_events(1));
  bridge->enable(true);
  ASSERT_TRUE(until_events(3));
  EXPECT_EQ(events[1], kInstalling);
  EXPECT_EQ(events[2], R"({"status":"approve","detail":"start it"})");
  FakeDaemon daemon(sock);
  loop.advance_seconds(5);
  ASSERT_TRUE(until_events(6));
  EXPECT_EQ(std::vector<std::string>(events.begin() + 3, events.end()), (std::vector<std::string>{kAllow, kOn, kUp}));
}

TEST_F(BridgeTest, ResendsOnlyTheLastTableAndListAfterHello) {
  FakeDaemon daemon(sock);
  daemon.set_enabled(true);
  bridge->send(false, "{\"t\":1}");
  bridge->send(false, "{\"t\":2}");
  bridge->send(true, "[\"a.com\"]");
  bridge->start();
  ASSERT_TRUE(until([&] { return daemon.received().size() >= 5; }));
  auto got = daemon.received();
  // Hello and the setting asked on connecting, the table and list once both
  // are answered, then the start's turn-on.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
            (std::vector<std::string>{kHello, "6:", "3:{\"t\":2}", "4:[\"a.com\"]", "6:\1"}));
  // A later start with the filter on: "on", the link, then "on" again from the configuration step.
  ASSERT_TRUE(until_events(3));
  EXPECT_EQ(events, (std::vector<std::string>{kOn, kUp, kOn}));
}

// What the daemon holds is handed on as it comes. The copy this app sent
// goes in over it as the link comes up unless another window put it in
// force, this user's own other windows too: connecting never undoes a change
// made elsewhere.
TEST_F(BridgeTest, ConnectingResendsNothingOverWhatAnotherUserPutInForce) {
  struct Row {
    std::string held;
    bool resent;
  };
  for (const auto& [held, resent] : std::vector<Row>{
           {R"({"rules":null,"blocked":0})", true},
           {R"({"rules":{},"blocked":2,"uid":)" + std::to_string(::getuid()) + R"(,"yours":false})", false},
           {R"({"rules":{},"blocked":2,"uid":)" + std::to_string(::getuid() + 1) + R"(,"yours":false})", false},
       }) {
    FakeDaemon daemon(sock);
    daemon.set_enabled(true);
    daemon.in_force(held);
    bridge = make_bridge(::getuid());
    events.clear();
    bridge->send(false, "{\"t\":1}");
    bridge->send(true, "[\"a.com\"]");
    bridge->start();
    ASSERT_TRUE(until_events(3)) << held;
    EXPECT_NE(std::find(events.begin(), events.end(), "{\"in_force\":" + held + "}"), events.end()) << held;
    bridge->enable(true);  // once answered, whatever was resent has arrived
    ASSERT_TRUE(until([&] { return daemon.received().size() >= (resent ? 5u : 3u); })) << held;
    auto got = daemon.received();
    std::vector<std::string> expected = {kHello, "6:"};
    if (resent) expected.insert(expected.end(), {"3:{\"t\":1}", "4:[\"a.com\"]"});
    expected.push_back("6:\1");
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(expected.size())), expected) << held;
    // A change made after connecting goes, whoever's was in force; over
    // another's, the block list goes with it, so that both are this app's.
    bridge->send(false, "{\"t\":2}");
    std::vector<std::string> last = {"3:{\"t\":2}"};
    if (!resent) last.push_back("4:[\"a.com\"]");
    ASSERT_TRUE(until([&] { return daemon.received().back() == last.back(); })) << held;
    got = daemon.received();
    EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<long>(last.size()), got.end()), last) << held;
    bridge.reset();
  }
}

// Another window's change while connected: the next change made here puts the
// whole copy back, the unchanged half too; the one after that goes alone.
TEST_F(BridgeTest, AChangeOverAnotherWindowsPutsTheWholeCopyBack) {
  FakeDaemon daemon(sock);
  ASSERT_NO_FATAL_FAILURE(link_under_anothers_change(daemon));
  bridge->send(true, "[\"b.com\"]");
  ASSERT_TRUE(until([&] { return daemon.received().size() >= 7u; }));
  bridge->send(true, "[\"c.com\"]");
  ASSERT_TRUE(until([&] { return daemon.received().size() >= 8u; }));
  auto got = daemon.received();
  EXPECT_EQ(std::vector<std::string>(got.begin() + 5, got.end()),
            (std::vector<std::string>{"3:{\"t\":1}", "4:[\"b.com\"]", "4:[\"c.com\"]"}));
}

// Another user's change while linked stays when filtering is turned off and
// on again: the link coming back resends nothing over it, and the next change
// made here puts the whole copy back.
TEST_F(BridgeTest, TheLinkComingBackResendsNothingOverAnotherUsersChange) {
  FakeDaemon daemon(sock);
  ASSERT_NO_FATAL_FAILURE(link_under_anothers_change(daemon));
  daemon.tell_setting(false);
  ASSERT_TRUE(until_events(6));  // off, and the link down
  daemon.tell_setting(true);
  ASSERT_TRUE(until_events(8));  // on, and the link up
  bridge->send(false, "{\"t\":2}");
  ASSERT_TRUE(until([&] { return daemon.received().back() == "4:[\"a.com\"]"; }));
  auto got = daemon.received();
  EXPECT_EQ(std::vector<std::string>(got.begin() + 5, got.end()),
            (std::vector<std::string>{"3:{\"t\":2}", "4:[\"a.com\"]"}));
}

// The daemon says whether this user may change its rules: the link event
// carries that and the group that may; a user who may not sends no rules.
TEST_F(BridgeTest, TheRulesGoOnlyToADaemonThatLetsThisUserSteerIt) {
  struct Row {
    std::string reply;
    std::string link;
    bool rules_sent;
  };
  for (const auto& [reply, link, rules_sent] : std::vector<Row>{
           {std::string("\1\0wheel", 7), R"({"connected":true,"steers":false,"group":"wheel"})", false},
           {"\1\1wheel", R"({"connected":true,"steers":true,"group":"wheel"})", true},
           {"\1", kUp, true},
       }) {
    FakeDaemon daemon(sock);
    daemon.set_enabled(true);
    daemon.hello_reply(reply);
    bridge = make_bridge(::getuid());
    events.clear();
    bridge->send(false, "{\"t\":1}");
    bridge->send(true, "[\"a.com\"]");
    bridge->start();
    // The daemon's hello answer comes before its setting: a group named there
    // is told at once, the link down, and the link comes up once it says "on".
    bool named = reply.size() > 1;
    ASSERT_TRUE(until_events(named ? 3 : 2)) << link;
    if (named) {
      EXPECT_EQ(events[0], R"({"connected":false)" + link.substr(17)) << link;
    }
    EXPECT_EQ(events[named ? 2 : 1], link);
    bridge->send(false, "{\"t\":2}");
    // A question for the setting after it: once answered, everything sent before it arrived.
    bridge->enable(true);
    ASSERT_TRUE(until([&] { return daemon.received().size() >= (rules_sent ? 7u : 4u); })) << link;
    auto got = daemon.received();
    // Hello and the setting asked, the rules once both were answered, the start's turn-on.
    std::vector<std::string> expected = {kHello, "6:"};
    if (rules_sent) expected.insert(expected.end(), {"3:{\"t\":1}", "4:[\"a.com\"]"});
    expected.push_back("6:\1");
    if (rules_sent) expected.push_back("3:{\"t\":2}");
    expected.push_back("6:\1");
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(expected.size())), expected) << link;
    bridge.reset();
  }
}

TEST_F(BridgeTest, TurningOffDropsTheLinkWithoutReconnecting) {
  FakeDaemon daemon(sock);
  daemon.set_enabled(true);
  bridge->start();
  ASSERT_TRUE(until_events(3));
  bridge->enable(false);
  ASSERT_TRUE(until_events(5));
  EXPECT_EQ(events[3], kOff);
  EXPECT_EQ(events[4], kDown);
  int before = daemon.connections();
  loop.advance_seconds(20);
  loop.wait_posted(std::chrono::milliseconds(100));
  loop.run_posted();
  EXPECT_EQ(daemon.connections(), before);
  EXPECT_EQ(events.size(), 5u);
}

// Another app turns filtering on and off: the daemon tells this one, which
// says so at once and brings its link up or down on the one connection.
TEST_F(BridgeTest, ASettingAnotherAppChangedIsShownAtOnce) {
  FakeDaemon daemon(sock);
  bridge->send(false, "{\"t\":1}");
  bridge->start();
  ASSERT_TRUE(until_events(1));
  EXPECT_EQ(events[0], kOff);
  daemon.tell_setting(true);
  ASSERT_TRUE(until_events(3));
  EXPECT_EQ(events[1], kOn);
  EXPECT_EQ(events[2], kUp);
  daemon.tell_setting(false);
  ASSERT_TRUE(until_events(5));
  EXPECT_EQ(events[3], kOff);
  EXPECT_EQ(events[4], kDown);
  EXPECT_EQ(daemon.connections(), 1);
  // The daemon reads on a thread of its own: the table may come a moment after.
  EXPECT_TRUE(until([&] { return daemon.received().size() >= 3; }));
  EXPECT_EQ(daemon.received(), (std::vector<std::string>{kHello, "6:", "3:{\"t\":1}"}));
}

TEST_F(BridgeTest, ADaemonThatHangsUpWhileFilteringIsStoppedAtOnceAndOnOnlyWhenItAnswersOn) {
  FakeDaemon daemon(sock);
  daemon.set_enabled(true);
  bridge->send(false, "{\"t\":1}");
  bridge->start();
  ASSERT_TRUE(until_events(3));
  daemon.hang_up();
  ASSERT_TRUE(until_events(5));
  EXPECT_EQ(events[3], kStopped);
  EXPECT_EQ(events[4], kDown);
  loop.advance_seconds(4.9);
  EXPECT_EQ(daemon.connections(), 1);
  loop.advance_seconds(0.2);
  ASSERT_TRUE(until_events(7));
  EXPECT_EQ(events[5], kOn);
  EXPECT_EQ(events[6], kUp);
  EXPECT_EQ(daemon.connections(), 2);
}

// A daemon that comes back holds what it held: the link coming back sends
// only what was changed here while it was away, and not even that once the
// daemon says another window's change (this user's too) is in force since.
TEST_F(BridgeTest, TheLinkComingBackSendsOnlyWhatWasChangedWhileItWasDown) {
  struct Row {
    const char* what;
    std::optional<std::string> changed;  // sent while the daemon was away
    std::string held;                    // what the daemon says as it comes back
    std::vector<std::string> sent;       // on the new connection, before its turn-on
  };
  const std::string mine = std::to_string(::getuid());
  const std::vector<Row> rows = {
      {"nothing changed", std::nullopt, R"({"rules":{},"blocked":1})", {}},
      {"a change made meanwhile", "{\"t\":2}", R"({"rules":{},"blocked":1})", {"3:{\"t\":2}"}},
      {"a change made meanwhile, then another window's", "{\"t\":2}",
       R"({"rules":{},"blocked":1,"uid":)" + mine + R"(,"yours":false})", {}},
  };
  for (const auto& row : rows) {
    {
      FakeDaemon daemon(sock);
      daemon.set_enabled(true);
      bridge = make_bridge(::getuid());
      events.clear();
      bridge->send(false, "{\"t\":1}");
      bridge->send(true, "[\"a.com\"]");
      bridge->start();
      ASSERT_TRUE(until_events(3)) << row.what;
      daemon.hang_up();
      ASSERT_TRUE(until_events(5)) << row.what;
    }
    if (row.changed) bridge->send(false, *row.changed);
    loop.run_posted();
    FakeDaemon daemon(sock);
    daemon.set_enabled(true);
    daemon.in_force(row.held);
    loop.advance_seconds(5);
    // What it holds, on, the link, and on again from the turn-on that
    // follows the link: once that arrived, whatever went before it has.
    ASSERT_TRUE(until_events(9)) << row.what;
    ASSERT_TRUE(until([&] { return !daemon.received().empty() && daemon.received().back() == "6:\1"; })) << row.what;
    auto got = daemon.received();
    std::vector<std::string> expected = {kHello, "6:"};
    expected.insert(expected.end(), row.sent.begin(), row.sent.end());
    expected.push_back("6:\1");
    EXPECT_EQ(got, expected) << row.what;
    bridge.reset();
  }
}

TEST_F(BridgeTest, ADaemonBackWithFilteringOffIsOffNotOn) {
  FakeDaemon daemon(sock);
  daemon.set_enabled(true);
  bridge->start();
  ASSERT_TRUE(until_events(3));
  daemon.hang_up();
  ASSERT_TRUE(until_events(5));
  daemon.set_enabled(false);
  loop.advance_seconds(5);
  ASSERT_TRUE(until_events(6));
  EXPECT_EQ(std::vector<std::string>(events.begin() + 3, events.end()), (std::vector<std::string>{kStopped, kDown, kOff}));
}

TEST_F(BridgeTest, TurningOffWhileTheDaemonIsAwayFailsAsATurnOff) {
  bridge->start();
  ASSERT_TRUE(until_events(1));
  bridge->enable(false);
  ASSERT_TRUE(until_events(2));
  EXPECT_EQ(events, (std::vector<std::string>{kNotRunning, R"({"status":"error","detail":"The filter service is not running."})"}));
}

TEST_F(BridgeTest, PassesTrafficEventsOnlyWhenTheyAreUtf8) {
  FakeDaemon daemon(sock);
  daemon.set_enabled(true);
  bridge->start();
  ASSERT_TRUE(until_events(3));
  daemon.push_event("{\"flows\":[[\"\xff\",\"a\",1,2]]}");
  daemon.push_event("{\"ask\":[[\"Café\",\"a.com\"]]}");
  ASSERT_TRUE(until_events(4));
  EXPECT_EQ(events[3], "{\"ask\":[[\"Café\",\"a.com\"]]}");
  EXPECT_EQ(events.size(), 4u);
}

TEST_F(BridgeTest, AFailedSettingChangeIsAnErrorAndChangesNothing) {
  FakeDaemon daemon(sock);
  bridge->start();
  ASSERT_TRUE(until_events(1));
  daemon.fail_next_enable("disk full");
  bridge->enable(true);
  ASSERT_TRUE(until_events(4));
  EXPECT_EQ(events[3], R"({"status":"error","detail":"disk full"})");
}

TEST_F(BridgeTest, ASocketOfAnotherUserIsNotTheFilter) {
  FakeDaemon daemon(sock);
  daemon.set_enabled(true);
  bridge = make_bridge(::getuid() + 4242);
  bridge->start();
  ASSERT_TRUE(until_events(1));
  EXPECT_EQ(events, (std::vector<std::string>{kNotRunning}));
  loop.advance_seconds(5);
  loop.run_posted();
  EXPECT_TRUE(daemon.received().empty());
}

TEST_F(BridgeTest, AListTooLargeForTheLinkIsRefusedWithoutDroppingIt) {
  FakeDaemon daemon(sock);
  daemon.set_enabled(true);
  bridge->send(true, "[\"a.com\"]");
  bridge->start();
  ASSERT_TRUE(until_events(3));
  ::testing::internal::CaptureStderr();
  bridge->send(true, std::string(frame::kMaxPayload + 1, 'x'));
  bridge->send(false, "{\"t\":1}");  // what follows still goes through
  ASSERT_TRUE(until([&] { return daemon.received().back() == "3:{\"t\":1}"; }));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Purlow: the block list is too large for the filter"),
            std::string::npos);
  loop.advance_seconds(30);
  loop.run_posted();
  EXPECT_EQ(events.size(), 3u);  // no link went down
  EXPECT_EQ(daemon.connections(), 1);
  // Nor does it take the place of a list sent while the link is down: that
  // one goes as the link comes back.
  daemon.hang_up();
  ASSERT_TRUE(until_events(4));
  bridge->send(true, "[\"b.com\"]");
  bridge->send(true, std::string(frame::kMaxPayload + 1, 'x'));
  loop.advance_seconds(5);
  ASSERT_TRUE(until([&] {
    auto got = daemon.received();
    return daemon.connections() == 2 && std::count(got.begin(), got.end(), "4:[\"b.com\"]") == 1;
  }));
}

TEST_F(BridgeTest, AFilterStartedAfterTheAppIsFoundByTheRetryCycle) {
  bridge->send(false, "{\"t\":1}");
  bridge->send(true, "[\"a.com\"]");
  bridge->start();
  ASSERT_TRUE(until_events(1));
  EXPECT_EQ(events, (std::vector<std::string>{kNotRunning}));
  loop.advance_seconds(25);  // five more tries, said once
  loop.run_posted();
  EXPECT_EQ(events.size(), 1u);

  FakeDaemon daemon(sock);
  daemon.set_enabled(true);
  loop.advance_seconds(5);  // 30 s after the app
  ASSERT_TRUE(until_events(3));
  EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.begin() + 3), (std::vector<std::string>{kOn, kUp}));
  ASSERT_TRUE(until([&] { return daemon.received().size() >= 5; }));
  auto got = daemon.received();
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
            (std::vector<std::string>{kHello, "6:", "3:{\"t\":1}", "4:[\"a.com\"]", "6:\1"}));
  EXPECT_EQ(daemon.connections(), 1);
}

TEST_F(BridgeTest, AFilterStartedLaterWithFilteringOffReportsOff) {
  bridge->start();
  ASSERT_TRUE(until_events(1));
  FakeDaemon daemon(sock);
  loop.advance_seconds(5);
  ASSERT_TRUE(until_events(2));
  EXPECT_EQ(events, (std::vector<std::string>{kNotRunning, kOff}));
}

// A daemon that ends before saying its setting, or while filtering is off
// (the connection stays, to hear of changes), is absent until it answers
// again; "on" comes back only from it.
TEST_F(BridgeTest, ADaemonThatEndsWhileNotFilteringIsAbsentUntilItAnswersAgain) {
  for (bool answered : {false, true}) {
    FakeDaemon daemon(sock);
    bridge = make_bridge(::getuid());
    events.clear();
    daemon.mute(!answered);
    bridge->start();
    ASSERT_TRUE(until([&] { return answered ? !events.empty() : !daemon.received().empty(); })) << answered;
    size_t before = events.size();
    if (answered) {
      EXPECT_EQ(events[0], kOff);
    }
    daemon.hang_up();
    ASSERT_TRUE(until_events(before + 1)) << answered;
    EXPECT_EQ(events[before], R"({"status":"absent","detail":"The filter service stopped."})");
    daemon.mute(false);
    daemon.set_enabled(true);
    loop.advance_seconds(5);
    ASSERT_TRUE(until_events(before + 3)) << answered;
    EXPECT_EQ(events[before + 1], kOn);
    EXPECT_EQ(events[before + 2], kUp);
    bridge.reset();
  }
}

TEST_F(BridgeTest, AReconnectClearsAnError) {
  FakeDaemon daemon(sock);
  daemon.set_enabled(true);
  bridge->start();
  ASSERT_TRUE(until_events(3));
  daemon.fail_next_enable("disk full");
  bridge->enable(true);
  ASSERT_TRUE(until_events(5));
  EXPECT_EQ(events[3], kInstalling);
  EXPECT_EQ(events[4], R"({"status":"error","detail":"disk full"})");
  daemon.hang_up();
  ASSERT_TRUE(until_events(7));
  EXPECT_EQ(events[5], kStopped);
  EXPECT_EQ(events[6], kDown);
  loop.advance_seconds(5);
  ASSERT_TRUE(until_events(9));
  EXPECT_EQ(events[7], kOn);
  EXPECT_EQ(events[8], kUp);
}

}  // namespace

namespace {

struct QuietFallback final : platform::ProcessCounters {
  bool quiet = true;
  std::optional<std::string> nettop() override { return std::nullopt; }
  std::optional<std::string> path(int32_t) override { return std::nullopt; }
  bool still() override { return quiet; }
};

}  // namespace

// With no filter socket to connect to, a reading would be the fallback's: it
// is still when the fallback is. A socket there may be the filter: not still.
TEST(ServiceCountersStill, FollowsTheFallbackOnlyWhileTheFilterIsAway) {
  auto dir = std::filesystem::temp_directory_path() / ("purlow-still-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string socket = (dir / "filter.sock").string();
  QuietFallback fallback;
  bridge::ServiceCounters source(socket, ::getuid(), fallback);
  EXPECT_TRUE(source.still());
  fallback.quiet = false;
  EXPECT_FALSE(source.still());
  fallback.quiet = true;
  { std::ofstream(socket) << ""; }
  EXPECT_FALSE(source.still());
  std::filesystem::remove_all(dir);
}
