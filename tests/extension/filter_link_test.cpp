// The link between the app and the filter: the frame codec, the service over a
// real socket (hello, rules, block list, setting, events, the end of a
// connection), the peer check, and the client's check of the socket's owner.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bridge/client.h"
#include "extension/service.h"
#include "platform/clock.h"
#include "app_group_kit.h"
#include "filter_fixture.h"
#include "filter_link_kit.h"
#include "link/frame.h"
#include "link/rules_base.h"

using namespace filter_test;

namespace {

std::string self_exe() {
  char buf[PATH_MAX];
  return realpath("/proc/self/exe", buf);
}

// The policy of a service whose app is `app`, run by this process's user with
// this process's effective group as the app's own (see test_kit::RealGroupApart).
PeerPolicy mine(const std::string& app) { return PeerPolicy{app, {{getuid(), getuid()}}, "sudo", getegid()}; }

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

// A block list passes through the reader once; the reader must not keep its
// room for as long as the app stays connected.
TEST(Frames, ALargeFrameLeavesNoLargeBufferBehindOnceTaken) {
  const std::string list(3u << 20, 'n');
  for (const std::string& before : {std::string(), frame::encode(frame::Kind::hello, "")}) {
    std::string stream = before + frame::encode(frame::Kind::set_blocklist, list) + frame::encode(frame::Kind::hello, "");
    frame::Reader r;
    auto frames = feed_all(r, stream, 65536);
    ASSERT_EQ(frames.size(), before.empty() ? 2u : 3u);
    EXPECT_EQ(frames[frames.size() - 2].payload, list);
    EXPECT_LE(r.capacity(), frame::kKeptBuffer) << before.size();
  }
}

// The room a large frame was given becomes its payload even when the next
// frame's bytes came in the same read: a copy would hold the frame twice.
TEST(Frames, ALargeFrameIsHandedOverInItsOwnRoomWhenMoreFollows) {
  const std::string list(3u << 20, 'n');
  for (size_t after : {size_t{0}, size_t{1}, size_t{2}}) {
    std::string stream = frame::encode(frame::Kind::set_blocklist, list);
    for (size_t i = 0; i < after; ++i) stream += frame::encode(frame::Kind::hello, "");
    frame::Reader r;
    size_t at = 0;
    for (; at + 65536 < stream.size(); at += 65536) ASSERT_TRUE(r.feed(std::string_view(stream).substr(at, 65536)));
    ASSERT_TRUE(r.feed(std::string_view(stream).substr(at)));
    auto f = r.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload, list);
    EXPECT_GT(f->payload.capacity(), list.size()) << after << " frames after: the payload was copied out";
    for (size_t i = 0; i < after; ++i) EXPECT_EQ(r.next()->kind, frame::Kind::hello) << i;
    EXPECT_FALSE(r.next());
    EXPECT_LE(r.capacity(), frame::kKeptBuffer) << after;
  }
}

