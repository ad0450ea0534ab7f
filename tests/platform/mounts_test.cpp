// Where this mount namespace shows a path of a file system: through every
// mount of that file system whose root holds the path.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "platform/proc.h"

namespace {

// Mounted twice at /home (the later one hides the earlier), a folder of it
// and a file of it bound elsewhere, paths with escaped characters, and lines
// that say nothing usable.
constexpr const char* kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
    "31 22 8:2 /u/shared /srv/with\\040space rw - ext4 /dev/sda2 rw\n"
    "32 22 8:2 /u/zeta /opt/zeta rw - ext4 /dev/sda2 rw\n"
    "33 22 0:40 / /tmp rw - tmpfs tmpfs rw\n"
    "34 22 0:41 /back\\134slash /b rw - tmpfs tmpfs rw\n"
    "35 30 8:2 / /home rw - ext4 /dev/sda2 rw\n"
    "garbage\n"
    "36 22 x:y / /nowhere rw - tmpfs tmpfs rw\n"
    "37 22 0:40 /";  // cut short

TEST(MountedPaths, OneForEachMountWhoseRootHoldsThePath) {
  struct Row {
    unsigned major, minor;
    const char* within;
    std::vector<std::string> paths;
  };
  for (const auto& [major, minor, within, paths] : std::vector<Row>{
           {8, 1, "/usr/bin/ls", {"/usr/bin/ls"}},
           {8, 2, "/u/zeta", {"/home/u/zeta", "/opt/zeta", "/home/u/zeta"}},
           {8, 2, "/u/shared/a b", {"/home/u/shared/a b", "/srv/with space/a b", "/home/u/shared/a b"}},
           {8, 2, "/u/sharedx/f", {"/home/u/sharedx/f", "/home/u/sharedx/f"}},
           {0, 40, "/x", {"/tmp/x"}},
           {0, 41, "/back\\slash/f", {"/b/f"}},
           {0, 41, "/back", {}},
           {8, 3, "/u/zeta", {}},
       })
    EXPECT_EQ(platform::mounted_paths(kMountinfo, makedev(major, minor), within), paths) << within;
}

// A mount's device by its id, the first field; not a prefix of another id,
// nor a line that says nothing usable.
TEST(MountDevice, TheDeviceOfTheMountWithThatId) {
  struct Row {
    uint64_t id;
    std::optional<uint64_t> dev;
  };
  for (const auto& [id, dev] : std::vector<Row>{
           {22, makedev(8, 1)},
           {34, makedev(0, 41)},
           {35, makedev(8, 2)},
           {3, std::nullopt},
           {36, std::nullopt},
           {37, std::nullopt},
           {99, std::nullopt},
       })
    EXPECT_EQ(platform::mount_device(kMountinfo, id), dev) << id;
}

}  // namespace
