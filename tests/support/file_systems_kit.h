// A file system of a kind a system may keep its programs on, made and mounted
// in a test's folder and gone with the object: btrfs on a loop device (its top
// level, or a subvolume mounted as a system's root often is), or an overlay
// of a folder here (the lower layer) and a tmpfs (the upper one), as a live
// session's root is. Needs root, and btrfs-progs for btrfs.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "netns_kit.h"

namespace fs_test {

class Mounted {
 public:
  // `fill` puts the test's files in the folder it is given, before an overlay
  // is mounted over it (so they lie on its lower layer) or once btrfs is.
  Mounted(const std::string& dir, const std::string& kind, const std::function<void(const std::string&)>& fill)
      : dir_(dir) {
    std::filesystem::create_directories(dir_);
    if (kind == "overlay") {
      mount_overlay(fill);
    } else if (kind == "btrfs" || kind == "btrfs subvolume") {
      mount_btrfs(kind == "btrfs subvolume");
      if (ok()) fill(files_);
    } else {
      error = "no such kind: " + kind;
    }
  }
  ~Mounted() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    if (!loop_.empty()) netns_test::run({"/usr/sbin/losetup", "-d", loop_});
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  bool ok() const { return error.empty(); }
  // Where the files are seen.
  const std::string& files() const { return files_; }
  // The top of a btrfs, where subvolumes are made.
  const std::string& top() const { return top_; }
  std::string error;

 private:
  bool mount(const std::vector<std::string>& argv, const std::string& at) {
    std::filesystem::create_directories(at);
    if (!netns_test::run(argv)) {
      error = "could not mount " + at;
      return false;
    }
    mounts_.push_back(at);
    return true;
  }

  void mount_btrfs(bool subvolume) {
    const std::string image = dir_ + "/btrfs.img";
    std::ofstream{image}.close();
    std::filesystem::resize_file(image, 256u << 20);
    std::string out;
    if (!netns_test::run({"/usr/sbin/mkfs.btrfs", "-q", "-f", image}) ||
        !netns_test::run({"/usr/sbin/losetup", "--find", "--show", image}, &out)) {
      error = "could not make a btrfs (is btrfs-progs installed?)";
      return;
    }
    loop_ = out.substr(0, out.find('\n'));
    top_ = dir_ + "/btrfs";
    if (!mount({"/usr/bin/mount", "-t", "btrfs", loop_, top_}, top_)) return;
    files_ = top_;
    if (!subvolume) return;
    files_ = dir_ + "/root";
    if (!netns_test::run({"/usr/bin/btrfs", "-q", "subvolume", "create", top_ + "/@rootfs"})) {
      error = "could not make a subvolume";
      return;
    }
    mount({"/usr/bin/mount", "-t", "btrfs", "-o", "subvol=@rootfs", loop_, files_}, files_);
  }

  void mount_overlay(const std::function<void(const std::string&)>& fill) {
    const std::string lower = dir_ + "/lower", layers = dir_ + "/layers";
    std::filesystem::create_directories(lower);
    fill(lower);
    if (!mount({"/usr/bin/mount", "-t", "tmpfs", "tmpfs", layers}, layers)) return;
    std::filesystem::create_directories(layers + "/upper");
    std::filesystem::create_directories(layers + "/work");
    files_ = dir_ + "/merged";
    mount({"/usr/bin/mount", "-t", "overlay", "overlay", "-o",
           "lowerdir=" + lower + ",upperdir=" + layers + "/upper,workdir=" + layers + "/work", files_},
          files_);
    // The folder the files are seen in, as its own lower folder was.
    std::filesystem::permissions(files_, std::filesystem::status(lower).permissions());
  }

  std::string dir_, files_, top_, loop_;
  std::vector<std::string> mounts_;
};

}  // namespace fs_test