// A reader told to stream block lists hands each one out in the pieces it
// arrives in, whatever the cuts (inside a header, right after it, between
// frames), and holds no more of it than one read brought; other frames
// still come whole around it.
TEST(Frames, AStreamedFrameComesOutInPiecesAsItArrives) {
  struct Cut {
    size_t step, list;
  };
  for (Cut cut : {Cut{1u << 16, 3u << 20}, Cut{4093, 3u << 20}, Cut{5, 70000}, Cut{3, 70000}}) {
    const size_t step = cut.step;
    const std::string list(cut.list, 'n');
    std::string stream = frame::encode(frame::Kind::hello, "") + frame::encode(frame::Kind::set_blocklist, list) +
                         frame::encode(frame::Kind::set_blocklist, "") + frame::encode(frame::Kind::set_rules, "{}") +
                         frame::encode(frame::Kind::set_blocklist, "[]");
    frame::Reader r(frame::kMaxPayload, frame::Kind::set_blocklist);
    std::vector<std::string> lists(1);
    std::vector<frame::Kind> whole;
    for (size_t at = 0; at < stream.size(); at += step) {
      ASSERT_TRUE(r.feed(std::string_view(stream).substr(at, step)));
      ASSERT_LE(r.capacity(), 4 * step + 64) << step;
      while (auto f = r.next()) {
        if (f->kind != frame::Kind::set_blocklist) {
          EXPECT_FALSE(f->more);
          whole.push_back(f->kind);
          continue;
        }
        EXPECT_LE(f->payload.size(), step + frame::kHeader) << step;
        lists.back() += f->payload;
        if (!f->more) lists.emplace_back();
      }
    }
    EXPECT_EQ(lists, (std::vector<std::string>{list, "", "[]", ""})) << step;
    EXPECT_EQ(whole, (std::vector<frame::Kind>{frame::Kind::hello, frame::Kind::set_rules})) << step;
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
  std::optional<test_kit::RealGroupApart> as_the_app(std::in_place);
  if (!as_the_app->ok()) GTEST_SKIP() << test_kit::RealGroupApart::kWhy;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  uid_t me = getuid();
  EXPECT_TRUE(verify_peer(sv[0], mine(self_exe())));
  auto other_user = verify_peer(sv[0], PeerPolicy{self_exe(), {{me + 1, me + 100}}, "sudo", getegid()});
  ASSERT_FALSE(other_user);
  EXPECT_NE(other_user.error().message.find("not allowed"), std::string::npos);
  auto other_program = verify_peer(sv[0], mine("/usr/bin/true"));
  ASSERT_FALSE(other_program);
  EXPECT_NE(other_program.error().message.find("is not the app"), std::string::npos);
  PeerPolicy other_group = mine(self_exe());
  other_group.app_group = getegid() + 1;
  auto without_group = verify_peer(sv[0], other_group);
  ASSERT_FALSE(without_group);
  EXPECT_NE(without_group.error().message.find("does not hold the app's group"), std::string::npos);
  as_the_app.reset();
  auto real_group_too = verify_peer(sv[0], mine(self_exe()));
  ASSERT_FALSE(real_group_too);
  EXPECT_NE(real_group_too.error().message.find("holds the app's group as its real group"), std::string::npos);
  close(sv[0]);
  close(sv[1]);
}

// The app is its file as it stands at each check, whatever path names it: an
// upgraded app (the path now naming a new file) is the new file.
TEST(PeerCheck, ThePeersProgramIsTheAppsFileByDeviceAndInode) {
  test_kit::RealGroupApart as_the_app;
  if (!as_the_app.ok()) GTEST_SKIP() << test_kit::RealGroupApart::kWhy;
  TempDir dir;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string app = dir.path() + "/app", copy = dir.path() + "/copy";
  std::filesystem::copy_file(self_exe(), copy);
  ASSERT_EQ(symlink("/usr/bin/true", app.c_str()), 0);
  PeerPolicy policy = mine(app);
  auto before = verify_peer(sv[0], policy);
  ASSERT_FALSE(before);
  EXPECT_NE(before.error().message.find("is not the app"), std::string::npos);
  ASSERT_EQ(unlink(app.c_str()), 0);
  ASSERT_EQ(symlink(self_exe().c_str(), app.c_str()), 0);
  auto now = verify_peer(sv[0], policy);
  ASSERT_TRUE(now) << now.error().message;
  EXPECT_EQ(*now, getpid());
  EXPECT_FALSE(verify_peer(sv[0], mine(copy)));  // the same bytes, another file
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

// The app's group is one only executing the app gives: the file is setgid to
// it, and it is neither root's, nor has members, nor is a user's own.
TEST(PeerCheck, TheAppsGroupIsOneOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make groups and give files away";
  TempDir dir;
  const std::string program = dir.path() + "/purlow";
  { std::ofstream(program) << "program"; }
  const std::string own = "purlowo" + std::to_string(getpid() % 100000), shared = "purlows" + std::to_string(getpid() % 100000);
  for (const std::string& g : {own, shared}) (void)!system(("groupdel " + g + " 2>/dev/null").c_str());
  ASSERT_EQ(system(("groupadd " + own).c_str()), 0);
  ASSERT_EQ(system(("groupadd -U root " + shared).c_str()), 0);
  const gid_t own_gid = getgrnam(own.c_str())->gr_gid, shared_gid = getgrnam(shared.c_str())->gr_gid;
  struct Row {
    mode_t mode;
    gid_t group;
    const char* refusal;  // empty: the group is the app's
  };
  for (auto [mode, group, refusal] : std::vector<Row>{{02755, own_gid, ""},
                                                     {0755, own_gid, "is not setgid"},
                                                     {02755, 0, "root's group"},
                                                     {02755, shared_gid, "has members"},
                                                     {02755, getpwnam("nobody")->pw_gid, "a user's own group"}}) {
    ASSERT_EQ(chown(program.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(program.c_str(), mode), 0);
    auto found = app_group(program);
    if (*refusal == 0) {
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_EQ(*found, own_gid);
    } else {
      ASSERT_FALSE(found) << std::oct << mode << " " << std::dec << group;
      EXPECT_NE(found.error().message.find(refusal), std::string::npos) << found.error().message;
    }
  }
  for (const std::string& g : {own, shared}) EXPECT_EQ(system(("groupdel " + g).c_str()), 0);
}

// The app is known by its real group as well as its effective one: both come
// from the status' Gid line, whose first two fields they are, and a line
// that does not read as such gives none.
TEST(PeerCheck, AProcesssGroupsAreTheFirstTwoFieldsOfItsGidLine) {
  struct Row {
    const char* status;
    std::optional<std::pair<gid_t, gid_t>> groups;  // real, effective
  };
  for (const auto& [status, groups] : std::vector<Row>{
           {"Name:\tpurlow\nUid:\t1500\t1500\t1500\t1500\nGid:\t1500\t995\t995\t995\nGroups:\t27\n", {{1500, 995}}},
           {"Name:\tx\nGid:\t995\t995\t995\t995\n", {{995, 995}}},
           {"Name:\tx\nGid:\t0\t4294967294\t0\t0", {{0, 4294967294u}}},  // no newline at the end
           {"Name:\tx\nGid: 7 8 8 8\n", {{7, 8}}},
           {"Name:\tx\nGroups:\t5\n", std::nullopt},                         // no Gid line
           {"Gid:\t1\t2\t2\t2\n", std::nullopt},                            // not a line of its own: no newline before it
           {"Name:\tx\nGid:\t1500\nGroups:\t995\n", std::nullopt},         // one field only: the next line is not read
           {"Name:\tx\nGid:\t1500\t-1\t0\t0\n", std::nullopt},            // a sign
           {"Name:\tx\nGid:\t1500\t99x\t0\t0\n", std::nullopt},           // not a number
           {"Name:\tx\nGid:\t1500\t4294967296\t0\t0\n", std::nullopt},   // beyond a group id
       }) {
    auto found = parse_groups(status);
    ASSERT_EQ(found.has_value(), groups.has_value()) << status;
    if (found) {
      EXPECT_EQ(std::make_pair(found->real, found->effective), *groups) << status;
    }
  }
  auto mine = groups_of(getpid());
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->real, getgid());
  EXPECT_EQ(mine->effective, getegid());
  EXPECT_EQ(groups_of(-1), std::nullopt);
}

namespace {

// The group of this process: whoever runs the tests steers the service.
std::string own_group() { return getgrgid(getegid())->gr_name; }

// The service's answer to a hello from a client that steers.
const std::string kHelloReply = frame::encode(frame::Kind::hello_reply, "\1\1" + own_group());

class Link : public FilterTest {
 protected:
  void SetUp() override {
    if (!as_the_app.ok()) GTEST_SKIP() << test_kit::RealGroupApart::kWhy;
    FilterTest::SetUp();
    identity.codes["mail"] = unsigned_program("/usr/bin/mail");
    path = dir.path() + "/filter.sock";
    start(self_exe());
  }
  void TearDown() override { service.reset(); }

  void start(const std::string& app) {
    service = std::make_unique<Service>(*filter, path, PeerPolicy{app, {{getuid(), getuid()}}, own_group(), getegid()});
    ASSERT_TRUE(service->start());
  }

  std::unique_ptr<bridge::LinkClient> connect_app() { return filter_test::connect_app(path); }

  test_kit::RealGroupApart as_the_app;  // this process is the app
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
  EXPECT_TRUE(stores({"b.example"}));

  // The events of the next tick reach the app.
  loop.advance_seconds(2);
  auto e = c->receive();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, frame::Kind::events);
  auto j = nlohmann::json::parse(e->payload);
  EXPECT_EQ(j["blocked"].size(), 2u);
}

namespace {

// The app's end of the socket without the client's framing: what it writes
// goes out in the writes it is given.
struct RawApp {
  explicit RawApp(const std::string& path) : fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    char greeting[frame::kHeader];
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                recv(fd, greeting, sizeof greeting, MSG_WAITALL) == static_cast<ssize_t>(sizeof greeting);
  }
  ~RawApp() { close(fd); }
  bool write(std::string_view bytes, size_t step) {
    for (size_t at = 0; at < bytes.size(); at += step) {
      std::string_view piece = bytes.substr(at, step);
      if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) return false;
    }
    return true;
  }
  // Every frame written before it was served.
  bool hello() {
    std::string reply(kHelloReply.size(), '\0');
    return write(frame::encode(frame::Kind::hello, ""), frame::kHeader) &&
           recv(fd, reply.data(), reply.size(), MSG_WAITALL) == static_cast<ssize_t>(reply.size()) && reply == kHelloReply;
  }
  int fd;
  bool connected;
};

}  // namespace

