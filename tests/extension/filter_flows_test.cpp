// Flows through the filter on the virtual clock: verdicts, held flows and
// questions, the 20-second limit, new rules deciding held flows again, byte
// counts from reports, and the events of the 2-second report tick.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "filter_fixture.h"

using namespace filter_test;
using nlohmann::json;

namespace {

class Flows : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    identity.codes["mail"] = unsigned_program("/usr/bin/mail");
    identity.codes["web"] = unsigned_program("/usr/bin/web");
    identity.codes["apple"] = Code{"/usr/libexec/helper", "com.apple.helper", "", true, true, false};
    identity.codes["ours"] = Code{"/usr/bin/purlow", "com.purlow.app", "T", false, true, true};
    identity.codes["dotapp"] = unsigned_program("/opt/.app/bin/x");
  }

  void rules(const std::string& text) { filter->setRules(text); }
  Verdict open(FlowId id, const std::string& token, const std::string& address,
               std::optional<std::string> name = std::nullopt) {
    return filter->newFlow(flow(id, token, address, std::move(name)));
  }
  void bytes(FlowId id, uint64_t in, uint64_t out, bool closed = false) {
    filter->report(Report{closed ? Report::Event::closed : Report::Event::statistics, id, in, out});
  }
  // The event of the next tick (none when nothing was sent).
  std::optional<json> next_event() {
    size_t before = client ? client->received.size() : 0;
    loop.advance_seconds(2);
    auto all = events();
    if (all.size() == before) return std::nullopt;
    EXPECT_EQ(all.size(), before + 1);
    return all.back();
  }
  std::vector<std::pair<FlowId, Verdict>> resumed() { return provider->resumed(); }
};

// A DNS answer naming LABEL.example at 5.5.5.5.
std::string answer_5555(const std::string& label) {
  return std::string("\x12\x34\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 12) + static_cast<char>(label.size()) + label +
         "\x07" "example" + std::string("\x00\x00\x01\x00\x01", 5) +
         std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x05\x05\x05\x05", 16);
}

json sorted(json a) {
  std::sort(a.begin(), a.end());
  return a;
}

}  // namespace

TEST_F(Flows, TheFirstTickComesTwoSecondsAfterTheStartNotAtIt) {
  connect();
  rules(R"({"apps":{"mail":{"any":false}}})");
  EXPECT_EQ(open(1, "mail", "1.2.3.4"), Verdict::drop);
  loop.advance_seconds(1.9);
  EXPECT_TRUE(client->received.empty());
  loop.advance_seconds(0.1);
  ASSERT_EQ(client->received.size(), 1u);
  EXPECT_EQ(client->received[0], R"({"flows":[],"blocked":[["mail","1.2.3.4",1]],"ask":[]})");
}

// The idle filter is not woken by a tick with nothing to do; news or a held
// flow brings it back, on the grid of the start.
TEST_F(Flows, TheTickRunsOnlyWhileThereIsNewsOrAFlowHeld) {
  connect();
  rules(R"({"apps":{},"known":[]})");
  loop.advance_seconds(3);
  EXPECT_EQ(loop.pending_timers(), 0u);
  EXPECT_EQ(open(1, "mail", "1.1.1.1", "imap.example"), Verdict::pause);  // held at t = 3
  loop.advance_seconds(0.9);
  EXPECT_TRUE(client->received.empty());
  loop.advance_seconds(0.1);  // t = 4
  ASSERT_EQ(client->received.size(), 1u);
  EXPECT_EQ(loop.pending_timers(), 1u);  // the held flow keeps it running
  loop.advance_seconds(20);  // t = 24: 21 s old, dropped and reported at that tick
  EXPECT_EQ(resumed(), (std::vector<std::pair<FlowId, Verdict>>{{1, Verdict::drop}}));
  EXPECT_EQ(json::parse(client->received.back())["blocked"], json::parse(R"([["mail","imap.example",1]])"));
  EXPECT_EQ(loop.pending_timers(), 0u);
  rules(R"({"apps":{"mail":{"any":true}},"known":["mail"]})");
  loop.advance_seconds(1);
  EXPECT_EQ(open(2, "mail", "1.1.1.1", "imap.example"), Verdict::track);
  EXPECT_EQ(loop.pending_timers(), 0u);  // a flow let through is no news until its bytes come
  bytes(2, 10, 5);  // t = 25
  size_t sent = client->received.size();
  loop.advance_seconds(0.9);
  EXPECT_EQ(client->received.size(), sent);
  loop.advance_seconds(0.1);  // t = 26
  ASSERT_EQ(client->received.size(), sent + 1);
  EXPECT_EQ(json::parse(client->received.back())["flows"], json::parse(R"([["mail","imap.example",10,5]])"));
  EXPECT_EQ(loop.pending_timers(), 0u);
}

