// A day's guessed hosts: apps and their hosts read in byte order of the names
// whatever order they came in, marks that come and go, and the apps that keep
// an entry with no hosts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "usage/guesses.h"

namespace {

using store::Guesses;
using Listing = std::vector<std::pair<std::string, std::vector<std::string>>>;

fw::Name N(const char* s) { return fw::Name(s); }

Listing listing(const Guesses& g) {
  Listing out;
  for (const auto& [app, hosts] : g) {
    std::vector<std::string> names;
    for (fw::Name h : hosts) names.push_back(h.str());
    out.emplace_back(app.str(), names);
  }
  return out;
}

TEST(Guesses, MarksComeAndGoInByteOrder) {
  Guesses g;
  EXPECT_TRUE(g.empty());
  g.insert(N("mail"), N("b.example"));
  g.insert(N("curl"), N("z.example"));
  g.insert(N("mail"), N("\xc3\xa9.example"));
  g.insert(N("mail"), N("a.example"));
  g.insert(N("mail"), N("b.example"));  // already marked
  g.insert(N("zoom"));                  // an entry with no hosts
  g.insert(N("curl"));                  // has one: stays as it is
  EXPECT_EQ(listing(g), (Listing{{"curl", {"z.example"}},
                                 {"mail", {"a.example", "b.example", "\xc3\xa9.example"}},
                                 {"zoom", {}}}));
  EXPECT_EQ(g.size(), 3u);

  g.erase(N("mail"), N("b.example"));
  g.erase(N("mail"), N("nothere.example"));
  g.erase(N("nobody"), N("a.example"));
  g.erase(N("curl"), N("z.example"));  // the app keeps its entry
  EXPECT_EQ(listing(g), (Listing{{"curl", {}}, {"mail", {"a.example", "\xc3\xa9.example"}}, {"zoom", {}}}));

  auto mail = g.get("mail");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->contains("a.example"));
  EXPECT_TRUE(mail->contains(N("\xc3\xa9.example")));
  EXPECT_FALSE(mail->contains("b.example"));
  EXPECT_EQ(mail->size(), 2u);
  EXPECT_TRUE(g.get(std::string_view("curl"))->empty());
  EXPECT_FALSE(g.get("nobody"));
}

// Marks made one by one and the same marks read in any order, with repeats,
// are equal; the same hosts under another app are not.
TEST(Guesses, AdoptingSortsCollapsesRepeatsAndRefusesARepeatedApp) {
  Guesses made;
  made.insert(N("b"), N("x.example"));
  made.insert(N("b"), N("y.example"));
  made.insert(N("a"));
  made.insert(N("c"), N("x.example"));

  std::vector<fw::Name> hosts = {N("x.example"), N("y.example"), N("x.example"), N("y.example"), N("x.example")};
  std::vector<Guesses::Entry> apps = {{N("c"), 4, 1}, {N("b"), 1, 3}, {N("a"), 0, 0}};
  Guesses read;
  ASSERT_TRUE(read.adopt(apps, hosts));
  EXPECT_EQ(listing(read), listing(made));
  EXPECT_EQ(read, made);

  made.insert(N("c"), N("y.example"));
  EXPECT_NE(read, made);

  std::vector<Guesses::Entry> twice = {{N("b"), 0, 1}, {N("a"), 0, 0}, {N("b"), 1, 1}};
  EXPECT_FALSE(read.adopt(twice, hosts));
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(read, Guesses());

  std::vector<Guesses::Entry> none;
  EXPECT_TRUE(read.adopt(none, hosts));
  EXPECT_EQ(read, Guesses());
}

// Ids past 16 bits, once a long run has met that many names, widen every
// word; the guesses read and compare as before.
TEST(Guesses, NamesPast16BitIdsStayWhole) {
  std::string late;
  for (int i = 0; fw::Name::count() <= 0x10000; ++i) late = fw::Name("late-guess-" + std::to_string(i) + ".example").str();
  ASSERT_GT(fw::Name(late).id(), 0xFFFFu);

  Guesses g;
  g.insert(N("mail"), N("b.example"));
  g.insert(N("curl"), N("a.example"));
  g.insert(N("mail"), fw::Name(late));
  g.insert(N("mail"), N("a.example"));
  EXPECT_EQ(listing(g), (Listing{{"curl", {"a.example"}}, {"mail", {"a.example", "b.example", late}}}));
  EXPECT_TRUE(g.get("mail")->contains(late));

  std::vector<fw::Name> hosts = {fw::Name(late), N("a.example"), N("b.example"), N("a.example")};
  std::vector<Guesses::Entry> apps = {{N("mail"), 0, 3}, {N("curl"), 3, 1}};
  Guesses read;
  ASSERT_TRUE(read.adopt(apps, hosts));
  EXPECT_EQ(read, g);

  // Wide words and narrow ones holding the same guesses are equal.
  g.erase(N("mail"), fw::Name(late));
  Guesses narrow;
  narrow.insert(N("mail"), N("a.example"));
  narrow.insert(N("mail"), N("b.example"));
  narrow.insert(N("curl"), N("a.example"));
  EXPECT_EQ(g, narrow);
  narrow.insert(N("zoom"));
  EXPECT_NE(g, narrow);
}

}  // namespace