// A list arrives in small writes, cut inside its names, escapes and a name
// longer than any read, and takes effect whole, stored byte for byte. Lists
// that are refused (bad only at their very end, a number, a control byte or
// an unpaired surrogate among the names, a push the app ends half way) leave
// the list in force and its stored copy as they were, no file behind, and
// the connection answering.
TEST_F(Link, AListArrivingInPiecesTakesEffectWholeAndABadOneChangesNothing) {
  auto blocked = [&](const std::string& host) {
    static FlowId id = 0;
    return filter->newFlow(flow(++id, "mail", "1.1.1.1", host)) == Verdict::drop;
  };
  auto leftovers = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) n += e.path().extension() == ".tmp";
    return n;
  };
  const std::string long_name = std::string(200000, 'x') + ".example";
  const std::string good = R"(["old.example", "caf\u00e9.example","tab\t.example",")" + long_name + "\"]";
  const std::vector<std::string> good_names = {"old.example", "caf\xC3\xA9.example", "tab\t.example", long_name};
  for (size_t step : {size_t{1}, size_t{7}, size_t{4096}}) {
    RawApp app(path);
    ASSERT_TRUE(app.connected);
    ASSERT_TRUE(app.write(frame::encode(frame::Kind::set_rules, R"({"apps":{"mail":{"hosts":{}}},"known":["mail"]})"), step));
    ASSERT_TRUE(app.write(frame::encode(frame::Kind::set_blocklist, "[]"), step));
    ASSERT_TRUE(app.write(frame::encode(frame::Kind::set_blocklist, good), step));
    ASSERT_TRUE(app.hello());
    for (const std::string& host : {std::string("old.example"), std::string("caf\xC3\xA9.example"), std::string("tab\t.example"),
                                    long_name, "www." + long_name})
      EXPECT_TRUE(blocked(host)) << step << ": " << host.substr(0, 20);
    EXPECT_FALSE(blocked("new.example"));
    EXPECT_TRUE(stores(good_names));

    const std::string bad[] = {R"(["new.example"})", R"(["new.example",1])", "[\"new.example\",\"a\x01\"]",
                               R"(["new.example","\ud83d"])", R"(["new.example"] x)"};
    for (const std::string& text : bad) {
      ASSERT_TRUE(app.write(frame::encode(frame::Kind::set_blocklist, text), step));
      ASSERT_TRUE(app.hello()) << text;
      EXPECT_TRUE(blocked("old.example")) << step << ": " << text;
      EXPECT_FALSE(blocked("new.example")) << step << ": " << text;
      EXPECT_TRUE(stores(good_names));
      EXPECT_EQ(leftovers(), 0u) << text;
    }
  }
  {
    RawApp app(path);
    ASSERT_TRUE(app.connected);
    std::string cut_off = frame::encode(frame::Kind::set_blocklist, R"(["new.example","more.example"])");
    ASSERT_TRUE(app.write(std::string_view(cut_off).substr(0, cut_off.size() - 5), 3));
    ASSERT_EQ(shutdown(app.fd, SHUT_WR), 0);
    char byte;
    ASSERT_EQ(recv(app.fd, &byte, 1, 0), 0);  // the filter ended the connection
  }
  RawApp next(path);
  ASSERT_TRUE(next.connected);
  ASSERT_TRUE(next.hello());
  EXPECT_TRUE(blocked("old.example"));
  EXPECT_FALSE(blocked("new.example"));
  EXPECT_TRUE(stores(good_names));
  EXPECT_EQ(leftovers(), 0u);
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

