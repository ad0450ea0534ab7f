// The watch over the folders program identities come from.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "extension/folder_watch.h"
#include "filter_fixture.h"

namespace {

using PurlowFilter::FolderWatch;

// Each change is made, and its event queued, before the call that made it
// returns: what `changed` takes next is all there is.
TEST(FolderWatch, TellsOfEveryChangeInItsFoldersAndOfNothingElse) {
  filter_test::TempDir dir;
  const std::string lists = dir.path() + "/lists", signers = dir.path() + "/signers", other = dir.path() + "/other";
  ASSERT_EQ(mkdir(lists.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  std::ofstream(lists + "/a.list") << "/usr/bin/a\n";
  FolderWatch watch({lists, signers});
  ASSERT_GE(watch.fd(), 0);
  struct Step {
    const char* what;
    std::function<void()> change;
    bool seen;
  } steps[] = {
      {"nothing", [] {}, false},
      {"a file written in a folder next to them", [&] { std::ofstream(other + "/x") << "x"; }, false},
      {"a list added", [&] { std::ofstream(lists + "/b.list") << "/usr/bin/b\n"; }, true},
      {"a list written again", [&] { std::ofstream(lists + "/a.list") << "/usr/bin/c\n"; }, true},
      {"a list renamed", [&] { std::rename((lists + "/b.list").c_str(), (lists + "/c.list").c_str()); }, true},
      {"a list removed", [&] { ::unlink((lists + "/c.list").c_str()); }, true},
      {"a folder that was not there made", [&] { mkdir(signers.c_str(), 0755); }, true},
      {"a file written in it", [&] { std::ofstream(signers + "/signers.txt") << "00 x\n"; }, true},
      {"its mode changed", [&] { chmod((signers + "/signers.txt").c_str(), 0600); }, true},
      {"nothing again", [] {}, false},
  };
  for (const Step& s : steps) {
    s.change();
    EXPECT_EQ(watch.changed(), s.seen) << s.what;
  }
}

}  // namespace
