#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace platform {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Feeds stdin and drains stdout/stderr until both close; false when time runs
// out or stdout passes `max_out` first.
bool pump(Fd& in, Fd& out, Fd& err, const std::string& input, ProcessOutput& result, int64_t deadline, size_t max_out) {
  size_t written = 0;
  if (in.fd >= 0) fcntl(in.fd, F_SETFL, O_NONBLOCK);
  char buf[65536];
  while (out.fd >= 0 || err.fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int io = -1, oo = -1, eo = -1;
    if (in.fd >= 0) io = n, fds[n++] = {in.fd, POLLOUT, 0};
    if (out.fd >= 0) oo = n, fds[n++] = {out.fd, POLLIN, 0};
    if (err.fd >= 0) eo = n, fds[n++] = {err.fd, POLLIN, 0};
    int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    int rc = ::poll(fds, n, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (rc < 0 && errno != EINTR) return false;
    if (rc <= 0) continue;
    if (io >= 0 && fds[io].revents) {
      ssize_t k = ::write(in.fd, input.data() + written, input.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      if (k < 0 && errno != EAGAIN && errno != EINTR) {
        result.input_error = std::strerror(errno);
        written = input.size();
      }
      if (written >= input.size()) in.close();
    }
    auto drain = [&](int idx, Fd& fd, std::string& into) {
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t k = ::read(fd.fd, buf, sizeof buf);
      if (k > 0) {
        into.append(buf, static_cast<size_t>(k));
      } else if (k == 0 || errno != EINTR) {
        fd.close();
      }
    };
    drain(oo, out, result.out);
    drain(eo, err, result.err);
    if (result.out.size() > max_out) {
      result.out.resize(max_out);
      result.cut = true;
      return false;
    }
  }
  in.close();
  return true;
}

// A child's start: every signal unblocked, the ones the app handles or
// ignores back to their default, and the app's own group left with the app
// (a program it runs is the user's).
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_RESETIDS);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The strings as the null-ended list exec takes.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

int release(Fd& fd) { return std::exchange(fd.fd, -1); }

}  // namespace

fw::Result<ProcessOutput> SystemRunner::run(const ProcessRequest& request) {
  if (request.argv.empty()) return fw::err("no program to run");
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) return fw::err(std::strerror(errno));
  if (request.input && !make_pipe(in_r, in_w)) return fw::err(std::strerror(errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (request.input) {
    posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  // Whatever else the process holds stays with it, even a descriptor some
  // library made without close-on-exec while another thread starts a child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  SpawnAttributes attr;
  auto argv = pointers(request.argv);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, &attr.attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fw::err(request.argv[0] + ": " + std::strerror(rc));
  in_r.close();
  out_w.close();
  err_w.close();

  ProcessOutput result;
  bool finished =
      pump(in_w, out_r, err_r, request.input.value_or(""), result, now_ms() + request.timeout.count(), request.max_out);
  if (!finished) {
    ::kill(pid, SIGKILL);
    result.timed_out = !result.cut;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = (finished && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

fw::Result<std::unique_ptr<Companion>> Companion::start(const std::vector<std::string>& argv,
                                                       const std::vector<std::string>& env) {
  if (argv.empty()) return fw::err("no program to run");
  Fd in_r, in_w, out_r, out_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w)) return fw::err(std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  // Whatever else is open here, close-on-exec or not, stays here.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  SpawnAttributes attr;
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &fa, &attr.attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fw::err(argv[0] + ": " + std::strerror(rc));
  fcntl(out_r.fd, F_SETFL, O_NONBLOCK);
  return std::unique_ptr<Companion>(new Companion(pid, release(in_w), release(out_r)));
}

Companion::~Companion() {
  ::close(input_);
  ::close(output_);
  ::kill(pid_, SIGTERM);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

void drop_code_paths() {
  static constexpr const char* kPaths[] = {
      // Qt: plug-in folders, and plug-ins picked by a key or a file name.
      "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME", "QT_QPA_GENERIC_PLUGINS",
      "QT_STYLE_OVERRIDE", "QT_QPA_EGLFS_INTEGRATION", "QT_QPA_EGLFS_KMS_CONFIG",
      // GTK, GIO and GdkPixbuf, which a platform theme would bring in.
      "GTK_MODULES", "GTK3_MODULES", "GTK_PATH", "GTK_EXE_PREFIX", "GTK_DATA_PREFIX", "GTK_IM_MODULE",
      "GTK_IM_MODULE_FILE", "GIO_MODULE_DIR", "GIO_EXTRA_MODULES", "GSETTINGS_BACKEND", "GDK_PIXBUF_MODULE_FILE",
      "GDK_PIXBUF_MODULEDIR",
      // OpenGL, EGL and Vulkan drivers and layers.
      "LIBGL_DRIVERS_PATH", "LIBGL_DRIVERS_DIR", "__EGL_VENDOR_LIBRARY_DIRS", "__EGL_VENDOR_LIBRARY_FILENAMES",
      "__EGL_EXTERNAL_PLATFORM_CONFIG_DIRS", "__EGL_EXTERNAL_PLATFORM_CONFIG_FILENAMES", "__GLX_VENDOR_LIBRARY_NAME",
      "GBM_BACKENDS_PATH", "VK_ICD_FILENAMES", "VK_DRIVER_FILES", "VK_LAYER_PATH", "VK_ADD_LAYER_PATH",
      "VK_INSTANCE_LAYERS",
      // The C library's character set modules, X11's locale modules.
      "GCONV_PATH", "XLOCALEDIR", "XLOCALELIBDIR"};
  for (const char* name : kPaths) ::unsetenv(name);
}

void make_files_as_user() { ::setfsgid(::getgid()); }

namespace {

gid_t user_group = static_cast<gid_t>(-1);

// In the child, right after fork: the system call itself, safe there like
// any other (the child's one thread is the one it changes). A child that
// cannot drop the group must not go on to run anything.
void child_drops_group() {
  if (::syscall(SYS_setresgid, user_group, user_group, user_group) != 0) ::_exit(127);
}

}  // namespace

void drop_group_in_children() {
  if (user_group != static_cast<gid_t>(-1)) return;
  user_group = ::getgid();
  ::pthread_atfork(nullptr, nullptr, child_drops_group);
}

void refuse_debuggers() { ::prctl(PR_SET_DUMPABLE, 0); }

fw::Result<ProcessOutput> RecordingRunner::run(const ProcessRequest& request) {
  {
    std::lock_guard lock(m_);
    calls_.push_back(request);
  }
  return respond_(request);
}

std::vector<ProcessRequest> RecordingRunner::calls() const {
  std::lock_guard lock(m_);
  return calls_;
}

Seam<ProcessRunner>& runner_seam() {
  static SystemRunner system;
  static Seam<ProcessRunner> seam(&system);
  return seam;
}

}  // namespace platform