// A table made from the rules in force goes in; one made from rules no
// longer in force (another app's change went in since) is refused, and its
// sender is told what is in force and its version; a table that names no
// version, as an older app sends, goes in as it is. The version is never
// stored with the table.
TEST_F(Link, ATableMadeFromRulesNoLongerInForceIsRefused) {
  auto watching = [&] {
    auto c = connect_app();
    EXPECT_TRUE(c && c->send(frame::Kind::hello, std::string(1, char(frame::kWatching))));
    return c;
  };
  // The next in_force frame `c` is sent: its table and version.
  auto told = [](bridge::LinkClient& c) {
    for (auto f = c.receive(); f; f = c.receive()) {
      if (f->kind != frame::Kind::in_force) continue;
      auto j = nlohmann::json::parse(f->payload);
      return std::make_pair(j["rules"].is_null() ? std::string() : j["rules"].dump(), j["version"].get<std::string>());
    }
    return std::make_pair(std::string("(closed)"), std::string());
  };
  const std::string mail = R"({"apps":{"mail":{"any":false}}})", zoom = R"({"apps":{"zoom":{"any":false}}})",
                    both = R"({"apps":{"mail":{"any":false},"zoom":{"any":false}}})";
  auto a = watching(), b = watching();
  ASSERT_TRUE(a && b);
  auto [none, first] = told(*a);
  EXPECT_EQ(none, "");
  EXPECT_EQ(told(*b).second, first);
  ASSERT_TRUE(a->send(frame::Kind::set_rules, frame::made_from(first, mail)));
  EXPECT_EQ(told(*a), std::make_pair(mail, frame::rules_version(mail)));
  EXPECT_EQ(told(*b), std::make_pair(mail, frame::rules_version(mail)));
  EXPECT_EQ(folder.read("rules.json"), mail);

  ASSERT_TRUE(b->send(frame::Kind::set_rules, frame::made_from(first, zoom)));  // made before a's change
  EXPECT_EQ(told(*b), std::make_pair(mail, frame::rules_version(mail)));
  EXPECT_EQ(folder.read("rules.json"), mail);
  EXPECT_EQ(filter->newFlow(flow(1, "mail", "1.1.1.1", "a.example")), Verdict::drop);

  ASSERT_TRUE(b->send(frame::Kind::set_rules, frame::made_from(frame::rules_version(mail), both)));
  EXPECT_EQ(told(*a), std::make_pair(both, frame::rules_version(both)));
  EXPECT_EQ(told(*b).first, both);
  EXPECT_EQ(folder.read("rules.json"), both);

  ASSERT_TRUE(a->send(frame::Kind::set_rules, zoom));
  EXPECT_EQ(told(*b).first, zoom);
  EXPECT_EQ(folder.read("rules.json"), zoom);
}

