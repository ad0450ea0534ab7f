// Host names learnt from DNS answers: which messages are read, which records
// count, alias chains, compression pointers, truncated and malformed
// messages; the table of names (lifetimes, several names per address,
// eviction); the configured resolvers.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>

#include "extension/dns.h"
#include "extension/dns_queries.h"
#include "extension/names.h"
#include "extension/resolvers.h"
#include "filter_fixture.h"

using namespace filter_test;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Builds DNS messages byte by byte.
struct Msg {
  std::string b;
  void u8(unsigned v) { b.push_back(static_cast<char>(v)); }
  void u16(unsigned v) {
    u8(v >> 8);
    u8(v & 255);
  }
  void name(const std::string& dotted) {
    size_t at = 0;
    while (at < dotted.size()) {
      size_t end = dotted.find('.', at);
      if (end == std::string::npos) end = dotted.size();
      u8(static_cast<unsigned>(end - at));
      b += dotted.substr(at, end - at);
      at = end + 1;
    }
    u8(0);
  }
  void pointer(unsigned to) { u16(0xC000 | to); }
  void header(unsigned flags, unsigned qd, unsigned an) {
    u16(0x1234);
    u16(flags);
    u16(qd);
    u16(an);
    u16(0);
    u16(0);
  }
  void question(const std::string& q) {
    name(q);
    kind();
  }
  // QTYPE and QCLASS after a question name.
  void kind() {
    u16(1);
    u16(1);
  }
  // A record after its owner name: type, class, TTL, length and data.
  void record(unsigned type, const std::string& rdata, uint32_t ttl = 60) {
    u16(type);
    u16(1);
    u16(ttl >> 16);
    u16(ttl & 0xffff);
    u16(static_cast<unsigned>(rdata.size()));
    b += rdata;
  }
  // An answer whose owner points at the question name (offset 12).
  void answer(unsigned type, const std::string& rdata) {
    pointer(12);
    record(type, rdata);
  }
};

std::string v4(unsigned a, unsigned b, unsigned c, unsigned d) { return {char(a), char(b), char(c), char(d)}; }
std::string v6_doc1() {
  std::string s(16, '\0');
  s[0] = 0x20, s[1] = 0x01, s[2] = 0x0d, s[3] = (char)0xb8, s[15] = 1;
  return s;
}

Msg response(const std::string& q, unsigned answers) {
  Msg m;
  m.header(0x8180, 1, answers);
  m.question(q);
  return m;
}

std::string name_bytes(const std::string& dotted) {
  Msg n;
  n.name(dotted);
  return n.b;
}

// Each address with its names joined by ",", for the tests of records that
// lead straight from the question.
Pairs pairs(const std::vector<DnsAddress>& found) {
  Pairs out;
  for (const auto& a : found) {
    std::string names;
    for (const auto& n : a.names) names += (names.empty() ? "" : ",") + n;
    out.emplace_back(a.address, names);
  }
  return out;
}

}  // namespace

TEST(DnsAnswers, EveryAddressGoesToTheLowerCasedQuestionNameInOrder) {
  Msg m = response("Example.COM", 3);
  m.answer(1, v4(93, 184, 216, 34));
  m.answer(28, v6_doc1());
  m.answer(1, v4(10, 0, 0, 1));
  EXPECT_EQ(pairs(dnsAnswers(m.b)),
            (Pairs{{"93.184.216.34", "example.com"}, {"2001:db8::1", "example.com"}, {"10.0.0.1", "example.com"}}));
}

TEST(DnsAnswers, AliasRecordsAreSkippedAndTheirTargetsCreditedToTheQuestion) {
  Msg m = response("www.example.com", 2);
  Msg target;
  target.name("cdn.example.net");
  m.answer(5, target.b);  // CNAME
  m.answer(1, v4(1, 2, 3, 4));
  EXPECT_EQ(pairs(dnsAnswers(m.b)), (Pairs{{"1.2.3.4", "www.example.com"}}));
}

