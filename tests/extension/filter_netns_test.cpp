// PurlowFilter with its netfilter provider, inside a network namespace of its
// own: apps (copies of filter_probe) connect to test hosts in a second
// namespace, and the rules come through the real link from this process,
// which is the configured app.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "filter_fixture.h"
#include "filter_link_kit.h"
#include "spawn_kit.h"
#include "netns_kit.h"
#include "app_group_kit.h"

namespace {

using filter_test::TempDir;
using nlohmann::json;
using namespace std::chrono_literals;

using test_kit::spawn;

// A probe running in namespace A; `result` waits for its one line.
class Probe {
 public:
  Probe(const netns_test::Namespaces& ns, const std::vector<std::string>& args) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    pid_ = spawn(ns.in_a(args), p[1]);
    ::close(p[1]);
    out_ = fdopen(p[0], "r");
  }
  ~Probe() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  // The next line it printed, without its line feed; empty once it ended.
  std::string line() {
    char text[256] = {};
    if (!out_ || !fgets(text, sizeof text, out_)) return "";
    std::string l = text;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    return l;
  }
  // Whether it has printed anything yet, without waiting.
  bool printed() const {
    pollfd p{out_ ? fileno(out_) : -1, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  void stop() { kill(pid_, SIGTERM); }
  void signal(int sig) { kill(pid_, sig); }
  // The first word ("ok", "refused", "error", "answer") and the milliseconds.
  std::pair<std::string, double> result() {
    char line[256] = {};
    if (!out_ || !fgets(line, sizeof line, out_)) return {"none", 0};
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    char word[32] = {};
    double ms = 0;
    std::sscanf(line, "%31s %lf", word, &ms);
    return {word, ms};
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// Each test runs twice: programs found by the connect recorder (BPF), and through /proc.
class NetfilterDaemon : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the netfilter tests need root (network namespaces and iptables)";
    ASSERT_TRUE(installed.ok()) << "could not install the app";
    ns = std::make_unique<netns_test::Namespaces>("pft" + std::to_string(getpid() % 100000));
    ASSERT_TRUE(ns->ok()) << "could not set up the test namespaces";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Two apps: root's, not from a package, so neither is spared from questions.
    for (const char* name : {"alpha", "beta"}) {
      std::filesystem::copy_file(std::string(PURLOW_BIN_DIR) + "/tests/extension/filter_probe", app(name));
      ASSERT_EQ(chmod(app(name).c_str(), 0755), 0);
    }
    // The resolver the filter trusts: B's first address, not its others.
    std::ofstream(resolv_conf()) << "nameserver 198.18.0.2\n";
    start();
    client = filter_test::connect_relayed(installed.path(), sock());
    ASSERT_TRUE(client);
    filter_test::hello(*client);
    reader = std::thread([this] { read_frames(); });
  }

  void TearDown() override {
    if (client) client->close();
    if (reader.joinable()) reader.join();
    stop(SIGTERM);
    ns.reset();
  }

  // `env`: settings ("NAME=VALUE") the filter gets besides this process's;
  // `more`: options besides the test's.
  void start(const std::vector<std::string>& env = {}, const std::vector<std::string>& more = {}) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    log_ = fdopen(p[0], "r");
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {std::string(PURLOW_BIN_DIR) + "/extension/PurlowFilter", "--dir", dir.path() + "/state",
                             "--socket", sock(), "--app", installed.path(), "--uid", "0", "--owners", GetParam(), "--resolvers",
                             resolv_conf(), "--signers", signers()});
    argv.insert(argv.end(), more.begin(), more.end());
    pid_ = spawn(ns->in_a_network(argv), -1, p[1]);
    ::close(p[1]);
    ASSERT_GT(pid_, 0);
    char line[4096];
    bool serving = false, through_proc = false;
    while (!serving && fgets(line, sizeof line, log_)) {
      serving = std::string(line).starts_with("Purlow filter: serving");
      through_proc = through_proc || std::string(line).starts_with("Purlow filter: finding programs through /proc");
    }
    ASSERT_TRUE(serving) << "the filter did not start";
    if (std::string(GetParam()) == "bpf") {
      EXPECT_FALSE(through_proc) << "the connect recorder did not start";
    }
  }