// The version travels as the table's first key and comes off whole; any
// other payload is a table that names none.
TEST(RulesBase, TheVersionComesOffAsItWentOn) {
  const std::string v = frame::rules_version("{}");
  EXPECT_EQ(v.size(), 16u);
  EXPECT_NE(v, frame::rules_version("{ }"));
  for (const std::string table : {R"({"apps":{}})", "{}"}) {
    auto based = frame::based(frame::made_from(v, table));
    EXPECT_EQ(based.from, v) << table;
    EXPECT_EQ(based.table, table);
  }
  for (const std::string payload : {R"({"apps":{}})", R"({"from":"x","apps":{}})", R"({"from":"0123456789abcdeZ","apps":{}})"}) {
    auto based = frame::based(payload);
    EXPECT_EQ(based.from, std::nullopt) << payload;
    EXPECT_EQ(based.table, payload);
  }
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
  std::string reply(kHelloReply.size(), '\0');
  ASSERT_EQ(recv(fd, reply.data(), frame::kHeader, MSG_WAITALL), 5);  // the greeting
  std::string setup = frame::encode(frame::Kind::set_rules, R"({"apps":{},"known":[]})") + frame::encode(frame::Kind::hello, "");
  ASSERT_EQ(send(fd, setup.data(), setup.size(), MSG_NOSIGNAL), static_cast<ssize_t>(setup.size()));
  ASSERT_EQ(recv(fd, reply.data(), reply.size(), MSG_WAITALL), static_cast<ssize_t>(kHelloReply.size()));
  EXPECT_EQ(filter->newFlow(flow(1, "mail", "1.1.1.1", "a.example")), Verdict::pause);
  // The header alone: the connection ends before any payload is buffered.
  uint32_t n = frame::kMaxPayload + 1;
  std::string header{char(n >> 24), char(n >> 16), char(n >> 8), char(n), char(frame::Kind::set_blocklist)};
  ASSERT_EQ(send(fd, header.data(), header.size(), MSG_NOSIGNAL), 5);
  EXPECT_EQ(recv(fd, reply.data(), reply.size(), 0), 0);  // closed by the filter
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
    if (!stranger) _exit(0);  // closed without a greeting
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

namespace {

// The app's own group: one no user holds.
constexpr gid_t kAppGroup = 54321;

// The impostor program installed in `dir` as the app is: root's, setgid to
// the app's group.
std::string install_impostor(const std::string& dir) {
  std::string app = dir + "/impostor";
  std::filesystem::copy_file(std::string(PURLOW_BIN_DIR) + "/tests/extension/filter_impostor", app);
  EXPECT_EQ(chown(app.c_str(), 0, kAppGroup), 0);
  EXPECT_EQ(chmod(app.c_str(), 02755), 0);
  return app;
}

// Runs the app (a program that pushes a table and says whether it was heard)
// as an ordinary user, with `env` as its whole environment and, if asked,
// under a debugger; true when the service heard it.
bool app_heard(const std::string& app, const std::string& socket, std::vector<std::string> env, bool traced,
               const std::string& code = "") {
  // A preloaded library comes before the sanitizer's; leaks are not looked for under a debugger.
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  std::string owner = std::to_string(geteuid());
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> envp, argv{const_cast<char*>(app.c_str()), const_cast<char*>(socket.c_str()), owner.data()};
    if (!code.empty()) argv.push_back(const_cast<char*>(code.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);  // what the loader says of an audit library that is none
    if (null < 0 || dup2(null, 2) != 2) _exit(3);
    // In root's group, which steers the service (see below): what it sends is heard.
    gid_t steering = 0;
    if (setgroups(1, &steering) != 0 || setgid(1500) != 0 || setuid(1500) != 0) _exit(3);
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
    execve(app.c_str(), argv.data(), envp.data());
    _exit(3);
  }
  int status = 0;
  // The debugger lets every stop go on, passing signals other than its own trap.
  while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    int sig = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig)));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

}  // namespace

