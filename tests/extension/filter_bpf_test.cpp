// The connect recorder in a network namespace of its own (root): each new
// connection's process token is found by the connection's addresses and
// ports, for TCP and UDP over both families, the same token /proc gives; a
// closed socket's entry goes with it, connections of other namespaces are not
// recorded; the user is the one the process connected as; a connected UDP
// socket is named by its cookie; a process in a pid
// namespace below the filter's is named by the id the filter sees; several
// socket-owner readers share one recorder; threads of a process first seen
// as they connect at once each name its program; a process whose record the
// kernel refused to keep names none; an exec is a secure one only where the
// setgid file changed the group; a process's file is found where it was
// executed from while that path still names it.
#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <thread>

#include "extension/bpf_cgroup.h"
#include "extension/connect_recorder.h"
#include "extension/identity.h"
#include "extension/owners.h"
#include "app_group_kit.h"
#include "file_systems_kit.h"
#include "filter_fixture.h"
#include "netns_kit.h"
#include "platform/proc.h"

using namespace PurlowFilter;

namespace {

// A TCP connection, a UDP datagram sent to an address, or one sent on a
// connected UDP socket.
enum class Kind { tcp, datagram, connected_datagram };

struct Ends {
  int fd = -1;
  Tuple tuple;
  uint64_t cookie = 0;
};

void copy_address(const sockaddr_storage& sa, std::array<uint8_t, 16>& out, uint16_t& port) {
  if (sa.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
    std::memcpy(out.data(), &in->sin_addr, 4);
    port = ntohs(in->sin_port);
  } else {
    auto* in = reinterpret_cast<const sockaddr_in6*>(&sa);
    std::memcpy(out.data(), &in->sin6_addr, 16);
    port = ntohs(in->sin6_port);
  }
}

std::array<uint8_t, 16> address_bytes(const char* v6) {
  std::array<uint8_t, 16> a{};
  ::inet_pton(AF_INET6, v6, a.data());
  return a;
}

sockaddr_storage address(const char* text, uint16_t port) {
  sockaddr_storage sa{};
  if (std::strchr(text, ':')) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&sa);
    in->sin6_family = AF_INET6;
    in->sin6_port = htons(port);
    ::inet_pton(AF_INET6, text, &in->sin6_addr);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&sa);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    ::inet_pton(AF_INET, text, &in->sin_addr);
  }
  return sa;
}

// The connection of `kind` to the address (a datagram's over `protocol`);
// the tuple as the filter reads it from the first packet.
Ends open_to(Kind kind, const char* remote, int protocol = IPPROTO_UDP) {
  sockaddr_storage to = address(remote, 8080);
  Ends e;
  e.fd = ::socket(to.ss_family, (kind == Kind::tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, kind == Kind::tcp ? 0 : protocol);
  auto* at = reinterpret_cast<sockaddr*>(&to);
  socklen_t len = to.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (kind == Kind::datagram)
    EXPECT_EQ(::sendto(e.fd, "x", 1, 0, at, len), 1) << remote;
  else
    EXPECT_EQ(::connect(e.fd, at, len), 0) << remote;
  if (kind == Kind::connected_datagram) {
    EXPECT_EQ(::send(e.fd, "x", 1, 0), 1) << remote;
  }
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  ::getsockname(e.fd, reinterpret_cast<sockaddr*>(&local), &local_len);
  socklen_t cookie_len = sizeof e.cookie;
  ::getsockopt(e.fd, SOL_SOCKET, SO_COOKIE, &e.cookie, &cookie_len);
  e.tuple.family = static_cast<uint8_t>(to.ss_family);
  e.tuple.protocol = static_cast<uint8_t>(kind == Kind::tcp ? IPPROTO_TCP : protocol);
  copy_address(local, e.tuple.local, e.tuple.local_port);
  copy_address(to, e.tuple.remote, e.tuple.remote_port);
  if (kind == Kind::datagram)  // the kernel picks the source address while sending
    e.tuple.local = e.tuple.family == AF_INET ? std::array<uint8_t, 16>{198, 18, 0, 1}
                                              : address_bytes("2001:db8:18::1");
  return e;
}

std::optional<std::string> token_in(const std::optional<Owner>& o) {
  return o ? std::optional(o->token) : std::nullopt;
}

// What the recorder says of the connection: by its addresses and ports, or,
// for a connected UDP socket, by the socket.
std::optional<std::string> recorded(const ConnectRecorder& r, Kind kind, const Ends& e) {
  return kind == Kind::connected_datagram ? r.connected_udp(e.cookie) : token_in(r.owner(e.tuple));
}

}  // namespace

