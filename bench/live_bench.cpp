// Live counters: parsing a nettop reading, the Linux socket source, and the
// full public suffix list: its parse, and the display host by it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "usage/apps.h"
#include "usage/hosts.h"
#include "platform/sockets.h"

namespace {

// 400 processes with 4 connections each: 2,000 lines.
std::string reading() {
  // A header line, then for each process one "ProcessN.pid,in,out," line and four connection
  // lines. For p = 1 the process line is "Process1.1001,7919,104729,".
  std::string out = ",bytes_in,bytes_out,\n";
  for (int p = 0; p < 400; ++p) {
    out += "Process" + std::to_string(p) + "." + std::to_string(1000 + p) + "," + std::to_string(p * 7919) + "," +
           std::to_string(p * 104729) + ",\n";
    for (int c = 0; c < 4; ++c) {
      // Odd c gives a tcp6 line, whose port follows the address after a '.'. Even c gives a tcp4
      // line with "address:port".
      if (c % 2) {
        out += "tcp6 2001:db8::" + std::to_string(p) + "." + std::to_string(50000 + c) + "<->2606:4700::" +
               std::to_string(c) + ".443," + std::to_string(c * 1000) + ",20,\n";
      } else {
        out += "tcp4 192.168.1.5:" + std::to_string(50000 + c) + "<->17.253." + std::to_string(p % 250) + "." +
               std::to_string(c) + ":443," + std::to_string(c * 1000) + ",20,\n";
      }
    }
  }
  return out;
}

void BM_ParseNettop(benchmark::State& state) {
  std::string text = reading();
  // Pids that differ by 50 map to the same path, so 50 distinct paths are in use.
  auto path_of = [](int32_t pid) -> std::optional<std::string> {
    return "/Applications/App" + std::to_string(pid % 50) + ".app/Contents/MacOS/App";
  };
  for (auto _ : state) benchmark::DoNotOptimize(apps::parse(text, nullptr, path_of));
}
BENCHMARK(BM_ParseNettop)->Unit(benchmark::kMicrosecond);

// 1,000 connections on loopback: 2,000 sockets of this process.
struct Connections {
  std::vector<int> fds;
  Connections(int n) {
    // Raises the soft descriptor limit to the hard one, because 2,000 sockets plus the process's
    // own descriptors can exceed a low soft limit.
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 128);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    for (int i = 0; i < n; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Each connection is accepted straight after its connect, so the backlog of 128 never fills.
      // A failed connect ends the loop early, and the check in the benchmark then catches the
      // short count.
      if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
      int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ::send(c, "x", 1, 0);
      // Both ends are kept so the destructor closes every socket.
      fds.push_back(c);
      fds.push_back(s);
    }
    ::close(listener);
  }
  ~Connections() {
    for (int fd : fds) ::close(fd);
  }
};

// `Arg(0)`: a fresh source each time, so every socket's owner is looked up
// in /proc; `Arg(1)`: one source, owners kept from the reading before. The
// interface counters are never read, so that every reading walks the sockets.
void BM_SocketSource(benchmark::State& state) {
  Connections connections(1000);
  // 2,000 descriptors means all 1,000 client/server pairs were made.
  if (connections.fds.size() != 2000) state.SkipWithError("could not open 2,000 sockets");
  auto unread = [] { return std::optional<std::string>(); };
  // An optional, so that Arg(0) can replace the source in place on each iteration.
  std::optional<platform::SocketCounters> source(std::in_place, false, unread);
  size_t lines = 0;
  for (auto _ : state) {
    if (state.range(0) == 0) source.emplace(false, unread);
    auto text = source->nettop();
    // Counts the newlines of the last reading. A reading that returns nothing counts as 0.
    lines = text ? static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_SocketSource)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::string suffix_list() {
  // A missing file gives an empty string, and parse then receives that empty text.
  std::ifstream in("/usr/share/publicsuffix/public_suffix_list.dat");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_ParseSuffixes(benchmark::State& state) {
  const std::string text = suffix_list();
  for (auto _ : state) benchmark::DoNotOptimize(hosts::Suffixes::parse(text));
}
BENCHMARK(BM_ParseSuffixes)->Unit(benchmark::kMicrosecond);

void BM_Domain(benchmark::State& state) {
  hosts::Trackers trackers;
  trackers.map["example.com"] = {"Example", ""};
  // Installs the parsed suffix list and a tracker map with a single example.com entry once, before
  // timing starts.
  hosts::set(hosts::Suffixes::parse(suffix_list()), std::move(trackers));
  // Ten names: plain names, a two-level suffix, an IPv4 literal, a single label, a trailing dot
  // and a scoped IPv6 literal.
  const std::vector<std::string> names{"www.example.com",          "a.b.example.co.uk", "edge-star-mini-shv-01-lhr8.facebook.com",
                                       "x.y.city.kobe.jp",         "cdn.jsdelivr.net",  "17.253.144.10",
                                       "ec2-3-4-5-6.compute-1.amazonaws.com", "Printer", "mail.google.com.",
                                       "2001:db8::1%en0"};
  size_t i = 0;
  // Cycles through the ten names in turn, one lookup per iteration.
  for (auto _ : state) benchmark::DoNotOptimize(hosts::domain(names[i++ % names.size()]));
}
BENCHMARK(BM_Domain)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
