/*
 * Keeps the filter's stored files in one folder, reached from "/" one part at a time without
 * following links, created when missing, and accepted only while it belongs to the effective user
 * and is writable by no one else. Reads hand back text, pieces or a descriptor, and a file that
 * exists but cannot be read or decoded is renamed to "NAME.bad". `write` and `Draft` both fill a
 * temporary file, sync it, and then let `install` rename it over the name under `m_`. `written_`
 * keeps the highest version per name, so a lower version arriving later is dropped.
 */
#include "extension/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "extension/write_all.h"
#include "platform/proc.h"

namespace PurlowFilter {

namespace {

// A 100000-byte file reaches `take` in two calls: 65536 bytes, then 34464.
constexpr size_t kPiece = 1 << 16;  // read at a time by `feed`

}  // namespace

std::optional<std::string> Folder::read(const std::string& name) const {
  return platform::read_text(dir_ + "/" + name);
}

std::optional<std::string> Folder::read_logged(const std::string& name, bool& failed) const {
  platform::ReadFailure failure;
  auto text = platform::read_text(dir_ + "/" + name, &failure);
  // A missing file yields none and is left alone; only other read failures count as failed and set
  // the file aside.
  failed = !text && !failure.missing;
  if (failed) set_aside(name, failure.message);
  return text;
}

std::optional<bool> Folder::feed(const std::string& name, const std::function<bool(std::string_view)>& take) const {
  int fd = ::open((dir_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Other open failures skip the loop with fd < 0 and are reported below with errno's text.
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  std::vector<char> piece(kPiece);
  const char* why = nullptr;
  while (fd >= 0 && !why) {
    ssize_t n = ::read(fd, piece.data(), piece.size());
    // An interrupted read is retried; a read of zero bytes is end of file.
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0) why = std::strerror(errno);
    else if (!take(std::string_view(piece.data(), static_cast<size_t>(n)))) why = "it does not decode";
  }
  if (fd < 0) why = std::strerror(errno);
  else ::close(fd);
  if (why) set_aside(name, why);
  return !why;
}

namespace {

fw::Error failure(const std::string& path) { return fw::err(path + ": " + std::strerror(errno)); }

}  // namespace

std::optional<fw::Result<int>> Folder::open(const std::string& name) const {
  int fd = ::open((dir_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0) return fw::Result<int>(fw::err(std::strerror(errno)));
  return fw::Result<int>(fd);
}

fw::Result<void> Folder::remove(const std::string& name) {
  std::lock_guard lock(m_);
  // A file already gone counts as removed. Dropping its `written_` entry lets the next write of
  // the name pass at any version.
  if (::unlink((dir_ + "/" + name).c_str()) != 0 && errno != ENOENT) return failure(dir_ + "/" + name);
  written_.erase(name);
  return {};
}

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The owner and mode the folder and its files must have: the daemon's own
// (root, when installed), writable by no one else.
fw::Result<void> owned(const std::string& path, const struct stat& st) {
  if (st.st_uid != geteuid()) return fw::err(path + ": owned by user " + std::to_string(st.st_uid) + ", not by root");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fw::err(path + ": writable by others");
  return {};
}

}  // namespace

// Walks the path from the root without following a symbolic link, creating
// what is missing: a link planted at the path (or above it) is never followed
// to a folder of someone else's choosing.
fw::Result<int> Folder::open_dir() const {
  if (!dir_.starts_with("/")) return fw::err(dir_ + ": not an absolute path");
  int fd = ::open("/", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("/");
  // For "/var/lib/x" the parts "var", "lib" and "x" are each made if missing, then opened with
  // O_NOFOLLOW relative to the previous descriptor. Repeated or trailing slashes give empty parts,
  // which are skipped. `last` is true when only slashes follow, so only the final folder is made
  // 0700.
  for (size_t at = 1; at < dir_.size();) {
    size_t end = std::min(dir_.find('/', at), dir_.size());
    std::string part = dir_.substr(at, end - at), path = dir_.substr(0, end);
    bool last = dir_.find_first_not_of('/', end) == std::string::npos;
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (::mkdirat(fd, part.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST) {
      auto error = failure(path);
      ::close(fd);
      return error;
    }
    int next = ::openat(fd, part.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // The error is built before close can change errno; it is used only when openat failed.
    auto error = errno == ELOOP || errno == ENOTDIR ? fw::err(path + ": a symbolic link or not a folder") : failure(path);
    ::close(fd);
    if (next < 0) return error;
    fd = next;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    auto error = failure(dir_);
    ::close(fd);
    return error;
  }
  auto mine = owned(dir_, st);
  // The folder holds the pins and rules: no one but its owner may look in.
  if (!mine || ::fchmod(fd, 0700) != 0) {
    auto error = mine ? failure(dir_) : mine.error();
    ::close(fd);
    return error;
  }
  return fd;
}

void Folder::set_aside(const std::string& name, std::string_view why) const {
  auto dir = open_dir();
  // The ".bad" name is in the same folder. When the folder cannot be opened or the rename fails,
  // the log line says the file stayed.
  bool moved = dir && ::renameat(*dir, name.c_str(), *dir, (name + ".bad").c_str()) == 0;
  if (dir) ::close(*dir);
  std::fprintf(stderr, "Purlow filter: %s/%s could not be read (%.*s); %s\n", dir_.c_str(), name.c_str(),
               static_cast<int>(why.size()), why.data(),
               moved ? ("set aside as " + name + ".bad").c_str() : "it could not be set aside");
}

fw::Result<void> Folder::check() const {
  auto dir = open_dir();
  if (!dir) return dir.error();
  Fd guard{*dir};
  // The duplicate belongs to the DIR stream, so closedir closes only it while `guard` closes
  // `*dir`.
  DIR* list = ::fdopendir(::fcntl(*dir, F_DUPFD_CLOEXEC, 0));
  if (!list) return failure(dir_);
  fw::Result<void> result;
  while (dirent* e = ::readdir(list)) {
    std::string name = e->d_name, path = dir_ + "/" + name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(*dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = failure(path);
    } else if (!S_ISREG(st.st_mode)) {
      result = fw::err(path + (S_ISLNK(st.st_mode) ? ": a symbolic link" : ": not a regular file"));
    } else if (auto mine = owned(path, st); !mine) {
      result = mine;
    }
    // The walk stops at the first entry with a problem and returns that one error.
    if (!result) break;
  }
  ::closedir(list);
  return result;
}

fw::Result<void> Folder::install(int dir, const std::string& tmp, const std::string& name, uint64_t version) {
  auto& last = written_[name];
  // Creates a zero entry for a new name. A lower version discards its temporary file and still
  // succeeds; an equal version is installed.
  if (version < last) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return {};
  }
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    auto error = failure(dir_ + "/" + name);
    ::unlinkat(dir, tmp.c_str(), 0);
    return error;
  }
  ::fsync(dir);
  last = version;
  return {};
}

fw::Result<void> Folder::write(const std::string& name, std::string_view bytes, uint64_t version) {
  std::lock_guard lock(m_);
  // Skips the disk work early. `install` checks again under the same lock, which is the check that
  // matters for drafts, whose bytes are written without it.
  if (version < written_[name]) return {};
  auto dir = open_dir();
  if (!dir) return dir.error();
  Fd guard{*dir};
  std::string tmp = name + ".tmp";
  int fd = ::openat(*dir, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failure(dir_ + "/" + tmp);
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  // close runs even after a failed write, and the result keeps the first failure.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    auto error = failure(dir_ + "/" + name);
    ::unlinkat(*dir, tmp.c_str(), 0);
    return error;
  }
  return install(*dir, tmp, name, version);
}

Folder::Draft Folder::draft(const std::string& name) {
  uint64_t serial;
  {
    std::lock_guard lock(m_);
    // Each draft gets its own temporary name, so the third draft begun for "rules" writes
    // "rules.2.tmp".
    serial = drafts_++;
  }
  return Draft(*this, name + "." + std::to_string(serial) + ".tmp", name);
}

Folder::Draft::Draft(Folder& folder, std::string tmp, std::string name)
    : folder_(folder), name_(std::move(name)), tmp_(std::move(tmp)) {
  auto dir = folder_.open_dir();
  if (!dir) {
    // `dir_` stays -1, so `remove` has nothing to undo; `fd()` and `commit` report this text.
    failure_ = dir.error().message;
    return;
  }
  dir_ = *dir;
  fd_ = ::openat(dir_, tmp_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) failed();
}

void Folder::Draft::failed() {
  // Only the first failure is kept; later ones would describe its consequences.
  if (failure_.empty()) failure_ = folder_.dir_ + "/" + tmp_ + ": " + std::strerror(errno);
}

// The moved-from draft is left with -1 descriptors, so its destructor removes nothing.
Folder::Draft::Draft(Draft&& other) noexcept
    : folder_(other.folder_),
      name_(std::move(other.name_)),
      tmp_(std::move(other.tmp_)),
      dir_(std::exchange(other.dir_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      failure_(std::move(other.failure_)) {}

Folder::Draft::~Draft() { remove(); }

// After a commit the file is in place or gone already: nothing is left to remove.
void Folder::Draft::remove() {
  if (fd_ >= 0) ::close(fd_);
  if (dir_ >= 0) {
    ::unlinkat(dir_, tmp_.c_str(), 0);
    ::close(dir_);
  }
  // A second call, from the destructor after a commit, finds both at -1 and does nothing.
  fd_ = dir_ = -1;
}

fw::Result<int> Folder::Draft::fd() const {
  if (!failure_.empty()) return fw::err(failure_);
  return fd_;
}

fw::Result<void> Folder::Draft::commit(uint64_t version) {
  // fd_ is set to -1 as it is closed, so `remove` does not close it again.
  if (failure_.empty() && (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0)) failed();
  if (!failure_.empty()) {
    remove();
    return fw::err(failure_);
  }
  fw::Result<void> result;
  {
    std::lock_guard lock(folder_.m_);
    result = folder_.install(dir_, tmp_, name_, version);
  }
  // After a successful install the temporary name is already gone, and a failed install has
  // unlinked it, so this only closes the folder.
  remove();
  return result;
}

}  // namespace PurlowFilter