class Recorder : public ::testing::Test {
 protected:
  // A child that connects from namespace A and lives until `end`: made by
  // `start` (which returns 0 in the child, as fork does), it opens its
  // connection with `open`, which says whether all else it was asked went
  // well, and reports both.
  struct Child {
    pid_t pid = -1;
    bool ok = false;  // reported, and `open` said so
    Ends e;
  };
  static Child connecting_child(const netns_test::Namespaces& ns, const std::function<pid_t()>& start,
                                const std::function<bool(Ends&)>& open) {
    Child c;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return c;
    netns_test::in_namespace(ns.a, [&] {
      c.pid = start();
      if (c.pid != 0) return;
      Ends e;
      bool ok = open(e);
      (void)!::write(report[1], &ok, sizeof ok);
      (void)!::write(report[1], &e, sizeof e);
      ::pause();
      ::_exit(0);
    });
    ::close(report[1]);
    bool ok = false;
    c.ok = c.pid > 0 && ::read(report[0], &ok, sizeof ok) == sizeof ok && ::read(report[0], &c.e, sizeof c.e) == sizeof c.e && ok;
    ::close(report[0]);
    return c;
  }
  static void end(const Child& c) {
    if (c.pid <= 0) return;
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, nullptr, 0);
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(ns.ok());
    start_recorder();
  }
  // New exec and connect recorders, to which this process is one that ran
  // before they started.
  void start_recorder() {
    recorder.reset();
    ASSERT_TRUE(netns_test::in_namespace(ns.a, [this] {
      auto executed = ExecRecorder::start();
      ASSERT_TRUE(executed) << executed.error().message;
      auto started = ConnectRecorder::start(*executed);
      ASSERT_TRUE(started) << started.error().message;
      recorder = std::move(*started);
    }));
  }

  netns_test::Namespaces ns{"pbpf" + std::to_string(getpid() % 100000)};
  std::unique_ptr<ConnectRecorder> recorder;
};

struct Row {
  Kind kind;
  const char* remote;
};
const std::vector<Row> kEachKind{{Kind::tcp, "198.18.0.2"},
                                 {Kind::tcp, "2001:db8:18::2"},
                                 {Kind::datagram, "198.18.0.2"},
                                 {Kind::datagram, "2001:db8:18::2"},
                                 {Kind::connected_datagram, "198.18.0.2"},
                                 {Kind::connected_datagram, "2001:db8:18::2"}};

// A closed UDP socket's entries go with it (a socket bound to the same port
// later may send without an address); a TCP entry may stay, as the next
// connection over the same ends records its own (see below).
TEST_F(Recorder, NamesTheProcessOfEachNewConnectionByItsTokenUntilItCloses) {
  auto me = process_token(::getpid());
  ASSERT_TRUE(me);
  for (auto [kind, remote] : kEachKind) {
    Ends e;
    ASSERT_TRUE(netns_test::in_namespace(ns.a, [&] { e = open_to(kind, remote); }));
    auto row = ::testing::Message() << remote << " kind " << static_cast<int>(kind);
    EXPECT_EQ(recorded(*recorder, kind, e), me) << row;
    Tuple other = e.tuple;
    other.remote_port = 8081;
    EXPECT_EQ(token_in(recorder->owner(other)), std::nullopt) << row;
    EXPECT_EQ(recorder->connected_udp(e.cookie + 1), std::nullopt) << row;
    ::close(e.fd);
    if (kind != Kind::tcp) {
      EXPECT_EQ(recorded(*recorder, kind, e), std::nullopt) << "closed: " << row;
    }
  }
}