TEST_F(Flows, AnAppAskedAboutIsPausedWithOneQuestionForAllItsFlows) {
  connect();
  rules(R"({"apps":{},"known":[]})");
  EXPECT_EQ(open(1, "mail", "1.1.1.1", "imap.example"), Verdict::pause);
  loop.advance_seconds(1);
  EXPECT_EQ(open(2, "mail", "2.2.2.2", "smtp.example"), Verdict::pause);
  auto e = next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["ask"], json::parse(R"([["mail","imap.example"]])"));
  EXPECT_EQ((*e)["flows"], json::array());
  EXPECT_EQ((*e)["blocked"], json::array());
  EXPECT_EQ(filter->held_count(), 2u);
  // While a flow of the app is held, no new question.
  EXPECT_EQ(open(3, "mail", "3.3.3.3", "pop.example"), Verdict::pause);
  EXPECT_FALSE(next_event());
}

TEST_F(Flows, WithoutAClientAnAskedFlowIsLetThroughAndCounted) {
  rules(R"({"apps":{},"known":[]})");
  EXPECT_EQ(open(1, "mail", "1.1.1.1", "imap.example"), Verdict::track);
  bytes(1, 100, 10);
  loop.advance_seconds(2);  // gathered while no one listens: dropped
  connect();
  EXPECT_FALSE(next_event());
  bytes(1, 150, 10);
  auto e = next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["flows"], json::parse(R"([["mail","imap.example",50,0]])"));
  EXPECT_EQ((*e)["ask"], json::array());
}

TEST_F(Flows, AHeldFlowIsDroppedAtTheFirstTickAfter20SecondsAndCountedBlocked) {
  connect();
  rules(R"({"apps":{},"known":[]})");
  loop.advance_seconds(0.5);
  EXPECT_EQ(open(7, "mail", "1.1.1.1", "imap.example"), Verdict::pause);
  loop.advance_seconds(19.5);  // ticks up to t = 20: the flow is 19.5 s old
  EXPECT_EQ(filter->held_count(), 1u);
  EXPECT_TRUE(resumed().empty());
  auto e = next_event();  // t = 22: 21.5 s old
  EXPECT_EQ(filter->held_count(), 0u);
  EXPECT_EQ(resumed(), (std::vector<std::pair<FlowId, Verdict>>{{7, Verdict::drop}}));
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["blocked"], json::parse(R"([["mail","imap.example",1]])"));
  // A new question may be raised now that nothing of the app is held.
  EXPECT_EQ(open(8, "mail", "1.1.1.1", "imap.example"), Verdict::pause);
  EXPECT_EQ((*next_event())["ask"].size(), 1u);
}

// A question lasts while a flow is held for it: the tick after its last one
// went, given up or decided by new rules, tells the app it ended.
TEST_F(Flows, AQuestionEndsAtTheTickAfterItsLastHeldFlowWent) {
  connect();
  rules(R"({"apps":{},"known":[]})");
  open(1, "mail", "1.1.1.1", "imap.example");
  open(2, "web", "2.2.2.2", "b.example");
  EXPECT_EQ(sorted((*next_event())["ask"]), json::parse(R"([["mail","imap.example"],["web","b.example"]])"));
  loop.advance_seconds(8);  // t = 10
  open(3, "mail", "3.3.3.3", "smtp.example");  // the same question
  loop.advance_seconds(10);  // t = 20: nothing is 20 s old yet
  auto e = next_event();  // t = 22: 1 and 2 given up, 3 still held
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["ended"], json::parse(R"([["web","b.example"]])"));
  loop.advance_seconds(8);
  e = next_event();  // t = 32: 3 given up
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["ended"], json::parse(R"([["mail","imap.example"]])"));
  open(4, "web", "4.4.4.4", "c.example");
  EXPECT_EQ((*next_event())["ask"], json::parse(R"([["web","c.example"]])"));
  rules(R"({"apps":{"web":{"any":true,"hosts":{}}},"known":["web"]})");
  e = next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["ended"], json::parse(R"([["web","c.example"]])"));
  EXPECT_FALSE(next_event());
}

