// Whether what the network configuration is read from can have changed since
// the last look, known without reading it: the kernel's route notifications
// (links, IPv4 addresses and routes, neighbours) of this network namespace,
// and inotify on the resolver file and, when that is a symbolic link, on the
// file it leads to. Two non-blocking reads when nothing came.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace platform {

class NetWatch {
 public:
  explicit NetWatch(std::string resolv_conf) : resolv_conf_(std::move(resolv_conf)) {}
  ~NetWatch();
  NetWatch(const NetWatch&) = delete;
  NetWatch& operator=(const NetWatch&) = delete;

  // True when nothing came since the last call. False on the first call
  // (which sets the watches up, in the calling thread's network namespace),
  // after any change, lost notification or error, and always when the watches
  // could not be set up.
  bool still();

 private:
  // A file watched through its directory's watch.
  struct Watched {
    int wd = -1;
    std::string name;
  };
  bool open();
  bool watch_files();
  bool links_quiet();
  bool files_quiet();
  bool files_changed();

  std::string resolv_conf_;
  std::mutex m_;
  bool opened_ = false, ok_ = false;
  bool watching_ = false;  // both files' directories are watched
  int netlink_ = -1, inotify_ = -1;
  Watched link_, target_;  // the resolver file, and where it leads when a link
};

}  // namespace platform