// UDP-Lite sockets send through UDP's code: a datagram sent to an address is
// recorded alike. (Their connect runs no hook: a connected one is found
// through /proc.)
TEST_F(Recorder, NamesTheProcessOfAUdpLiteDatagramUntilItsSocketCloses) {
  auto me = process_token(::getpid());
  ASSERT_TRUE(me);
  for (const char* remote : {"198.18.0.2", "2001:db8:18::2"}) {
    Ends e;
    ASSERT_TRUE(netns_test::in_namespace(ns.a, [&] { e = open_to(Kind::datagram, remote, IPPROTO_UDPLITE); }));
    EXPECT_EQ(token_in(recorder->owner(e.tuple)), me) << remote;
    ::close(e.fd);
    EXPECT_EQ(token_in(recorder->owner(e.tuple)), std::nullopt) << "closed: " << remote;
  }
}

TEST_F(Recorder, ALaterTcpConnectionOverTheSameEndsNamesItsOwnProcess) {
  for (const char* remote : {"198.18.0.2", "2001:db8:18::2"}) {
    Ends first;
    ASSERT_TRUE(netns_test::in_namespace(ns.a, [&] { first = open_to(Kind::tcp, remote); }));
    linger reset{1, 0};  // no TIME_WAIT: the port is free again at once
    ::setsockopt(first.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(first.fd);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    pid_t child = -1;
    ASSERT_TRUE(netns_test::in_namespace(ns.a, [&] {
      child = ::fork();
      if (child != 0) return;
      sockaddr_storage from = address(remote, first.tuple.local_port), to = address(remote, 8080);
      if (from.ss_family == AF_INET)
        std::memcpy(&reinterpret_cast<sockaddr_in*>(&from)->sin_addr, first.tuple.local.data(), 4);
      else
        std::memcpy(&reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, first.tuple.local.data(), 16);
      socklen_t len = from.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      int fd = ::socket(from.ss_family, SOCK_STREAM, 0);
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&from), len) == 0 &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&to), len) == 0;
      (void)!::write(report[1], &ok, sizeof ok);
      ::pause();
      ::_exit(0);
    }));
    ASSERT_GT(child, 0);
    ::close(report[1]);
    bool connected = false;
    EXPECT_EQ(::read(report[0], &connected, sizeof connected), static_cast<ssize_t>(sizeof connected));
    EXPECT_TRUE(connected) << remote << ": the child could not connect over the same ends";
    auto token = process_token(child);
    ASSERT_TRUE(token);
    EXPECT_EQ(token_in(recorder->owner(first.tuple)), token) << remote;
    EXPECT_NE(token, process_token(::getpid()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(report[0]);
  }
}

// The user is the one the process had as it connected (here an ordinary
// user's, 1500), not the one it has when asked: the child takes back root's
// before it reports the connection. (A connected UDP socket's datagrams are
// named by the socket, without a user.)
TEST_F(Recorder, NamesTheUserTheProcessConnectedAs) {
  for (auto [kind, remote] : kEachKind) {
    if (kind == Kind::connected_datagram) continue;
    Child child = connecting_child(ns, ::fork, [kind, remote](Ends& e) {
      bool switched = ::setresuid(1500, 1500, 0) == 0;
      e = open_to(kind, remote);
      return switched && ::setresuid(0, 0, 0) == 0;
    });
    auto row = ::testing::Message() << remote << " kind " << static_cast<int>(kind);
    EXPECT_TRUE(child.ok) << row;
    auto token = process_token(child.pid);
    EXPECT_TRUE(token) << row;
    if (token) {
      EXPECT_EQ(process_uid(*token), 0u) << row;
      EXPECT_EQ(recorder->owner(child.e.tuple), (Owner{*token, 1500, ::getegid()})) << row;
    }
    end(child);
  }
}