// Code in the genuine app's process speaks with the app's voice: a library
// the loader was told to add, or a debugger, makes it a stranger.
TEST_F(Link, TheAppWithALibraryPutInOrUnderADebuggerIsRefused) {
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string app = install_impostor(dir.path());
  const std::string library = "/lib/x86_64-linux-gnu/libm.so.6";
  ASSERT_EQ(access(library.c_str(), R_OK), 0);
  service.reset();
  service = std::make_unique<Service>(*filter, path, PeerPolicy{app, {{1500, 1500}}, getgrgid(0)->gr_name, kAppGroup});
  ASSERT_TRUE(service->start());
  struct Row {
    std::vector<std::string> env;
    bool traced;
    std::string refusal;  // empty: heard
  };
  for (const auto& [env, traced, refusal] : std::vector<Row>{
           {{"LD_PRELOAD=" + library}, false, "it was started with LD_PRELOAD"},
           {{"HOME=/nonexistent", "LD_LIBRARY_PATH=/tmp"}, false, "it was started with LD_LIBRARY_PATH"},
           {{"LD_AUDIT=" + library}, false, "it was started with LD_AUDIT"},
           // A traced exec does not take the program's group.
           {{}, true, "it does not hold the app's group: it did not start as the app"},
           {{"LD_BIND_NOW=1"}, false, ""},
       }) {
    ::testing::internal::CaptureStderr();
    bool heard = app_heard(app, path, env, traced);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(heard, refusal.empty()) << refusal;
    EXPECT_EQ(said, refusal.empty() ? "" : "Purlow filter: refused a connection: " + refusal + "\n") << said;
    EXPECT_EQ(folder.read("rules.json").has_value(), heard) << refusal;
  }
}

