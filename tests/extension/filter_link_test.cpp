// The link between the app and the filter: the frame codec, the service over a
// real socket (hello, rules, block list, setting, events, the end of a
// connection), the peer check, and the client's check of the socket's owner.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "bridge/client.h"
#include "extension/service.h"
#include "filter_fixture.h"
#include "filter_link_kit.h"
#include "link/frame.h"

using namespace filter_test;

namespace {

std::string self_exe() {
  char buf[PATH_MAX];
  return realpath("/proc/self/exe", buf);
}

std::vector<frame::Frame> feed_all(frame::Reader& r, std::string_view bytes, size_t step) {
  std::vector<frame::Frame> out;
  for (size_t at = 0; at < bytes.size(); at += step) {
    EXPECT_TRUE(r.feed(bytes.substr(at, step)));
    while (auto f = r.next()) out.push_back(*f);
  }
  return out;
}

}  // namespace

TEST(Frames, KeepTheirBytesAndOrderHoweverTheStreamIsCut) {
  std::string stream = frame::encode(frame::Kind::hello, "") + frame::encode(frame::Kind::set_rules, R"({"apps":{}})") +
                       frame::encode(frame::Kind::set_blocklist, std::string("[\"a\0b\"]", 7)) +
                       frame::encode(frame::Kind::events, std::string(70000, 'x'));
  EXPECT_EQ(frame::encode(frame::Kind::hello_reply, "\1"), std::string("\0\0\0\1\2\1", 6));
  for (size_t step : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
    frame::Reader r;
    auto frames = feed_all(r, stream, step);
    ASSERT_EQ(frames.size(), 4u) << step;
    EXPECT_EQ(frames[0].kind, frame::Kind::hello);
    EXPECT_EQ(frames[0].payload, "");
    EXPECT_EQ(frames[1].payload, R"({"apps":{}})");
    EXPECT_EQ(frames[2].payload, std::string("[\"a\0b\"]", 7));
    EXPECT_EQ(frames[3].payload.size(), 70000u);
  }
}

TEST(Frames, AnOversizedOrUnknownHeaderBreaksTheStreamBeforeItsPayload) {
  frame::Reader r(100);
  EXPECT_TRUE(r.feed(frame::encode(frame::Kind::events, std::string(100, 'x'))));
  ASSERT_TRUE(r.next());
  EXPECT_FALSE(r.feed(std::string("\0\0\0\x65\5", 5)));  // 101 bytes announced
  EXPECT_TRUE(r.broken());
  EXPECT_FALSE(r.next());
  EXPECT_FALSE(r.feed(frame::encode(frame::Kind::hello, "")));  // broken for good

  frame::Reader unknown;
  EXPECT_FALSE(unknown.feed(std::string("\0\0\0\0\x2a", 5)));
  frame::Reader zero;
  EXPECT_FALSE(zero.feed(std::string("\0\0\0\0\0", 5)));
  frame::Reader big;
  EXPECT_FALSE(big.feed("\xff\xff\xff\xff\x01"));
}

TEST(PeerCheck, OnlyTheAppBinaryOfAnAllowedUser) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  uid_t me = getuid();
  EXPECT_TRUE(verify_peer(sv[0], PeerPolicy{self_exe(), {{me, me}}}));
  auto other_user = verify_peer(sv[0], PeerPolicy{self_exe(), {{me + 1, me + 100}}});
  ASSERT_FALSE(other_user);
  EXPECT_NE(other_user.error().message.find("not allowed"), std::string::npos);
  auto other_program = verify_peer(sv[0], PeerPolicy{"/usr/bin/true", {{me, me}}});
  ASSERT_FALSE(other_program);
  EXPECT_NE(other_program.error().message.find("is not the app"), std::string::npos);
  close(sv[0]);
  close(sv[1]);
}

