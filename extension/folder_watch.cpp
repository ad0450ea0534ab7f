#include "extension/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace PurlowFilter {

namespace {

constexpr uint32_t kInside =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A missing folder can only appear by these; the folder above (/etc, say)
// changes all the time for other reasons, and every event is a wake-up.
constexpr uint32_t kAppears = IN_CREATE | IN_MOVED_TO;

}  // namespace

FolderWatch::FolderWatch(std::vector<std::string> folders)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), folders_(std::move(folders)) {
  watch();
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

// The kernel keeps a watch until it is taken back: one of the folder above,
// left once the folder is there, would go on waking for its neighbours.
void FolderWatch::watch() {
  if (fd_ < 0) return;
  auto before = std::move(watches_);
  watches_.clear();
  for (const std::string& folder : folders_) {
    if (int wd = inotify_add_watch(fd_, folder.c_str(), kInside); wd >= 0) {
      watches_[wd] = "";
      continue;
    }
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) continue;
    std::string above = slash == 0 ? "/" : folder.substr(0, slash);
    if (int wd = inotify_add_watch(fd_, above.c_str(), kAppears); wd >= 0) watches_.emplace(wd, folder.substr(slash + 1));
  }
  for (const auto& [wd, name] : before)
    if (!watches_.contains(wd)) inotify_rm_watch(fd_, wd);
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