// A plug-in from a folder the user can write, loaded after the greeting, is
// code the peer check never saw: the app's next change is refused with it.
TEST_F(Link, TheAppThatLoadedCodeAUserCanWriteIsClosedAtItsNextChange) {
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string app = install_impostor(dir.path());
  service.reset();
  service = std::make_unique<Service>(*filter, path, PeerPolicy{app, {{1500, 1500}}, getgrgid(0)->gr_name, kAppGroup});
  ASSERT_TRUE(service->start());
  const std::string plugin = dir.path() + "/plugin.so";
  for (const auto& [owner, heard] : std::vector<std::pair<uid_t, bool>>{{1500, false}, {0, true}}) {
    std::ofstream(plugin) << std::string(4096, '\0');
    ASSERT_EQ(chown(plugin.c_str(), owner, 0), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app_heard(app, path, {}, false, plugin), heard) << owner;
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, heard ? "" : "Purlow filter: closed a connection: it runs code from " + plugin +
                                     ", which a user other than root can change\n");
    EXPECT_EQ(folder.read("rules.json").has_value(), heard) << owner;
  }
}

namespace {

// A raw connection to the service, with every wait bounded.
int raw_connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void raw_send(int fd, const std::string& bytes) { (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// A raw connection once the service greeted it; -1 when it did not.
int greeted(const std::string& path) {
  int fd = raw_connect(path);
  char greeting[frame::kHeader];
  if (fd >= 0 && recv(fd, greeting, sizeof greeting, MSG_WAITALL) == 5 &&
      std::string(greeting, 5) == frame::encode(frame::Kind::greeting, ""))
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Everything the service sends until it closes (or 10 s pass).
std::string read_to_end(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
  return all;
}

const std::string kDenyMail = frame::encode(frame::Kind::set_rules, R"({"apps":{"mail":{"any":false}}})");

// A provider that, once armed, holds the service thread in the next apply
// until opened: what peers send meanwhile waits in the kernel.
class GateProvider final : public Provider {
 public:
  void resume(FlowId, Verdict) override {}
  void apply(bool) override {
    std::unique_lock lock(m_);
    if (!armed_) return;
    inside_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !armed_; });
  }
  void arm() {
    std::lock_guard lock(m_);
    armed_ = true;
  }
  void wait_inside() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return inside_; });
  }
  void open() {
    std::lock_guard lock(m_);
    armed_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool armed_ = false, inside_ = false;
};

}  // namespace

// A program that wrote frames and then became the app passes the check of
// the program: what it wrote before must never be read.
TEST_F(Link, APeerThatWroteBeforeItWasGreetedIsClosedUnheard) {
  auto gate = std::make_shared<GateProvider>();
  service.reset();
  filter = std::make_shared<Filter>(folder, loop, identity);
  filter->start(gate);
  start(self_exe());
  auto app = connect_app();
  ASSERT_TRUE(app);
  gate->arm();
  ASSERT_TRUE(app->send(frame::Kind::enable, "\1"));
  gate->wait_inside();  // the service thread is held
  int early = raw_connect(path);
  ASSERT_GE(early, 0);
  raw_send(early, kDenyMail + frame::encode(frame::Kind::hello, ""));
  gate->open();
  auto reply = app->receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, frame::Kind::enabled);
  EXPECT_EQ(read_to_end(early), "");  // no greeting, no answer: closed
  close(early);
  hello(*app);
  EXPECT_FALSE(folder.read("rules.json"));
  EXPECT_EQ(filter->newFlow(flow(1, "mail", "1.1.1.1", "a.example")), Verdict::track);
}