TEST_F(Flows, PastTheBoundOfHeldFlowsANewQuestionsFlowIsRefusedAndCountedBlocked) {
  connect();
  rules(R"({"apps":{},"known":[]})");
  for (FlowId i = 0; i < kMaxHeld; ++i) ASSERT_EQ(open(i, "web", "10.0.0.1"), Verdict::pause);
  EXPECT_EQ(open(kMaxHeld, "mail", "10.0.0.2", "mail.example"), Verdict::drop);
  // A flow that asks nothing is decided as ever.
  EXPECT_EQ(open(kMaxHeld + 1, "ours", "10.0.0.3"), Verdict::track);
  EXPECT_EQ(filter->held_count(), kMaxHeld);
  auto e = next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["blocked"], json::parse(R"([["mail","mail.example",1]])"));
  // Once the held ones end, a new flow is asked about again.
  loop.advance_seconds(22);
  EXPECT_EQ(filter->held_count(), 0u);
  EXPECT_EQ(open(kMaxHeld + 2, "mail", "10.0.0.2", "mail.example"), Verdict::pause);
}

TEST_F(Flows, NewRulesDecideHeldFlowsAgain) {
  connect();
  rules(R"({"apps":{},"known":[]})");
  open(1, "mail", "1.1.1.1", "a.example");
  open(2, "web", "2.2.2.2", "b.example");
  open(3, "mail", "3.3.3.3", "c.example");
  open(4, "apple", "4.4.4.4", "d.example");  // exempt: let through
  EXPECT_EQ(filter->held_count(), 3u);
  next_event();

  // Still asked about: stays held, no second question.
  rules(R"({"apps":{},"known":["other"]})");
  EXPECT_EQ(filter->held_count(), 3u);
  EXPECT_TRUE(resumed().empty());

  // The user blocks mail and allows web.
  rules(R"({"apps":{"mail":{"any":false,"hosts":{}},"web":{"any":true,"hosts":{}}},"known":["mail","web"]})");
  EXPECT_EQ(filter->held_count(), 0u);
  EXPECT_EQ(resumed(), (std::vector<std::pair<FlowId, Verdict>>{{1, Verdict::drop}, {2, Verdict::track}, {3, Verdict::drop}}));
  bytes(2, 500, 40);
  bytes(1, 500, 40);  // a dropped flow is not tracked
  auto e = next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["blocked"], json::array());  // dropped by an answer: not counted
  EXPECT_EQ((*e)["flows"], json::parse(R"([["web","b.example",500,40]])"));
}

TEST_F(Flows, ANewBlockListWaitsForTheNextTableToDecideHeldFlows) {
  connect();
  rules(R"({"apps":{},"known":[]})");
  open(1, "mail", "1.1.1.1", "ads.example");
  filter->setBlocklist(R"(["ads.example"])");
  EXPECT_EQ(filter->held_count(), 1u);
  EXPECT_EQ(open(2, "web", "1.1.1.1", "ads.example"), Verdict::drop);  // new flows meet it at once
  rules(R"({"apps":{},"known":[]})");
  EXPECT_EQ(filter->held_count(), 0u);
  EXPECT_EQ(resumed(), (std::vector<std::pair<FlowId, Verdict>>{{1, Verdict::drop}}));
}

// A change that lands while a flow is being decided: the flow ends decided by
// the new rules or list, never held under the old ones after the held flows
// were decided again.
TEST_F(Flows, AChangeThatLandsWhileAFlowIsDecidedDecidesIt) {
  const char* ask = R"({"apps":{},"known":[]})";
  struct Row {
    const char* before;
    const char* rules;  // the rules that land; none: the block list
    Verdict verdict;
    size_t held;
  };
  for (auto [before, landing, verdict, held] : std::vector<Row>{
           {ask, R"({"apps":{"mail":{"any":false}},"known":[]})", Verdict::drop, 0},
           {ask, R"({"apps":{"mail":{"any":true}},"known":[]})", Verdict::track, 0},
           {R"({"apps":{"mail":{"any":false}}})", ask, Verdict::pause, 1},
           {R"({"apps":{"mail":{"any":true}}})", R"({"apps":{"mail":{"any":false}}})", Verdict::drop, 0},
           {R"({"apps":{}})", nullptr, Verdict::drop, 0},
       }) {
    make();
    connect();
    rules(before);
    identity.meanwhile = [&, landing = landing] {
      if (landing) rules(landing);
      else filter->setBlocklist(R"(["ads.example"])");
    };
    EXPECT_EQ(open(1, "mail", "1.1.1.1", "ads.example"), verdict) << (landing ? landing : "block list");
    EXPECT_FALSE(identity.meanwhile);  // it did land in the middle
    EXPECT_EQ(filter->held_count(), held) << (landing ? landing : "block list");
  }
  EXPECT_TRUE(resumed().empty());
}

