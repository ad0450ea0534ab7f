// Installing an update: the archive is unpacked beside the install folder
// (same file system), checked, and exchanged with the install folder in one
// rename, so the app is never half replaced.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/update.h"

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_ENTRIES = 100000;
constexpr int64_t MAX_UNPACKED = int64_t{1} << 30;
constexpr const char* SHARED_INSTALL =
    "This copy of Purlow is shared with other programs or installed for all users: updates come through the "
    "system's package manager or a reinstall.";

std::string sibling(const std::string& install_dir, std::string_view suffix) {
  fs::path p(install_dir);
  return (p.parent_path() / ("." + p.filename().string() + std::string(suffix))).string();
}

fw::Error sys_error(const std::string& what) { return fw::err(what + ": " + std::strerror(errno)); }

// The path components of an entry's name, "." dropped; none when it is
// absolute or climbs with "..".
std::optional<std::vector<std::string>> components(std::string_view name) {
  if (name.empty() || name[0] == '/') return std::nullopt;
  std::vector<std::string> out;
  for (const auto& part : fs::path(name)) {
    std::string s = part.string();
    if (s == "..") return std::nullopt;
    if (!s.empty() && s != ".") out.push_back(s);
  }
  return out;
}

// A symbolic link's target stays inside the top folder: relative, and never
// above it at any step. `depth` is how deep below the top the link stands.
bool contained(std::string_view target, size_t depth) {
  if (target.empty() || target[0] == '/') return false;
  int64_t level = static_cast<int64_t>(depth);
  for (const auto& part : fs::path(target)) {
    std::string s = part.string();
    if (s == "..") {
      if (--level < 0) return false;
    } else if (!s.empty() && s != ".") {
      ++level;
    }
  }
  return true;
}

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// One entry into `staging`, or why it is refused.
fw::Result<void> unpack_entry(archive* in, archive* out, archive_entry* e, const std::string& staging, std::string& top) {
  auto parts = components(archive_entry_pathname(e) ? archive_entry_pathname(e) : "");
  if (!parts || parts->empty()) return fw::err("the update holds an unsafe path");
  if (top.empty()) top = parts->front();
  if (parts->front() != top) return fw::err("the update holds more than one top folder");
  auto type = archive_entry_filetype(e);
  if (archive_entry_hardlink(e) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
    return fw::err("the update holds an entry that is not a file, a folder or a link");
  if (type == AE_IFLNK && !contained(archive_entry_symlink(e) ? archive_entry_symlink(e) : "", parts->size() - 2))
    return fw::err("the update holds a link that points outside it");
  fs::path dest(staging);
  for (size_t i = 1; i < parts->size(); ++i) dest /= (*parts)[i];
  if (parts->size() == 1) return {};  // the top folder is the staging folder itself
  archive_entry_set_pathname(e, dest.c_str());
  archive_entry_set_perm(e, archive_entry_perm(e) & 0777);  // no set-uid, set-gid or sticky bits
  if (archive_write_header(out, e) != ARCHIVE_OK) return fw::err(std::string("unpacking the update: ") + archive_error_string(out));
  if (type != AE_IFREG) return {};
  const void* block;
  size_t size;
  la_int64_t offset;
  int rc;
  while ((rc = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return fw::err(std::string("unpacking the update: ") + archive_error_string(out));
  if (rc != ARCHIVE_EOF) return fw::err(std::string("reading the update: ") + archive_error_string(in));
  return {};
}

fw::Result<void> unpack(std::string_view archive_bytes, const std::string& staging) {
  ReadArchive in(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_memory(in.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
    return fw::err(std::string("reading the update: ") + archive_error_string(in.get()));
  WriteArchive out(archive_write_disk_new(), archive_write_free);
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::string top;
  archive_entry* e = nullptr;
  size_t entries = 0;
  int64_t total = 0;
  int rc;
  while ((rc = archive_read_next_header(in.get(), &e)) == ARCHIVE_OK) {
    total += archive_entry_size(e);
    if (++entries > MAX_ENTRIES || total > MAX_UNPACKED) return fw::err("the update is too large to unpack");
    if (auto ok = unpack_entry(in.get(), out.get(), e, staging, top); !ok) return ok;
  }
  if (rc != ARCHIVE_EOF) return fw::err(std::string("reading the update: ") + archive_error_string(in.get()));
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fw::err(std::string("unpacking the update: ") + archive_error_string(out.get()));
  struct stat st{};
  if (::lstat((staging + "/bin/purlow").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fw::err("the update does not hold bin/purlow");
  return {};
}

// The names one and two levels down ("bin", "bin/purlow").
std::vector<std::string> outline(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& top : fs::directory_iterator(dir, ec)) {
    std::string name = top.path().filename().string();
    out.push_back(name);
    if (top.is_directory(ec) && !top.is_symlink(ec))
      for (const auto& child : fs::directory_iterator(top.path(), ec)) out.push_back(name + "/" + child.path().filename().string());
  }
  return out;
}

// The install folder holds nothing the new copy lacks: a shared prefix (such
// as /usr/local or ~/.local, with other programs in bin/) is never swapped.
bool dedicated(const std::string& install_dir, const std::string& staging) {
  auto now = outline(install_dir), next = outline(staging);
  std::sort(next.begin(), next.end());
  return std::all_of(now.begin(), now.end(), [&](const std::string& n) { return std::binary_search(next.begin(), next.end(), n); });
}

bool owned_by_user(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Holds the install lock for one install at a time.
struct Lock {
  int fd = -1;
  ~Lock() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string previous_copy(const std::string& install_dir) { return sibling(install_dir, ".old"); }

void tidy(const std::string& install_dir) {
  std::error_code ec;
  fs::remove_all(previous_copy(install_dir), ec);
}

fw::Result<std::string> install(std::string_view archive_bytes, const std::string& install_dir) {
  std::string parent = fs::path(install_dir).parent_path().string();
  if (!owned_by_user(install_dir) || ::access(install_dir.c_str(), W_OK) != 0 || ::access(parent.c_str(), W_OK) != 0)
    return fw::err(SHARED_INSTALL);
  Lock lock{::open(sibling(install_dir, ".update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
  if (lock.fd < 0) return sys_error("locking the install");
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) return fw::err("another update is being installed");
  tidy(install_dir);
  std::string staging = sibling(install_dir, ".new-XXXXXX");
  if (!::mkdtemp(staging.data())) return sys_error("making room for the update");
  auto unpacked = unpack(archive_bytes, staging);
  if (unpacked && !dedicated(install_dir, staging)) unpacked = fw::err(SHARED_INSTALL);
  if (unpacked && ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0)
    unpacked = sys_error("Failed to move the new app into place");
  std::error_code ec;
  if (!unpacked) {
    fs::remove_all(staging, ec);
    return unpacked.error();
  }
  // The staging path now holds the old copy: keep it until the new one runs.
  fs::rename(staging, previous_copy(install_dir), ec);
  return install_dir;
}

fw::Result<void> relaunch(const std::string& program, pid_t pid) {
  // Everything the child uses is prepared here: after fork it only calls
  // functions that are safe in a child of a threaded process.
  const char* path = program.c_str();
  char* const argv[] = {const_cast<char*>(path), nullptr};
  pid_t child = ::fork();
  if (child < 0) return sys_error("restarting Purlow");
  if (child > 0) return {};
  ::setsid();
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  timespec step{0, 200 * 1000 * 1000};
  while (::kill(pid, 0) == 0 || errno == EPERM) ::nanosleep(&step, nullptr);
  ::execv(path, argv);
  ::_exit(127);
}

}  // namespace update
