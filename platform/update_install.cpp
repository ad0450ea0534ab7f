// Installing an update: the archive is unpacked beside the install folder
// (same file system), checked, and exchanged with the install folder in one
// rename, so the app is never half replaced.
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
#include <vector>

#include "platform/update.h"

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr const char* SHARED_INSTALL =
    "This copy of Purlow is shared with other programs or installed for all users: updates come through the "
    "system's package manager or a reinstall.";

std::string sibling(const std::string& install_dir, std::string_view suffix) {
  fs::path p(install_dir);
  return (p.parent_path() / ("." + p.filename().string() + std::string(suffix))).string();
}

fw::Error sys_error(const std::string& what) { return fw::err(what + ": " + std::strerror(errno)); }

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

fw::Result<std::string> install(std::string archive, const std::string& install_dir, const std::string& tool) {
  std::string parent = fs::path(install_dir).parent_path().string();
  if (!owned_by_user(install_dir) || ::access(install_dir.c_str(), W_OK) != 0 || ::access(parent.c_str(), W_OK) != 0)
    return fw::err(SHARED_INSTALL);
  // The lock is on the folder that holds the install folder, which the swap
  // leaves in place: no lock file is left beside the install.
  Lock lock{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (lock.fd < 0) return sys_error("locking the install");
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) return fw::err("another update is being installed");
  tidy(install_dir);
  std::string staging = sibling(install_dir, ".new-XXXXXX");
  if (!::mkdtemp(staging.data())) return sys_error("making room for the update");
  auto unpacked = run_tool(tool, {"unpack", staging}, std::move(archive));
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
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  // The new app gets nothing of the old one's but its three.
  ::close_range(3, ~0U, 0);
  timespec step{0, 200 * 1000 * 1000};
  while (::kill(pid, 0) == 0 || errno == EPERM) ::nanosleep(&step, nullptr);
  ::execv(path, argv);
  ::_exit(127);
}

}  // namespace update