// The same on real threads: flows decided on several threads while the rules
// change back and forth. Once the last rules block the app, no flow is held.
TEST_F(Flows, FlowsDecidedOnManyThreadsWhileTheRulesChangeEndByTheLastRules) {
  connect();
  const std::string ask = R"({"apps":{},"known":[]})", deny = R"({"apps":{"mail":{"any":false}},"known":[]})";
  rules(ask);
  open(0, "mail", "1.1.1.1");  // known from here on: the threads only decide
  std::atomic<bool> changing{true};
  std::vector<std::thread> threads;
  for (FlowId t = 1; t <= 4; ++t)
    threads.emplace_back([&, t] {
      for (FlowId i = 0; changing || i < 100; ++i) open(t << 32 | i, "mail", "1.1.1.1");
    });
  for (int i = 0; i < 200; ++i) rules(i % 2 ? deny : ask);  // the last blocks
  changing = false;
  for (auto& t : threads) t.join();
  EXPECT_EQ(filter->held_count(), 0u);
}

TEST_F(Flows, AFlowStillAskedAboutKeepsTheLimitFromItsPause) {
  connect();
  rules(R"({"apps":{},"known":[]})");
  open(1, "mail", "1.1.1.1", "a.example");
  loop.advance_seconds(15);
  rules(R"({"apps":{"web":{"any":true}},"known":[]})");
  loop.advance_seconds(5);  // t = 20: 20 s old, not more
  EXPECT_EQ(filter->held_count(), 1u);
  loop.advance_seconds(2);
  EXPECT_EQ(filter->held_count(), 0u);
  EXPECT_EQ(resumed(), (std::vector<std::pair<FlowId, Verdict>>{{1, Verdict::drop}}));
}

TEST_F(Flows, TheEndOfTheClientLetsHeldFlowsThroughUncounted) {
  connect();
  auto first = client;
  rules(R"({"apps":{},"known":[]})");
  open(1, "mail", "1.1.1.1", "a.example");
  next_event();  // the question
  auto second = std::make_shared<FakeClient>();
  filter->accept(second);
  filter->invalidated(first.get());  // no longer the client: nothing changes
  EXPECT_EQ(filter->held_count(), 1u);
  filter->invalidated(second.get());
  EXPECT_EQ(filter->held_count(), 0u);
  EXPECT_EQ(resumed(), (std::vector<std::pair<FlowId, Verdict>>{{1, Verdict::allow}}));
  bytes(1, 100, 100);
  // No client: no pause either.
  EXPECT_EQ(open(2, "mail", "1.1.1.1", "a.example"), Verdict::track);
  filter->accept(first);
  auto e = next_event();
  EXPECT_FALSE(e);  // the let-through flow was never counted
  EXPECT_EQ(second->received.size(), 0u);
}

// A program whose digest is still being computed: its flow waits, a flow of
// another program is decided meanwhile, and the first one is decided once the
// identity is ready.
TEST_F(Flows, AProgramStillBeingIdentifiedHoldsOnlyItsOwnFlows) {
  rules(R"({"apps":{"big":{"any":false}}})");
  identity.codes["big"] = unsigned_program("/opt/big/big");
  identity.working = {"big"};
  EXPECT_EQ(open(1, "big", "1.1.1.1"), Verdict::pause);
  EXPECT_EQ(open(2, "mail", "1.1.1.1"), Verdict::track);  // not behind the big one
  EXPECT_EQ(open(3, "big", "2.2.2.2"), Verdict::pause);
  EXPECT_TRUE(resumed().empty());
  identity.finish("big");
  EXPECT_EQ(resumed(), (std::vector<std::pair<FlowId, Verdict>>{{1, Verdict::drop}, {3, Verdict::drop}}));
  EXPECT_EQ(open(4, "big", "1.1.1.1"), Verdict::drop);  // known from now on
}

TEST_F(Flows, AnIdentityReadyWhileTheFlowIsStillBeingDecidedIsNotMissed) {
  rules(R"({"apps":{"big":{"any":false}}})");
  identity.codes["big"] = unsigned_program("/opt/big/big");
  identity.working = {"big"};
  identity.answer_at_once = true;
  EXPECT_EQ(open(1, "big", "1.1.1.1"), Verdict::drop);
  EXPECT_TRUE(resumed().empty());
}

