// The per-process sampler: the app-name rule, the nettop line forms, the
// differences and the live rates.
#include <gtest/gtest.h>

#include <map>

#include "usage/apps.h"
#include "framework/app.h"
#include "framework/executor.h"
#include "platform/sockets.h"

namespace {

using apps::Sample;

// Paths by pid; a pid that is missing has no readable path.
struct Paths {
  // A pid with no entry yields nullopt, which apps::parse sees as an unreadable path.
  std::map<int32_t, std::string> by_pid;
  std::optional<std::string> operator()(int32_t pid) const {
    auto it = by_pid.find(pid);
    return it == by_pid.end() ? std::nullopt : std::optional(it->second);
  }
};

// Adapts Paths to the callback apps::parse takes; a null previous means there is no earlier
// sample.
Sample parse(std::string_view text, const Paths& paths, const Sample* previous = nullptr) {
  return apps::parse(text, previous, [&](int32_t pid) { return paths(pid); });
}

Sample processes(std::initializer_list<std::tuple<int32_t, const char*, uint64_t, uint64_t>> rows) {
  Sample s;
  for (const auto& [pid, name, rx, tx] : rows) s.processes[pid] = {name, rx, tx};
  return s;
}

// The address text must be a valid IP, since parse_ip's result is dereferenced without a check.
void connect(Sample& s, int32_t pid, const char* label, const char* address, uint64_t rx, uint64_t tx) {
  s.connections[{pid, label}] = {*net::parse_ip(address), rx, tx};
}

}  // namespace

TEST(AppName, FromExecutablePath) {
  struct Case {
    const char* path;
    const char* want;
  };
  // Cases cover nested bundles (the outer one names the app), a versions directory, the case of
  // the suffix, and empty or relative paths.
  for (const auto& c : std::vector<Case>{
           {"/Applications/Safari.app/Contents/MacOS/Safari", "Safari"},
           {"/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner", "Outer"},
           {"/usr/local/bin/node", "node"},
           {"/Library/Frameworks/Python.framework/Versions/3.11/bin/python3", "python3"},
           {"/opt/tool/versions/2.1/", "tool"},
           {"/x/Thing.APP/bin", "bin"},  // the suffix is case-sensitive
           {"/x/.app/y", ""},            // a component that is only ".app"
           {"/1/2/versions", "/1/2/versions"},
           {"", ""},
           {"relative/prog", "prog"},
       }) {
    EXPECT_EQ(apps::app_name(c.path), c.want) << c.path;
  }
}

// One buffer mixes CRLF and LF endings, a header, process lines and connection lines; each
// connection is filed under the latest accepted process line.
TEST(NettopLines, ProcessAndConnectionForms) {
  Paths paths{{{123, "/Applications/Safari.app/Contents/MacOS/Safari"}, {77, "/usr/bin/curl"}}};
  auto s = parse(
      ",bytes_in,bytes_out,\r\n"
      "Safari.123,400,100,\r\n"
      "tcp4 192.168.1.5:52100<->17.253.144.10:443,300,50,\r\n"
      "tcp6 fe80::1%en0.5353<->fe80::2%en0.443,+10,20\n"
      "udp4 *:5353<->*:*,1,1,\n"
      "tcp4 10.0.0.2:1234,1,1,\n"                       // no "<->"
      "tcp4 10.0.0.2:1<->host.example:80,1,1,\n"        // not an address
      "tcp 1.2.3.4:1<->5.6.7.9:80,1,2,\n"
      "ud 1.2.3.4:1<->5.6.7.8:443,1,1,\n"               // not a protocol: a process line, skipped
      "quic4 1.2.3.4:1<->5.6.7.8:443,6,7,extra,fields\n"
      "tcp4 1.1.1.1:1<->9.9.9.9:80,x,1,\n"              // bad number: skipped
      "curl.77,5,6\n"
      "tcp4 10.0.0.3:2<->[2001:db8::1]:443,1,1\n"
      "tcp4 10.0.0.3:2<->8.8.4.4:53,2,3\n",
      paths);
  // Only Safari.123 and curl.77 count as processes; the header and the "ud" line fail as process
  // lines and are dropped.
  ASSERT_EQ(s.processes.size(), 2u);
  EXPECT_EQ(s.processes.at(123).name, "Safari");
  EXPECT_EQ(s.processes.at(123).received, 400u);
  EXPECT_EQ(s.processes.at(123).sent, 100u);
  EXPECT_EQ(s.processes.at(77).name, "curl");
  // Five connections remain, four under 123 and one under 77; the lines without <->, with a
  // hostname, with wildcards, with a bracketed IPv6 remote or with a bad count are absent, and the
  // quic4 line after the dropped "ud" line still lands under 123.
  ASSERT_EQ(s.connections.size(), 5u);
  auto conn = [&](int32_t pid, const char* label) { return s.connections.at({pid, label}); };
  EXPECT_EQ(net::text(conn(123, "tcp4 192.168.1.5:52100<->17.253.144.10:443").address), "17.253.144.10");
  EXPECT_EQ(conn(123, "tcp4 192.168.1.5:52100<->17.253.144.10:443").received, 300u);
  // Only the address is kept from fe80::2%en0.443, without the scope after % or the port after the
  // last dot; the count +10 reads as 10.
  EXPECT_EQ(net::text(conn(123, "tcp6 fe80::1%en0.5353<->fe80::2%en0.443").address), "fe80::2");
  EXPECT_EQ(conn(123, "tcp6 fe80::1%en0.5353<->fe80::2%en0.443").received, 10u);
  EXPECT_EQ(net::text(conn(123, "quic4 1.2.3.4:1<->5.6.7.8:443").address), "5.6.7.8");
  EXPECT_EQ(net::text(conn(123, "tcp 1.2.3.4:1<->5.6.7.9:80").address), "5.6.7.9");
  EXPECT_EQ(net::text(conn(77, "tcp4 10.0.0.3:2<->8.8.4.4:53").address), "8.8.4.4");
}

