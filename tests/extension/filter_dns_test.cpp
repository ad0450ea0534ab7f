// Host names learnt from DNS answers: which messages are read, which records
// count, compression pointers, truncated and malformed messages.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "extension/dns.h"
#include "extension/dns_queries.h"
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
  void record(unsigned type, const std::string& rdata) {
    u16(type);
    u16(1);
    u16(0);
    u16(60);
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

}  // namespace

TEST(DnsAnswers, EveryAddressGoesToTheLowerCasedQuestionNameInOrder) {
  Msg m = response("Example.COM", 3);
  m.answer(1, v4(93, 184, 216, 34));
  m.answer(28, v6_doc1());
  m.answer(1, v4(10, 0, 0, 1));
  EXPECT_EQ(dnsAnswers(m.b),
            (Pairs{{"93.184.216.34", "example.com"}, {"2001:db8::1", "example.com"}, {"10.0.0.1", "example.com"}}));
}

TEST(DnsAnswers, AliasRecordsAreSkippedAndTheirTargetsCreditedToTheQuestion) {
  Msg m = response("www.example.com", 2);
  Msg target;
  target.name("cdn.example.net");
  m.answer(5, target.b);  // CNAME
  m.answer(1, v4(1, 2, 3, 4));
  EXPECT_EQ(dnsAnswers(m.b), (Pairs{{"1.2.3.4", "www.example.com"}}));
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
  EXPECT_EQ(dnsAnswers(m.b), (Pairs{{"5.6.7.8", "pointed.example"}}));
}

TEST(DnsAnswers, PointerChainsEndAt16) {
  // The question is a pointer to a chain of further pointers placed after the
  // one answer (whose owner is the root name), ending in the name.
  auto chain = [](unsigned pointers) {
    Msg m;
    m.header(0x8180, 1, 1);
    m.pointer(33);
    m.kind();
    m.u8(0);
    m.record(1, v4(9, 9, 9, 9));
    EXPECT_EQ(m.b.size(), 33u);
    for (unsigned i = 1; i < pointers; ++i) m.pointer(static_cast<unsigned>(m.b.size() + 2));
    m.name("deep.example");
    return m;
  };
  EXPECT_EQ(dnsAnswers(chain(16).b), (Pairs{{"9.9.9.9", "deep.example"}}));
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
  EXPECT_EQ(dnsAnswers(m.b), (Pairs{{"2.2.2.2", "example.com"}}));

  Msg cut = response("example.com", 3);
  cut.answer(1, v4(1, 1, 1, 1));
  cut.answer(1, v4(2, 2, 2, 2));
  cut.answer(1, v4(3, 3, 3, 3));
  for (size_t drop = 1; drop <= 15; ++drop)
    EXPECT_EQ(dnsAnswers(cut.b.substr(0, cut.b.size() - drop)), (Pairs{{"1.1.1.1", "example.com"}, {"2.2.2.2", "example.com"}}))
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
  EXPECT_EQ(dnsAnswers(m.b), (Pairs{{"1.2.3.4", "a\xEF\xBF\xBD" "b.x."}}));
}

namespace {
class Learn : public FilterTest {};
}  // namespace

TEST_F(Learn, TheLastNameForAnAddressWinsAndTheInboundDataPassesOn) {
  Msg a = response("first.example", 1);
  a.answer(1, v4(1, 2, 3, 4));
  Msg b = response("second.example", 1);
  b.answer(1, v4(1, 2, 3, 4));
  auto v = filter->inbound(a.b);
  EXPECT_EQ(v.pass, a.b.size());
  EXPECT_EQ(v.peek, 4096u);
  filter->inbound(b.b);
  EXPECT_EQ(filter->name_of("1.2.3.4"), "second.example");
  // An IPv4-mapped address is another text: no name.
  EXPECT_EQ(filter->name_of("::ffff:1.2.3.4"), std::nullopt);
}

TEST_F(Learn, TheTableIsEmptiedOnceItHolds20001) {
  for (unsigned i = 0; i < 20001; ++i) {
    Msg m = response("n.example", 1);
    m.answer(1, v4(10, i >> 16, (i >> 8) & 255, i & 255));
    filter->learn(m.b);
  }
  EXPECT_EQ(filter->names_count(), 20001u);
  Msg nothing = response("q.example", 0);
  filter->learn(nothing.b);  // yields no pairs: the table is not touched
  EXPECT_EQ(filter->names_count(), 20001u);
  Msg last = response("last.example", 2);
  last.answer(1, v4(8, 8, 8, 8));
  last.answer(1, v4(8, 8, 4, 4));
  filter->learn(last.b);
  EXPECT_EQ(filter->names_count(), 2u);
  EXPECT_EQ(filter->name_of("8.8.4.4"), "last.example");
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
    queries.sent(resolver_flow(), query);
    EXPECT_EQ(queries.answers(flow, reply), counts) << what;
  }
  DnsQueries queries;
  EXPECT_FALSE(queries.answers(answered(resolver_flow()), answer));  // unsolicited
  queries.sent(resolver_flow(), answer);                              // an answer going out is no query
  EXPECT_FALSE(queries.answers(answered(resolver_flow()), answer));
  queries.sent(resolver_flow(), query);
  EXPECT_TRUE(queries.answers(answered(resolver_flow()), answer));
  EXPECT_FALSE(queries.answers(answered(resolver_flow()), answer));  // answered once
  EXPECT_EQ(queries.pending(), 0u);
}

TEST(DnsQueries, TheTableOfQueriesIsBounded) {
  DnsQueries queries;
  for (unsigned id = 0; id < DnsQueries::kMaxPending + 10; ++id) queries.sent(resolver_flow(), message(id, 0x0100, "a.example"));
  EXPECT_LE(queries.pending(), DnsQueries::kMaxPending);
  EXPECT_TRUE(queries.answers(answered(resolver_flow()), message(DnsQueries::kMaxPending + 9, 0x8180, "a.example")));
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
