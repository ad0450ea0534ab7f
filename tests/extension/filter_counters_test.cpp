// The byte counters per process over the link: the table's codec, the
// daemon's report of live and ended processes, the service's answer, and the
// app's source that falls back to the socket counters.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "bridge/counters.h"
#include "extension/count_readers.h"
#include "extension/process_bytes.h"
#include "extension/service.h"
#include "app_group_kit.h"
#include "filter_fixture.h"
#include "filter_link_kit.h"
#include "link/counters.h"

using namespace filter_test;

namespace {

counters::Table sample_table() {
  return {{42, "Web Content", 1000, 200, {{false, "198.51.100.7", 900, 150}, {true, "2001:db8::1", 100, 50}}},
          {77, "dig", 80, 40, {}}};
}

}  // namespace

TEST(CountersCodec, KeepsEveryFieldOfEveryProcessAndHost) {
  auto table = sample_table();
  EXPECT_EQ(counters::decode(counters::encode(table)), table);
  EXPECT_EQ(counters::decode(counters::encode({})), counters::Table{});
  // A line break in a command name cannot start a line of its own.
  counters::Table tricky{{9, "a\nh tcp 1.2.3.4 5 6", 1, 2, {}}};
  auto back = counters::decode(counters::encode(tricky));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_TRUE((*back)[0].hosts.empty());
  EXPECT_EQ((*back)[0].name, "a_h tcp 1.2.3.4 5 6");
}

TEST(CountersCodec, RefusesAnyMalformedPayload) {
  const char* cases[] = {
      "",                                                    // not counting: no table
      "purlow-counters 2\n",                                 // another version
      "purlow-counters 1\np 1 2 3 x",                        // cut short
      "purlow-counters 1\nh tcp 1.2.3.4 1 2\n",              // a host before any process
      "purlow-counters 1\np 0 2 3 x\n",                      // no such pid
      "purlow-counters 1\np 1 -2 3 x\n",                     // a negative count
      "purlow-counters 1\np 1 2 3 x\nh sctp 1.2.3.4 1 2\n",  // another protocol
      "purlow-counters 1\np 1 2 3 x\nh tcp example.net 1 2\n",
      "purlow-counters 1\np 1 2 3 x\nh tcp 1.2.3.4 1 2 3\n",
      "purlow-counters 1\nq 1 2 3 x\n",
  };
  for (const char* c : cases) EXPECT_FALSE(counters::decode(c)) << c;
}

TEST(CountersReport, AnEndedProcessIsReportedWithItsUserUnlessItsPidIsTaken) {
  using namespace PurlowFilter;
  std::vector<ProcessCount> processes{{{10, 500}, 1000, "curl", 100, 10},  // ended
                                      {{20, 600}, 1000, "old", 7, 7},      // ended, pid 20 taken
                                      {{20, 900}, 1001, "new", 1, 1},      // running
                                      {{5, 100}, 0, "sshd", 50, 60}};      // running
  std::vector<HostCount> hosts{{{10, 500}, false, "192.0.2.1", 100, 10}, {{20, 600}, true, "192.0.2.2", 7, 7}};
  auto alive = [](const ProcessId& id) { return id.start == 900 || id.start == 100; };
  BytesReport r = report(processes, hosts, alive);
  std::vector<ProcessReading> want{{{5, 100}, 0, false, {5, "sshd", 50, 60, {}}},
                            {{10, 500}, 1000, true, {10, "curl", 100, 10, {{false, "192.0.2.1", 100, 10}}}},
                            {{20, 900}, 1001, false, {20, "new", 1, 1, {}}}};
  EXPECT_EQ(r.processes, want);
  EXPECT_EQ(r.hidden, (std::vector<ProcessId>{{20, 600}}));
}

namespace {

using PurlowFilter::CountReaders;
using PurlowFilter::ProcessReading;
using PurlowFilter::Viewer;

// The counters' side of the readers: what the counters hold; an ended
// process leaves them as it is read.
struct Kept {
  std::vector<ProcessReading> rows;
  CountReaders readers{{{1000, 1999}}};
  CountReaders::Time t0{};

