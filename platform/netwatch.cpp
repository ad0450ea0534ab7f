#include "platform/netwatch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Writing the file in place, renaming another over it, creating or removing it.
constexpr uint32_t FILE_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;

// Where `path` leads through symbolic links (the last link when it dangles).
fs::path resolved(fs::path path) {
  std::error_code ec;
  for (int hops = 0; hops < 16 && fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
    fs::path to = fs::read_symlink(path, ec);
    if (ec) break;
    path = (path.parent_path() / to).lexically_normal();  // an absolute `to` replaces the whole
  }
  return path;
}

int route_listener() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  sockaddr_nl groups{};
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_NEIGH;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

NetWatch::~NetWatch() {
  for (int fd : {netlink_, inotify_})
    if (fd >= 0) ::close(fd);
}

bool NetWatch::still() {
  std::lock_guard lock(m_);
  if (!opened_) {
    opened_ = true;
    ok_ = open();
    return false;
  }
  if (!ok_) return false;
  bool links = links_quiet();  // both drained every time
  return files_quiet() && links;
}

bool NetWatch::open() {
  netlink_ = route_listener();
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watching_ = inotify_ >= 0 && watch_files();
  return netlink_ >= 0 && watching_;
}

// (Re)resolves the link and watches both directories; adding a watch again
// only finds the one there is.
bool NetWatch::watch_files() {
  fs::path file(resolv_conf_), target = resolved(file);
  link_ = {::inotify_add_watch(inotify_, file.parent_path().c_str(), FILE_EVENTS), file.filename()};
  int old = target_.wd;
  target_ = target == file ? Watched{}
                           : Watched{::inotify_add_watch(inotify_, target.parent_path().c_str(), FILE_EVENTS),
                                     target.filename()};
  if (old >= 0 && old != link_.wd && old != target_.wd) ::inotify_rm_watch(inotify_, old);
  return link_.wd >= 0 && (target == file || target_.wd >= 0);
}

bool NetWatch::links_quiet() {
  char buf[8192];
  bool quiet = true;
  while (true) {
    ssize_t n = ::recv(netlink_, buf, sizeof buf, 0);
    if (n > 0 || (n < 0 && errno == ENOBUFS)) {  // ENOBUFS: notifications were lost
      quiet = false;
    } else if (n < 0 && errno == EAGAIN) {
      return quiet;
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
}

// A file once watched is quiet until an event for its name, a lost event or
// the loss of its directory's watch; the link is then resolved again.
bool NetWatch::files_quiet() {
  bool changed = files_changed();
  bool watched = watching_;
  if (changed || !watching_) watching_ = watch_files();
  return watched && !changed;
}

bool NetWatch::files_changed() {
  alignas(inotify_event) char buf[4096];
  bool changed = false;
  while (true) {
    ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return changed;
    if (n <= 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      std::string name = e->len ? e->name : "";
      for (const auto* w : {&link_, &target_})
        if (e->wd == w->wd && (e->mask & IN_IGNORED || name == w->name)) changed = true;
      if (e->mask & IN_Q_OVERFLOW) changed = true;
    }
  }
}

}  // namespace platform