// The socket of a verified app, written by another process that holds it
// (a child forked before the exec that made the parent the app).
TEST_F(Link, BytesFromAnotherProcessOnTheAppsConnectionEndIt) {
  int fd = greeted(path);
  ASSERT_GE(fd, 0);
  pid_t child = fork();
  if (child == 0) {
    raw_send(fd, kDenyMail);
    _exit(0);
  }
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  raw_send(fd, frame::encode(frame::Kind::hello, ""));
  EXPECT_EQ(read_to_end(fd), "");
  close(fd);
  EXPECT_FALSE(folder.read("rules.json"));
  EXPECT_EQ(filter->newFlow(flow(1, "mail", "1.1.1.1", "a.example")), Verdict::track);
}

// Clients that send and never read: their answers pile up until each is let
// go, and meanwhile the app is answered at once.
TEST_F(Link, ClientsThatStopReadingNeverHoldUpTheApp) {
  constexpr int kStalled = 2;
  // More answers than a stalled client's queue and socket buffers hold.
  const size_t hellos = Connection::kMaxQueued / 6 + (1u << 18);
  std::string flood;
  for (size_t i = 0; i < 4096; ++i) flood += frame::encode(frame::Kind::hello, "");
  std::vector<std::thread> floods;
  std::atomic<int> dropped{0};
  for (int i = 0; i < kStalled; ++i) {
    int fd = greeted(path);
    ASSERT_GE(fd, 0);
    floods.emplace_back([fd, &flood, hellos, &dropped] {
      for (size_t sent = 0; sent < hellos; sent += 4096)
        if (send(fd, flood.data(), flood.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(flood.size())) {
          ++dropped;  // the service let this client go
          break;
        }
      close(fd);
    });
  }
  int app = greeted(path);
  ASSERT_GE(app, 0);
  timeval prompt{3, 0};
  setsockopt(app, SOL_SOCKET, SO_RCVTIMEO, &prompt, sizeof prompt);
  const std::string& expected = kHelloReply;
  raw_send(app, frame::encode(frame::Kind::hello, ""));
  std::string got(expected.size(), '\0');
  EXPECT_EQ(recv(app, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(expected.size()));
  EXPECT_EQ(got, expected);
  for (auto& t : floods) t.join();
  EXPECT_EQ(dropped.load(), kStalled);
  close(app);
}

// Anyone may connect and be refused: each refusal must not cost a line.
TEST_F(Link, RefusalsAreLoggedAtABoundedRateWithACountOfTheRest) {
  platform::ManualClock clock;
  platform::ScopedClock use(clock);
  service.reset();
  start("/usr/bin/true");
  auto refuse = [&](int n) {
    for (int i = 0; i < n; ++i) {
      int fd = raw_connect(path);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(read_to_end(fd), "");  // closed once the line was written, or left out
      close(fd);
    }
  };
  ::testing::internal::CaptureStderr();
  refuse(RateLog::kLines + 25);
  std::string first = ::testing::internal::GetCapturedStderr();
  const std::string line = "Purlow filter: refused a connection: program " + self_exe() + " is not the app\n";
  std::string lines;
  for (int i = 0; i < RateLog::kLines; ++i) lines += line;
  EXPECT_EQ(first, lines);
  clock.advance(RateLog::kWindow);
  ::testing::internal::CaptureStderr();
  refuse(1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Purlow filter: 25 more refused connections not logged\n" + line);
}

TEST(LinkClient, RefusesASocketOfAnotherOwnerOrNoSocket) {
  test_kit::RealGroupApart as_the_app;
  if (!as_the_app.ok()) GTEST_SKIP() << test_kit::RealGroupApart::kWhy;
  TempDir dir;
  std::string path = dir.path() + "/filter.sock";
  Folder folder(dir.path() + "/state");
  fw::ManualLoop loop;
  FakeIdentity identity;
  auto filter = std::make_shared<Filter>(folder, loop, identity);
  Service service(*filter, path, mine(self_exe()));
  ASSERT_TRUE(service.start());
  EXPECT_TRUE(bridge::LinkClient::connect(path, geteuid()));
  auto other = bridge::LinkClient::connect(path, geteuid() + 1);
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().message.find("not the filter's socket"), std::string::npos);
  EXPECT_FALSE(bridge::LinkClient::connect(dir.path(), geteuid()));
  EXPECT_FALSE(bridge::LinkClient::connect(dir.path() + "/missing", geteuid()));
}