TEST_F(Flows, AProgramIdentifiedLateIsAskedAboutLikeAnyOther) {
  connect();
  rules(R"({"apps":{},"known":[]})");
  identity.codes["big"] = unsigned_program("/opt/big/big");
  identity.working = {"big"};
  EXPECT_EQ(open(1, "big", "1.1.1.1"), Verdict::pause);
  identity.finish("big");
  EXPECT_TRUE(resumed().empty());  // still held: now for the answer
  EXPECT_EQ(filter->held_count(), 1u);
  EXPECT_EQ(next_event()->at("ask"), json::parse(R"([["big","1.1.1.1"]])"));
}

TEST_F(Flows, PathsOfAFlow) {
  connect();
  rules(R"({"apps":{"mail":{"any":false}},"known":[]})");
  Flow dns = flow(1, "mail", "9.9.9.9");
  dns.remote->port = "53";
  dns.protocol = 17;
  EXPECT_EQ(filter->newFlow(dns), Verdict::inspect);  // to the configured resolver
  dns.protocol = 6;  // DNS over TCP is an ordinary flow
  EXPECT_EQ(filter->newFlow(dns), Verdict::drop);
  dns.protocol = 17;
  dns.remote->hostname = "8.8.8.8";  // not a configured resolver: an ordinary flow
  EXPECT_EQ(filter->newFlow(dns), Verdict::drop);
  std::ofstream(resolv_conf()) << "nameserver 8.8.8.8\n";  // the resolvers change
  EXPECT_EQ(filter->newFlow(dns), Verdict::inspect);
  dns.remote->hostname = "9.9.9.9";
  EXPECT_EQ(filter->newFlow(dns), Verdict::drop);
  Flow no_endpoint = flow(2, "mail", "");
  no_endpoint.remote.reset();
  EXPECT_EQ(filter->newFlow(no_endpoint), Verdict::allow);
  Flow not_socket = flow(3, "mail", "1.1.1.1");
  not_socket.socket = false;
  EXPECT_EQ(filter->newFlow(not_socket), Verdict::allow);
  EXPECT_EQ(open(4, "ours", "1.1.1.1"), Verdict::track);  // never decided
  EXPECT_EQ(open(5, "unknown-token", "1.1.1.1"), Verdict::pause);  // "Unknown" is asked about: anything may hide there
  EXPECT_EQ(open(6, "apple", "1.1.1.1"), Verdict::track);
  rules(R"({"apps":{},"known":[],"gray":["com.apple.helper"]})");
  EXPECT_EQ(open(7, "apple", "1.1.1.1"), Verdict::pause);  // graylisted: asked like any other
  EXPECT_EQ(filter->open_count(), 2u);
}

TEST_F(Flows, TheHostOfAFlow) {
  connect();
  rules(R"({"apps":{"mail":{"any":false}}})");
  filter->inbound(answer_5555("Name"));  // a learnt name for 5.5.5.5
  open(1, "mail", "1.1.1.1", "Mail.Example.COM.");
  open(2, "mail", "2001:DB8::1");
  open(3, "mail", "5.5.5.5");
  open(4, "mail", "..Some.Host..");
  open(5, "mail", "5.5.5.5", "given.example");  // the flow's own name comes first
  auto e = next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(sorted((*e)["blocked"]), sorted(json::parse(R"([["mail","mail.example.com",1],["mail","2001:db8::1",1],
      ["mail","name.example",1],["mail","some.host",1],["mail","given.example",1]])")));
}

TEST_F(Flows, ReportsAddOnlyWhatIsNew) {
  connect();
  open(1, "mail", "1.1.1.1", "a.example");
  open(2, "mail", "2.2.2.2", "a.example");
  bytes(1, 100, 10);
  bytes(2, 5, 5);
  bytes(1, 90, 20);  // lower inbound total: adds nothing there
  auto e = next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["flows"], json::parse(R"([["mail","a.example",105,25]])"));
  bytes(1, 300, 20, true);  // closed: the difference, then forgotten
  bytes(1, 900, 900);
  filter->report(Report{Report::Event::other, 2, 999, 999});
  filter->report(Report{Report::Event::statistics, std::nullopt, 999, 999});
  e = next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["flows"], json::parse(R"([["mail","a.example",200,0]])"));
  EXPECT_EQ(filter->open_count(), 1u);
}

TEST_F(Flows, ANothingTickSendsNothingAndAQuestionAloneSendsAllThreeKeys) {
  connect();
  EXPECT_FALSE(next_event());
  rules(R"({"apps":{},"known":[]})");
  open(1, "mail", "1.1.1.1", "a.example");
  ASSERT_EQ(client->received.size(), 0u);
  loop.advance_seconds(2);
  ASSERT_EQ(client->received.size(), 1u);
  EXPECT_EQ(client->received[0], R"({"flows":[],"blocked":[],"ask":[["mail","a.example"]]})");
}