  // The names `reader` is given at `seconds`.
  std::vector<std::string> read(const void* reader, const Viewer& viewer, int seconds = 0) {
    auto table = readers.share(reader, viewer, rows, t0 + std::chrono::seconds(seconds));
    std::erase_if(rows, [](const ProcessReading& p) { return p.ended; });
    std::vector<std::string> names;
    for (const auto& p : table) names.push_back(p.name);
    return names;
  }
  void end_all() {
    for (auto& r : rows) r.ended = true;
  }
};

using Given = std::vector<std::string>;
const Viewer kAlice{1000, false}, kAdmin{1001, true}, kBob{1002, false};

}  // namespace

// Two apps of one user, an administrator's and another user's: each reader
// that may see an ended process gets its last counts, however their readings
// interleave, and only then are they forgotten.
TEST(CountReaders, AnEndedProcessStaysUntilEveryReaderThatSeesItHasHadIt) {
  Kept kept{{{{10, 5}, 1000, false, {10, "curl", 900, 100, {}}}, {{20, 6}, 0, false, {20, "apt", 50, 5, {}}}}};
  int alice1, alice2, admin, bob;
  EXPECT_EQ(kept.read(&alice1, kAlice), Given{"curl"});
  EXPECT_EQ(kept.read(&alice2, kAlice), Given{"curl"});
  EXPECT_EQ(kept.read(&admin, kAdmin), Given{"apt"});
  EXPECT_EQ(kept.read(&bob, kBob), Given{});
  kept.end_all();
  EXPECT_EQ(kept.read(&alice1, kAlice), Given{"curl"});
  EXPECT_EQ(kept.read(&alice1, kAlice), Given{"curl"});  // still there for the other app
  EXPECT_EQ(kept.read(&bob, kBob), Given{});
  EXPECT_EQ(kept.read(&alice2, kAlice), Given{"curl"});  // the last that sees it: spent
  EXPECT_EQ(kept.read(&alice1, kAlice), Given{});
  EXPECT_EQ(kept.read(&admin, kAdmin), Given{"apt"});  // the machine's: the administrator's alone
  EXPECT_EQ(kept.read(&admin, kAdmin), Given{});
}

// A reader that went holds nothing back; none holds a process back for
// longer than two minutes.
TEST(CountReaders, AReaderThatWentHoldsNothingBackAndNoneForLong) {
  Kept kept{{{{10, 5}, 1000, false, {10, "curl", 900, 100, {}}}}};
  int first, second;
  kept.read(&first, kAlice);
  kept.read(&second, kAlice);
  kept.end_all();
  EXPECT_EQ(kept.read(&first, kAlice), Given{"curl"});
  kept.readers.left(&second);
  kept.read(&first, kAlice);
  EXPECT_EQ(kept.read(&first, kAlice), Given{});

  // The first asks every 50 s: no stalled reader before 250 s, but two
  // minutes end the wait.
  for (int at : {0, 50, 100}) kept.read(&first, kAlice, at);
  kept.read(&second, kAlice, 100);  // a reader again
  kept.rows = {{{12, 8}, 1000, true, {12, "git", 1, 1, {}}}};
  EXPECT_EQ(kept.read(&second, kAlice, 101), Given{"git"});
  EXPECT_EQ(kept.read(&second, kAlice, 220), Given{"git"});
  EXPECT_EQ(kept.read(&second, kAlice, 221), Given{"git"});  // the last time
  EXPECT_EQ(kept.read(&second, kAlice, 222), Given{}) << "held back past two minutes";
}