  void stop(int sig) {
    if (pid_ > 0) {
      kill(pid_, sig);
      int status = 0;
      waitpid(pid_, &status, 0);
      if (sig == SIGTERM) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the filter ended badly: " << status << "\n" << rest_of_log();
      }
      pid_ = -1;
    }
    if (log_) fclose(log_);
    log_ = nullptr;
  }

  // What the filter wrote after it started serving.
  std::string rest_of_log() {
    std::string text;
    char line[4096];
    while (log_ && fgets(line, sizeof line, log_)) text += line;
    return text;
  }

  // Whether the filter wrote a line that starts so (it waits for it).
  bool logged(const std::string& start) {
    char line[4096];
    while (log_ && fgets(line, sizeof line, log_))
      if (std::string(line).starts_with(start)) return true;
    return false;
  }

  std::string sock() const { return dir.path() + "/filter.sock"; }
  std::string resolv_conf() const { return dir.path() + "/resolv.conf"; }
  std::string signers() const { return dir.path() + "/etc/signers.txt"; }
  std::string app(const std::string& name) const { return dir.path() + "/" + name; }

  // Frames arrive on one thread; hello and enable answers and events are queued.
  void read_frames() {
    while (auto f = client->receive()) {
      std::lock_guard lock(m);
      frames.push_back(std::move(*f));
      cv.notify_all();
    }
  }
  std::optional<frame::Frame> next(frame::Kind kind, std::chrono::seconds timeout) {
    std::unique_lock lock(m);
    std::optional<frame::Frame> found;
    cv.wait_for(lock, timeout, [&] {
      for (auto it = frames.begin(); it != frames.end(); ++it)
        if (it->kind == kind) {
          found = std::move(*it);
          frames.erase(it);
          return true;
        }
      return false;
    });
    return found;
  }

  // The rules, in force once it returns: the filter reads a link's frames in
  // order, so its answer to a question sent after them comes once it took them.
  void push_rules(const std::string& table) {
    ASSERT_TRUE(client->send(frame::Kind::set_rules, table));
    ASSERT_TRUE(client->send(frame::Kind::enable, ""));
    ASSERT_TRUE(next(frame::Kind::enabled, 20s)) << "the filter did not answer";
  }
  void enable() {
    ASSERT_TRUE(client->send(frame::Kind::enable, "\1"));
    auto reply = next(frame::Kind::enabled, 20s);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->payload, "\1");
  }

  // Events gathered until `done` holds or `timeout` passes.
  json events_until(const std::function<bool(const json&)>& done, std::chrono::seconds timeout) {
    json all = {{"flows", json::array()}, {"blocked", json::array()}, {"ask", json::array()}};
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done(all) && std::chrono::steady_clock::now() < end) {
      auto f = next(frame::Kind::events, std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now()) + 1s);
      if (!f) break;
      auto e = json::parse(f->payload);
      for (const char* k : {"flows", "blocked", "ask"})
        for (auto& el : e.at(k)) all[k].push_back(el);
    }
    return all;
  }

  // The packets that reached the test hosts: new TCP connections and
  // datagrams to port 8080, over IPv4 and IPv6 (counted from the first call on).
  long arrived() {
    long n = 0;
    for (const char* family : {"/usr/sbin/iptables", "/usr/sbin/ip6tables"}) {
      std::vector<std::string> in_b = {"/usr/sbin/ip", "netns", "exec", ns->b, family, "-w"};
      auto tool = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = in_b;
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        netns_test::run(argv, &out);
        return out;
      };
      if (tool({"-S", "INPUT"}).find("8080") == std::string::npos) {
        tool({"-A", "INPUT", "-p", "tcp", "--syn", "--dport", "8080"});
        tool({"-A", "INPUT", "-p", "udp", "--dport", "8080"});
      }
      std::istringstream lines(tool({"-L", "INPUT", "-v", "-x", "-n"}));
      for (std::string l; std::getline(lines, l);)
        if (l.find("dpt:8080") != std::string::npos) n += std::stol(l);
    }
    return n;
  }

  // The TCP segments, of any kind, that reached the test hosts on `port`
  // (counted from the first call on).
  long reached(const std::string& port) { return reached_b("to" + port, {"-p", "tcp", "--dport", port}); }
  // The packets that reached the test hosts and match `match` (iptables
  // arguments), counted from the first call with that `label` on.
  long reached_b(const std::string& label, std::vector<std::string> match) {
    long n = 0;
    match.insert(match.end(), {"-m", "comment", "--comment", label});
    for (const char* family : {"/usr/sbin/iptables", "/usr/sbin/ip6tables"}) {
      std::vector<std::string> rule = {"/usr/sbin/ip", "netns", "exec", ns->b, family, "-w", "-C", "INPUT"};
      rule.insert(rule.end(), match.begin(), match.end());
      if (!netns_test::run(rule)) {
        rule[6] = "-A";
        netns_test::run(rule);
      }
      std::string out;
      netns_test::run({"/usr/sbin/ip", "netns", "exec", ns->b, family, "-w", "-L", "INPUT", "-v", "-x", "-n"}, &out);
      std::istringstream lines(out);
      for (std::string l; std::getline(lines, l);)
        if (l.find("/* " + label + " */") != std::string::npos) n += std::stol(l);
    }
    return n;
  }

  std::pair<std::string, double> connect(const std::string& who, const std::string& addr, long bytes = 0) {
    return Probe(*ns, {app(who), "connect", addr, "8080", std::to_string(bytes)}).result();
  }

  // The line of `who`'s probe run as an ordinary user (uid 1500), with the
  // capabilities `caps` ("+net_raw") where given.
  std::string user_line(const std::string& who, const std::vector<std::string>& args, const std::string& caps = "") {
    return Probe(*ns, user_argv(who, args, caps)).line();
  }
  std::vector<std::string> user_argv(const std::string& who, const std::vector<std::string>& args, const std::string& caps = "") {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=1500", "--regid=1500", "--clear-groups"};
    if (!caps.empty()) argv.insert(argv.end(), {"--inh-caps=" + caps, "--ambient-caps=" + caps});
    argv.push_back(app(who));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // The first word of a probe run as an ordinary user (uid 1500): over TCP
  // ("connect"), UDP ("udp") or a DNS question ("dns", to SERVER).
  std::string user_says(const std::string& who, const std::string& how, const std::string& addr,
                        const std::string& name = "") {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=1500", "--regid=1500", "--clear-groups", app(who), how, addr};
    argv.push_back(how == "dns" ? name : "8080");
    return Probe(*ns, argv).result().first;
  }

  // The refusals reported ("APP HOST"), gathered until `n` pairs came or the time is up.
  std::set<std::string> refused_pairs(size_t n) {
    std::set<std::string> pairs;
    events_until(
        [&](const json& a) {
          pairs.clear();
          for (const auto& b : a["blocked"]) pairs.insert(b[0].get<std::string>() + " " + b[1].get<std::string>());
          return pairs.size() >= n;
        },
        10s);
    return pairs;
  }

  // The bytes out and in counted under `who` and `host`, from the events
  // until at least `out` bytes went out or the time is up.
  std::pair<uint64_t, uint64_t> counted(const std::string& who, const std::string& host, uint64_t out) {
    uint64_t sent = 0, received = 0;
    events_until(
        [&](const json& a) {
          sent = received = 0;
          for (const auto& f : a["flows"])
            if (f[0] == who && f[1] == host) {
              received += f[2].get<uint64_t>();
              sent += f[3].get<uint64_t>();
            }
          return sent >= out;
        },
        15s);
    return {sent, received};
  }

  // The packets the rules of `chain` whose listing holds every one of
  // `words` took, in both families.
  long taken(const char* chain, std::initializer_list<const char*> words) {
    long n = 0;
    for (const char* tool : {"/usr/sbin/iptables", "/usr/sbin/ip6tables"}) {
      std::string out;
      netns_test::run(ns->in_a({tool, "-w", "-L", chain, "-v", "-x", "-n"}), &out);
      std::istringstream lines(out);
      for (std::string l; std::getline(lines, l);)
        if (std::all_of(words.begin(), words.end(), [&](const char* w) { return l.find(w) != std::string::npos; }))
          n += std::stol(l);
    }
    return n;
  }
  // TCP connections that went to the filter's queues.
  // Whether `holds` comes true within `limit`, looked at every 50 ms.
  static bool within(std::chrono::seconds limit, const std::function<bool()>& holds) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  // Sets one of A's conntrack settings.
  void conntrack_setting(const std::string& name, int value) {
    ASSERT_TRUE(netns_test::run(ns->in_a({"/usr/sbin/sysctl", "-q", "-w", "net.netfilter." + name + "=" + std::to_string(value)})));
  }
  // Whether A's connection table holds a connection to port 8080.
  bool tracked_8080() {
    std::string table;
    netns_test::run(ns->in_a({"/bin/cat", "/proc/net/nf_conntrack"}), &table);
    return table.find("dport=8080 ") != std::string::npos;
  }
  // Whether every thread of the filter sleeps in a call with no timeout:
  // nothing will wake it until something happens. (/proc's "syscall": the
  // call's number, then its arguments.)
  bool asleep_without_timers() {
    struct Timed {
      long nr;
      int arg;       // the timeout's argument, from 1
      bool as_int;   // milliseconds, -1 for none; else a pointer, 0 for none
    };
    static const Timed kTimed[] = {{SYS_poll, 3, true},       {SYS_ppoll, 3, false},  {SYS_epoll_wait, 4, true},
                                   {SYS_epoll_pwait, 4, true}, {SYS_futex, 4, false},  {SYS_recvmmsg, 5, false},
                                   {SYS_rt_sigtimedwait, 3, false}};
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
      std::ifstream in(task.path() / "syscall");
      long nr = -1;
      if (!(in >> nr)) return false;  // running
      std::vector<unsigned long> args(6);
      for (auto& a : args) in >> std::hex >> a;
      for (const Timed& t : kTimed) {
        unsigned long v = args[static_cast<size_t>(t.arg - 1)];
        if (nr == t.nr && (t.as_int ? static_cast<int>(v) != -1 : v != 0)) return false;
      }
    }
    return !ec;
  }
  long queued_tcp() { return taken("PURLOW_OUT", {"PURLOW_ASK", "flags:0x17/0x02"}); }
  // Datagrams of allowed flows that went to the filter's queues to be checked.
  long queued_checks() { return taken("PURLOW_CHECK", {"NFQUEUE"}); }

  std::string rules_text() {
    std::string out, out6;
    netns_test::run(ns->in_a({"/usr/sbin/iptables", "-S"}), &out);
    netns_test::run(ns->in_a({"/usr/sbin/ip6tables", "-S"}), &out6);
    return out + out6;
  }

  test_kit::AppGroup installed{test_kit::app_program()};
  TempDir dir;
  std::unique_ptr<netns_test::Namespaces> ns;
  std::unique_ptr<bridge::LinkClient> client;
  std::thread reader;
  std::mutex m;
  std::condition_variable cv;
  std::deque<frame::Frame> frames;
  pid_t pid_ = -1;
  FILE* log_ = nullptr;
};

using Msg = std::string;