// A count must be plain decimal with an optional +, and must fit in 64 bits: 18446744073709551615
// is kept and one more is refused. Any bad field drops the whole line.
TEST(NettopLines, NumberFields) {
  Paths paths{{{1, "/bin/a"}}};
  struct Case {
    const char* line;
    bool kept;
  };
  for (const auto& c : std::vector<Case>{{"a.1,+5,6", true},
                                         {"a.1,18446744073709551615,0", true},
                                         {"a.1,18446744073709551616,0", false},
                                         {"a.1,+,6", false},
                                         {"a.1,-5,6", false},
                                         {"a.1, 5,6", false},
                                         {"a.1,,6", false},
                                         {"a.1,5", false}}) {
    EXPECT_EQ(parse(c.line, paths).processes.size(), c.kept ? 1u : 0u) << c.line;
  }
}

TEST(NettopLines, ProcessLabels) {
  struct Case {
    const char* line;
    std::optional<int32_t> pid;
  };
  // The pid is the text after the last dot, with an optional sign, and must fit in int32:
  // 2147483647 is kept, one more is refused, and so are empty or non-numeric tails.
  for (const auto& c : std::vector<Case>{{"my.app.helper.42,1,1", 42},
                                         {"a.+42,1,1", 42},
                                         {"a.-3,1,1", -3},
                                         {"a.2147483647,1,1", 2147483647},
                                         {"a.2147483648,1,1", std::nullopt},
                                         {"a.,1,1", std::nullopt},
                                         {"noid,1,1", std::nullopt},
                                         {"a.4x,1,1", std::nullopt}}) {
    auto s = parse(c.line, Paths{});
    if (c.pid) {
      ASSERT_EQ(s.processes.size(), 1u) << c.line;
      EXPECT_EQ(s.processes.begin()->first, *c.pid) << c.line;
    } else {
      EXPECT_TRUE(s.processes.empty()) << c.line;
    }
  }
}

// With no path, a label name under 15 characters (counted as characters, not bytes) is used, and a
// longer one falls back to the previous sample's name for that pid. A process with neither is
// dropped along with its connections.
TEST(NettopLines, NameFallbacksAndDroppedProcesses) {
  Sample previous = processes({{9, "Kept", 0, 0}});
  auto s = parse(
      "tcp4 10.0.0.1:1<->1.1.1.1:443,5,5\n"           // before any process: dropped
      "fifteen-chars-x.8,1,1\n"                         // 15 characters, no path, no previous: dropped
      "tcp4 10.0.0.1:1<->1.1.1.2:443,5,5\n"           // belongs to the dropped process
      "fourteen-chars.7,1,1\n"                          // 14 characters: the label's name
      "tcp4 10.0.0.1:1<->1.1.1.3:443,5,5\n"
      "whatever-long-name.9,2,2\n"                      // the previous sample's name
      "ünïcödé-fourt.6,1,1\n",                          // 14 characters, more bytes
      Paths{}, &previous);
  EXPECT_EQ(s.processes.size(), 3u);
  EXPECT_EQ(s.processes.at(7).name, "fourteen-chars");
  EXPECT_EQ(s.processes.at(9).name, "Kept");
  EXPECT_EQ(s.processes.at(6).name, "ünïcödé-fourt");
  // Only the connection after fourteen-chars.7 remains: the first comes before any process and the
  // second follows the dropped pid 8.
  ASSERT_EQ(s.connections.size(), 1u);
  EXPECT_EQ(s.connections.begin()->first.pid, 7);
}

