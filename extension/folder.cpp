#include "extension/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/proc.h"

namespace PurlowFilter {

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::string> Folder::read(const std::string& name) const {
  return platform::read_text(dir_ + "/" + name);
}

namespace {

fw::Error failure(const std::string& path) { return fw::err(path + ": " + std::strerror(errno)); }

}  // namespace

fw::Result<void> Folder::ensure() {
  for (size_t at = 1; at <= dir_.size(); ++at) {
    if (at != dir_.size() && dir_[at] != '/') continue;
    std::string part = dir_.substr(0, at);
    if (::mkdir(part.c_str(), at == dir_.size() ? 0700 : 0755) != 0 && errno != EEXIST) return failure(part);
  }
  // The folder holds the pins and rules: no one but its owner may look in.
  if (::chmod(dir_.c_str(), 0700) != 0) return failure(dir_);
  return {};
}

fw::Result<void> Folder::write(const std::string& name, std::string_view bytes, uint64_t version) {
  std::lock_guard lock(m_);
  auto& last = written_[name];
  if (version < last) return {};
  if (auto made = ensure(); !made) return made;
  std::string path = dir_ + "/" + name, tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failure(tmp);
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    auto error = failure(path);
    ::unlink(tmp.c_str());
    return error;
  }
  sync_dir(dir_);
  last = version;
  return {};
}

}  // namespace PurlowFilter