// An address behind aliases goes by every name of the chain from the
// question; a record the question does not lead to teaches nothing.
TEST(DnsAnswers, AnAddressBehindAliasesGoesByEveryNameOfTheChain) {
  Msg m = response("WWW.example.com", 5);
  m.answer(5, name_bytes("Edge.Example.NET"));  // the question's alias: written out
  size_t edge = m.b.size() - name_bytes("Edge.Example.NET").size();
  m.pointer(static_cast<unsigned>(edge));
  m.record(5, name_bytes("blocked.example"));
  m.name("blocked.example");
  m.record(1, v4(1, 2, 3, 4), 300);
  m.name("elsewhere.example");  // no alias leads here
  m.record(1, v4(6, 6, 6, 6));
  m.answer(28, v6_doc1());  // the question's own
  EXPECT_EQ(dnsAnswers(m.b), (std::vector<DnsAddress>{{"1.2.3.4", {"www.example.com", "edge.example.net", "blocked.example"}, 300},
                                                       {"2001:db8::1", {"www.example.com"}, 60}}));

  Msg loop = response("a.example", 3);
  loop.answer(5, name_bytes("b.example"));
  loop.name("b.example");
  loop.record(5, name_bytes("a.example"));
  loop.name("c.example");
  loop.record(1, v4(1, 2, 3, 4));
  EXPECT_TRUE(dnsAnswers(loop.b).empty());
}

TEST(DnsAnswers, OnlyResponsesWithExactlyOneQuestion) {
  Msg query;
  query.header(0x0100, 1, 1);
  query.question("example.com");
  query.answer(1, v4(1, 2, 3, 4));
  EXPECT_TRUE(dnsAnswers(query.b).empty());

  Msg two;
  two.header(0x8180, 2, 1);
  two.question("a.example");
  two.question("b.example");
  two.answer(1, v4(1, 2, 3, 4));
  EXPECT_TRUE(dnsAnswers(two.b).empty());

  Msg none = response("example.com", 0);
  EXPECT_TRUE(dnsAnswers(none.b).empty());
  Msg twelve;
  twelve.header(0x8180, 1, 0);
  EXPECT_EQ(twelve.b.size(), 12u);
  EXPECT_TRUE(dnsAnswers(twelve.b).empty());
  EXPECT_TRUE(dnsAnswers("").empty());
}

TEST(DnsAnswers, AQuestionNameByPointerEndsAfterThePointer) {
  // [0..11 header][12..13 question: pointer to 34][14..17 type, class]
  // [18..19 owner: pointer to 34][20..29 type, class, ttl, length][30..33 address][34.. the name]
  Msg m;
  m.header(0x8180, 1, 1);
  m.pointer(34);
  m.kind();
  m.pointer(34);
  m.record(1, v4(5, 6, 7, 8));
  ASSERT_EQ(m.b.size(), 34u);
  m.name("Pointed.Example");
  EXPECT_EQ(pairs(dnsAnswers(m.b)), (Pairs{{"5.6.7.8", "pointed.example"}}));
}

TEST(DnsAnswers, PointerChainsEndAt16) {
  // The question is a pointer to a chain of further pointers placed after the
  // one answer (whose owner is the same pointer), ending in the name.
  auto chain = [](unsigned pointers) {
    Msg m;
    m.header(0x8180, 1, 1);
    m.pointer(34);
    m.kind();
    m.pointer(34);
    m.record(1, v4(9, 9, 9, 9));
    EXPECT_EQ(m.b.size(), 34u);
    for (unsigned i = 1; i < pointers; ++i) m.pointer(static_cast<unsigned>(m.b.size() + 2));
    m.name("deep.example");
    return m;
  };
  EXPECT_EQ(pairs(dnsAnswers(chain(16).b)), (Pairs{{"9.9.9.9", "deep.example"}}));
  EXPECT_TRUE(dnsAnswers(chain(17).b).empty());

  Msg loop;
  loop.header(0x8180, 1, 1);
  loop.pointer(12);  // points at itself
  loop.kind();
  EXPECT_TRUE(dnsAnswers(loop.b).empty());
}