// An app that stopped asking (it asked once, or stopped after asking every
// few seconds) holds back no process that ended once it missed three of its
// periods, beyond a grace from when the process was first read ended; one
// that asks again holds them back again.
TEST(CountReaders, AReaderThatMissedThreeOfItsPeriodsHoldsNothingBack) {
  struct Row {
    const char* what;
    std::vector<int> stalled_asks;  // the stalled reader's asks, in seconds
    int ended_at;                   // when the process is first read ended
    int spent_after;                // the active reader's last read that still gets it
  };
  // The active reader asks every 5 s from 0 on.
  for (const Row& r : std::vector<Row>{
           {"asked once, stalled from 15 s", {0}, 20, 30},
           {"asked once, before it stalled", {0}, 5, 20},
           {"asked every 2 s, stalled 6 s after its last", {0, 2, 4}, 5, 15},
           {"asked every 30 s, stalled 90 s after its last", {0, 30}, 35, 125},
       }) {
    Kept kept;
    int active, stalled;
    for (int at : r.stalled_asks) kept.read(&stalled, kAlice, at);
    for (int at = 0; at <= 200; at += 5) {
      if (at == r.ended_at) kept.rows = {{{10, 5}, 1000, true, {10, "curl", 900, 100, {}}}};
      Given got = kept.read(&active, kAlice, at);
      bool want = at >= r.ended_at && at <= r.spent_after;
      EXPECT_EQ(got, want ? Given{"curl"} : Given{}) << r.what << ", at " << at;
    }
  }
  Kept kept;
  int active, stalled;
  kept.read(&stalled, kAlice, 0);
  kept.read(&stalled, kAlice, 100);  // asks again
  kept.rows = {{{10, 5}, 1000, true, {10, "curl", 900, 100, {}}}};
  EXPECT_EQ(kept.read(&active, kAlice, 100), Given{"curl"});
  EXPECT_EQ(kept.read(&active, kAlice, 150), Given{"curl"});
  EXPECT_EQ(kept.read(&stalled, kAlice, 150), Given{"curl"});
  EXPECT_EQ(kept.read(&active, kAlice, 150), Given{});
}

// An ended process read again (a socket of its outlived it) adds what it
// counted since, and every reader gets the new counts; one whose pid is now
// another running process's goes, as the app would mix their counts.
TEST(CountReaders, AnEndedProcessReadAgainAddsItsNewCountsAndGoesOnceItsPidIsTaken) {
  Kept kept;
  int first, second;
  auto counts = [&](const void* reader) {
    auto table = kept.readers.share(reader, kAlice, kept.rows, kept.t0);
    std::erase_if(kept.rows, [](const ProcessReading& p) { return p.ended; });
    return table;
  };
  counts(&first);
  counts(&second);
  kept.rows = {{{10, 5}, 1000, true, {10, "curl", 900, 100, {{false, "192.0.2.1", 900, 100}}}}};
  EXPECT_EQ(counts(&first), (counters::Table{{10, "curl", 900, 100, {{false, "192.0.2.1", 900, 100}}}}));
  kept.rows = {{{10, 5}, 1000, true, {10, "curl", 1, 2, {{false, "192.0.2.1", 1, 2}, {true, "192.0.2.2", 0, 0}}}}};
  const counters::Table more{{10, "curl", 901, 102, {{false, "192.0.2.1", 901, 102}, {true, "192.0.2.2", 0, 0}}}};
  EXPECT_EQ(counts(&first), more);
  EXPECT_EQ(counts(&second), more) << "not given the new counts";
  kept.rows = {{{10, 5}, 1000, true, {10, "curl", 1, 1, {}}}};
  counts(&first);
  kept.rows = {{{10, 9}, 1000, false, {10, "vim", 0, 0, {}}}};
  EXPECT_EQ(counts(&second), (counters::Table{{10, "vim", 0, 0, {}}}));
  EXPECT_EQ(counts(&first), (counters::Table{{10, "vim", 0, 0, {}}}));
}

// However many processes end while a reader lacks them, the most kept is
// bounded: the first read longest ago go first.
TEST(CountReaders, AtMostSoManyEndedProcessesAreKeptTheOldestGoingFirst) {
  Kept kept;
  int active, other;
  kept.read(&other, kAlice);
  constexpr int kBatch = 8192;  // the most kept is a whole number of them
  int32_t pid = 1;
  for (int second = 0; pid <= static_cast<int32_t>(PurlowFilter::kMaxEnded) + 2 * kBatch; ++second) {
    for (int i = 0; i < kBatch; ++i, ++pid) kept.rows.push_back({{pid, 1}, 1000, true, {pid, "p", 1, 1, {}}});
    kept.read(&active, kAlice, second);
  }
  auto table = kept.readers.share(&active, kAlice, {}, kept.t0 + std::chrono::seconds(8));
  ASSERT_EQ(table.size(), PurlowFilter::kMaxEnded);
  EXPECT_EQ(table.front().pid, pid - static_cast<int32_t>(PurlowFilter::kMaxEnded));
  EXPECT_EQ(table.back().pid, pid - 1);
}

