// The app as it is installed, for a filter program that a test or benchmark
// starts: a private copy of `program` (root's, in a root-owned folder of its
// own) setgid to a group of its own, both made here and removed after. Each
// user of the kit has its own copy, as tests run side by side.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "netns_kit.h"

namespace test_kit {

class AppGroup {
 public:
  explicit AppGroup(const std::string& program) {
    char folder[] = "/tmp/purlow-app.XXXXXX";
    netns_test::run({"/usr/sbin/groupdel", name_});
    if (!::mkdtemp(folder) || !netns_test::run({"/usr/sbin/groupadd", name_})) return;
    folder_ = folder;
    path_ = folder_ + "/" + std::filesystem::path(program).filename().string();
    std::error_code failed;
    std::filesystem::copy_file(program, path_, failed);
    group* g = ::getgrnam(name_.c_str());
    if (g) gid_ = g->gr_gid;
    ok_ = !failed && g && ::chmod(folder, 0755) == 0 && ::chown(path_.c_str(), 0, gid_) == 0 &&
          ::chmod(path_.c_str(), 02755) == 0;
  }
  ~AppGroup() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    netns_test::run({"/usr/sbin/groupdel", name_});
  }
  AppGroup(const AppGroup&) = delete;
  AppGroup& operator=(const AppGroup&) = delete;
  bool ok() const { return ok_; }
  // The installed copy: the filter's --app.
  const std::string& path() const { return path_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_ = "purlowg" + std::to_string(::getpid() % 100000);
  std::string folder_, path_;
  gid_t gid_ = static_cast<gid_t>(-1);
  bool ok_ = false;
};

// This process holding its effective group as the app holds the app's group,
// for a test that takes it for the app: not as its real group as well (a
// process whose real group is the app's is never the app), for the object's
// life. Only root can: ok() says whether it does.
class RealGroupApart {
 public:
  RealGroupApart() : real_(::getgid()) {
    gid_t elsewhere = ::getegid() == kElsewhere ? kElsewhere - 1 : kElsewhere;
    ok_ = ::geteuid() == 0 && ::setresgid(elsewhere, static_cast<gid_t>(-1), static_cast<gid_t>(-1)) == 0;
  }
  ~RealGroupApart() {
    if (ok_) (void)!::setresgid(real_, static_cast<gid_t>(-1), static_cast<gid_t>(-1));
  }
  RealGroupApart(const RealGroupApart&) = delete;
  RealGroupApart& operator=(const RealGroupApart&) = delete;
  bool ok() const { return ok_; }
  static constexpr const char* kWhy = "needs root to hold the app's group apart from its real group, as the app does";

 private:
  static constexpr gid_t kElsewhere = 65534;  // nogroup
  gid_t real_;
  bool ok_ = false;
};

}  // namespace test_kit