// Counts are replaced, not summed: the second a.5 line leaves 9 rather than 10, and the repeated
// connection leaves 3.
TEST(NettopLines, LaterLinesReplaceEarlierOnes) {
  auto s = parse("a.5,1,1\ntcp4 x<->1.2.3.4:1,1,1\na.5,9,9\ntcp4 x<->1.2.3.4:1,3,3\n", Paths{{{5, "/bin/a"}}});
  EXPECT_EQ(s.processes.at(5).received, 9u);
  EXPECT_EQ(s.connections.at({5, "tcp4 x<->1.2.3.4:1"}).received, 3u);
}

TEST(Deltas, PerAppAgainstThePreviousSample) {
  Sample before = processes({{123, "Safari", 400, 100}, {5, "Mail", 100, 100}, {6, "Old", 50, 50}, {7, "Down", 900, 10}});
  Sample now = processes({{123, "Safari", 1000, 200},
                          {5, "Mail", 100, 100},    // no change: no entry
                          {6, "New", 60, 70},       // same pid, another app: full counts
                          {8, "Safari", 30, 0},     // a new process of the same app
                          {7, "Down", 100, 20}});   // a counter that went down gives 0
  auto d = apps::deltas(now, before);
  // Safari sums pids 123 and 8: (1000-400)+30 = 630 down and 200-100 = 100 up. Pid 6 changed app,
  // so New gets its full 60/70. Down's received fell from 900 to 100 and gives 0, while sent gives
  // 20-10 = 10. Mail moved nothing and gets no entry.
  EXPECT_EQ(d, (apps::AppBytes{{"Safari", {630, 100}}, {"New", {60, 70}}, {"Down", {0, 10}}}));
  EXPECT_TRUE(apps::deltas(before, before).empty());
}

TEST(Deltas, PerAppAndAddress) {
  Sample before = processes({{1, "Web", 0, 0}, {2, "Gone", 0, 0}});
  connect(before, 1, "tcp4 a<->1.1.1.1:443", "1.1.1.1", 100, 10);
  connect(before, 2, "tcp4 b<->2.2.2.2:443", "2.2.2.2", 100, 10);
  Sample now = processes({{1, "Web", 0, 0}, {2, "Other", 0, 0}});
  connect(now, 1, "tcp4 a<->1.1.1.1:443", "1.1.1.1", 150, 10);  // +50, +0
  connect(now, 1, "tcp4 c<->1.1.1.1:443", "1.1.1.1", 5, 5);     // new connection, same address: summed
  connect(now, 2, "tcp4 b<->2.2.2.2:443", "2.2.2.2", 100, 10);  // pid under another app: full counts
  connect(now, 3, "tcp4 d<->3.3.3.3:443", "3.3.3.3", 9, 9);     // pid not in the process table: skipped
  connect(now, 1, "tcp4 e<->4.4.4.4:443", "4.4.4.4", 0, 0);     // nothing moved: no entry
  auto d = apps::host_deltas(now, before);
  EXPECT_EQ(d.size(), 2u);
  EXPECT_EQ((d[{"Web", *net::parse_ip("1.1.1.1")}]), net::Bytes(55, 5));
  EXPECT_EQ((d[{"Other", *net::parse_ip("2.2.2.2")}]), net::Bytes(100, 10));
}

TEST(LiveRates, DividedAndOrdered) {
  auto live = apps::Live::make({{"Safari", {600, 100}}, {"b", {10, 0}}, {"a", {5, 5}}, {"Z", {0, 10}}}, 5.0);
  using Row = std::pair<std::string, std::pair<double, double>>;
  // Each rate is the byte count over 5 seconds, e.g. 600 / 5 = 120; the expected order matches the
  // byte order of the names, uppercase first.
  EXPECT_EQ(live.rates, (std::vector<Row>{{"Safari", {120.0, 20.0}}, {"Z", {0, 2}}, {"a", {1, 1}}, {"b", {2, 0}}}));
}