// The child of a clone into a pid namespace of its own (pid 1 there) connects
// from namespace A and reports the connection; it lives until killed.
TEST_F(Recorder, NamesAProcessOfAPidNamespaceBelowByTheIdTheFilterSees) {
  auto clone_pid_namespace = [] {
    return static_cast<pid_t>(::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
  };
  for (auto [kind, remote] : kEachKind) {
    Child child = connecting_child(ns, clone_pid_namespace, [kind, remote](Ends& e) {
      e = open_to(kind, remote);
      return ::getpid() == 1;
    });
    auto row = ::testing::Message() << remote << " kind " << static_cast<int>(kind);
    EXPECT_TRUE(child.ok) << "the child is the first process of its pid namespace: " << row;
    auto token = process_token(child.pid);
    EXPECT_TRUE(token) << row;
    EXPECT_EQ(recorded(*recorder, kind, child.e), token) << row;
    end(child);
  }
}

// Each reader thread has socket owners of its own over the one recorder.
TEST_F(Recorder, ReadersOnSeveralThreadsShareOneRecorder) {
  std::shared_ptr<const ConnectRecorder> shared = std::move(recorder);
  auto me = process_token(::getpid());
  ASSERT_TRUE(me);
  constexpr int kReaders = 4, kRounds = 50;
  std::vector<std::vector<std::optional<std::string>>> found(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      netns_test::in_namespace(ns.a, [&] {
        SocketOwners owners;  // asks the kernel of this namespace
        owners.use(shared);
        for (int i = 0; i < kRounds; ++i) {
          auto [kind, remote] = kEachKind[static_cast<size_t>(i) % kEachKind.size()];
          Ends e = open_to(kind, remote);
          found[r].push_back(token_in(owners.owner(e.tuple)));
          ::close(e.fd);
        }
      });
    });
  for (auto& t : readers) t.join();
  for (int r = 0; r < kReaders; ++r) {
    ASSERT_EQ(found[r].size(), size_t{kRounds}) << "reader " << r;
    for (size_t i = 0; i < found[r].size(); ++i) EXPECT_EQ(found[r][i], me) << "reader " << r << " round " << i;
  }
}

// The first connections of a process that ran before the recorders started,
// from several of its threads at the same moment: one thread makes the
// process's record of its program as the others look for it, and each
// connection still names the program.
TEST_F(Recorder, ThreadsThatFirstConnectAtOnceEachNameTheProgram) {
  auto me = process_token(::getpid());
  ASSERT_TRUE(me);
  constexpr int kThreads = 8, kStarts = 10;
  for (int start = 0; start < kStarts; ++start) {
    if (start > 0) {
      ASSERT_NO_FATAL_FAILURE(start_recorder());
    }
    std::vector<std::optional<std::string>> found(kThreads);
    std::latch ready(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        netns_test::in_namespace(ns.a, [&] {
          ready.arrive_and_wait();
          Ends e = open_to(Kind::datagram, t % 2 ? "198.18.0.2" : "2001:db8:18::2");
          found[static_cast<size_t>(t)] = token_in(recorder->owner(e.tuple));
          ::close(e.fd);
        });
      });
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(found[static_cast<size_t>(t)], me) << "start " << start << " thread " << t;
  }
}

