// The code-identity policy on files of a temporary tree: it reads file owners
// and sets them, so it runs as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "extension/identity.h"
#include "filter_fixture.h"

namespace {

using namespace PurlowFilter;
using filter_test::TempDir;

// The policy, on files of a temporary tree whose folders are root's.
class Policy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the policy reads file owners: run as root";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::filesystem::create_directories(lists());
    std::filesystem::create_directories(dir.path() + "/bin");
    std::filesystem::create_directories(dir.path() + "/etc");
    ASSERT_EQ(chmod((dir.path() + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir.path() + "/etc").c_str(), 0755), 0);
  }
  std::string lists() const { return dir.path() + "/info"; }
  std::string manifest() const { return dir.path() + "/etc/signers.txt"; }
  std::string program(const std::string& name, const std::string& body, mode_t mode, uid_t owner = 0) {
    std::string path = dir.path() + "/bin/" + name;
    std::ofstream(path) << body;
    chmod(path.c_str(), mode);
    EXPECT_EQ(chown(path.c_str(), owner, 0), 0);
    return path;
  }
  void package(const std::string& list, const std::vector<std::string>& paths) {
    std::ofstream out(lists() + "/" + list);
    for (const auto& p : paths) out << p << "\n";
  }
  PackageIdentity identity() { return PackageIdentity(dir.path() + "/bin/app", IdentityFiles{lists(), manifest()}); }

  TempDir dir;
};

TEST_F(Policy, OnlyAPackagedProgramThatRootAloneCanChangeIsThePlatformMakers) {
  std::string sealed = program("sealed", "a", 0755), open = program("open", "b", 0775),
              theirs = program("theirs", "c", 0755, 65534), loose = program("loose", "d", 0755);
  package("tool:amd64.list", {"/", sealed, open, theirs});
  auto id = identity();
  Code c = id.examine(sealed);
  EXPECT_TRUE(c.apple);
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.id, "tool");
  for (const auto& path : {open, theirs, loose}) {
    c = id.examine(path);
    EXPECT_FALSE(c.apple) << path;
    EXPECT_FALSE(c.valid) << path;
    EXPECT_EQ(c.id, "") << path;
  }
  // A folder above that others may write: no longer the maker's.
  ASSERT_EQ(chmod((dir.path() + "/bin").c_str(), 0775), 0);
  EXPECT_FALSE(id.examine(sealed).apple);
}

TEST_F(Policy, TheManifestNamesTheSignerOfADigestWhileRootAloneCanChangeIt) {
  std::string tool = program("tool", "hello\n", 0755);
  // sha256("hello\n")
  std::ofstream(manifest()) << "# digest signer\n"
                               "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03 ExampleTeam\n";
  ASSERT_EQ(chmod(manifest().c_str(), 0644), 0);
  auto id = identity();
  Code c = id.examine(tool);
  EXPECT_TRUE(c.valid);
  EXPECT_FALSE(c.apple);
  EXPECT_EQ(c.team, "ExampleTeam");
  EXPECT_EQ(id.examine(program("other", "bye\n", 0755)).team, "");
  ASSERT_EQ(chmod(manifest().c_str(), 0664), 0);
  EXPECT_FALSE(id.examine(tool).valid);
}

TEST_F(Policy, OursIsTheConfiguredAppAndAPackageInstalledLaterIsSeen) {
  std::string app = program("app", "x", 0755);
  auto id = identity();
  EXPECT_TRUE(id.examine(app).ours);
  EXPECT_FALSE(id.examine(app).apple);
  EXPECT_FALSE(id.examine(program("else", "y", 0755)).ours);
  package("purlow.list", {app});
  // The folder's time tells that the lists changed; make sure it moved.
  timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, lists().c_str(), later, 0), 0);
  EXPECT_EQ(id.examine(app).id, "purlow");
}

}  // namespace
