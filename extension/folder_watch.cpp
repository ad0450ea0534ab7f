#include "extension/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace PurlowFilter {

namespace {

constexpr uint32_t kEntries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kInside = kEntries | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderWatch::FolderWatch(std::vector<std::string> folders)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), folders_(std::move(folders)) {
  watch();
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::watch() {
  if (fd_ < 0) return;
  watches_.clear();
  for (const std::string& folder : folders_) {
    if (int wd = inotify_add_watch(fd_, folder.c_str(), kInside); wd >= 0) {
      watches_[wd] = "";
      continue;
    }
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) continue;
    std::string above = slash == 0 ? "/" : folder.substr(0, slash);
    if (int wd = inotify_add_watch(fd_, above.c_str(), kEntries); wd >= 0) watches_.emplace(wd, folder.substr(slash + 1));
  }
}

bool FolderWatch::changed() {
  alignas(inotify_event) char buf[4096];
  bool any = false;
  for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0;) {
    for (char* at = buf; at < buf + n;) {
      inotify_event e;
      std::memcpy(&e, at, sizeof e);
      const char* name = at + sizeof e;
      at += sizeof e + e.len;
      auto it = watches_.find(e.wd);
      // An overflow lost events; a watch of the folder above another one
      // hears of its neighbours too.
      any = any || (e.mask & IN_Q_OVERFLOW) ||
            (it != watches_.end() && (it->second.empty() || (e.len && it->second == name)));
    }
  }
  if (any) watch();  // a folder that appeared is watched itself from now on
  return any;
}

}  // namespace PurlowFilter