namespace {

std::string self_exe() {
  char buf[PATH_MAX];
  return realpath("/proc/self/exe", buf);
}

struct FixedBytes : PurlowFilter::ProcessBytes {
  std::optional<counters::Table> answer;
  std::optional<std::vector<ProcessReading>> read() override {
    if (!answer) return std::nullopt;
    std::vector<ProcessReading> rows;
    for (const auto& p : *answer) rows.push_back({{p.pid, 1}, getuid(), false, p});
    return rows;
  }
};

struct FixedCounters : platform::ProcessCounters {
  std::optional<std::string> nettop() override { return "fallback"; }
  std::optional<std::string> path(int32_t) override { return std::nullopt; }
};

class CountersLink : public FilterTest {
 protected:
  void SetUp() override {
    if (!as_the_app.ok()) GTEST_SKIP() << test_kit::RealGroupApart::kWhy;
    FilterTest::SetUp();
    path = dir.path() + "/filter.sock";
    start();
  }
  void start() {
    service = std::make_unique<PurlowFilter::Service>(*filter, path, PurlowFilter::PeerPolicy{self_exe(), {{getuid(), getuid()}}, "sudo", getegid()});
    service->count_with(&bytes);
    ASSERT_TRUE(service->start());
  }
  std::optional<frame::Frame> ask(bridge::LinkClient& c) {
    EXPECT_TRUE(c.send(frame::Kind::counters, ""));
    return c.receive();
  }

  test_kit::RealGroupApart as_the_app;  // this process is the app
  std::string path;
  FixedBytes bytes;
  std::unique_ptr<PurlowFilter::Service> service;
};

}  // namespace

TEST_F(CountersLink, AnsweredWithTheTableOrNothingWhileNotCounting) {
  auto c = connect_app(path);
  ASSERT_TRUE(c);
  auto reply = ask(*c);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, frame::Kind::counters);
  EXPECT_EQ(reply->payload, "");
  bytes.answer = sample_table();
  reply = ask(*c);
  ASSERT_TRUE(reply);
  EXPECT_EQ(counters::decode(reply->payload), sample_table());
}

// The sampler's connection reads counters alone: the app's link stays the
// filter's client and keeps getting its events.
TEST_F(CountersLink, AConnectionThatOnlyReadsCountersDisplacesNoClient) {
  auto app = connect_app(path);
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->send(frame::Kind::set_rules, R"({"apps":{"mail":{"hosts":{"a.example":false}}}})"));
  hello(*app);
  auto sampler = connect_app(path);
  ASSERT_TRUE(sampler);
  ASSERT_TRUE(ask(*sampler));
  identity.codes["mail"] = unsigned_program("/usr/bin/mail");
  EXPECT_EQ(filter->newFlow(flow(1, "mail", "1.1.1.1", "a.example")), PurlowFilter::Verdict::drop);
  loop.advance_seconds(2);
  app->wait_at_most(10);
  auto e = app->receive();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, frame::Kind::events);
}

TEST_F(CountersLink, TheAppsSourceFallsBackAndStartsANewEpochAtEveryChangeOfSource) {
  FixedCounters fallback;
  bridge::ServiceCounters source(path, geteuid(), fallback);
  EXPECT_EQ(source.nettop(), "fallback");  // the filter does not count
  uint64_t before = source.epoch();
  bytes.answer = counters::Table{{42, "curl", 10, 5, {{false, "192.0.2.1", 10, 5}}}};
  EXPECT_EQ(source.nettop(), ",bytes_in,bytes_out,\ncurl.42,10,5,\ntcp4 *<->192.0.2.1:*,10,5,\n");
  uint64_t counting = source.epoch();
  EXPECT_NE(counting, before);
  EXPECT_TRUE(source.nettop());
  EXPECT_EQ(source.epoch(), counting);  // the same link: the same counts
  service.reset();  // the filter stops
  EXPECT_EQ(source.nettop(), "fallback");
  EXPECT_NE(source.epoch(), counting);
  uint64_t away = source.epoch();
  start();  // a restarted filter counts afresh
  EXPECT_TRUE(source.nettop());
  EXPECT_NE(source.epoch(), away);
}