// An answer naming `name` at 198.18.0.3, with id 0x1234.
Msg forged_answer(const std::string& name) {
  Msg m = std::string("\x12\x34\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 12);
  for (size_t at = 0; at <= name.size();) {
    size_t dot = std::min(name.find('.', at), name.size());
    m += static_cast<char>(dot - at);
    m += name.substr(at, dot - at);
    at = dot + 1;
  }
  m += std::string("\x00\x00\x01\x00\x01", 5);
  m += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\xc6\x12\x00\x03", 16);
  return m;
}

// A UDP socket on 198.18.0.2 port 53, made in B: it takes the queries to
// that address from B's resolver (bound to any address).
int forging_resolver() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  inet_pton(AF_INET, "198.18.0.2", &at.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Takes one query on `fd` and answers it once for each of `answers`: with
// one A record, 198.18.0.N.
void answer_with(int fd, const std::vector<unsigned>& answers) {
  char q[512];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(fd, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 12) return;
  for (unsigned last : answers) {
    std::string a(q, static_cast<size_t>(n));
    a[2] = '\x81';
    a[3] = '\x80';
    a[7] = 1;
    a += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\xc6\x12\x00", 15) + static_cast<char>(last);
    sendto(fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

// The file's SHA-256 digest in hexadecimal.
std::string sha256_of(const std::string& path) {
  std::string out;
  netns_test::run({"/usr/bin/sha256sum", path}, &out);
  return out.substr(0, out.find(' '));
}

// `argv` run as an ordinary user (uid 1500, no capabilities).
std::vector<std::string> as_user(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=1500", "--regid=1500", "--clear-groups", "--"});
  return argv;
}

}  // namespace

TEST_P(NetfilterDaemon, AnAllowedAppConnectsAndADeniedOneIsRefusedAtOnce) {
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  json refused = json::array();
  for (const char* host : {"198.18.0.2", "2001:db8:18::2"}) {
    EXPECT_EQ(connect("alpha", host).first, "ok") << host;
    auto [word, ms] = connect("beta", host);
    EXPECT_EQ(word, "refused") << host;
    EXPECT_LT(ms, 5000.0) << host;  // not held for a question (20 s)
    refused.push_back(json::array({"beta", host, 1}));
  }
  json all = events_until([](const json& a) { return a["blocked"].size() >= 2; }, 10s);
  std::sort(all["blocked"].begin(), all["blocked"].end());
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(all["blocked"], refused);
}

// New connections are spread over several queues by the processor that
// sends them: a queue without its reader would let them pass undecided.
TEST_P(NetfilterDaemon, ConnectionsFromEveryProcessorAreDecided) {
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_ONLN); ++cpu)
    for (const char* who : {"alpha", "beta"}) {
      auto pinned = [&](const std::string& host) {
        return Probe(*ns, {"/usr/bin/taskset", "-c", std::to_string(cpu), app(who), "connect", host, "8080"}).result().first;
      };
      std::string want = std::string(who) == "alpha" ? "ok" : "refused";
      EXPECT_EQ(pinned("198.18.0.2"), want) << who << " on processor " << cpu;
      EXPECT_EQ(pinned("2001:db8:18::2"), want) << who << " on processor " << cpu;
    }
}

TEST_P(NetfilterDaemon, ANewAppIsHeldUntilTheAnswerReleasesOrRefusesIt) {
  push_rules(R"({"apps":{},"known":[]})");
  enable();
  Probe alpha(*ns, {app("alpha"), "connect", "198.18.0.2", "8080"});
  json asked = events_until([](const json& a) { return !a["ask"].empty(); }, 10s);
  EXPECT_EQ(asked["ask"], json::parse(R"([["alpha","198.18.0.2"]])"));
  EXPECT_FALSE(alpha.printed()) << "connected before the answer";
  push_rules(R"({"apps":{"alpha":{"any":true}},"known":["alpha"]})");
  EXPECT_EQ(alpha.result().first, "ok");

  Probe beta(*ns, {app("beta"), "connect", "198.18.0.2", "8080"});
  asked = events_until([](const json& a) { return !a["ask"].empty(); }, 10s);
  EXPECT_EQ(asked["ask"], json::parse(R"([["beta","198.18.0.2"]])"));
  push_rules(R"({"apps":{"alpha":{"any":true},"beta":{"any":false}},"known":["alpha","beta"]})");
  EXPECT_EQ(beta.result().first, "refused");
}

TEST_P(NetfilterDaemon, AnUnansweredQuestionRefusesTheConnectionAfterTwentySeconds) {
  push_rules(R"({"apps":{},"known":[]})");
  enable();
  auto [word, ms] = connect("alpha", "198.18.0.2");
  EXPECT_EQ(word, "refused");
  EXPECT_GE(ms, 20000.0);
  EXPECT_LT(ms, 25000.0);
}

TEST_P(NetfilterDaemon, AHostOnTheBlockListIsRefusedByTheNameItsAnswerGave) {
  ASSERT_TRUE(client->send(frame::Kind::set_blocklist, R"(["blocked.test"])"));
  enable();
  EXPECT_EQ(connect("alpha", "198.18.0.3").first, "ok");  // no name known for the address yet
  EXPECT_EQ(Probe(*ns, {app("alpha"), "dns", "198.18.0.2", "blocked.test"}).result().first, "answer");
  auto [word, ms] = connect("alpha", "198.18.0.3");
  EXPECT_EQ(word, "refused");
  EXPECT_LT(ms, 5000.0);  // not held for a question (20 s)
  json all = events_until([](const json& a) { return !a["blocked"].empty(); }, 10s);
  EXPECT_EQ(all["blocked"], json::parse(R"([["alpha","blocked.test",1]])"));
}

// A socket in the place of the service manager's: the messages the filter sends it.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~NotifySocket() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool ok() const { return bound_; }
  // The next message, or none when nothing came within `timeout`.
  std::optional<std::string> next(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char text[4096];
    ssize_t n = ::recv(fd_, text, sizeof text, 0);
    return n < 0 ? std::nullopt : std::optional<std::string>(std::string(text, static_cast<size_t>(n)));
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// Started by a service manager with a large stored list and filtering on:
// the moment it says it is ready, its chains are in place and a listed name
// is refused, over TCP and UDP.
TEST_P(NetfilterDaemon, StartedWithAStoredListItIsReadyOnlyOnceTheListRefusesItsNames) {
  client->close();
  reader.join();
  client.reset();
  stop(SIGTERM);
  {
    std::ofstream list(dir.path() + "/state/blocklist.json");
    list << "[\"blocked.test\"";
    for (int i = 0; i < 1000000; ++i) list << ",\"ads" << i << ".tracker" << i % 97 << ".example\"";
    list << "]";
    std::ofstream(dir.path() + "/state/enabled.json") << "true";
  }
  NotifySocket manager(dir.path() + "/notify.sock");
  ASSERT_TRUE(manager.ok());
  start({"NOTIFY_SOCKET=" + dir.path() + "/notify.sock"});
  auto said = manager.next(300s);
  ASSERT_TRUE(said) << "the filter never said it was ready";
  EXPECT_EQ(*said, "READY=1");
  EXPECT_NE(rules_text().find("PURLOW_OUT"), std::string::npos) << "ready before its chains were in place";
  EXPECT_EQ(Probe(*ns, {app("alpha"), "dns", "198.18.0.2", "blocked.test"}).result().first, "answer");
  EXPECT_EQ(connect("alpha", "198.18.0.3").first, "refused");
  EXPECT_EQ(user_says("alpha", "udp", "198.18.0.3"), "refused");
  EXPECT_FALSE(manager.next(0ms)) << "said more than once";
}

// A folder of package lists whose one list is a pipe: whoever reads it waits
// until the test writes the list, which it does when told, or after half a
// minute (so that a filter that reads it before it is ready gets there).
class SlowLists {
 public:
  SlowLists(const std::string& folder, const std::string& package, std::string list) {
    std::filesystem::create_directories(folder);
    ok_ = ::mkfifo((folder + "/" + package + ".list").c_str(), 0644) == 0;
    writer_ = std::thread([this, path = folder + "/" + package + ".list", list = std::move(list)] {
      {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, 30s, [this] { return go_; });
      }
      written_ = true;
      auto end = std::chrono::steady_clock::now() + 30s;
      int fd = -1;
      while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);  // until a reader opens it
      if (fd >= 0) {
        (void)!::write(fd, list.data(), list.size());
        ::close(fd);
      }
    });
  }
  ~SlowLists() {
    release();
    writer_.join();
  }
  bool ok() const { return ok_; }
  void release() {
    std::lock_guard lock(m_);
    go_ = true;
    cv_.notify_all();
  }
  // Whether the list was given to its reader yet.
  bool written() const { return written_; }

 private:
  bool ok_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  bool go_ = false;
  std::atomic<bool> written_{false};
  std::thread writer_;
};

// The package lists are no rule's business: the filter is ready before it
// reads them, and a connection whose program needs them waits until they
// are read and is then decided by them (a packaged program, not asked
// about), not by what was known before.
TEST_P(NetfilterDaemon, ItIsReadyBeforeItReadsThePackageListsAndAConnectionWaitsForThem) {
  client->close();
  reader.join();
  client.reset();
  stop(SIGTERM);
  SlowLists lists(dir.path() + "/info", "beta", app("beta") + "\n");
  ASSERT_TRUE(lists.ok());
  std::ofstream(dir.path() + "/state/enabled.json") << "true";
  NotifySocket manager(dir.path() + "/notify.sock");
  ASSERT_TRUE(manager.ok());
  start({"NOTIFY_SOCKET=" + dir.path() + "/notify.sock"}, {"--packages", dir.path() + "/info"});
  auto said = manager.next(60s);
  ASSERT_TRUE(said) << "the filter never said it was ready";
  EXPECT_EQ(*said, "READY=1");
  EXPECT_FALSE(lists.written()) << "ready only once the package lists were read";
  client = filter_test::connect_relayed(installed.path(), sock());
  ASSERT_TRUE(client);
  filter_test::hello(*client);
  reader = std::thread([this] { read_frames(); });
  push_rules(R"({"apps":{},"known":[]})");  // a program not packaged nor known is asked about
  long queued = queued_tcp();
  Probe beta(*ns, {app("beta"), "connect", "198.18.0.2", "8080"});
  ASSERT_TRUE(within(10s, [&] { return queued_tcp() > queued; })) << "the connection did not reach the filter";
  EXPECT_FALSE(beta.printed()) << "decided before the package lists were read: " << beta.line();
  EXPECT_FALSE(lists.written());
  lists.release();
  auto [word, ms] = beta.result();
  EXPECT_EQ(word, "ok");
  EXPECT_LT(ms, 15000.0);  // not held for a question (20 s)
}

TEST_P(NetfilterDaemon, TheReportCountsTheBytesOfATransferUnderItsAppAndHost) {
  constexpr long kBytes = 300000;
  enable();
  EXPECT_EQ(connect("alpha", "198.18.0.2", kBytes).first, "ok");
  auto [out, in] = counted("alpha", "198.18.0.2", kBytes);
  // Counted on the wire: the data and the IP and TCP headers of its packets.
  EXPECT_GE(out, static_cast<uint64_t>(kBytes));
  EXPECT_LT(out, static_cast<uint64_t>(kBytes) * 11 / 10);
  EXPECT_LT(in, 20000u);
}

// One process connecting to one address time after time: once it was let
// through, its next connections pass in the kernel where BPF runs, and are
// counted all the same.
TEST_P(NetfilterDaemon, ARepeatConnectionIsLetThroughAndCountedLikeTheFirst) {
  constexpr long kBytes = 100000;
  enable();
  Probe alpha(*ns, {app("alpha"), "again", "198.18.0.2", "8080", std::to_string(kBytes)});
  for (int i = 0; i < 3; ++i) {
    if (i) alpha.signal(SIGUSR1);
    EXPECT_TRUE(alpha.line().starts_with("ok ")) << i;
  }
  // The first went to a queue; the next two passed in the kernel where BPF runs.
  EXPECT_EQ(queued_tcp(), std::string(GetParam()) == "bpf" ? 1 : 3) << rules_text();
  auto [out, in] = counted("alpha", "198.18.0.2", 3 * kBytes);
  EXPECT_GE(out, static_cast<uint64_t>(3 * kBytes));
  EXPECT_LT(out, static_cast<uint64_t>(3 * kBytes) * 11 / 10);
}

// With no flow left to count, the filter waits for no timer; a repeat the
// kernel lets through then wakes it, and is counted while it is still open.
TEST_P(NetfilterDaemon, ARepeatWhileNothingIsCountedIsCountedBeforeItEnds) {
  if (std::string(GetParam()) != "bpf") GTEST_SKIP() << "repeats pass in the kernel only where BPF runs";
  constexpr long kBytes = 100000;
  enable();
  conntrack_setting("nf_conntrack_tcp_timeout_time_wait", 1);
  Probe alpha(*ns, {app("alpha"), "again", "198.18.0.2", "8080", std::to_string(kBytes)});
  ASSERT_TRUE(alpha.line().starts_with("ok "));
  EXPECT_GE(counted("alpha", "198.18.0.2", kBytes).first, static_cast<uint64_t>(kBytes));
  ASSERT_TRUE(within(30s, [&] { return !tracked_8080(); })) << "the connection never left the table";
  ASSERT_TRUE(within(10s, [&] { return asleep_without_timers(); })) << "the filter kept a timer with nothing to do";
  // The repeat's entry outlives the test: no closing of it wakes the filter.
  conntrack_setting("nf_conntrack_tcp_timeout_time_wait", 120);
  alpha.signal(SIGUSR1);
  ASSERT_TRUE(alpha.line().starts_with("ok "));
  EXPECT_EQ(queued_tcp(), 1) << rules_text();
  EXPECT_GE(counted("alpha", "198.18.0.2", kBytes).first, static_cast<uint64_t>(kBytes));
}

TEST_P(NetfilterDaemon, ARepeatConnectionMeetsTheRulesInForceNow) {
  enable();
  Probe alpha(*ns, {app("alpha"), "again", "198.18.0.2", "8080"});
  EXPECT_TRUE(alpha.line().starts_with("ok "));
  push_rules(R"({"apps":{"alpha":{"any":false}}})");
  enable();  // answered after the rules before it
  alpha.signal(SIGUSR1);
  EXPECT_TRUE(alpha.line().starts_with("refused ")) << "let through on the old rules";
}

TEST_P(NetfilterDaemon, ARepeatConnectionMeetsTheNameItsAddressGotMeanwhile) {
  ASSERT_TRUE(client->send(frame::Kind::set_blocklist, R"(["blocked.test"])"));
  enable();
  Probe alpha(*ns, {app("alpha"), "again", "198.18.0.3", "8080"});
  EXPECT_TRUE(alpha.line().starts_with("ok "));  // no name known for the address yet
  EXPECT_EQ(Probe(*ns, {app("alpha"), "dns", "198.18.0.2", "blocked.test"}).result().first, "answer");
  alpha.signal(SIGUSR1);
  EXPECT_TRUE(alpha.line().starts_with("refused ")) << "let through by the address alone";
}

// A socket let through as a repeat, whose connection failed, may connect
// again elsewhere: there it is decided like any other.
TEST_P(NetfilterDaemon, ASocketLetThroughAsARepeatCarriesNothingToItsNextConnect) {
  push_rules(R"({"apps":{"alpha":{"hosts":{"198.18.0.3":false}}}})");
  enable();
  Probe alpha(*ns, {app("alpha"), "reconnect", "198.18.0.2", "8080", "9", "198.18.0.3"});
  EXPECT_TRUE(alpha.line().starts_with("ok "));
  EXPECT_TRUE(alpha.line().starts_with("refused ")) << "nothing listens on port 9";
  EXPECT_TRUE(alpha.line().starts_with("refused ")) << "198.18.0.3 is denied to alpha";
  EXPECT_EQ(queued_tcp(), std::string(GetParam()) == "bpf" ? 2 : 3) << rules_text();
}

// A mark a program gives its socket is its own (it may route by it): such a
// socket keeps it, and each of its connections is decided in a queue.
TEST_P(NetfilterDaemon, ASocketWithAMarkOfItsOwnKeepsItAndGoesToTheQueues) {
  enable();
  Probe alpha(*ns, {app("alpha"), "again", "198.18.0.2", "8080", "0", "0x10"});
  for (int i = 0; i < 3; ++i) {
    if (i) alpha.signal(SIGUSR1);
    std::string line = alpha.line();
    EXPECT_TRUE(line.starts_with("ok ")) << i << ": " << line;
  }
  EXPECT_EQ(queued_tcp(), 3) << rules_text();
}

// A process that runs another program (execve) is that program from then on:
// neither the first one's approvals nor what the filter knew of it carry over,
// whether the new program makes a socket, connects one made before, sends on
// a UDP socket connected before, or runs the first program again.
TEST_P(NetfilterDaemon, AProgramRunByExecIsDecidedUnderItsOwnRules) {
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  const std::string x = "198.18.0.2", y = "198.18.0.3", port = "8080";
  auto then = [&](const std::string& who, const std::string& mode, const std::string& host) {
    return std::vector<std::string>{app(who), "then", mode, host, port};
  };
  auto last = [&](const std::string& who, const std::string& mode, const std::string& host) {
    return std::vector<std::string>{app(who), mode, host, port};
  };
  auto chain = [](std::initializer_list<std::vector<std::string>> steps) {
    std::vector<std::string> argv;
    for (const auto& s : steps) argv.insert(argv.end(), s.begin(), s.end());
    return argv;
  };
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::vector<std::string> want;
  } cases[] = {
      {"tcp, to the approved host", chain({then("alpha", "connect", x), last("beta", "connect", x)}), {"ok", "refused"}},
      {"tcp, to another host", chain({then("alpha", "connect", x), last("beta", "connect", y)}), {"ok", "refused"}},
      {"tcp, on a socket made before", chain({then("alpha", "connect", x), last("beta", "connect-fd", x)}), {"ok", "refused"}},
      {"udp", chain({then("alpha", "udp", x), last("beta", "udp", x)}), {"ok", "refused"}},
      {"udp, on a socket made before", chain({then("alpha", "udp", x), last("beta", "udp-fd", x)}), {"ok", "refused"}},
      {"udp, on a socket connected before", chain({then("alpha", "udp", x), then("alpha", "udp-connected", x),
                                                   {app("beta"), "send-fd"}}),
       {"ok", "refused"}},
      {"tcp, back and forth", chain({then("beta", "connect", x), then("alpha", "connect", x), last("beta", "connect", x)}),
       {"refused", "ok", "refused"}},
      {"udp, back and forth", chain({then("beta", "udp", x), then("alpha", "udp", x), last("beta", "udp", x)}),
       {"refused", "ok", "refused"}},
  };
  for (const Case& c : cases) {
    Probe probe(*ns, as_user(c.argv));
    for (size_t i = 0; i < c.want.size(); ++i) {
      std::string line = probe.line();
      EXPECT_TRUE(line.starts_with(c.want[i] + " ")) << c.what << ", step " << i << ": " << line;
    }
  }
}