TEST(DnsAnswers, ABadRecordIsSkippedAndACutMessageKeepsWhatCameBefore) {
  Msg m = response("example.com", 3);
  m.answer(1, v4(1, 1, 1, 1) + "x");  // A with RDLENGTH 5: skipped
  m.answer(1, v4(2, 2, 2, 2));
  m.answer(28, std::string(15, 'x'));  // AAAA of the wrong length: skipped
  EXPECT_EQ(pairs(dnsAnswers(m.b)), (Pairs{{"2.2.2.2", "example.com"}}));

  Msg cut = response("example.com", 3);
  cut.answer(1, v4(1, 1, 1, 1));
  cut.answer(1, v4(2, 2, 2, 2));
  cut.answer(1, v4(3, 3, 3, 3));
  for (size_t drop = 1; drop <= 15; ++drop)
    EXPECT_EQ(pairs(dnsAnswers(cut.b.substr(0, cut.b.size() - drop))), (Pairs{{"1.1.1.1", "example.com"}, {"2.2.2.2", "example.com"}}))
        << drop;
}

TEST(DnsAnswers, LabelsAreReadAsUtf8WithReplacement) {
  Msg m;
  m.header(0x8180, 1, 1);
  m.u8(3);
  m.b += "a\xff" "b";
  m.u8(2);
  m.b += "x.";  // a dot inside a label stays as it is
  m.u8(0);
  m.kind();
  m.answer(1, v4(1, 2, 3, 4));
  EXPECT_EQ(pairs(dnsAnswers(m.b)), (Pairs{{"1.2.3.4", "a\xEF\xBF\xBD" "b.x."}}));
}

namespace {
class Learn : public FilterTest {};
}  // namespace

namespace {

// An answer naming `name` at 1.2.3.4, for `ttl` seconds.
std::string at_1234(const std::string& name, uint32_t ttl = 60) {
  Msg m = response(name, 1);
  m.answer(1, v4(1, 2, 3, 4));
  m.b[m.b.size() - 10] = static_cast<char>(ttl >> 24);
  m.b[m.b.size() - 9] = static_cast<char>(ttl >> 16);
  m.b[m.b.size() - 8] = static_cast<char>(ttl >> 8);
  m.b[m.b.size() - 7] = static_cast<char>(ttl);
  return m.b;
}

}  // namespace

TEST_F(Learn, AnAddressKeepsEveryNameUntilItsAnswersLifetimeEnds) {
  std::string first = at_1234("First.example", 600);
  auto v = filter->inbound(first);
  EXPECT_EQ(v.pass, first.size());
  EXPECT_EQ(v.peek, 4096u);
  filter->inbound(at_1234("second.example", 5));  // under a minute: lasts a minute
  EXPECT_EQ(filter->names_of("1.2.3.4"), (std::vector<std::string>{"second.example", "first.example"}));
  // An IPv4-mapped address is another text: no name.
  EXPECT_TRUE(filter->names_of("::ffff:1.2.3.4").empty());
  loop.advance_seconds(kMinLifetime);
  EXPECT_EQ(filter->names_of("1.2.3.4"), (std::vector<std::string>{"first.example"}));
  filter->inbound(at_1234("first.example", 60));  // a shorter lifetime again does not cut it short
  loop.advance_seconds(600 - kMinLifetime);
  EXPECT_TRUE(filter->names_of("1.2.3.4").empty());
  EXPECT_EQ(filter->names_count(), 0u);
}

// A taken-back answer's names go from its addresses; names other answers
// gave stay.
TEST_F(Learn, ATakenBackAnswerLeavesItsAddressesOtherNames) {
  filter->inbound(at_1234("first.example"));
  filter->inbound(at_1234("good.example"));
  filter->unlearn(dnsAnswers(at_1234("good.example")));
  EXPECT_EQ(filter->names_of("1.2.3.4"), (std::vector<std::string>{"first.example"}));
  EXPECT_EQ(filter->names_count(), 1u);
  filter->unlearn(dnsAnswers(at_1234("first.example")));
  EXPECT_TRUE(filter->names_of("1.2.3.4").empty());
  EXPECT_EQ(filter->names_count(), 0u);
}