TEST_F(Flows, EveryEventElementHasItsAppAndHostInFullEvenWhenEmpty) {
  connect();
  rules(R"({"apps":{"":{"any":false}},"known":[]})");
  EXPECT_EQ(open(1, "dotapp", "1.1.1.1", "..."), Verdict::drop);  // app "" and host ""
  identity.codes["odd"] = unsigned_program("/bin/odd\x1f" "name");
  rules(R"({"apps":{"odd\u001fname":{"any":false}},"known":[]})");
  EXPECT_EQ(open(2, "odd", "1.1.1.1", "h\x1fx"), Verdict::drop);
  auto e = next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(sorted((*e)["blocked"]), sorted(json::parse(R"([["","",1],["odd\u001fname","h\u001fx",1]])")));
}

TEST_F(Flows, TheOpenTableIsEmptiedOnceItIsFull) {
  for (FlowId i = 0; i < kMaxOpen; ++i) ASSERT_EQ(open(i, "mail", "1.1.1.1"), Verdict::track);
  EXPECT_EQ(filter->open_count(), kMaxOpen);
  open(99999999, "mail", "1.1.1.1");
  EXPECT_EQ(filter->open_count(), 1u);
}

namespace {

// A client whose connection ends while it receives: the tick must still hold it.
class EndsWhileReceiving final : public Client {
 public:
  explicit EndsWhileReceiving(Filter& f) : filter(f) {}
  void events(std::string_view bytes) override {
    filter.invalidated(this);
    got = std::string(bytes);  // touches this object after it stopped being the client
  }
  Filter& filter;
  std::string got;
};

}  // namespace

TEST_F(Flows, TheTickKeepsItsOwnHoldOnTheClient) {
  auto c = std::make_shared<EndsWhileReceiving>(*filter);
  std::weak_ptr<EndsWhileReceiving> weak = c;
  filter->accept(std::move(c));
  rules(R"({"apps":{"mail":{"any":false}}})");
  open(1, "mail", "1.1.1.1");
  loop.advance_seconds(2);  // under ASan a use after free would stop here
  EXPECT_TRUE(weak.expired());
}

// A flow's repeats may be let through without asking again only while its
// allow would come out the same: the rules allowed it outright, and the rules,
// the block list and the names are still the ones it was decided by.
TEST_F(Flows, OnlyAFlowTheRulesAllowOutrightStandsForItsRepeats) {
  struct Case {
    const char* what;
    const char* rules;
    bool client;
    const char* token;
    std::optional<std::string> name;
    Verdict verdict;
    bool stands;
  };
  const Case cases[] = {
      {"allowed", R"({"apps":{}})", true, "mail", std::nullopt, Verdict::track, true},
      {"ours", R"({"apps":{},"known":[]})", true, "ours", std::nullopt, Verdict::track, true},
      {"denied", R"({"apps":{"mail":{"any":false}}})", true, "mail", std::nullopt, Verdict::drop, false},
      {"asked", R"({"apps":{},"known":[]})", true, "mail", std::nullopt, Verdict::pause, false},
      {"asked, no one to ask", R"({"apps":{},"known":[]})", false, "mail", std::nullopt, Verdict::track, false},
      {"by the app's own name", R"({"apps":{}})", true, "mail", "imap.example", Verdict::track, false},
  };
  FlowId id = 0;
  for (const Case& c : cases) {
    make();
    if (c.client) connect();
    rules(c.rules);
    FlowVerdict v = filter->decideFlow(flow(++id, c.token, "1.1.1.1", c.name));
    EXPECT_EQ(v.verdict, c.verdict) << c.what;
    EXPECT_EQ(v.epoch.has_value(), c.stands) << c.what;
    if (v.epoch) {
      EXPECT_EQ(*v.epoch, provider->epoch()) << c.what;
    }
  }
}

