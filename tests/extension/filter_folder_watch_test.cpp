// The watch over the folders program identities come from.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "extension/folder_watch.h"
#include "filter_fixture.h"

namespace {

using PurlowFilter::FolderWatch;

// Each change is made, and its event queued, before the call that made it
// returns: what `changed` takes next is all there is. `woken` is whether the
// watch's descriptor became readable at all: a neighbour of a folder that is
// there must not wake the daemon that polls it.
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
    bool woken, seen;
  } steps[] = {
      {"nothing", [] {}, false, false},
      {"a file written in a folder next to them", [&] { std::ofstream(other + "/x") << "x"; }, false, false},
      {"a list added", [&] { std::ofstream(lists + "/b.list") << "/usr/bin/b\n"; }, true, true},
      {"a list written again", [&] { std::ofstream(lists + "/a.list") << "/usr/bin/c\n"; }, true, true},
      {"a list renamed", [&] { std::rename((lists + "/b.list").c_str(), (lists + "/c.list").c_str()); }, true, true},
      {"a list removed", [&] { ::unlink((lists + "/c.list").c_str()); }, true, true},
      {"a file made beside a folder that is not there", [&] { std::ofstream(dir.path() + "/y") << "y"; }, true, false},
      {"a file removed beside it", [&] { ::unlink((dir.path() + "/y").c_str()); }, false, false},
      {"the folder that was not there made", [&] { mkdir(signers.c_str(), 0755); }, true, true},
      {"a file written in it", [&] { std::ofstream(signers + "/signers.txt") << "00 x\n"; }, true, true},
      {"its mode changed", [&] { chmod((signers + "/signers.txt").c_str(), 0600); }, true, true},
      {"a file made beside the folders, all there", [&] { std::ofstream(dir.path() + "/z") << "z"; }, false, false},
      {"the folder moved away", [&] { std::rename(signers.c_str(), (dir.path() + "/old").c_str()); }, true, true},
      {"a folder moved in its place", [&] { std::rename((dir.path() + "/old").c_str(), signers.c_str()); }, true, true},
      {"a file written in the new one", [&] { std::ofstream(signers + "/signers.txt") << "01 y\n"; }, true, true},
      {"a file removed beside the folders, all there", [&] { ::unlink((dir.path() + "/z").c_str()); }, false, false},
      {"nothing again", [] {}, false, false},
  };
  for (const Step& s : steps) {
    s.change();
    pollfd p{watch.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0) == 1, s.woken) << s.what;
    EXPECT_EQ(watch.changed(), s.seen) << s.what;
  }
}

}  // namespace