// Answers of thousands of addresses each (from a server a program runs
// behind the resolver): the table evicts one address at a time, and a name
// the block list refuses stays.
TEST_F(Learn, AFloodOfAnswersDoesNotWashOutARefusedName) {
  identity.codes["mail"] = unsigned_program("/usr/bin/mail");
  filter->setBlocklist(R"(["blocked.example"])");
  filter->inbound(at_1234("blocked.example"));
  for (unsigned answer = 0; answer < 6; ++answer) {
    Msg m = response("junk" + std::to_string(answer) + ".example", 4000);
    for (unsigned i = 0; i < 4000; ++i) m.answer(1, v4(10, answer, i >> 8, i & 255));
    filter->inbound(m.b);
    EXPECT_LE(filter->names_count(), kMaxNames);
    EXPECT_GT(filter->names_count(), 4000u * answer);  // nothing emptied at once
  }
  EXPECT_EQ(filter->names_of("1.2.3.4"), (std::vector<std::string>{"blocked.example"}));
  EXPECT_TRUE(filter->names_of("10.0.0.0").empty());  // the oldest junk went first
  EXPECT_EQ(filter->names_of("10.5.15.159"), (std::vector<std::string>{"junk5.example"}));
  EXPECT_EQ(filter->newFlow(flow(1, "mail", "1.2.3.4")), Verdict::drop);
}

// The names an address goes by all decide: a refused one refuses it whatever
// came after it, and the flow is reported under that name.
TEST_F(Learn, EveryNameOfAnAddressIsMatchedAgainstTheRulesAndTheBlockList) {
  identity.codes["mail"] = unsigned_program("/usr/bin/mail");
  connect();
  filter->setBlocklist(R"(["blocked.example"])");
  filter->setRules(R"({"apps":{"mail":{"hosts":{"good.example":true,"bad.example":false}}},"known":[]})");
  Msg alias = response("alias.example", 2);
  alias.answer(5, name_bytes("blocked.example"));
  alias.name("blocked.example");
  alias.record(1, v4(4, 4, 4, 4));
  struct Row {
    const char* what;
    std::vector<std::string> answers;
    std::string address;
    Verdict want;
    const char* reported;
  };
  for (const auto& [what, answers, address, want, reported] : std::vector<Row>{
           {"a block-listed name, then another", {at_1234("blocked.example"), at_1234("other.example")}, "1.2.3.4", Verdict::drop, "blocked.example"},
           {"a denied name, then an allowed one", {at_1234("bad.example"), at_1234("good.example")}, "1.2.3.4", Verdict::drop, "bad.example"},
           {"an alias of a block-listed name", {alias.b}, "4.4.4.4", Verdict::drop, "blocked.example"},
           {"an allowed name among others", {at_1234("other.example"), at_1234("good.example")}, "1.2.3.4", Verdict::track, "good.example"},
           {"no rule for any", {at_1234("other.example"), at_1234("more.example")}, "1.2.3.4", Verdict::pause, "more.example"},
       }) {
    make();
    connect();
    for (const auto& a : answers) filter->inbound(a);
    EXPECT_EQ(filter->newFlow(flow(1, "mail", address)), want) << what;
    filter->report(Report{Report::Event::statistics, 1, 10, 10});  // an allowed flow shows once it counts
    loop.advance_seconds(kTick);
    auto e = events();
    ASSERT_FALSE(e.empty()) << what;
    std::string seen = e.back().dump();
    EXPECT_NE(seen.find(std::string("\"") + reported + "\""), std::string::npos) << what << ": " << seen;
  }
}