// A process started after the recorders whose record the kernel refused to
// make at its fork (taken away here before it connects) or to renew at its
// exec (noted so here, its parent's record left in place): its exe link,
// which it may have pointed anywhere, and a record of the program before
// both name no program, for each kind of connection and the app's checks.
TEST_F(Recorder, AProcessWhoseRecordWasLostNamesNoProgram) {
  const ExecRecorder& executed = recorder->executed();
  auto binary = platform::pid_path(::getpid());
  ASSERT_TRUE(binary);
  auto taken_away = [&](pid_t pid) {
    bpf::OwnedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    int fd = pidfd.get();
    return bpf_map_delete_elem(executed.map(), &fd) == 0;
  };
  auto noted_refused = [&](pid_t pid) {
    auto tgid = static_cast<uint32_t>(pid);
    auto start = platform::start_time(pid);
    uint64_t ns = start.value_or(0) * bpf::ns_per_tick();
    return start && bpf_map_update_elem(executed.unrecorded(), &tgid, &ns, BPF_ANY) == 0;
  };
  const std::vector<std::pair<const char*, std::function<bool(pid_t)>>> ways{{"at fork", taken_away},
                                                                           {"at exec", noted_refused}};
  for (const auto& [way, lose] : ways)
    for (auto [kind, remote] : kEachKind) {
      auto row = ::testing::Message() << way << ": " << remote << " kind " << static_cast<int>(kind);
      int go[2];
      ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
      bool lost = false;
      auto fork_and_lose = [&] {
        pid_t pid = ::fork();
        if (pid > 0) {
          lost = lose(pid);
          (void)!::write(go[1], "x", 1);
        }
        return pid;
      };
      Child child = connecting_child(ns, fork_and_lose, [&, kind, remote](Ends& e) {
        char x;
        bool told = ::read(go[0], &x, 1) == 1;
        e = open_to(kind, remote);
        return told;
      });
      ::close(go[0]);
      ::close(go[1]);
      EXPECT_TRUE(child.ok && lost) << row;
      auto parts = parse_token(process_token(child.pid).value_or(""));
      EXPECT_TRUE(parts) << row;
      if (parts) {
        EXPECT_EQ(recorded(*recorder, kind, child.e), make_token(parts->pid, parts->start, 0, 0)) << row;
        auto ran = executed.of(child.pid, parts->start);
        EXPECT_TRUE(ran && ran->lost) << row;
        EXPECT_FALSE(executed.may_be(child.pid, parts->start, *binary)) << row;
      }
      end(child);
    }
}

TEST_F(Recorder, ConnectionsOfOtherNamespacesAreNotRecorded) {
  Ends e;
  ASSERT_TRUE(netns_test::in_namespace(ns.b, [&] { e = open_to(Kind::datagram, "198.18.0.1"); }));
  e.tuple.local = {198, 18, 0, 2};
  EXPECT_EQ(token_in(recorder->owner(e.tuple)), std::nullopt);
  ::close(e.fd);
  ASSERT_TRUE(netns_test::in_namespace(ns.b, [&] { e = open_to(Kind::connected_datagram, "198.18.0.1"); }));
  EXPECT_EQ(recorder->connected_udp(e.cookie), std::nullopt);
  ::close(e.fd);
}

