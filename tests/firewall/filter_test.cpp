// The app's side of the filter link: reading event texts into the filter
// state, the usage log and the questions.
#include "firewall/filter.h"

#include <gtest/gtest.h>

#include "usage/hosts.h"
#include "platform/desktop.h"
#include "usage/store_log.h"
#include "testkit.h"

namespace {

// Each test gets a fresh loop at a fixed time and the UTC zone, so the day key "2024-05-08"
// matches that time. A recording notifier is installed for the fixture's life so notices can be
// counted.
struct FilterEvents : ::testing::Test {
  testkit::ScopedTz tz{"UTC"};
  fw::ManualLoop loop{1715166000};  // 2024-05-08 11:00 UTC
  fw::Background bg{1};
  fw::App app{loop, bg};
  desktop::RecordingNotifier notes;
  desktop::ScopedNotifier scoped{notes};

  void SetUp() override {
    // A suffix table holding only "com" makes a.example.com and b.example.com both reduce to
    // example.com. Fresh Log and Filter globals start each test empty.
    hosts::set(hosts::Suffixes::parse("com\n"), hosts::Trackers{});
    app.set_global(store::Log{});
    app.set_global(filter::Filter{});
  }
  void handle(std::string_view text) { filter::handle(text, app); }
  const filter::Filter& f() { return app.global<filter::Filter>(); }
  // Null means no event wrote anything to today's log. The malformed-events test relies on that to
  // show an event was ignored whole.
  const store::Day* today() {
    auto& days = app.global<store::Log>().days;
    auto it = days.find("2024-05-08");
    return it == days.end() ? nullptr : &it->second;
  }
};

TEST_F(FilterEvents, StatusWordsSetTheStateAndDetail) {
  // Each step is checked after its text is applied on top of every earlier step, because the
  // fixture's Filter carries over between them.
  struct Step {
    const char* text;
    filter::FilterState state;
    const char* detail;
    bool connected;
  } steps[] = {
      {R"({"status":"error","detail":"X"})", filter::FilterState::Error, "X", false},
      {R"({"status":"on","detail":""})", filter::FilterState::On, "", false},
      {R"({"connected":true})", filter::FilterState::On, "", true},
      {R"({"detail":"Y"})", filter::FilterState::On, "", true},
      {R"({"status":"paused"})", filter::FilterState::Off, "", true},
      {R"({"status":"approve","detail":"start it"})", filter::FilterState::Approve, "start it", true},
      {R"({"connected":false})", filter::FilterState::Approve, "start it", false},
      {R"({"status":"installing","detail":""} x)", filter::FilterState::Approve, "start it", false},
      {R"({"status":"on","status":"off"})", filter::FilterState::Approve, "start it", false},
      {R"({"status":"absent","detail":"not running"})", filter::FilterState::Absent, "not running", false},
      {R"({"status":"on","detail":""})", filter::FilterState::On, "", false},
      {R"({"status":"stopped","detail":"gone"})", filter::FilterState::Stopped, "gone", false},
  };
  // The steps are cumulative. "start it" from the approve step survives connected:false, an event
  // with trailing text and one with a duplicate "status" key, because the last two are ignored
  // whole. {"detail":"Y"} alone also leaves detail "".
  for (const auto& s : steps) {
    handle(s.text);
    EXPECT_EQ(f().state, s.state) << s.text;
    EXPECT_EQ(f().detail, s.detail) << s.text;
    EXPECT_EQ(f().connected, s.connected) << s.text;
  }
}

TEST_F(FilterEvents, TheLinkSaysWhetherThisUserMaySteerTheFilter) {
  EXPECT_TRUE(f().steers);  // until the filter says otherwise
  handle(R"({"connected":true,"steers":false,"group":"wheel"})");
  EXPECT_FALSE(f().steers);
  EXPECT_EQ(f().group, "wheel");
  handle(R"({"connected":false})");  // the link went away: what it said still holds
  EXPECT_FALSE(f().steers);
  handle(R"({"connected":true,"steers":true,"group":"sudo"})");
  EXPECT_TRUE(f().steers);
  EXPECT_EQ(f().group, "sudo");
}

TEST_F(FilterEvents, FlowsLandInTheLogByRegistrableDomain) {
  // The two Safari entries merge under example.com: 100+5 gives 105 and 10+1 gives 11. The third
  // entry has an empty app and host.
  handle(R"({"flows":[["Safari","a.example.com",100,10],["Safari","b.example.com",5,1],["","",7,7]]})");
  ASSERT_NE(today(), nullptr);
  auto safari = today()->hosts.find("Safari");
  ASSERT_NE(safari, today()->hosts.end());
  ASSERT_EQ(safari->second.size(), 1u);
  EXPECT_EQ(safari->second.begin()->first, "example.com");
  EXPECT_EQ(safari->second.begin()->second, (store::Pair{105, 11}));
  EXPECT_TRUE(today()->guessed.empty());
  // Empty names are kept as they are; one odd entry costs nothing else.
  EXPECT_NE(today()->hosts.find(""), today()->hosts.end());
}

TEST_F(FilterEvents, BlockedCountsAndTheRingOfTheLast100) {
  // The count 5 is added to Mail's blocked total for today, and one Event stamped with the loop's
  // time goes into the ring.
  handle(R"({"blocked":[["Mail","t.example.com",5]]})");
  EXPECT_EQ(today()->blocked.find("Mail")->second, 5u);
  ASSERT_EQ(f().blocked.size(), 1u);
  EXPECT_EQ(f().blocked[0], (filter::Event{1715166000, "Mail", "t.example.com"}));
  std::string many = R"({"blocked":[)";
  // 150 entries, h0 to h149, each with count 1.
  for (int i = 0; i < 150; ++i) many += (i ? "," : "") + std::string("[\"App\",\"h") + std::to_string(i) + "\",1]";
  handle(many + "]}");
  // Together with the Mail event that makes 151, so the oldest 51 (Mail and h0 to h49) fall out,
  // leaving h50 at the front.
  ASSERT_EQ(f().blocked.size(), 100u);
  EXPECT_EQ(f().blocked.front().host, "h50");
  EXPECT_EQ(f().blocked.back().host, "h149");
}

TEST_F(FilterEvents, OneQuestionPerAppUntilItIs600SecondsOld) {
  handle(R"({"ask":[["Zoom","zoom.us"],["Zoom","other.us"]]})");
  ASSERT_EQ(f().asks.size(), 2u);  // entries of one event are not compared with each other
  ASSERT_EQ(notes.notices().size(), 2u);
  EXPECT_EQ(notes.notices()[0].body, "Zoom wants to connect to zoom.us");
  EXPECT_EQ(notes.notices()[0].category, "ask");
  EXPECT_EQ(notes.notices()[0].app, "Zoom");
  // At 599 seconds the same question is neither added again nor notified again.
  loop.advance_seconds(599);
  handle(R"({"ask":[["Zoom","zoom.us"]]})");
  EXPECT_EQ(f().asks.size(), 2u);
  EXPECT_EQ(notes.notices().size(), 2u);
  // At exactly 600 seconds the old questions expire, so the limit includes 600 itself.
  loop.advance_seconds(1);
  handle(R"({"ask":[]})");  // an empty list still expires old questions
  EXPECT_TRUE(f().asks.empty());
  // After expiry the same app and host count as a new question: one entry and a third notice.
  handle(R"({"ask":[["Zoom","zoom.us"]]})");
  EXPECT_EQ(f().asks.size(), 1u);
  EXPECT_EQ(notes.notices().size(), 3u);
}

// A question lasts as long as its held connection: it goes when the filter
// gives that up (other apps' questions stay), and every one goes with the
// link, whose end releases what the filter held.
TEST_F(FilterEvents, AQuestionEndsWithItsHeldConnection) {
  handle(R"({"ask":[["Zoom","zoom.us"],["curl","a.example"]]})");
  loop.advance_seconds(20);
  // Only the "ended" entry matters for questions here. Zoom's zoom.us question goes, curl's stays,
  // and the block count and empty lists do not touch questions.
  handle(R"({"flows":[],"blocked":[["Zoom","zoom.us",1]],"ask":[],"ended":[["Zoom","zoom.us"]]})");
  ASSERT_EQ(f().asks.size(), 1u);
  EXPECT_EQ(f().asks[0].app, "curl");
  // A connected:true event without a drop in the link keeps the questions.
  handle(R"({"connected":true})");
  EXPECT_EQ(f().asks.size(), 1u);
  handle(R"({"connected":false})");
  EXPECT_TRUE(f().asks.empty());
  handle(R"({"ask":[["Zoom","zoom.us"]]})");  // asked again once it connects again
  EXPECT_EQ(f().asks.size(), 1u);
}

TEST_F(FilterEvents, MalformedEventsAreIgnoredWhole) {
  // In turn: a flow with 3 items and one with 5 where 4 are needed, a negative count, an ask with
  // one item, a second object after the first, an array at the top, and empty text. Each is
  // dropped whole, so no log day appears and no notice goes.
  for (const char* text : {R"({"flows":[["A","h",1]]})", R"({"flows":[["A","h",1,2,3]]})", R"({"blocked":[["A","h",-1]]})",
                           R"({"ask":[["A"]]})", R"({"flows":[["A","h",1,2]]}{})", R"([])", ""}) {
    handle(text);
    EXPECT_EQ(today(), nullptr) << text;
  }
  EXPECT_TRUE(notes.notices().empty());
}

// No fixture here: start leaves the state Off when available() reports false.
TEST(FilterStart, WithoutTheInstalledFilterNothingStarts) {
  fw::ManualLoop loop;
  fw::Background bg{1};
  fw::App app{loop, bg};
  filter::start(app);
  EXPECT_FALSE(filter::available());
  EXPECT_EQ(app.global<filter::Filter>().state, filter::FilterState::Off);
  EXPECT_TRUE(filter::send(false, "{}"));  // dropped, no bridge
}

}  // namespace
