// For tests whose own program is the app the filter serves: that file is set
// up as the app is installed (root's, setgid to a group of its own, which is
// made for the test and removed after it), and this process takes that group
// as its effective one, as the app's process holds it. What the process
// starts meanwhile starts with that group too.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <string>

#include "netns_kit.h"

namespace test_kit {

class AppGroup {
 public:
  explicit AppGroup(std::string program) : program_(std::move(program)) {
    netns_test::run({"/usr/sbin/groupdel", name_});
    struct stat st{};
    if (::stat(program_.c_str(), &st) != 0 || !netns_test::run({"/usr/sbin/groupadd", name_})) return;
    mode_ = st.st_mode & 07777;
    group_ = st.st_gid;
    group* g = ::getgrnam(name_.c_str());
    ok_ = g && ::chown(program_.c_str(), 0, g->gr_gid) == 0 && ::chmod(program_.c_str(), 02755) == 0 &&
          ::setegid(g->gr_gid) == 0;
  }
  ~AppGroup() {
    (void)!::setegid(::getgid());
    (void)!::chown(program_.c_str(), 0, group_);
    ::chmod(program_.c_str(), mode_);
    netns_test::run({"/usr/sbin/groupdel", name_});
  }
  AppGroup(const AppGroup&) = delete;
  AppGroup& operator=(const AppGroup&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string program_;
  std::string name_ = "purlowg" + std::to_string(::getpid() % 100000);
  mode_t mode_ = 0755;
  gid_t group_ = 0;
  bool ok_ = false;
};

}  // namespace test_kit