TEST(PeerCheck, TheAppBinaryIsOwnedByRootAndWritableByItsOwnerAlone) {
  TempDir dir;
  std::string program = dir.path() + "/purlow";
  { std::ofstream(program) << "program"; }
  struct Row {
    mode_t mode;
    uid_t owner;
    const char* refusal;  // empty: trusted
  };
  for (auto [mode, owner, refusal] : std::vector<Row>{{0755, geteuid(), ""},
                                                     {0775, geteuid(), "writable"},
                                                     {0757, geteuid(), "writable"},
                                                     {0755, 65534, "not owned by root"}}) {
    ASSERT_EQ(chmod(program.c_str(), mode), 0);
    if (owner != geteuid() && chown(program.c_str(), owner, static_cast<gid_t>(-1)) != 0)
      GTEST_SKIP() << "needs root to give the file away";
    auto trusted = trusted_program(program);
    if (*refusal == 0) {
      EXPECT_TRUE(trusted) << trusted.error().message;
    } else {
      ASSERT_FALSE(trusted) << std::oct << mode;
      EXPECT_NE(trusted.error().message.find(refusal), std::string::npos) << trusted.error().message;
    }
  }
  EXPECT_FALSE(trusted_program(dir.path()));  // not a regular file
}

namespace {

class Link : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    identity.codes["mail"] = unsigned_program("/usr/bin/mail");
    path = dir.path() + "/filter.sock";
    start(self_exe());
  }
  void TearDown() override { service.reset(); }

  void start(const std::string& app) {
    service = std::make_unique<Service>(*filter, path, PeerPolicy{app, {{getuid(), getuid()}}});
    ASSERT_TRUE(service->start());
  }

  std::unique_ptr<bridge::LinkClient> connect_app() { return filter_test::connect_app(path); }

  std::string path;
  std::unique_ptr<Service> service;
};

}  // namespace

TEST_F(Link, HelloRulesAndBlockListOverTheSocket) {
  auto c = connect_app();
  ASSERT_TRUE(c);
  hello(*c);
  ASSERT_TRUE(c->send(frame::Kind::set_rules, R"({"apps":{"mail":{"hosts":{"a.example":false}}}})"));
  ASSERT_TRUE(c->send(frame::Kind::set_blocklist, R"(["b.example"])"));
  hello(*c);
  EXPECT_EQ(filter->newFlow(flow(1, "mail", "1.1.1.1", "a.example")), Verdict::drop);
  EXPECT_EQ(filter->newFlow(flow(2, "mail", "1.1.1.1", "b.example")), Verdict::drop);
  EXPECT_EQ(filter->newFlow(flow(3, "mail", "1.1.1.1", "c.example")), Verdict::track);
  EXPECT_EQ(folder.read("blocklist.json"), R"(["b.example"])");

  // The events of the next tick reach the app.
  loop.advance_seconds(2);
  auto e = c->receive();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, frame::Kind::events);
  auto j = nlohmann::json::parse(e->payload);
  EXPECT_EQ(j["blocked"].size(), 2u);
}

TEST_F(Link, TheSettingIsAnsweredWithWhatIsInForce) {
  auto c = connect_app();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send(frame::Kind::enable, ""));  // a question only
  auto reply = c->receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, frame::Kind::enabled);
  EXPECT_EQ(reply->payload, std::string(1, '\0'));
  EXPECT_FALSE(folder.read("enabled.json"));
  ASSERT_TRUE(c->send(frame::Kind::enable, "\1"));
  reply = c->receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, frame::Kind::enabled);
  EXPECT_EQ(reply->payload, "\1");
  EXPECT_EQ(provider->applied(), true);
  ASSERT_TRUE(c->send(frame::Kind::enable, std::string(1, '\0')));
  reply = c->receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload, std::string(1, '\0'));
  EXPECT_EQ(folder.read("enabled.json"), "false");
}