// A new process of a program that was let reach an address passes in the
// kernel where BPF runs, counted under its app like the first: when it runs
// that very file, unchanged, as that user, to that address, under the rules
// in force then. Anything else is decided in a queue.
TEST_P(NetfilterDaemon, ANewProcessOfAnAllowedProgramPassesInTheKernelOnlyAsTheFirstDid) {
  if (std::string(GetParam()) != "bpf") GTEST_SKIP() << "without BPF every connection is decided in a queue";
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  const std::string x = "198.18.0.2", y = "198.18.0.3";
  constexpr long kBytes = 100000;
  auto connects = [&](const std::vector<std::string>& argv) { return Probe(*ns, argv).result().first; };
  auto alpha_as = [&](int uid, const std::string& program, const std::string& host, long bytes = 0) {
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                    "--clear-groups", program, "connect", host, "8080", std::to_string(bytes)};
  };
  ASSERT_EQ(connects(alpha_as(1500, app("alpha"), x)), "ok");
  auto passes_unqueued = [&](const std::string& when) {
    long before = queued_tcp();
    EXPECT_EQ(connects(alpha_as(1500, app("alpha"), x, kBytes)), "ok") << when;
    EXPECT_EQ(queued_tcp(), before) << "a new process of alpha went to the queues " << when;
  };
  passes_unqueued("after the first");
  auto [out, in] = counted("alpha", x, kBytes);
  EXPECT_GE(out, static_cast<uint64_t>(kBytes)) << "a connection let through in the kernel was not counted";

  const std::string other = dir.path() + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  std::filesystem::copy_file(app("alpha"), other + "/alpha");
  auto rewrite = [&] {
    std::ifstream in(app("alpha"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(app("alpha"), std::ios::binary | std::ios::trunc) << bytes;
  };
  struct Case {
    const char* what;
    std::function<void()> before;
    std::vector<std::string> argv;
    const char* want;
  } cases[] = {
      {"a copy at another path", [] {}, alpha_as(1500, other + "/alpha", x), "ok"},
      {"another user", [] {}, alpha_as(1501, app("alpha"), x), "ok"},
      {"another address", [] {}, alpha_as(1500, app("alpha"), y), "ok"},
      {"its copy in a memfd", [] {}, as_user({app("alpha"), "memfd", "connect", x, "8080"}), "ok"},
      {"a denied program", [] {}, as_user({app("beta"), "connect", x, "8080"}), "refused"},
      {"its file rewritten in place", rewrite, alpha_as(1500, app("alpha"), x), "ok"},
      {"alpha denied since", [&] { push_rules(R"({"apps":{"alpha":{"any":false},"beta":{"any":false}}})"); },
       alpha_as(1500, app("alpha"), x), "refused"},
  };
  for (const Case& c : cases) {
    c.before();
    long before = queued_tcp();
    EXPECT_EQ(connects(c.argv), c.want) << c.what;
    EXPECT_GT(queued_tcp(), before) << c.what << ": let through without a decision";
    if (std::string(c.want) == "ok") passes_unqueued(std::string("after ") + c.what);
  }
}

// A program vouched for since is another app: no process of it passes on
// what the filter let the program do before.
TEST_P(NetfilterDaemon, ANewSignersListEndsWhatAProgramsOtherProcessesMayDo) {
  if (std::string(GetParam()) != "bpf") GTEST_SKIP() << "without BPF every connection is decided in a queue";
  enable();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(user_says("alpha", "connect", "198.18.0.2"), "ok") << i;
  long before = queued_tcp();
  // Its folder, missing at the start, the filter made: root's alone, watched
  // itself rather than the busy folder above.
  struct stat folder{};
  ASSERT_EQ(stat((dir.path() + "/etc").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_uid, 0u);
  EXPECT_EQ(folder.st_mode & (S_IWGRP | S_IWOTH), 0u);
  std::ofstream(signers()) << sha256_of(app("alpha")) << " Example\n";
  ASSERT_TRUE(logged("Purlow filter: the package lists or the signers list changed")) << rest_of_log();
  EXPECT_EQ(user_says("alpha", "connect", "198.18.0.2"), "ok");
  EXPECT_GT(queued_tcp(), before) << "let through as the program it was before";
}

// A program that has no file in any folder (run from a memfd, or one that
// removed its own file) is still the program it is: named by its file, it is
// asked about like any new app, and refused where its name is denied.
TEST_P(NetfilterDaemon, AProgramWithoutAFileIsDecidedLikeAnyOther) {
  const std::string own = dir.path() + "/user";
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(chown(own.c_str(), 1500, 1500), 0);
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  for (const char* mode : {"connect", "udp"}) {
    std::filesystem::copy_file(app("beta"), own + "/beta", std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(chown((own + "/beta").c_str(), 1500, 1500), 0);
    auto [word, ms] = Probe(*ns, as_user({own + "/beta", "unlinked", mode, "198.18.0.2", "8080"})).result();
    EXPECT_EQ(word, "refused") << mode << ", its file removed";
  }

  push_rules(R"({"apps":{"beta":{"any":false}},"known":["alpha"]})");
  Probe memfd(*ns, as_user({app("beta"), "memfd", "connect", "198.18.0.2", "8080"}));
  json asked = events_until([](const json& a) { return !a["ask"].empty(); }, 10s);
  EXPECT_EQ(asked["ask"], json::parse(R"([["memfd:beta","198.18.0.2"]])"));
  push_rules(R"({"apps":{"beta":{"any":false},"memfd:beta":{"any":false}},"known":["alpha"]})");
  EXPECT_EQ(memfd.result().first, "refused");
  EXPECT_EQ(Probe(*ns, as_user({app("beta"), "memfd", "udp", "198.18.0.2", "8080"})).result().first, "refused");
}

// A process that ends right after it started a connection must not leave the
// filter without a program to decide by: its connection is refused or asked
// about, never let through unasked.
TEST_P(NetfilterDaemon, AProgramThatEndsRightAfterConnectingIsNotLetThrough) {
  push_rules(R"({"apps":{"beta":{"any":false}},"known":["alpha"]})");
  enable();
  ASSERT_EQ(arrived(), 0);
  EXPECT_EQ(Probe(*ns, as_user({app("beta"), "connect", "198.18.0.2", "8080"})).result().first, "refused");
  constexpr int kTries = 50;
  for (const char* mode : {"connect", "udp"}) {
    EXPECT_EQ(Probe(*ns, as_user({app("beta"), "spray", std::to_string(kTries), mode, "198.18.0.2", "8080"})).line(), "done");
  }
  // Each is decided within moments: refused (and reported) as beta, or held
  // for an answer about an app the filter could not name.
  events_until(
      [](const json& a) {
        int n = 0;
        for (const auto& b : a["blocked"]) n += b[2].get<int>();
        return n > 2 * kTries;
      },
      6s);
  EXPECT_EQ(arrived(), 0) << "connections of programs that ended reached the host";
}

TEST_P(NetfilterDaemon, StoppedTheRulesAreGoneAndConnectionsPass) {
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  EXPECT_NE(rules_text().find("PURLOW_OUT"), std::string::npos);
  stop(SIGTERM);
  EXPECT_EQ(rules_text().find("PURLOW"), std::string::npos);
  EXPECT_EQ(connect("beta", "198.18.0.2").first, "ok");
}

TEST_P(NetfilterDaemon, KilledItsQueuesAreBypassed) {
  push_rules(R"({"apps":{},"known":[]})");
  enable();
  stop(SIGKILL);  // no chance to remove the rules
  EXPECT_NE(rules_text().find("--queue-bypass"), std::string::npos);
  auto [word, ms] = connect("alpha", "198.18.0.2");
  EXPECT_EQ(word, "ok");
  EXPECT_LT(ms, 900.0);  // before a lost SYN would be sent again
}

TEST_P(NetfilterDaemon, RestartedWithFilteringOffItClearsWhatAKilledRunLeft) {
  enable();
  stop(SIGKILL);
  std::filesystem::remove(dir.path() + "/state/enabled.json");
  start();
  EXPECT_EQ(rules_text().find("PURLOW"), std::string::npos);
}

TEST_P(NetfilterDaemon, TurnedOffTheRulesGo) {
  enable();
  EXPECT_NE(rules_text().find("PURLOW_IN"), std::string::npos);
  ASSERT_TRUE(client->send(frame::Kind::enable, std::string(1, '\0')));
  auto reply = next(frame::Kind::enabled, 20s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(rules_text().find("PURLOW"), std::string::npos);
}

// An IPv6 extension header between the fixed header and the transport must not
// hide a connection's ports: the app is still found, and a denied one refused.
TEST_P(NetfilterDaemon, ExtensionHeadersDoNotHideAnIPv6ConnectionsApp) {
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  int refusals = 0;
  for (const char* header : {"rthdr", "hopopts", "dstopts"}) {
    for (const char* mode : {"connect", "udp"}) {
      std::vector<std::string> args = {"2001:db8:18::2", "8080"};
      if (std::string(mode) == "connect") args.push_back("0");
      args.push_back(header);
      auto probe = [&](const std::string& who) {
        std::vector<std::string> argv = {app(who), mode};
        argv.insert(argv.end(), args.begin(), args.end());
        return Probe(*ns, argv).result().first;
      };
      EXPECT_EQ(probe("alpha"), "ok") << mode << " " << header;
      EXPECT_EQ(probe("beta"), "refused") << mode << " " << header;
      ++refusals;
    }
  }
  json all = events_until(
      [&](const json& a) {
        int n = 0;
        for (const auto& b : a["blocked"]) n += b[2].get<int>();
        return n >= refusals;
      },
      10s);
  // Refusals are reported with the tick they fell in: a slow run spreads them over several.
  int total = 0;
  for (const auto& b : all["blocked"]) {
    EXPECT_EQ(b[0], "beta") << b;
    EXPECT_EQ(b[1], "2001:db8:18::2") << b;
    total += b[2].get<int>();
  }
  EXPECT_EQ(total, refusals) << all.dump();
}

// A source route sends a packet to its first hop, which passes it on to the
// route's final stop: the flow is the app's connection to that final stop,
// and is decided for it, whatever the first hop. Refused, a routed TCP
// connection is not told (the reset comes from an address its socket does
// not know): it times out.
TEST_P(NetfilterDaemon, ASourceRoutedFlowIsDecidedForItsFinalStop) {
  push_rules(R"({"apps":{"alpha":{"hosts":{"198.18.0.3":false,"2001:db8:18::3":false}}}})");
  enable();
  struct Row {
    const char* to;
    const char* header;
    bool root;  // IPv4 options and IPv6 destination options need CAP_NET_RAW
    bool passes;
  };
  const Row rows[] = {
      {"2001:db8:18::3", "via:2001:db8:18::2", false, false},
      {"2001:db8:18::3", "via:2001:db8:18::2,dstopts", true, false},
      {"2001:db8:18::2", "via:2001:db8:18::3", false, true},
      {"198.18.0.3", "via:198.18.0.2", true, false},
      {"198.18.0.3", "svia:198.18.0.2", true, false},
      {"198.18.0.2", "via:198.18.0.3", true, true},
  };
  for (const Row& row : rows)
    for (const char* mode : {"connect", "udp"}) {
      std::vector<std::string> argv = {app("alpha"), mode, row.to, "8080"};
      if (std::string(mode) == "connect") argv.push_back("0");
      argv.push_back(row.header);
      Probe probe(*ns, row.root ? argv : as_user(argv));
      std::string line = probe.line();
      EXPECT_FALSE(line.starts_with("error header")) << line;
      EXPECT_EQ(line.starts_with("ok "), row.passes) << mode << " to " << row.to << " " << row.header << ": " << line;
    }
  json all = events_until(
      [](const json& a) {
        std::set<std::string> hosts;
        for (const auto& b : a["blocked"]) hosts.insert(b[1].get<std::string>());
        return hosts.size() >= 2;
      },
      10s);
  for (const auto& b : all["blocked"]) {
    EXPECT_EQ(b[0], "alpha") << b;
    EXPECT_TRUE(b[1] == "198.18.0.3" || b[1] == "2001:db8:18::3") << b;
  }
  EXPECT_GE(all["blocked"].size(), 2u) << all.dump();
}

// UDP-Lite is a transport of its own, not UDP: its flows too are decided by
// their program, and counted under it.
TEST_P(NetfilterDaemon, AUdpLiteFlowIsDecidedByItsProgramAndCounted) {
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  for (const char* host : {"198.18.0.2", "2001:db8:18::2"}) {
    EXPECT_EQ(Probe(*ns, as_user({app("alpha"), "udplite", host, "8080"})).result().first, "ok") << host;
    EXPECT_EQ(Probe(*ns, as_user({app("beta"), "udplite", host, "8080"})).result().first, "refused") << host;
  }
  json all = events_until(
      [](const json& a) {
        std::set<std::string> seen;
        for (const auto& f : a["flows"])
          if (f[0] == "alpha" && f[3].get<uint64_t>() > 0) seen.insert(f[1].get<std::string>());
        return seen.size() >= 2 && a["blocked"].size() >= 2;
      },
      15s);
  std::set<std::string> counted;
  for (const auto& f : all["flows"]) {
    EXPECT_EQ(f[0], "alpha") << f;
    counted.insert(f[1].get<std::string>());
  }
  EXPECT_EQ(counted, (std::set<std::string>{"198.18.0.2", "2001:db8:18::2"})) << all.dump();
  std::sort(all["blocked"].begin(), all["blocked"].end());
  EXPECT_EQ(all["blocked"], json::parse(R"([["beta","198.18.0.2",1],["beta","2001:db8:18::2",1]])"));
}

// Names are the Linux filter's only names: a host must not teach them by
// answering what no one asked, or by forging an answer to another question.
TEST_P(NetfilterDaemon, OnlyTheAnswerToAQueryTeachesAName) {
  ASSERT_TRUE(client->send(frame::Kind::set_blocklist, R"(["blocked.test","spoof-id.test"])"));
  enable();
  // Unsolicited, to a port nothing listens on.
  Msg answer = forged_answer("blocked.test");
  bool sent = netns_test::in_namespace(ns->b, [&] {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_port = htons(53);
    to.sin_port = htons(40000);
    inet_pton(AF_INET, "198.18.0.2", &from.sin_addr);
    inet_pton(AF_INET, "198.18.0.1", &to.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
  });
  ASSERT_TRUE(sent);
  EXPECT_EQ(connect("alpha", "198.18.0.3").first, "ok");
  // Answers to the app's own queries, forged: another id, another question.
  for (const char* name : {"spoof-id.test", "spoof-q.test"}) {
    EXPECT_EQ(Probe(*ns, {app("alpha"), "dns", "198.18.0.2", name}).result().first, "answer") << name;
    EXPECT_EQ(connect("alpha", "198.18.0.3").first, "ok") << name;
  }
}

TEST_P(NetfilterDaemon, TurningFilteringOnWhileItIsOnLetsNothingThrough) {
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  Probe beta(*ns, {app("beta"), "loop", "198.18.0.2", "8080"});
  ASSERT_EQ(beta.line(), "ready");
  for (int i = 0; i < 10; ++i) enable();
  beta.stop();
  long ok = -1, refused = -1, failed = -1;
  std::string counts = beta.line();
  ASSERT_EQ(std::sscanf(counts.c_str(), "ok=%ld refused=%ld error=%ld", &ok, &refused, &failed), 3) << counts;
  EXPECT_EQ(ok, 0) << counts;
  EXPECT_GT(refused, 0) << counts;
  EXPECT_EQ(failed, 0) << counts;
  // Each family jumps to each chain once.
  std::string rules = rules_text();
  for (const char* jump : {"-A OUTPUT -j PURLOW_OUT", "-A INPUT -j PURLOW_IN"}) {
    size_t n = 0;
    for (size_t at = rules.find(jump); at != std::string::npos; at = rules.find(jump, at + 1)) ++n;
    EXPECT_EQ(n, 2u) << jump << "\n" << rules;
  }
}

TEST_P(NetfilterDaemon, TurningFilteringOnAgainRestoresChainsAFirewallToolFlushed) {
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  ASSERT_TRUE(netns_test::run(ns->in_a({"/usr/sbin/iptables", "-w", "-F"})));
  EXPECT_EQ(connect("beta", "198.18.0.2").first, "ok");  // the tool let it through
  enable();
  EXPECT_EQ(connect("beta", "198.18.0.2").first, "refused");
}

// A TCP server on port 8081 of B's hosts that resets every connection it
// accepts, without a FIN from either side.
class Resetter {
 public:
  explicit Resetter(const netns_test::Namespaces& ns) {
    netns_test::in_namespace(ns.b, [this] {
      fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int off = 0;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      sa.sin6_port = htons(8081);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 16) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    });
    if (fd_ >= 0) thread_ = std::thread([this] {
        for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
          linger now{1, 0};
          ::setsockopt(c, SOL_SOCKET, SO_LINGER, &now, sizeof now);
          ::close(c);
        }
      });
  }
  ~Resetter() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::thread thread_;
};

// An allowance belongs to the socket that was decided. A later TCP socket on
// the same ends, while conntrack still tracks the allowed connection (reset
// by its peer), is decided like any other: here an ordinary user's denied
// program, which can't mark its sockets.
TEST_P(NetfilterDaemon, ANewSocketOnTheEndsOfAnAllowedConnectionIsDecidedAgain) {
  Resetter resetter(*ns);
  ASSERT_TRUE(resetter.ok());
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  for (auto [host, local] : {std::pair{"198.18.0.2", "40101"}, std::pair{"2001:db8:18::2", "40102"}})
    for (const char* who : {"alpha", "beta"}) {
      std::string want = std::string(who) == "alpha" ? "ok " : "refused ";
      std::string line = user_line(who, {"bound", "tcp", host, "8081", local});
      EXPECT_TRUE(line.starts_with(want)) << who << " " << host << ": " << line;
    }
}

// Only the filter marks a connection allowed: a program that may mark its
// sockets (CAP_NET_RAW) and gives them the filter's bits is decided all the same.
TEST_P(NetfilterDaemon, AProgramThatMarksItsSocketWithTheFiltersBitsIsStillDecided) {
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  for (const char* transport : {"tcp", "udp"})
    for (const char* host : {"198.18.0.2", "2001:db8:18::2"})
      for (const char* mark : {"0x400000", "0x400001", "0x7f400000", "0xc00000"}) {
        std::string line = user_line("beta", {"bound", transport, host, "8080", "0", mark}, "+net_raw");
        EXPECT_TRUE(line.starts_with("refused ")) << transport << " " << host << " " << mark << ": " << line;
        // The filter's own mark, exactly, is the filter's to give or take away.
        if (std::string(mark) == "0x400000") continue;
        line = user_line("alpha", {"bound", transport, host, "8080", "0", mark}, "+net_raw");
        EXPECT_TRUE(line.starts_with("ok ")) << transport << " " << host << " " << mark << ": " << line;
      }
}

// TCP segments a program with CAP_NET_RAW writes by hand start connections
// as well: data with no handshake before it, and a SYN carrying the allowed
// packet's mark, which no connect recorder gave its socket. Each is decided,
// and refused to a host on the block list.
TEST_P(NetfilterDaemon, ARawSocketsTcpSegmentsAreDecidedLikeAnyConnection) {
  ASSERT_TRUE(client->send(frame::Kind::set_blocklist, R"(["198.18.0.3","2001:db8:18::3"])"));
  enable();
  struct Case {
    const char* kind;
    const char* mark;
  };
  const Case cases[] = {{"data", "0"}, {"syn", "0x400000"}, {"data", "0x400000"}};
  int port = 8090;
  for (const char* host : {"198.18.0.3", "2001:db8:18::3"})
    for (const Case& c : cases) {
      std::string what = std::string(host) + " " + c.kind + " " + c.mark;
      std::string p = std::to_string(++port);
      reached(p);
      ASSERT_EQ(user_line("alpha", {"raw", host, p, c.kind, c.mark}, "+net_raw"), "sent") << what;
      json all = events_until(
          [&](const json& a) {
            return std::any_of(a["blocked"].begin(), a["blocked"].end(), [&](const json& b) { return b[1] == host; });
          },
          10s);
      EXPECT_FALSE(all["blocked"].empty()) << what << ": not decided";
      EXPECT_EQ(reached(p), 0) << what << ": reached the host";
    }
}

// A TCP segment conntrack finds invalid starts no connection, so no decision
// covers it: one with data, with flags no stack sends, or with options a
// stack does not put on it (TCP's or, over IPv4, the IP header's; over IPv6
// an extension header), is dropped on its way out, to any host. Those a
// stack sends where conntrack forgot a flow or never knew it (a reset, an
// acknowledgement, with no data, and no options but a timestamp) still
// leave, among them the stack's own reset in answer to a stray segment; and
// connections, their refusals and their teardown work as before.
TEST_P(NetfilterDaemon, ARawSocketsInvalidSegmentsLeaveOnlyWithoutData) {
  ASSERT_TRUE(client->send(frame::Kind::set_blocklist, R"(["198.18.0.3","2001:db8:18::3"])"));
  enable();
  struct Case {
    const char* segment;  // flags, bytes of data and options (see filter_probe)
    bool leaves;
  };
  const Case cases[] = {{"SF:16", false},      {"F:16", false},       {"-:16", false},       {"SR:16", false},
                        {"RA:16", false},      {"FA:16", false},      {"R:0:tcp40", false},  {"RA:0:tcp40", false},
                        {"FA:0:tcp40", false}, {"R:0:ip40", false},   {"FA:0:ip40", false},  {"R:0", true},
                        {"RA:0", true},        {"FA:0", true},        {"RA:0:ts", true},     {"FA:0:ts", true}};
  int port = 8100;
  for (const char* host : {"198.18.0.3", "2001:db8:18::3"})
    for (const Case& c : cases) {
      std::string what = std::string(host) + " " + c.segment;
      std::string p = std::to_string(++port);
      reached(p);
      std::string line = user_line("alpha", {"raw", host, p, c.segment}, "+net_raw");
      EXPECT_TRUE(line == "sent" || (!c.leaves && line == "error Operation not permitted")) << what << ": " << line;
      if (c.leaves)
        EXPECT_TRUE(within(5s, [&] { return reached(p) == 1; })) << what << ": did not leave";
      else
        EXPECT_EQ(reached(p), 0) << what << ": reached the host";
    }
  for (const char* to : {"198.18.0.1", "2001:db8:18::1"}) {
    std::string p = std::to_string(++port), label = std::string("reset") + p;
    std::vector<std::string> resets = {"-p", "tcp", "--sport", p, "--tcp-flags", "RST", "RST"};
    reached_b(label, resets);
    ASSERT_TRUE(netns_test::run({"/usr/sbin/ip", "netns", "exec", ns->b, app("alpha"), "raw", to, p, "FA:0"}));
    EXPECT_TRUE(within(5s, [&] { return reached_b(label, resets) == 1; })) << to << ": no reset came back";
  }
  std::vector<std::string> fins = {"-p", "tcp", "--dport", "8080", "--tcp-flags", "FIN", "FIN"};
  reached_b("fin", fins);
  for (const char* host : {"198.18.0.2", "2001:db8:18::2"}) {
    EXPECT_EQ(connect("alpha", host, 100000).first, "ok") << host;
    EXPECT_EQ(user_says("alpha", "udp", host), "ok") << host;
  }
  EXPECT_TRUE(within(5s, [&] { return reached_b("fin", fins) >= 2; })) << "no connection was closed";
  EXPECT_EQ(connect("alpha", "198.18.0.3").first, "refused");
}

// Of the ICMPv6 a program writes on a raw socket to a host on the block
// list, only what IPv6 itself needs leaves: neighbour discovery with its hop
// limit of 255, multicast listener messages with theirs of 1. A node
// information query is decided, as "Unknown", and refused; any other message
// (a made-up or private type, a reply to no echo, an error about no flow
// conntrack tracks, or neighbour discovery with another hop limit) is dropped.
TEST_P(NetfilterDaemon, OfAProgramsICMPv6OnlyWhatIPv6NeedsPassesUndecided) {
  const std::string host = "2001:db8:18::3";
  ASSERT_TRUE(client->send(frame::Kind::set_blocklist, "[\"" + host + "\"]"));
  enable();
  struct Case {
    int type, hops;
    bool leaves;
  };
  const Case cases[] = {{135, 255, true}, {136, 255, true}, {143, 1, true},   {135, 64, false}, {143, 64, false},
                        {139, 64, false}, {200, 64, false}, {250, 64, false}, {129, 64, false}, {1, 64, false}};
  for (const Case& c : cases) {
    const std::string type = std::to_string(c.type), hops = std::to_string(c.hops), what = type + " " + hops;
    // The probe's message whole, 200 bytes of data after its first 8: not the kernel's own solicitations.
    const std::vector<std::string> match = {"-p",   "ipv6-icmp", "-m",      "icmp6", "--icmpv6-type", type, "-m",
                                            "hl",   "--hl-eq",   hops,      "-m",    "length",        "--length", "248"};
    const std::string label = "icmp6-" + type + "-" + hops;
    reached_b(label, match);
    std::string line = user_line("alpha", {"icmp6", host, type, hops, "200"}, "+net_raw");
    EXPECT_TRUE(line == "sent" || (!c.leaves && line == "error Operation not permitted")) << what << ": " << line;
    if (c.leaves)
      EXPECT_TRUE(within(5s, [&] { return reached_b(label, match) == 1; })) << what << ": did not leave";
    else
      EXPECT_EQ(reached_b(label, match), 0) << what << ": reached the host";
  }
  json all = events_until([&](const json& a) { return !a["blocked"].empty(); }, 10s);
  ASSERT_EQ(all["blocked"].size(), 1u) << all.dump();
  EXPECT_EQ(all["blocked"][0][0], "Unknown");
  EXPECT_EQ(all["blocked"][0][1], host);
}

// Neighbour discovery keeps working under the rules: with the neighbours
// forgotten on both sides, an allowed IPv6 connection finds its host (this
// machine's solicitation), and, forgotten by the host alone, the host finds
// this machine again (this machine's advertisement) and the connection
// still opens.
TEST_P(NetfilterDaemon, NeighbourDiscoveryKeepsAnAllowedIPv6ConnectionWorking) {
  enable();
  auto forget = [&](const std::string& in) { ASSERT_TRUE(netns_test::run({"/usr/sbin/ip", "-n", in, "neigh", "flush", "all"})); };
  auto neighbour = [&](const std::string& in, const char* address) {
    std::string out;
    netns_test::run({"/usr/sbin/ip", "-n", in, "-6", "neigh", "show", address}, &out);
    return out;
  };
  forget(ns->a);
  forget(ns->b);
  EXPECT_EQ(connect("alpha", "2001:db8:18::2").first, "ok");
  EXPECT_NE(neighbour(ns->a, "2001:db8:18::2").find("lladdr"), std::string::npos);
  forget(ns->b);
  EXPECT_EQ(neighbour(ns->b, "2001:db8:18::1").find("lladdr"), std::string::npos);
  EXPECT_EQ(connect("alpha", "2001:db8:18::2", 100000).first, "ok");
  EXPECT_EQ(user_says("alpha", "udp", "2001:db8:18::2"), "ok");
  EXPECT_NE(neighbour(ns->b, "2001:db8:18::1").find("lladdr"), std::string::npos);
}

// An allowance belongs to the socket that was decided, over UDP too: another
// program's socket on the same ends, while conntrack still tracks the allowed
// flow, gets no datagram through without a decision of its own; an allowed
// program's next socket there is let through.
TEST_P(NetfilterDaemon, ANewUdpSocketOnTheEndsOfAnAllowedFlowIsDecidedAgain) {
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  long before = arrived();
  for (auto [host, local] : {std::pair{"198.18.0.2", "40301"}, std::pair{"2001:db8:18::2", "40302"}}) {
    std::string line = user_line("alpha", {"bound", "udp", host, "8080", local});
    EXPECT_TRUE(line.starts_with("ok ")) << host << ": " << line;
    EXPECT_EQ(arrived(), ++before) << host;
    for (int i = 0; i < 2; ++i) {
      line = user_line("beta", {"bound", "udp", host, "8080", local});
      EXPECT_FALSE(line.starts_with("ok ")) << host << " " << i << ": " << line;
    }
    EXPECT_EQ(arrived(), before) << host << ": beta's datagrams passed";
    line = user_line("alpha", {"bound", "udp", host, "8080", local});
    EXPECT_TRUE(line.starts_with("ok ")) << host << ": " << line;
    EXPECT_EQ(arrived(), ++before) << host;
  }
  EXPECT_EQ(refused_pairs(2), (std::set<std::string>{"beta 198.18.0.2", "beta 2001:db8:18::2"}));
}

// An allowed flow of datagrams meets the rules in force now: once a change
// refuses it, its socket's next datagram does not pass.
TEST_P(NetfilterDaemon, AnAllowedUdpFlowMeetsTheRulesInForceNow) {
  enable();
  std::vector<std::unique_ptr<Probe>> flows;
  for (const char* host : {"198.18.0.2", "2001:db8:18::2"}) {
    flows.push_back(std::make_unique<Probe>(*ns, as_user({app("alpha"), "udp-again", host, "8080"})));
    EXPECT_TRUE(flows.back()->line().starts_with("ok ")) << host;
    flows.back()->signal(SIGUSR1);
    EXPECT_TRUE(flows.back()->line().starts_with("ok ")) << host << ": the same socket, the same rules";
  }
  long before = arrived();
  push_rules(R"({"apps":{"alpha":{"any":false}}})");
  enable();  // answered after the rules before it
  for (auto& flow : flows) {
    flow->signal(SIGUSR1);
    std::string line = flow->line();
    EXPECT_FALSE(line.starts_with("ok ")) << "let through on the old rules: " << line;
  }
  EXPECT_EQ(arrived(), before);
}

// Two programs' sockets bound to one local port and connected to one remote
// end at once (both with SO_REUSEADDR): the allowed one's flow stays its own.
// The denied one's datagrams don't pass on it, the allowed one's still do.
// Only the kernel's own check (BPF) tells such sockets apart: asked by a
// datagram's ends, the kernel names one of them for both.
TEST_P(NetfilterDaemon, ADeniedProgramsSocketOnTheSamePortCannotShareAnAllowedFlow) {
  if (std::string(GetParam()) != "bpf") GTEST_SKIP() << "two sockets on one port are told apart only by the BPF check";
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  long before = arrived();
  for (auto [host, local] : {std::pair{"198.18.0.2", "40501"}, std::pair{"2001:db8:18::2", "40502"}}) {
    Probe beta(*ns, user_argv("beta", {"udp-again", host, "8080", local}));
    EXPECT_FALSE(beta.line().starts_with("ok ")) << host;
    Probe alpha(*ns, user_argv("alpha", {"udp-again", host, "8080", local}));
    EXPECT_TRUE(alpha.line().starts_with("ok ")) << host;
    EXPECT_EQ(arrived(), ++before) << host;
    beta.signal(SIGUSR1);
    EXPECT_FALSE(beta.line().starts_with("ok ")) << host;
    EXPECT_EQ(arrived(), before) << host << ": beta's datagram passed on alpha's flow";
    alpha.signal(SIGUSR1);
    EXPECT_TRUE(alpha.line().starts_with("ok ")) << host << ": alpha's own socket";
    EXPECT_EQ(arrived(), ++before) << host;
  }
  EXPECT_EQ(refused_pairs(2), (std::set<std::string>{"beta 198.18.0.2", "beta 2001:db8:18::2"}));
}

// Where the kernel finds the programs (BPF), it checks an allowed flow's
// later datagrams from its own socket itself: they pass without a trip to the
// filter's queues. Through /proc each one is checked there.
TEST_P(NetfilterDaemon, AnAllowedUdpFlowsLaterDatagramsReachTheQueuesOnlyWithoutBpf) {
  enable();
  for (const char* host : {"198.18.0.2", "2001:db8:18::2"}) {
    Probe flow(*ns, as_user({app("alpha"), "udp-again", host, "8080"}));
    EXPECT_TRUE(flow.line().starts_with("ok ")) << host;
    long before = queued_checks();
    const int later = 3;
    for (int i = 0; i < later; ++i) {
      flow.signal(SIGUSR1);
      EXPECT_TRUE(flow.line().starts_with("ok ")) << host << " " << i;
    }
    EXPECT_EQ(queued_checks() - before, std::string(GetParam()) == "bpf" ? 0 : later) << host;
  }
}

// A UDP flow held for a question, or refused, stays the filter's to decide:
// a program that may mark its sockets (CAP_NET_RAW) and gives its next
// datagrams the filter's bits gets none of them through.
TEST_P(NetfilterDaemon, AHeldOrRefusedUdpFlowPassesNoDatagramOnTheFiltersBits) {
  push_rules(R"({"apps":{"alpha":{"any":true}},"known":["alpha"]})");
  enable();
  arrived();
  const std::vector<std::string> marks = {"0", "0x400000", "0xc00000", "0x400001", "0x7f400000"};
  const std::pair<const char*, const char*> ends[] = {{"198.18.0.2", "40401"}, {"2001:db8:18::2", "40402"}};
  auto try_marks = [&](const char* when) {
    std::vector<std::unique_ptr<Probe>> probes;
    for (auto [host, local] : ends) {
      std::vector<std::string> args = {"marks", host, "8080", local};
      args.insert(args.end(), marks.begin(), marks.end());
      probes.push_back(std::make_unique<Probe>(*ns, user_argv("beta", args, "+net_raw")));
    }
    for (size_t i = 0; i < probes.size(); ++i)
      for (const std::string& mark : marks) {
        std::string line = probes[i]->line();
        EXPECT_FALSE(line.starts_with("ok ") || line.starts_with("error mark") || line.empty())
            << when << " " << ends[i].first << " " << mark << ": " << line;
      }
  };
  try_marks("held");
  json asked = events_until([](const json& a) { return !a["ask"].empty(); }, 10s);
  ASSERT_FALSE(asked["ask"].empty());
  EXPECT_EQ(asked["ask"][0][0], "beta");
  push_rules(R"({"apps":{"alpha":{"any":true},"beta":{"any":false}},"known":["alpha","beta"]})");
  enable();  // answered after the rules before it
  try_marks("refused");
  EXPECT_EQ(arrived(), 0);
}

// A DNS query is a query to a resolver only where it ends: one routed through
// a configured resolver to another host is a flow to that host.
TEST_P(NetfilterDaemon, AQueryRoutedThroughAResolverIsDecidedForItsFinalStop) {
  std::ofstream(resolv_conf()) << "nameserver 198.18.0.2\nnameserver 2001:db8:18::2\n";
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  struct Row {
    const char* to;
    const char* header;
    bool root;  // IPv4 source routes need CAP_NET_RAW
  };
  const Row rows[] = {{"2001:db8:18::3", "via:2001:db8:18::2", false},
                      {"2001:db8:18::3", "via:2001:db8:18::2,dstopts", true},
                      {"198.18.0.3", "via:198.18.0.2", true},
                      {"198.18.0.3", "svia:198.18.0.2", true}};
  for (const Row& row : rows) {
    std::vector<std::string> argv = {app("beta"), "dns", row.to, "x.test", row.header};
    std::string line = Probe(*ns, row.root ? argv : as_user(argv)).line();
    EXPECT_FALSE(line.starts_with("answer") || line.starts_with("error header")) << row.to << " " << row.header << ": " << line;
  }
  EXPECT_EQ(user_says("beta", "dns", "2001:db8:18::2", "x.test"), "answer");
  EXPECT_EQ(refused_pairs(2), (std::set<std::string>{"beta 198.18.0.3", "beta 2001:db8:18::3"}));
}

// UDP to port 53 skips the decision only towards the configured resolvers,
// read again when their file changes: to any other host it is a flow like any
// other, or it would be a channel anywhere for a program denied everything.
TEST_P(NetfilterDaemon, UdpToPort53IsDecidedUnlessItGoesToAConfiguredResolver) {
  push_rules(R"({"apps":{"beta":{"any":false}}})");
  enable();
  struct Row {
    const char* who;
    const char* server;
    const char* want;
  };
  auto check = [&](const char* when, const std::vector<Row>& rows) {
    for (const auto& [who, server, want] : rows) EXPECT_EQ(user_says(who, "dns", server, "x.test"), want) << when << ": " << who << " to " << server;
  };
  check("198.18.0.2 the resolver", {{"beta", "198.18.0.3", "refused"},
                                    {"beta", "2001:db8:18::2", "refused"},
                                    {"alpha", "198.18.0.3", "answer"},
                                    {"alpha", "2001:db8:18::2", "answer"},
                                    {"beta", "198.18.0.2", "answer"}});
  std::ofstream(resolv_conf()) << "# changed\nnameserver 2001:db8:18::2\n";
  check("2001:db8:18::2 the resolver", {{"beta", "2001:db8:18::2", "answer"}, {"beta", "198.18.0.2", "refused"}});
  json all = events_until([](const json& a) { return a["blocked"].size() >= 3; }, 10s);
  std::set<std::string> hosts;
  for (const auto& b : all["blocked"]) {
    EXPECT_EQ(b[0], "beta") << b;
    hosts.insert(b[1].get<std::string>());
  }
  EXPECT_EQ(hosts, (std::set<std::string>{"198.18.0.2", "198.18.0.3", "2001:db8:18::2"}));
}

// Only a configured resolver's answer names an address, and an address keeps
// every name it was given: a server of a program's own can't name it, and
// asking another name for a refused address does not make it allowed.
TEST_P(NetfilterDaemon, NoProgramCanRenameAnAddress) {
  ASSERT_TRUE(client->send(frame::Kind::set_blocklist, R"(["blocked.test"])"));
  push_rules(R"({"apps":{"beta":{"any":false,"hosts":{"good.test":true}}}})");
  enable();
  // Not the resolver: says good.test is at 198.18.0.3, and is not heard.
  EXPECT_EQ(user_says("alpha", "dns", "198.18.0.3", "good.test"), "answer");
  for (const char* how : {"connect", "udp"}) EXPECT_EQ(user_says("beta", how, "198.18.0.3"), "refused") << how;
  EXPECT_EQ(user_says("alpha", "dns", "198.18.0.2", "blocked.test"), "answer");
  for (const char* other : {"other.test", "good.test"}) {
    EXPECT_EQ(user_says("alpha", "dns", "198.18.0.2", other), "answer");
    for (const char* who : {"alpha", "beta"})
      for (const char* how : {"connect", "udp"}) EXPECT_EQ(user_says(who, how, "198.18.0.3"), "refused") << who << " " << how << " after " << other;
  }
  // alpha is refused under the block-listed name, whatever name came after it.
  json all = events_until([](const json& a) { return a["blocked"].size() >= 2; }, 10s);
  for (const auto& b : all["blocked"])
    if (b[0] == "alpha") {
      EXPECT_EQ(b[1], "blocked.test") << b;
    }
}

// A host that forges the resolver's address answers a program's query
// first (the program picked its flow and id): the resolver's own answer that
// follows takes back what the forgery taught, whichever of the two came
// first; and a query sent with too low a hop limit to reach the resolver,
// which only a forger would answer, teaches nothing.
TEST_P(NetfilterDaemon, AForgedAnswerDoesNotLetAProgramReachTheForgersHost) {
  push_rules(R"({"apps":{"alpha":{"any":false,"hosts":{"good.test":true}}}})");
  enable();
  struct Case {
    const char* what;
    const char* header;
    std::vector<unsigned> answers;  // the last byte of each answer's address, in order
    const char* want;
  };
  const Case cases[] = {
      {"a forged answer, then the resolver's", "", {3, 2}, "refused"},
      {"the resolver's answer, then a forged one", "", {2, 3}, "refused"},
      {"a query that stops short of the resolver", "ttl:1", {3}, "refused"},
      {"the resolver's answer alone", "", {3}, "ok"},  // last: its name stays
  };
  for (const Case& c : cases) {
    // Bound to the resolver's very address, it takes the query from B's resolver.
    int forger = -1;
    ASSERT_TRUE(netns_test::in_namespace(ns->b, [&] { forger = forging_resolver(); }));
    ASSERT_GE(forger, 0);
    std::thread answering([&] { answer_with(forger, c.answers); });
    Probe asking(*ns, as_user({app("alpha"), "dns", "198.18.0.2", "good.test", c.header, std::to_string(c.answers.size())}));
    EXPECT_EQ(asking.result().first, "answer") << c.what;
    answering.join();
    ::close(forger);
    EXPECT_EQ(user_says("alpha", "connect", "198.18.0.3"), c.want) << c.what;
  }
}

// An alias is matched with its target: asking for an alias of a block-listed
// name does not reach the address under the alias.
TEST_P(NetfilterDaemon, EveryNameOfAnAliasChainIsMatched) {
  ASSERT_TRUE(client->send(frame::Kind::set_blocklist, R"(["blocked.test"])"));
  enable();
  EXPECT_EQ(user_says("alpha", "dns", "198.18.0.2", "cname.test"), "answer");
  for (const char* how : {"connect", "udp"}) EXPECT_EQ(user_says("alpha", how, "198.18.0.3"), "refused") << how;
  json all = events_until([](const json& a) { return !a["blocked"].empty(); }, 10s);
  for (const auto& b : all["blocked"]) EXPECT_EQ(b[1], "blocked.test") << b;
}

INSTANTIATE_TEST_SUITE_P(Owners, NetfilterDaemon, ::testing::Values("bpf", "proc"));