// Another process of the program may be let through alike only where the
// program's file alone named it: a file only root can change or move, and
// not the app's own (which is checked process by process).
TEST_F(Flows, OnlyAProgramNamedByItsRootOwnedFileStandsForItsOtherProcesses) {
  auto sealed = [](Code c) {
    c.sealed = true;
    return c;
  };
  identity.codes["tool"] = sealed(unsigned_program("/usr/local/bin/tool"));
  identity.codes["sealed ours"] = sealed(identity.codes["ours"]);
  struct Case {
    const char* what;
    const char* token;
    const char* rules;
    bool stands;
  } cases[] = {
      {"root's own file", "tool", R"({"apps":{}})", true},
      {"a file others may change", "mail", R"({"apps":{}})", false},
      {"the app's own", "sealed ours", R"({"apps":{}})", false},
      {"denied", "tool", R"({"apps":{"tool":{"any":false}}})", false},
      {"asked", "tool", R"({"apps":{},"known":[]})", false},
  };
  FlowId id = 0;
  for (const Case& c : cases) {
    make();
    connect();
    rules(c.rules);
    FlowVerdict v = filter->decideFlow(flow(++id, c.token, "1.1.1.1"));
    EXPECT_EQ(v.generation.has_value(), c.stands) << c.what;
    if (v.generation) {
      EXPECT_EQ(*v.generation, provider->generation()) << c.what;
    }
  }
}

// What a program file is may change while the rules stay: its name's pin
// taken by a packaged program, new package lists or signers. What was found
// before such a change no longer stands for other processes.
TEST_F(Flows, APinThatChangesHandsOrNewListsStartANewGeneration) {
  Code tool = unsigned_program("/opt/bin/tool");
  tool.sealed = true;
  for (const char* token : {"tool 1", "tool 2", "tool 3"}) identity.codes[token] = tool;
  identity.codes["packaged tool"] = Code{"/usr/bin/tool", "tool", "", true, true, false};
  auto generation = [&](FlowId id, const char* token) { return filter->decideFlow(flow(id, token, "5.5.5.5")).generation; };
  auto first = generation(1, "tool 1");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, provider->generation());
  generation(2, "mail");
  EXPECT_EQ(provider->generation(), *first) << "a name pinned for the first time";
  filter->lists_changed();
  EXPECT_NE(provider->generation(), *first) << "new lists";
  EXPECT_EQ(generation(3, "tool 1"), first) << "a process's own program stays what it was found to be";
  auto second = generation(4, "tool 2");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, provider->generation());
  generation(5, "packaged tool");
  EXPECT_NE(provider->generation(), *second) << "the name taken by a packaged program";
  EXPECT_EQ(filter->source(flow(6, "tool 3", "5.5.5.5")).app, "tool (unverified)");
}

TEST_F(Flows, NewRulesANewBlockListOrANewNameStartANewEpoch) {
  auto epoch = [&] { return filter->decideFlow(flow(1, "mail", "5.5.5.5")).epoch.value_or(0); };
  uint64_t seen = epoch();
  ASSERT_NE(seen, 0u);
  auto changed = [&](const char* what, const std::function<void()>& change, bool expected) {
    change();
    uint64_t now = epoch();
    EXPECT_EQ(now != seen, expected) << what;
    EXPECT_EQ(provider->epoch(), now) << what;
    seen = now;
  };
  changed("the same rules again", [&] { rules(R"({"apps":{}})"); }, true);
  changed("a block list", [&] { filter->setBlocklist(R"(["x.example"])"); }, true);
  changed("a first name for an address", [&] { filter->inbound(answer_5555("name")); }, true);
  changed("the same name again", [&] { filter->inbound(answer_5555("name")); }, false);
  changed("another name for it", [&] { filter->inbound(answer_5555("other")); }, true);
  changed("a name taken back", [&] { filter->unlearn(dnsAnswers(answer_5555("other"))); }, true);
  changed("a name it no longer has", [&] { filter->unlearn(dnsAnswers(answer_5555("other"))); }, false);
  changed("a report", [&] { bytes(1, 10, 10); }, false);
  changed("a client", [&] { connect(); }, false);
}

// The provider let it through on an allow of the epoch: it is counted as any
// allowed flow, whatever the rules say of it by now.
TEST_F(Flows, AFlowLetThroughOnAnEarlierAllowIsCountedUnderItsAppAndHost) {
  connect();
  filter->inbound(answer_5555("name"));
  rules(R"({"apps":{"mail":{"any":false}}})");
  ASSERT_TRUE(filter->admitted(flow(7, "mail", "5.5.5.5")));
  identity.working.insert("new");
  EXPECT_FALSE(filter->admitted(flow(8, "new", "5.5.5.5")));
  bytes(7, 100, 20);
  bytes(8, 999, 999);
  auto e = next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["flows"], json::parse(R"([["mail","name.example",100,20]])"));
  EXPECT_EQ((*e)["blocked"], json::array());
  EXPECT_EQ(filter->held_count(), 0u);
}