// The table itself, on durations given by hand.
TEST(Names, SeveralNamesPerAddressEachUntilItsOwnLifetimeEnds) {
  using std::chrono::seconds;
  Names names(10);
  EXPECT_TRUE(names.give("1.1.1.1", {"a.example", "b.example"}, seconds(100), false, seconds(0)));
  EXPECT_TRUE(names.give("1.1.1.1", {"c.example"}, seconds(50), false, seconds(1)));
  EXPECT_FALSE(names.give("1.1.1.1", {"a.example"}, seconds(20), false, seconds(2)));  // known: not new, not cut short
  EXPECT_EQ(names.of("1.1.1.1", seconds(3)), (std::vector<std::string>{"a.example", "c.example", "b.example"}));
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(names.of("1.1.1.1", seconds(50)), (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_TRUE(names.of("1.1.1.1", seconds(100)).empty());
  EXPECT_EQ(names.size(), 0u);
  EXPECT_TRUE(names.give("1.1.1.1", {"c.example"}, seconds(200), false, seconds(100)));  // expired: new again
}

TEST(Names, TheLeastRecentlyUsedAddressGoesFirstOneAtATimeTheRefusedLast) {
  using std::chrono::seconds;
  const auto until = seconds(1000);
  Names names(4);
  names.give("guarded", {"blocked.example"}, until, true, seconds(0));
  for (const char* a : {"a", "b", "c"}) names.give(a, {std::string(a) + ".example"}, until, false, seconds(0));
  names.of("a", seconds(1));  // used: b is now the least recent
  names.give("d", {"d.example"}, until, false, seconds(1));
  EXPECT_TRUE(names.of("b", seconds(1)).empty());
  for (const char* a : {"a", "c", "d", "guarded"}) EXPECT_EQ(names.of(a, seconds(1)).size(), 1u) << a;
  // Two names at once: two others go, never the refused one while others are left.
  names.give("e", {"e1.example", "e2.example"}, until, false, seconds(2));
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(names.of("guarded", seconds(2)).size(), 1u);
  EXPECT_EQ(names.of("e", seconds(2)).size(), 2u);
  // One address over the bound alone keeps its most recent names.
  names.give("f", {"1", "2", "3", "4", "5", "6"}, until, false, seconds(3));
  EXPECT_EQ(names.of("f", seconds(3)), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_TRUE(names.of("guarded", seconds(3)).empty());
}

TEST(Resolvers, TheNameserverLinesOfAResolvConf) {
  EXPECT_EQ(nameservers("# generated\nsearch lan\nnameserver 192.168.1.1\n  nameserver\t2001:DB8::53  # note\n"
                        "nameserver fe80::1%eth0\n;nameserver 5.5.5.5\nnameserver\nnameserver bogus\nnameservers 6.6.6.6\n"
                        "options edns0\nnameserver 127.0.0.53"),
            (TextSet{"192.168.1.1", "2001:db8::53", "fe80::1", "127.0.0.53"}));
  EXPECT_TRUE(nameservers("").empty());
}

TEST(Resolvers, EveryFileCountsAndAChangedOneIsReadAgain) {
  TempDir dir;
  const std::string one = dir.path() + "/one.conf", two = dir.path() + "/two.conf";
  std::ofstream(one) << "nameserver 10.0.0.53\n";
  Resolvers resolvers({one, two, dir.path() + "/missing.conf"});
  EXPECT_TRUE(resolvers.contains("10.0.0.53"));
  EXPECT_FALSE(resolvers.contains("10.0.0.54"));
  std::ofstream(two) << "nameserver 10.0.0.54\n";  // appears
  EXPECT_TRUE(resolvers.contains("10.0.0.54"));
  std::ofstream(one) << "nameserver 10.0.0.55\n";  // rewritten, same size
  EXPECT_FALSE(resolvers.contains("10.0.0.53"));
  EXPECT_TRUE(resolvers.contains("10.0.0.55"));
  std::filesystem::rename(two, one);  // replaced by another file
  EXPECT_FALSE(resolvers.contains("10.0.0.55"));
  EXPECT_TRUE(resolvers.contains("10.0.0.54"));
}

namespace {

// A flow from this machine's port 40000 to a resolver's port 53.
Tuple resolver_flow(uint8_t last = 2) {
  Tuple t;
  t.family = AF_INET;
  t.protocol = 17;
  t.local = {198, 18, 0, 1};
  t.remote = {198, 18, 0, last};
  t.local_port = 40000;
  t.remote_port = 53;
  return t;
}

// The same flow as an answer on it is read: the resolver as the local end.
Tuple answered(Tuple t) {
  std::swap(t.local, t.remote);
  std::swap(t.local_port, t.remote_port);
  return t;
}

std::string message(unsigned id, unsigned flags, const std::string& question) {
  Msg m;
  m.header(flags, 1, 0);
  m.b[0] = static_cast<char>(id >> 8);
  m.b[1] = static_cast<char>(id & 255);
  m.question(question);
  return m.b;
}

}  // namespace

TEST(DnsQueries, OnlyTheAnswerToAQuerySentOnItsFlowCounts) {
  const std::string query = message(0x1234, 0x0100, "fine.example"), answer = message(0x1234, 0x8180, "fine.example");
  struct Row {
    const char* what;
    Tuple flow;
    std::string answer;
    bool counts;
  };
  for (const auto& [what, flow, reply, counts] : std::vector<Row>{
           {"the answer", answered(resolver_flow()), answer, true},
           {"another transaction id", answered(resolver_flow()), message(0x1235, 0x8180, "fine.example"), false},
           {"another question", answered(resolver_flow()), message(0x1234, 0x8180, "blocked.example"), false},
           {"the question's case changed", answered(resolver_flow()), message(0x1234, 0x8180, "Fine.example"), false},
           {"another resolver", answered(resolver_flow(3)), answer, false},
           {"the flow's own direction", resolver_flow(), answer, false},
       }) {
    DnsQueries queries;
    queries.sent(resolver_flow(), query, 64);
    EXPECT_EQ(queries.answer(flow, reply).kind == DnsQueries::Taught::teach, counts) << what;
  }
  DnsQueries queries;
  EXPECT_EQ(queries.answer(answered(resolver_flow()), answer).kind, DnsQueries::Taught::nothing);  // unsolicited
  queries.sent(resolver_flow(), answer, 64);  // an answer going out is no query
  EXPECT_EQ(queries.answer(answered(resolver_flow()), answer).kind, DnsQueries::Taught::nothing);
  queries.sent(resolver_flow(), query, 64);
  EXPECT_EQ(queries.answer(answered(resolver_flow()), answer).kind, DnsQueries::Taught::teach);
  EXPECT_EQ(queries.answer(answered(resolver_flow()), answer).kind, DnsQueries::Taught::nothing);  // answered once
  EXPECT_EQ(queries.pending(), 0u);
}

TEST(DnsQueries, TheTableOfQueriesIsBounded) {
  DnsQueries queries;
  for (unsigned id = 0; id < DnsQueries::kMaxPending + 10; ++id)
    queries.sent(resolver_flow(), message(id, 0x0100, "a.example"), 64);
  EXPECT_LE(queries.pending(), DnsQueries::kMaxPending);
  EXPECT_EQ(queries.answer(answered(resolver_flow()), message(DnsQueries::kMaxPending + 9, 0x8180, "a.example")).kind,
            DnsQueries::Taught::teach);
}

namespace {

// An answer to query 0x1234 for "good.example" at `address`, for `ttl` seconds.
std::string good_at(const std::string& address, uint32_t ttl = 60) {
  Msg m;
  m.header(0x8180, 1, 1);
  m.question("good.example");
  m.pointer(12);
  m.record(1, address, ttl);
  return m.b;
}

std::vector<DnsAddress> good_taught(const std::string& address) { return {{address, {"good.example"}, 60}}; }

}  // namespace

// A forged answer may come before the resolver's, or after it: whichever is
// second takes back what the first taught, and nothing after it teaches.
TEST(DnsQueries, ASecondAnswerWithOtherAddressesTakesBackWhatTheFirstTaught) {
  const std::string query = message(0x1234, 0x0100, "good.example");
  const std::string forged = good_at(v4(6, 6, 6, 6)), real = good_at(v4(1, 2, 3, 4));
  using T = DnsQueries::Taught;
  struct Row {
    const char* what;
    std::string second;
    T::Kind kind;
    std::vector<DnsAddress> addresses;
  };
  for (const auto& [what, second, kind, addresses] : std::vector<Row>{
           {"other addresses", real, T::take_back, good_taught("6.6.6.6")},
           {"the same addresses", forged, T::nothing, {}},
           {"the same with another lifetime", good_at(v4(6, 6, 6, 6), 30), T::nothing, {}},
           {"another question", message(0x1234, 0x8180, "evil.example"), T::nothing, {}},
       }) {
    DnsQueries queries;
    queries.sent(resolver_flow(), query, 64);
    auto first = queries.answer(answered(resolver_flow()), forged);
    EXPECT_EQ(first.kind, T::teach) << what;
    EXPECT_EQ(first.addresses, good_taught("6.6.6.6")) << what;
    auto taught = queries.answer(answered(resolver_flow()), second);
    EXPECT_EQ(taught.kind, kind) << what;
    EXPECT_EQ(taught.addresses, addresses) << what;
    if (kind != T::take_back) continue;
    // Once taken back, neither answer again nor a third one teaches.
    for (const std::string& more : {forged, real, good_at(v4(7, 7, 7, 7))})
      EXPECT_EQ(queries.answer(answered(resolver_flow()), more).kind, T::nothing) << what;
  }
}

// A program may not start its query afresh to wipe out the answer a second
// one is checked against: a query on an answered one's flow and id teaches
// nothing while that answer is kept.
TEST(DnsQueries, AQueryOnAnAnsweredQuerysFlowAndIdTeachesNothing) {
  DnsQueries queries;
  queries.sent(resolver_flow(), message(0x1234, 0x0100, "good.example"), 64);
  ASSERT_EQ(queries.answer(answered(resolver_flow()), good_at(v4(6, 6, 6, 6))).kind, DnsQueries::Taught::teach);
  queries.sent(resolver_flow(), message(0x1234, 0x0100, "other.example"), 64);
  EXPECT_EQ(queries.answer(answered(resolver_flow()), message(0x1234, 0x8180, "other.example")).kind,
            DnsQueries::Taught::nothing);
  EXPECT_EQ(queries.answer(answered(resolver_flow()), good_at(v4(1, 2, 3, 4))).kind, DnsQueries::Taught::take_back);
}

// A query that may stop short of its resolver can get only a forger's answer.
TEST(DnsQueries, AQueryBelowTheDefaultHopLimitTeachesNothing) {
  for (unsigned hops : {1u, 63u, 64u, 255u}) {
    DnsQueries queries(64);
    queries.sent(resolver_flow(), message(0x1234, 0x0100, "good.example"), hops);
    EXPECT_EQ(queries.answer(answered(resolver_flow()), good_at(v4(6, 6, 6, 6))).kind == DnsQueries::Taught::teach, hops >= 64)
        << hops;
  }
}

// Answered queries are kept for a second answer, but not without bound.
TEST(DnsQueries, TheAnsweredQueriesKeptAreBounded) {
  DnsQueries queries;
  for (unsigned id = 0; id <= DnsQueries::kMaxAnswered; ++id) {
    queries.sent(resolver_flow(), message(id, 0x0100, "good.example"), 64);
    std::string answer = good_at(v4(6, 6, 6, 6));
    answer[0] = static_cast<char>(id >> 8);
    answer[1] = static_cast<char>(id & 255);
    ASSERT_EQ(queries.answer(answered(resolver_flow()), answer).kind, DnsQueries::Taught::teach);
  }
  auto second = [&](unsigned id) {
    std::string answer = good_at(v4(1, 2, 3, 4));
    answer[0] = static_cast<char>(id >> 8);
    answer[1] = static_cast<char>(id & 255);
    return queries.answer(answered(resolver_flow()), answer).kind;
  };
  EXPECT_EQ(second(0), DnsQueries::Taught::nothing);  // the oldest went
  EXPECT_EQ(second(DnsQueries::kMaxAnswered), DnsQueries::Taught::take_back);
}

TEST(DnsQuestion, TheWrittenOutQuestionOfAMessageWithOne) {
  std::string m = message(7, 0x0100, "a.example");
  auto q = dnsQuestion(m);
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, m.substr(12));
  EXPECT_EQ(dnsId(m), 7);
  Msg two;
  two.header(0x0100, 2, 0);
  two.question("a.example");
  two.question("b.example");
  Msg pointer;
  pointer.header(0x0100, 1, 0);
  pointer.pointer(12);
  pointer.kind();
  for (const std::string& bad : {two.b, pointer.b, m.substr(0, m.size() - 1), m.substr(0, 12), std::string(5, '\0')})
    EXPECT_FALSE(dnsQuestion(bad)) << bad.size();
}