TEST_F(Link, TheEndOfTheAppsConnectionLetsHeldFlowsThrough) {
  auto c = connect_app();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send(frame::Kind::set_rules, R"({"apps":{},"known":[]})"));
  hello(*c);
  EXPECT_EQ(filter->newFlow(flow(1, "mail", "1.1.1.1", "a.example")), Verdict::pause);
  c.reset();  // end of stream
  ASSERT_TRUE(provider->wait_resumed(1, std::chrono::seconds(10)));
  EXPECT_EQ(provider->resumed(), (std::vector<std::pair<FlowId, Verdict>>{{1, Verdict::allow}}));
}

TEST_F(Link, AFrameAboveTheLimitEndsTheConnection) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string setup = frame::encode(frame::Kind::set_rules, R"({"apps":{},"known":[]})") + frame::encode(frame::Kind::hello, "");
  ASSERT_EQ(send(fd, setup.data(), setup.size(), MSG_NOSIGNAL), static_cast<ssize_t>(setup.size()));
  char reply[6];
  ASSERT_EQ(recv(fd, reply, sizeof reply, MSG_WAITALL), 6);
  EXPECT_EQ(filter->newFlow(flow(1, "mail", "1.1.1.1", "a.example")), Verdict::pause);
  // The header alone: the connection ends before any payload is buffered.
  uint32_t n = frame::kMaxPayload + 1;
  std::string header{char(n >> 24), char(n >> 16), char(n >> 8), char(n), char(frame::Kind::set_blocklist)};
  ASSERT_EQ(send(fd, header.data(), header.size(), MSG_NOSIGNAL), 5);
  EXPECT_EQ(recv(fd, reply, sizeof reply, 0), 0);  // closed by the filter
  close(fd);
  ASSERT_TRUE(provider->wait_resumed(1, std::chrono::seconds(10)));
  EXPECT_EQ(provider->resumed(), (std::vector<std::pair<FlowId, Verdict>>{{1, Verdict::allow}}));
}

TEST_F(Link, APeerOfAnotherUserIsClosedUnheardAndDisplacesNoOne) {
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  auto app = connect_app();
  ASSERT_TRUE(app);
  hello(*app);
  uid_t owner = geteuid();
  pid_t child = fork();
  if (child == 0) {
    // Another user's process: refused before a frame is read.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    auto stranger = bridge::LinkClient::connect(path, owner);
    if (!stranger) _exit(3);
    (void)(*stranger)->send(frame::Kind::set_rules, R"({"apps":{"mail":{"any":false}}})");
    (void)(*stranger)->send(frame::Kind::hello, "");
    _exit((*stranger)->receive() ? 4 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  hello(*app);
  EXPECT_FALSE(folder.read("rules.json"));
  // The app is still the client: it gets the next event.
  EXPECT_EQ(filter->newFlow(flow(1, "mail", "1.1.1.1", "a.example")), Verdict::track);
  filter->report(Report{Report::Event::statistics, 1, 10, 0});
  loop.advance_seconds(2);
  auto e = app->receive();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, frame::Kind::events);
}

TEST(LinkClient, RefusesASocketOfAnotherOwnerOrNoSocket) {
  TempDir dir;
  std::string path = dir.path() + "/filter.sock";
  Folder folder(dir.path() + "/state");
  fw::ManualLoop loop;
  FakeIdentity identity;
  auto filter = std::make_shared<Filter>(folder, loop, identity);
  Service service(*filter, path, PeerPolicy{self_exe(), {{getuid(), getuid()}}});
  ASSERT_TRUE(service.start());
  EXPECT_TRUE(bridge::LinkClient::connect(path, geteuid()));
  auto other = bridge::LinkClient::connect(path, geteuid() + 1);
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().message.find("not the filter's socket"), std::string::npos);
  EXPECT_FALSE(bridge::LinkClient::connect(dir.path(), geteuid()));
  EXPECT_FALSE(bridge::LinkClient::connect(dir.path() + "/missing", geteuid()));
}