// Each client gets the traffic of its own user's processes; one that steers
// also gets the machine's (root's, a system account's, a process whose user
// is not known). A question waits only while a client that steers sees it.
namespace {

class Users : public Flows {
 protected:
  void SetUp() override {
    Flows::SetUp();
    filter->users({{1000, 60000}});
    for (auto [token, uid] : std::vector<std::pair<std::string, std::optional<uid_t>>>{
             {"u1500", 1500}, {"u1501", 1501}, {"u1600", 1600}, {"root", 0}, {"nobody-known", std::nullopt}}) {
      Code c = unsigned_program("/usr/bin/" + token);
      c.uid = uid;
      identity.codes[token] = c;
    }
  }
  std::shared_ptr<FakeClient> join(uid_t uid, bool steers) {
    auto c = std::make_shared<FakeClient>();
    filter->accept(c, Viewer{uid, steers});
    return c;
  }
  // The apps named in the elements of every event `c` received.
  static std::set<std::string> apps(const FakeClient& c, const char* list) {
    std::set<std::string> out;
    for (const auto& text : c.received) {
      json event = json::parse(text);
      for (const auto& e : event.at(list)) out.insert(e[0]);
    }
    return out;
  }
};

}  // namespace

TEST_F(Users, EachClientGetsItsOwnUsersTrafficAndTheMachinesWhenItSteers) {
  auto steering = join(1500, true), reading = join(1501, false), root = join(0, true);
  filter->setBlocklist(R"(["bad.example"])");
  FlowId id = 1;
  for (const char* token : {"u1500", "u1501", "u1600", "root", "nobody-known"}) {
    EXPECT_EQ(open(id, token, "1.1.1.1", "good.example"), Verdict::track) << token;
    bytes(id++, 10, 10);
    EXPECT_EQ(open(id++, token, "1.1.1.1", "bad.example"), Verdict::drop) << token;
  }
  loop.advance_seconds(2);
  struct Row {
    std::shared_ptr<FakeClient> client;
    std::set<std::string> apps;
  };
  for (const auto& [client, expected] : std::vector<Row>{
           {steering, {"u1500", "root", "nobody-known"}},
           {reading, {"u1501"}},
           {root, {"root", "nobody-known"}},
       }) {
    EXPECT_EQ(apps(*client, "flows"), expected);
    EXPECT_EQ(apps(*client, "blocked"), expected);
  }
}

// The user the kernel gave as the process connected is the flow's, whatever
// the identity would read from the process now (which may have ended, or
// changed its user since).
TEST_F(Users, AFlowIsTheUsersItsProcessConnectedAs) {
  auto reading = join(1501, false), root = join(0, true);
  FlowId id = 1;
  for (const char* token : {"root", "nobody-known"}) {
    Flow f = flow(id++, token, "1.1.1.1");
    f.uid = 1501;
    EXPECT_EQ(filter->newFlow(f), Verdict::track) << token;
    bytes(f.id, 10, 10);
  }
  loop.advance_seconds(2);
  EXPECT_EQ(apps(*reading, "flows"), (std::set<std::string>{"root", "nobody-known"}));
  EXPECT_EQ(apps(*root, "flows"), std::set<std::string>{});
}

TEST_F(Users, AQuestionWaitsOnlyWhileAClientThatSteersSeesIt) {
  auto steering = join(1500, true), reading = join(1501, false), admin = join(1600, true);
  rules(R"({"apps":{},"known":[]})");
  EXPECT_EQ(open(1, "u1500", "1.1.1.1"), Verdict::pause);  // its user steers
  EXPECT_EQ(open(2, "u1501", "1.1.1.1"), Verdict::track);  // its user only reads: as with no app
  EXPECT_EQ(open(3, "root", "1.1.1.1"), Verdict::pause);   // the machine's: asked of those that steer
  bytes(2, 10, 10);
  loop.advance_seconds(2);
  EXPECT_EQ(apps(*steering, "ask"), (std::set<std::string>{"u1500", "root"}));
  EXPECT_EQ(apps(*admin, "ask"), (std::set<std::string>{"root"}));
  EXPECT_EQ(apps(*reading, "ask"), std::set<std::string>{});
  EXPECT_EQ(apps(*reading, "flows"), std::set<std::string>{"u1501"});
  // Its user's client gone, the question about 1500's program has no one to
  // answer it and the flow goes on; the machine's still waits for the admin.
  filter->invalidated(steering.get());
  EXPECT_EQ(resumed(), (std::vector<std::pair<FlowId, Verdict>>{{1, Verdict::allow}}));
  EXPECT_EQ(filter->held_count(), 1u);
  filter->invalidated(admin.get());
  EXPECT_EQ(resumed(), (std::vector<std::pair<FlowId, Verdict>>{{1, Verdict::allow}, {3, Verdict::allow}}));
}