namespace {

// `argv` with its standard input and output on pipes, in a child that
// `prepare` readies first (its folder, its user); until the end of the object.
class Piped {
 public:
  Piped(const std::vector<std::string>& argv, const std::function<bool()>& prepare) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::dup2(in[0], 0) != 0 || ::dup2(out[1], 1) != 1 || !prepare()) ::_exit(3);
      ::execv(args[0], args.data());
      ::_exit(3);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Piped() {
    ::close(in_);  // ends its reads
    ::close(out_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Piped(const Piped&) = delete;
  Piped& operator=(const Piped&) = delete;
  pid_t pid() const { return pid_; }
  int in() const { return in_; }
  int out() const { return out_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

// `program` (a cat) run as user 1500 with `group` as its real and effective
// group, until the end of the object; running once it has echoed a byte.
class Echoing {
 public:
  Echoing(const std::string& program, gid_t group)
      : cat_({program}, [group] {
          return ::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0 &&
                 ::setresuid(1500, 1500, 1500) == 0;
        }) {
    char c = 0;
    running_ = cat_.pid() > 0 && ::write(cat_.in(), "x", 1) == 1 && ::read(cat_.out(), &c, 1) == 1;
  }
  pid_t pid() const { return running_ ? cat_.pid() : -1; }

 private:
  Piped cat_;
  bool running_ = false;
};

}  // namespace

// The loader takes LD_PRELOAD and the rest from the caller of an exec that is
// not a secure one: that of a setgid file by a process whose real group is
// already the file's, or of a plain file. A process is the setgid app only
// where the kernel ran its exec of the app in secure mode.
TEST_F(Recorder, AProcessIsTheSetgidAppOnlyWhereItsExecOfItWasASecureOne) {
  test_kit::AppGroup app("/usr/bin/cat");
  ASSERT_TRUE(app.ok());
  const ExecRecorder& executed = recorder->executed();
  struct Row {
    const char* how;
    std::string program;
    gid_t group;
    bool secure;
  };
  for (const auto& [how, program, group, secure] : std::vector<Row>{{"the setgid app from another group", app.path(), 1500, true},
                                                                   {"the setgid app from its own group", app.path(), app.gid(), false},
                                                                   {"a plain program", "/usr/bin/cat", 1500, false}}) {
    Echoing p(program, group);
    ASSERT_GT(p.pid(), 0) << how;
    auto start = platform::start_time(p.pid());
    ASSERT_TRUE(start) << how;
    auto ran = executed.of(p.pid(), *start);
    ASSERT_TRUE(ran) << how;
    EXPECT_FALSE(ran->first_sight || ran->lost) << how;
    EXPECT_EQ(ran->secure, secure) << how;
    EXPECT_EQ(executed.may_be(p.pid(), *start, program), secure) << how;
  }
}

namespace {

// `argv` run from the folder `cwd`, its standard input a pipe held open until
// the end of the object; `pid()` is the process its first line names.
class Saying {
 public:
  Saying(const std::vector<std::string>& argv, const std::string& cwd)
      : shell_(argv, [&cwd] { return ::chdir(cwd.c_str()) == 0; }) {
    char line[32] = {};
    if (shell_.pid() > 0 && ::read(shell_.out(), line, sizeof line - 1) > 0) pid_ = std::atoi(line);
  }
  pid_t pid() const { return pid_; }

 private:
  Piped shell_;
  pid_t pid_ = -1;
};

void copy_program(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, std::filesystem::perms(0755));
}

}  // namespace

// Whatever name the exec was given (relative to a folder the process leaves,
// a link, a script's interpreter line) and wherever it was, a process's file
// is found at its own path, and so is a forked process's; not once that path
// names another file, nor where it was too deep to keep.
TEST_F(Recorder, FindsTheFileAProcessExecutedWhereItWasExecutedFrom) {
  filter_test::TempDir folder;
  const std::string dir = std::filesystem::canonical(folder.path()), sh = dir + "/sh";
  std::string deep = dir;
  for (int i = 0; i < 40; ++i) deep += "/f";
  std::filesystem::create_directories(deep);
  std::filesystem::create_directory(dir + "/sub");
  for (const std::string& name : {sh, dir + "/moved", dir + "/replaced", deep + "/sh"}) copy_program("/usr/bin/dash", name);
  std::filesystem::create_symlink("sh", dir + "/link");
  std::ofstream(dir + "/script") << "#!" << sh << "\necho $$; read l\n";
  std::filesystem::permissions(dir + "/script", std::filesystem::perms(0755));
  const std::string say = "echo $$; read l";
  struct Row {
    const char* how;
    std::vector<std::string> argv;
    std::string cwd;
    std::function<void()> then;
    std::optional<std::string> found;
  };
  for (const auto& [how, argv, cwd, then, found] : std::vector<Row>{
           {"an absolute path", {sh, "-c", say}, "/", {}, sh},
           {"a relative path, from another folder", {"../sh", "-c", say}, dir + "/sub", {}, sh},
           {"a symbolic link to it", {dir + "/link", "-c", say}, "/", {}, sh},
           {"a script it interprets", {dir + "/script"}, "/", {}, sh},
           {"a process it forked", {sh, "-c", "exec 3<&0; read l <&3 & echo $!; wait"}, "/", {}, sh},
           {"a file moved since", {dir + "/moved", "-c", say}, "/",
            [&] { std::filesystem::rename(dir + "/moved", dir + "/moved-away"); }, std::nullopt},
           {"a file replaced since", {dir + "/replaced", "-c", say}, "/",
            [&] {
              copy_program("/usr/bin/dash", dir + "/new");
              std::filesystem::rename(dir + "/new", dir + "/replaced");
            },
            std::nullopt},
           {"a file under 41 folders", {deep + "/sh", "-c", say}, "/", {}, std::nullopt},
       }) {
    Saying p(argv, cwd);
    ASSERT_GT(p.pid(), 0) << how;
    auto start = platform::start_time(p.pid());
    ASSERT_TRUE(start) << how;
    auto ran = recorder->executed().of(p.pid(), *start);
    EXPECT_TRUE(ran && !ran->first_sight && !ran->lost) << how;
    if (then) then();
    EXPECT_EQ(recorder->executed().path_of(p.pid(), *start), found) << how;
  }
}

namespace {

// `program` installed at `at` as the app is: root's, setgid to `group`.
void install_app(const std::string& program, const std::string& at, gid_t group) {
  copy_program(program, at);
  ASSERT_EQ(::chown(at.c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(at.c_str(), 02755), 0);
}

}  // namespace

// On the file systems a system keeps its programs on beside ext4, stat() and
// the mount table number a file's device otherwise than the kernel keeps it
// in the file's inode: btrfs gives each subvolume a device of its own, an
// overlay each layer. A process's record names its file as they do: the
// setgid app there is the app, and a program is found where it was executed
// from.
TEST_F(Recorder, NamesTheFileAProcessExecutedAsStatDoesOnEveryFileSystem) {
  test_kit::AppGroup app("/usr/bin/cat");
  ASSERT_TRUE(app.ok());
  for (const std::string kind : {"btrfs", "btrfs subvolume", "overlay"}) {
    filter_test::TempDir folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    fs_test::Mounted fs(folder.path(), kind, [&](const std::string& at) {
      copy_program("/usr/bin/dash", at + "/sh");
      install_app("/usr/bin/cat", at + "/app", app.gid());
    });
    ASSERT_TRUE(fs.ok()) << kind << ": " << fs.error;
    const std::string sh = fs.files() + "/sh", installed = fs.files() + "/app";
    Echoing the_app(installed, 1500);
    ASSERT_GT(the_app.pid(), 0) << kind;
    auto start = platform::start_time(the_app.pid());
    ASSERT_TRUE(start) << kind;
    EXPECT_TRUE(recorder->executed().may_be(the_app.pid(), *start, installed)) << kind;

    Saying program({sh, "-c", "echo $$; read l"}, "/");
    ASSERT_GT(program.pid(), 0) << kind;
    start = platform::start_time(program.pid());
    ASSERT_TRUE(start) << kind;
    auto found = recorder->executed().path_of(program.pid(), *start);
    EXPECT_TRUE(found && std::filesystem::equivalent(*found, sh)) << kind << ": " << found.value_or("none");
  }
}

// A btrfs snapshot holds its subvolume's files under the very inode numbers
// and change times: a process is the file of the subvolume it executed it
// from, never its twin in the other.
TEST_F(Recorder, AFileInABtrfsSnapshotIsNotItsTwinInTheSubvolume) {
  filter_test::TempDir folder;
  fs_test::Mounted fs(folder.path(), "btrfs", [](const std::string&) {});
  ASSERT_TRUE(fs.ok()) << fs.error;
  const std::string top = std::filesystem::canonical(fs.top()), original = top + "/original", snapshot = top + "/snapshot";
  ASSERT_TRUE(netns_test::run({"/usr/bin/btrfs", "-q", "subvolume", "create", original}));
  copy_program("/usr/bin/dash", original + "/sh");
  ASSERT_TRUE(netns_test::run({"/usr/bin/btrfs", "-q", "subvolume", "snapshot", original, snapshot}));
  auto a = platform::file_identity(original + "/sh"), b = platform::file_identity(snapshot + "/sh");
  ASSERT_TRUE(a && b && a->ino == b->ino && a->changed == b->changed) << "the snapshot's file is no twin";

  std::map<std::string, std::optional<ExecRecorder::Executed>> ran;
  for (const std::string& sh : {original + "/sh", snapshot + "/sh"}) {
    Saying program({sh, "-c", "echo $$; read l"}, "/");
    ASSERT_GT(program.pid(), 0) << sh;
    auto start = platform::start_time(program.pid());
    ASSERT_TRUE(start) << sh;
    ran[sh] = recorder->executed().of(program.pid(), *start);
    EXPECT_EQ(recorder->executed().path_of(program.pid(), *start), sh);
  }
  ASSERT_TRUE(ran[original + "/sh"] && ran[snapshot + "/sh"]);
  EXPECT_NE(ran[original + "/sh"]->dev, ran[snapshot + "/sh"]->dev);
}
