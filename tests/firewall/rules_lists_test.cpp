// Block lists: the line rule, downloads through curl, includes, and the
// all-or-nothing refresh with its timing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firewall/firewall.h"
#include "platform/process.h"
#include "rules_test_support.h"

namespace {

using rules_test::AppOnLoop;
using rules_test::Site;
using testing::ElementsAre;

// ---------------------------------------------------------------- the line rule

struct Line {
  // The line handed to parse_list on its own, as the whole list text.
  const char* text;
  const char* domain;  // nullptr: the line gives nothing
};

// Runs every Line case below through one test body; each instantiated suite only adds cases.
class LineRule : public testing::TestWithParam<Line> {};

TEST_P(LineRule, GivesItsDomainOrNothing) {
  // A single line is the whole list here, so the result holds at most one name.
  auto names = rules::parse_list(GetParam().text);
  if (GetParam().domain) {
    // The name must come back lowercased and without trailing dots, whatever the line's case, as
    // the Ads.Example.COM. case shows.
    EXPECT_THAT(names, ElementsAre(GetParam().domain)) << GetParam().text;
  } else {
    EXPECT_THAT(names, testing::IsEmpty()) << GetParam().text;
  }
}

// A leading IPv4 or IPv6 address is skipped and only the first name after it counts. localhost,
// bare addresses and a name that is itself an address give nothing. A malformed address spoils the
// whole line: three parts, a prefix length or a zone. Text from # on is dropped, and a trailing \r
// is trimmed. Underscores pass, but non-ASCII bytes, paths, two plain words and names that are
// only dots give nothing.
INSTANTIATE_TEST_SUITE_P(
    Hosts, LineRule,
    testing::Values(Line{"0.0.0.0 ads.example.com", "ads.example.com"}, Line{"127.0.0.1 localhost", nullptr},
                    Line{"::1 localhost", nullptr}, Line{"10.1.2.3 Ads.Example.COM.", "ads.example.com"},
                    Line{"0.0.0.0\tads.example.com other.example.com", "ads.example.com"},
                    Line{"  ::ffff:1.2.3.4   x.example  ", "x.example"}, Line{"ads.example.com # comment", "ads.example.com"},
                    Line{"# ads.example.com", nullptr}, Line{"0.0.0.0 ads.example.com#tail", "ads.example.com"},
                    Line{"example com", nullptr}, Line{"1.2.3.4", nullptr}, Line{"0.0.0.0 1.2.3.4", nullptr},
                    Line{"2001:db8::1", nullptr}, Line{"bad_name.example", "bad_name.example"},
                    Line{"1.2.3 ads.example.com", nullptr}, Line{"0.0.0.0/8 ads.example.com", nullptr},
                    Line{"fe80::1%eth0 ads.example.com", nullptr}, Line{"...", nullptr}, Line{"a..", nullptr},
                    Line{"ads.example.com...", "ads.example.com"}, Line{"[Adblock Plus 2.0]", nullptr},
                    Line{"0.0.0.0 b\xC3\xBC" "cher.example", nullptr}, Line{"x.example/path", nullptr},
                    Line{"", nullptr}, Line{"   ", nullptr}, Line{"ads.example.com\r", "ads.example.com"}));

// Only ||name with an optional ^, an optional trailing | and options from the accepted lowercase
// set gives the name. The set is third-party, 3p, important, all, doc and document. Any other
// option, a capitalized one, an empty one from $$, exceptions (@@), ! lines, paths and wildcards
// give nothing.
INSTANTIATE_TEST_SUITE_P(
    Filters, LineRule,
    testing::Values(Line{"||ads.example.com^", "ads.example.com"}, Line{"||ads.example.com^$third-party", "ads.example.com"},
                    Line{"||ads.example.com^|", "ads.example.com"}, Line{"||ads.example.com", "ads.example.com"},
                    Line{"||ads.example.com^$script", nullptr}, Line{"||ads.example.com^$important,3p", "ads.example.com"},
                    Line{"||ads.example.com^$domain=example.org", nullptr}, Line{"||ads.example.com^$all,doc,document", "ads.example.com"},
                    Line{"||ads.example.com^$Important", nullptr}, Line{"||ads.example.com^||$3p", "ads.example.com"},
                    Line{"||ads.example.com^$$3p", nullptr}, Line{"||Ads.Example.com.^", "ads.example.com"},
                    Line{"@@||ads.example.com^", nullptr}, Line{"!#include extra.txt", nullptr},
                    Line{"! comment", nullptr}, Line{"||ads.example.com/path^", nullptr}, Line{"||*.example.com^", nullptr}));

// Both \r\n and \n end a line, and empty lines and localhost add nothing. Order and repeats
// survive; merging repeats is left to blocklist_text.
TEST(ParseList, KeepsOrderAndDuplicatesAcrossLineEnds) {
  EXPECT_THAT(rules::parse_list("b.example\r\n0.0.0.0 a.example\n\nb.example\nlocalhost\n||c.example^"),
              ElementsAre("b.example", "a.example", "b.example", "c.example"));
}

// ---------------------------------------------------------------- curl

TEST(Fetch, RunsCurlWithTheAddressAfterUrlAndOnlyWebSchemes) {
  // The stub records each request and answers every one with a zero status and some output text;
  // fetch must return that text unchanged.
  platform::RecordingRunner runner([](const platform::ProcessRequest&) -> fw::Result<platform::ProcessOutput> {
    return platform::ProcessOutput{0, false, "a.example\n", "ignored", ""};
  });
  // For this scope, process runs go to the stub instead of starting real processes.
  platform::ScopedRunner installed(runner);
  // The space and the query stay in the address exactly as given.
  EXPECT_EQ(rules::fetch("https://l.example/x?a=b c"), "a.example\n");
  ASSERT_EQ(runner.calls().size(), 1u);
  // -s silences progress, -f turns HTTP errors into a failing exit and -L follows redirects. The
  // time cap is 60 s, and the first request and every redirect are held to http and https.
  // 67108864 is 64 × 2^20 bytes. The address comes after --url, so text starting with a dash is
  // never read as an option.
  EXPECT_EQ(runner.calls()[0].argv,
            (std::vector<std::string>{"/usr/bin/curl", "-sfL", "--max-time", "60", "--proto", "=http,https",
                                      "--proto-redir", "=http,https", "--max-filesize", "67108864", "--url",
                                      "https://l.example/x?a=b c"}));
  // Each of these is refused before any process starts: other schemes, option-like text, an
  // uppercase scheme, leading space, no scheme and empty text.
  for (const char* url : {"file:///etc/passwd", "ftp://l.example/x", "-K/etc/passwd", "--config=x", "HTTP://l.example",
                          " https://l.example", "l.example/list.txt", "gopher://x", ""}) {
    EXPECT_EQ(rules::fetch(url), std::nullopt) << url;
  }
  // Still the single call from above: none of the refused addresses reached the runner.
  EXPECT_EQ(runner.calls().size(), 1u);
}

TEST(Fetch, FailuresAreNoneAndBadUtf8IsReplaced) {
  std::string out;
  // The stub reads these on each call; a negative status makes the runner itself fail instead of
  // returning an output.
  int status = 0;
  platform::RecordingRunner runner([&](const platform::ProcessRequest&) -> fw::Result<platform::ProcessOutput> {
    if (status < 0) return fw::err("cannot start");
    return platform::ProcessOutput{status, false, out, "", ""};
  });
  platform::ScopedRunner installed(runner);
  // 22 is curl's exit for an HTTP error under -f; a non-zero status like this gives nullopt.
  status = 22;
  EXPECT_EQ(rules::fetch("http://l.example/"), std::nullopt);
  // A runner that cannot start the process also gives nullopt, not an error.
  status = -1;
  EXPECT_EQ(rules::fetch("http://l.example/"), std::nullopt);
  status = 0;
  // Invalid and cut-off byte sequences sit between valid multibyte ones. The valid ones pass
  // through untouched and the bad bytes are swapped for a fixed replacement sequence.
  out = "a\xFF" "b\xE2\x82" "c\xC3\xA9\xF0\x9F\x98\x80\xED\xA0\x80";
  EXPECT_EQ(rules::fetch("http://l.example/"),
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Fetch, DownloadsOverLoopback) {
  // Site serves files over loopback, so this runs the real curl.
  Site site;
  site.put("/list.txt", "0.0.0.0 a.example\n");
  EXPECT_EQ(rules::fetch(site.url("/list.txt")), "0.0.0.0 a.example\n");
  // An unknown path is an HTTP error, so curl -f fails and fetch gives nullopt.
  EXPECT_EQ(rules::fetch(site.url("/missing.txt")), std::nullopt);
}

TEST(Fetch, RefusesMoreThanSixtyFourMebibytes) {
  // Answers every request with one byte more than 64 × 2^20, the --max-filesize cap, so curl
  // refuses the body.
  testkit::HttpServer server([&](const testkit::HttpRequest&) {
    return testkit::HttpResponse{200, std::string((64u << 20) + 1, 'a'), "text/plain", {}};
  });
  EXPECT_EQ(rules::fetch(server.url() + "/big.txt"), std::nullopt);
}

// ---------------------------------------------------------------- includes

TEST(Includes, AppendsFilesNextToTheListOneLevelDeep) {
  Site site;
  site.put("/lists/extra.txt", "||b.example^\n!#include deeper.txt\n");
  site.put("/lists/sub/more.txt", "c.example");
  site.put("/lists/deeper.txt", "d.example");
  site.put("/x.txt", "evil.example");
  // Include forms covered: plain, ended by \r\n, extra spaces around a subfolder path, a parent
  // path, an absolute address, a missing file, an indented line, and a tab in place of the space.
  std::string main = "a.example\n!#include extra.txt\r\n!#include  sub/more.txt \n!#include ../x.txt\n"
                     "!#include http://127.0.0.1/x.txt\n!#include missing.txt\n !#include deeper.txt\n!#include\textra.txt";
  std::string url = site.url("/lists/main.txt");
  // with_includes takes the list's own address, so relative names resolve next to /lists/.
  std::string all = rules::with_includes(url, main);
  // Only extra.txt and sub/more.txt are appended, each after a newline, and the include lines stay
  // in the text. The parent path, the absolute address and the indented form add nothing. The tab
  // form repeats extra.txt and adds nothing more. The missing file adds nothing, though it is
  // requested.
  EXPECT_EQ(all, main + "\n" + "||b.example^\n!#include deeper.txt\n" + "\n" + "c.example");
  // Include lines begin with !, so they give no names. The three names come from main, extra.txt
  // and sub/more.txt.
  EXPECT_THAT(rules::parse_list(all), ElementsAre("a.example", "b.example", "c.example"));
  // The include inside extra.txt is not followed: includes go one level only.
  EXPECT_EQ(site.hits("/lists/deeper.txt"), 0u);
  EXPECT_EQ(site.hits("/x.txt"), 0u);
  // The missing file is requested once, and its failure leaves the rest of the text intact.
  EXPECT_EQ(site.hits("/lists/missing.txt"), 1u);
}

TEST(Includes, NoIncludeLinesGiveTheTextAndANewline) {
  // Without includes the text still gains a final newline.
  EXPECT_EQ(rules::with_includes("https://l.example/a.txt", "a.example"), "a.example\n");
}

// ---------------------------------------------------------------- refreshing the lists

class Lists : public testing::Test {
 protected:
  // set_list(app, url, on, own) with on true; own marks the list as the user's own rather than one
  // offered by the catalog.
  void subscribe(const std::string& path, bool own = false) {
    firewall::set_list(env.app, site.url(path), true, own);
  }
  // The joined block list as written to the store, the same text that is sent to the filter.
  std::string blocklist_file() { return testkit::read_file(store::file("blocklist.json")); }

  Site site;
  AppOnLoop env;
};

TEST_F(Lists, JoinsEveryListIntoOneSortedFileAndSendsIt) {
  // a.txt repeats shared.example, and b.txt names it again in filter form.
  site.put("/a.txt", "0.0.0.0 z.example\n0.0.0.0 shared.example\n0.0.0.0 shared.example\n");
  site.put("/b.txt", "||shared.example^\n||b.example^\n");
  subscribe("/a.txt");
  subscribe("/b.txt", true);
  // fetch_lists only starts a run on the background pool; fetching is already set when it returns.
  rules::fetch_lists(env.app);
  EXPECT_TRUE(env.firewall().fetching);
  // settle lets both the download and the main-thread step that takes its result finish.
  env.settle();
  // The union of both lists, without repeats, sorted by bytes.
  const char* joined = R"(["b.example","shared.example","z.example"])";
  EXPECT_EQ(blocklist_file(), joined);
  EXPECT_THAT(env.sent, ElementsAre(joined));
  const Firewall& fw = env.firewall();
  EXPECT_FALSE(fw.fetching);
  ASSERT_EQ(fw.lists.size(), 2u);
  // domains counts the lines that gave a name, repeats included, so a.txt counts 3. updated is the
  // loop clock at the run, 1700000000.
  EXPECT_EQ(fw.lists[0], (List{site.url("/a.txt"), 3, 1700000000, false}));
  EXPECT_EQ(fw.lists[1], (List{site.url("/b.txt"), 2, 1700000000, true}));
  // lists_tried marks the start of the run; later runs use it to hold back retries.
  EXPECT_EQ(fw.lists_tried, 1700000000);
  // The new counts and times are saved with the record.
  auto saved = store::read<Firewall>(store::file("firewall.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->lists, fw.lists);
}

TEST_F(Lists, AFailingListKeepsItsLastGoodCopyOrIsLeftOutAndEveryOtherListGoesThrough) {
  site.put("/sub.txt", "s1.example\ns2.example");
  site.put("/own.txt", "o1.example");
  subscribe("/sub.txt");
  subscribe("/own.txt", true);
  rules::fetch_lists(env.app);
  env.settle();
  // The first run succeeds for both lists, so each now has a good copy of its names.
  EXPECT_THAT(env.sent, ElementsAre(R"(["o1.example","s1.example","s2.example"])"));

  // The subscription goes away, a list that never came is added, and the own list grows.
  site.remove("/sub.txt");
  // never.txt is not on the site, so it fails from its first try.
  subscribe("/never.txt");
  site.put("/own.txt", "o1.example\no2.example");
  // 60 s later, so times set by this run differ from those set by the first.
  env.loop.advance_seconds(60);
  rules::fetch_lists(env.app);
  env.settle();
  const char* joined = R"(["o1.example","o2.example","s1.example","s2.example"])";
  ASSERT_EQ(env.sent.size(), 2u);
  EXPECT_EQ(env.sent[1], joined);
  EXPECT_EQ(blocklist_file(), joined);
  const Firewall& fw = env.firewall();
  // The failing subscription keeps its count and update time from the first run and gains the
  // failure time 1700000060. Its old names s1 and s2 still join.
  EXPECT_EQ(fw.lists[0], (List{site.url("/sub.txt"), 2, 1700000000, false, 1700000060}));
  EXPECT_EQ(fw.lists[1], (List{site.url("/own.txt"), 2, 1700000060, true, 0}));
  // Never downloaded: no count, no update time, only the failure time, and no names to join.
  EXPECT_EQ(fw.lists[2], (List{site.url("/never.txt"), 0, 0, false, 1700000060}));
  // held is the number of names sent: o1, o2, s1, s2.
  EXPECT_EQ(fw.held, 4u);

  // Back again: its new names replace the old copy.
  site.put("/sub.txt", "s3.example");
  rules::fetch_lists(env.app);
  env.settle();
  // A good download replaces the kept copy whole, so s1 and s2 are gone.
  EXPECT_EQ(env.sent.back(), R"(["o1.example","o2.example","s3.example"])");
  // Success clears the failure time back to 0.
  EXPECT_EQ(env.firewall().lists[0].failed, 0);
  EXPECT_EQ(env.firewall().held, 3u);
}

TEST_F(Lists, AListTurnedOffLosesItsCopy) {
  site.put("/sub.txt", "s1.example");
  subscribe("/sub.txt");
  rules::fetch_lists(env.app);
  env.settle();
  site.remove("/sub.txt");
  // Switching off drops the kept copy, so after switching back on the failed download leaves
  // nothing to join.
  firewall::set_list(env.app, site.url("/sub.txt"), false, false);
  subscribe("/sub.txt");
  rules::fetch_lists(env.app);
  env.settle();
  // An empty array, not the old s1.example.
  EXPECT_EQ(env.sent.back(), "[]");
}

TEST_F(Lists, AJoinedListTooLargeForTheFilterKeepsThePreviousOneAndSaysSo) {
  // An earlier joined list that must survive the refused one.
  testkit::write_file(store::file("blocklist.json"), R"(["old.example"])");
  // Two lists, each within the download limit, join to more than the link carries.
  // Long names: fewer of them to download, parse and sort.
  const std::string pad(190, 'n');
  for (int part : {0, 1}) {
    std::string text;
    // Part 1 starts its numbers at 1000000, so the two lists share no name and the join keeps all
    // 340000.
    for (int i = 0; i < 170000; ++i) text += pad + std::to_string(part * 1000000 + i) + ".example\n";
    site.put("/" + std::to_string(part) + ".txt", std::move(text));
    subscribe("/" + std::to_string(part) + ".txt");
  }
  testkit::CaptureStderr err;
  rules::fetch_lists(env.app);
  env.settle();
  // Nothing reaches the filter, and the file on disk keeps the old list.
  EXPECT_TRUE(env.sent.empty());
  EXPECT_EQ(blocklist_file(), R"(["old.example"])");
  const Firewall& fw = env.firewall();
  EXPECT_EQ(fw.lists[0].domains, 170000u);  // the downloads themselves went well
  ASSERT_TRUE(fw.refused.has_value());
  EXPECT_EQ(fw.refused->names, 340000u);  // every name counted, none of them sent
  EXPECT_GT(fw.refused->bytes, filter::kMaxText);
  // With nothing sent, held is cleared rather than left at an old count.
  EXPECT_EQ(fw.held, std::nullopt);
  EXPECT_NE(err.take().find("Purlow: the block list is too large for the filter"), std::string::npos);

  // A later list that fits goes through and clears the problem.
  site.put("/1.txt", "b.example");
  rules::fetch_lists(env.app);
  env.settle();
  EXPECT_EQ(env.sent.size(), 1u);
  // Nothing was refused this time, so the refused record goes away.
  EXPECT_EQ(env.firewall().refused, std::nullopt);
  EXPECT_EQ(env.firewall().held, 170001u);
}

TEST_F(Lists, NoListsWriteAndSendAnEmptyArray) {
  // With no lists the run still writes and sends, so the filter is told the list is empty.
  rules::fetch_lists(env.app);
  env.settle();
  EXPECT_EQ(blocklist_file(), "[]");
  EXPECT_THAT(env.sent, ElementsAre("[]"));
}

TEST_F(Lists, CallsDuringARunCauseExactlyOneMoreRun) {
  site.put("/a.txt", "first.example");
  subscribe("/a.txt");
  rules::fetch_lists(env.app);
  // Background work is done, but the main loop has not yet run the step that takes the result, so
  // the run still counts as going.
  env.bg.wait_idle();  // the download is done; its result waits for the main thread
  site.put("/a.txt", "second.example");
  // Each call during the run only sets refetch, so three calls start no more than one extra run.
  for (int i = 0; i < 3; ++i) rules::fetch_lists(env.app);
  EXPECT_TRUE(env.firewall().refetch);
  env.settle();
  // The first run plus the one extra run.
  EXPECT_EQ(site.hits("/a.txt"), 2u);
  EXPECT_EQ(blocklist_file(), R"(["second.example"])");
  // Only the extra run's result is sent; first.example never reaches the filter.
  EXPECT_THAT(env.sent, ElementsAre(R"(["second.example"])"));
  EXPECT_FALSE(env.firewall().fetching);
  EXPECT_FALSE(env.firewall().refetch);
}

TEST_F(Lists, AListRemovedDuringARunIsNotBroughtBack) {
  site.put("/a.txt", "a.example");
  site.put("/b.txt", "b.example");
  subscribe("/a.txt");
  subscribe("/b.txt");
  rules::fetch_lists(env.app);
  // Switched off after the run has started but before its result is handled on the main loop.
  firewall::set_list(env.app, site.url("/a.txt"), false, false);
  env.settle();
  ASSERT_EQ(env.firewall().lists.size(), 1u);
  // Taking the result keeps b.txt's entry and does not re-add a.txt.
  EXPECT_EQ(env.firewall().lists[0].url, site.url("/b.txt"));
  // The run still joins what it downloaded; the next run drops the removed list's names.
  EXPECT_THAT(env.sent, ElementsAre(R"(["a.example","b.example"])"));
}

TEST_F(Lists, SetListReplacesTheEntryWithoutDownloading) {
  subscribe("/a.txt");
  // Changes the kept count, so the checks below show whether set_list keeps or resets it.
  env.app.update_global<Firewall>([](Firewall& fw, fw::App&) { fw.lists[0].domains = 9; });
  subscribe("/b.txt");
  // Setting a.txt again moves it to the end, with own now true and its count and time reset to
  // zero.
  subscribe("/a.txt", true);
  const auto& lists = env.firewall().lists;
  EXPECT_EQ(lists, (std::vector<List>{List{site.url("/b.txt"), 0, 0, false}, List{site.url("/a.txt"), 0, 0, true}}));
  firewall::set_list(env.app, site.url("/b.txt"), false, false);
  EXPECT_EQ(env.firewall().lists.size(), 1u);
  // set_list only edits and saves the record; no download was made.
  EXPECT_EQ(site.requests(), 0u);
  EXPECT_EQ(store::read<Firewall>(store::file("firewall.json"))->lists, env.firewall().lists);
}

// Ticks the download part of the rules loop every 5 seconds for `seconds`.
// The catalog is asked of the test's own server, which knows none of it.
void tick_for(Site& site, AppOnLoop& env, int seconds) {
  // One tick per 5 s, so 300 s gives 60 ticks, at t = 0 through 295.
  for (int t = 0; t < seconds; t += 5) {
    // The test site answers the catalog address with an error, so only the list downloads matter
    // here.
    rules::refresh_downloads(env.app, site.url("/catalog"));
    env.settle();
    env.loop.advance_seconds(5);
  }
}

TEST_F(Lists, AFailingListIsTriedAgainOnlyAfterFiveMinutes) {
  site.put("/a.txt", "a.example");
  subscribe("/a.txt");
  subscribe("/dead.txt");
  // The run at t = 0 downloads both lists. dead.txt never succeeds, so its update time stays 0 and
  // the lists stay stale. Only lists_tried, set at t = 0, holds back the next run.
  tick_for(site, env, 300);  // t = 0 … 295
  EXPECT_EQ(site.hits("/dead.txt"), 1u);
  EXPECT_EQ(site.hits("/a.txt"), 1u);
  tick_for(site, env, 5);  // t = 300: exactly 300 s after the try
  // 300 s after the try is not yet more than 300 s, so no run starts.
  EXPECT_EQ(site.hits("/dead.txt"), 1u);
  tick_for(site, env, 5);  // t = 305
  EXPECT_EQ(site.hits("/dead.txt"), 2u);
  EXPECT_EQ(site.hits("/a.txt"), 2u);  // every list is downloaded again
  EXPECT_THAT(env.sent, ElementsAre(R"(["a.example"])", R"(["a.example"])"));  // the working list goes through
}

TEST_F(Lists, ListsAreDownloadedAgainADayAfterSuccess) {
  site.put("/a.txt", "a.example");
  subscribe("/a.txt");
  // The first run sets a.txt's update time to the start time.
  rules::refresh_downloads(env.app, site.url("/catalog"));
  env.settle();
  EXPECT_EQ(site.hits("/a.txt"), 1u);
  // Exactly a day later is not past a day: no run.
  env.loop.advance_seconds(86400);
  rules::refresh_downloads(env.app, site.url("/catalog"));
  env.settle();
  EXPECT_EQ(site.hits("/a.txt"), 1u);
  env.loop.advance_seconds(1);
  // One second past a day the list is stale and is downloaded again.
  rules::refresh_downloads(env.app, site.url("/catalog"));
  env.settle();
  EXPECT_EQ(site.hits("/a.txt"), 2u);
}

}  // namespace
