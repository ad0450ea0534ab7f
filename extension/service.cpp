#include "extension/service.h"

#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "extension/bpf_cgroup.h"
#include "extension/events.h"
#include "extension/identity.h"
#include "extension/intact.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace PurlowFilter {

namespace {

// The user's login name, or the number when it has none.
std::string user_name(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found) return pw.pw_name;
  return std::to_string(uid);
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Whether the process at `proc` shares the daemon's namespace of `kind`: in
// another user or mount namespace the same path may name another file.
bool same_namespace(const std::string& proc, const std::string& kind) {
  auto theirs = file_id(proc + "/ns/" + kind), ours = file_id("/proc/self/ns/" + kind);
  return theirs && ours && *theirs == *ours;
}

std::string exe_text(const std::string& proc) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink((proc + "/exe").c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("unknown");
}

// Reads without blocking; `sender` is the process that wrote the bytes (the
// kernel never joins two writers' bytes in one read), 0 when not known.
ssize_t read_from(int fd, char* buf, size_t size, pid_t& sender) {
  iovec iov{buf, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  sender = 0;
  if (n <= 0 || (m.msg_flags & MSG_CTRUNC)) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
      ucred cred{};
      std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
      sender = cred.pid;
    }
  return n;
}

// Whether a frame changes what the filter does, rather than only asking.
bool steers(const frame::Frame& f) {
  return f.kind == frame::Kind::set_rules || f.kind == frame::Kind::set_blocklist ||
         (f.kind == frame::Kind::enable && !f.payload.empty());
}

// The peer's credentials when it connected.
std::optional<ucred> peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
  return cred;
}

// Whether the process that connected (SO_PEERPIDFD names it whatever its pid
// names since) executed the app's file; its exe link is its own to rename.
bool executed_app(int fd, const PeerPolicy& policy) {
  int pidfd = -1;
  socklen_t len = sizeof pidfd;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) != 0) return false;
  bpf::OwnedFd owned(pidfd);
  return policy.executed->may_be(pidfd, policy.app_binary);
}

}  // namespace

fw::Result<pid_t> verify_peer(int fd, const PeerPolicy& policy) {
  auto peer = peer_of(fd);
  if (!peer) return fw::err("no peer credentials");
  const ucred& cred = *peer;
  if (std::none_of(policy.uids.begin(), policy.uids.end(),
                   [&](const auto& r) { return cred.uid >= r.first && cred.uid <= r.second; }))
    return fw::err("user " + std::to_string(cred.uid) + " is not allowed");
  if (policy.app_group == kNoGroup || cred.gid != policy.app_group) return fw::err("it does not hold the app's group: it did not start as the app");
  auto groups = groups_of(cred.pid);
  if (!groups) return fw::err("its groups cannot be read");
  if (groups->real == policy.app_group) return fw::err("it holds the app's group as its real group: it did not start the app in secure mode");
  std::string proc = "/proc/" + std::to_string(cred.pid);
  if (!same_namespace(proc, "user")) return fw::err("it runs in another user namespace");
  if (!same_namespace(proc, "mnt")) return fw::err("it runs in another mount namespace");
  auto exe = file_id(proc + "/exe"), app = file_id(policy.app_binary);
  if (!exe || !app || !(*exe == *app)) return fw::err("program " + exe_text(proc) + " is not the app");
  if (policy.executed && !executed_app(fd, policy)) return fw::err("program " + exe_text(proc) + " did not execute the app");
  if (auto trusted = trusted_program(policy.app_binary); !trusted) return trusted.error();
  if (auto whole = intact(cred.pid); !whole) return whole.error();
  return cred.pid;
}

bool may_steer(int fd, const PeerPolicy& policy) {
  auto cred = peer_of(fd);
  if (!cred || cred->uid == 0) return cred.has_value();
  group entry{}, *found = nullptr;
  std::vector<char> text(16384);
  if (getgrnam_r(policy.group.c_str(), &entry, text.data(), text.size(), &found) != 0 || !found) return false;
  std::vector<gid_t> groups(NGROUPS_MAX);
  auto len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) != 0) return false;
  groups.resize(len / sizeof(gid_t));
  groups.push_back(cred->gid);
  return std::find(groups.begin(), groups.end(), found->gr_gid) != groups.end();
}

fw::Result<void> trusted_program(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fw::err("the app binary is missing");
  if (st.st_uid != 0 && st.st_uid != geteuid()) return fw::err("the app binary is not owned by root");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fw::err("the app binary is writable by others");
  return {};
}

Service::Service(Filter& filter, std::string socket_path, PeerPolicy policy)
    : filter_(filter), path_(std::move(socket_path)), policy_(std::move(policy)) {}

Service::~Service() { stop(); }

fw::Result<void> Service::start() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) return fw::err("socket path too long: " + path_);
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  struct stat st{};
  if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  kick_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listen_ < 0 || wake_ < 0 || kick_ < 0) return fw::err(std::strerror(errno));
  // Anyone may connect; the peer check decides who is heard.
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path_.c_str(), 0666) != 0 ||
      ::listen(listen_, 16) != 0)
    return fw::err(path_ + ": " + std::strerror(errno));
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "filter-link");
  return {};
}

void Service::stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (listen_ >= 0) {
    ::close(listen_);
    ::unlink(path_.c_str());
    listen_ = -1;
  }
  for (int* fd : {&wake_, &kick_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void Service::admit() {
  int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  auto pid = verify_peer(fd, policy_);
  if (!pid) {
    refusals_.line("refused a connection: " + pid.error().message);
    ::close(fd);
    return;
  }
  // Verified as it runs now: whatever it wrote before may have come from the
  // program it was before an exec.
  char byte;
  if (ssize_t early = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT); early >= 0) {
    if (early > 0) refusals_.line("refused a connection: it wrote before it was greeted");
    ::close(fd);
    return;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  auto c = std::make_shared<Connection>(fd, *pid, kick_, Viewer{peer_of(fd)->uid, may_steer(fd, policy_)});
  c->send(frame::encode(frame::Kind::greeting, ""));
  conns_.push_back(c);
}

bool Service::receive(const std::shared_ptr<Connection>& c) {
  char buf[1 << 16];
  pid_t sender = 0;
  ssize_t n = read_from(c->fd(), buf, sizeof buf, sender);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  if (sender != c->pid()) {
    // Another process holding the socket (a child the peer forked before it became the app).
    refusals_.line("closed a connection: process " + std::to_string(sender) + " wrote on the app's");
    return false;
  }
  if (!c->reader.feed(std::string_view(buf, static_cast<size_t>(n)))) return false;
  while (auto f = c->reader.next()) {
    // The peer was whole when it connected; code it loaded since (a plug-in
    // from a user's folder) would speak for it from then on. A change that
    // comes in pieces is checked as its last piece puts it in force.
    if (steers(*f) && !f->more)
      if (auto whole = intact(c->pid()); !whole) {
        refusals_.line("closed a connection: " + whole.error().message);
        return false;
      }
    serve(c, std::move(*f));
  }
  return !c->reader.broken();
}

void Service::run() {
  auto end = [&](size_t i) {
    auto c = conns_[i];
    conns_.erase(conns_.begin() + static_cast<long>(i));
    ::shutdown(c->fd(), SHUT_RDWR);
    filter_.invalidated(c.get());
    readers_.left(c.get());
  };
  constexpr size_t kFixed = 3;
  while (true) {
    std::vector<pollfd> fds{{wake_, POLLIN, 0}, {kick_, POLLIN, 0}, {listen_, POLLIN, 0}};
    for (auto& c : conns_) fds.push_back({c->fd(), static_cast<short>(POLLIN | (c->pending() ? POLLOUT : 0)), 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents) {
      uint64_t n;
      (void)!::read(kick_, &n, sizeof n);
    }
    if (fds[2].revents & POLLIN) admit();
    // Newly admitted connections are polled from the next round on.
    for (size_t i = fds.size() - kFixed; i-- > 0;) {
      short ready = fds[i + kFixed].revents;
      if (!ready) continue;
      auto c = conns_[i];
      bool ok = !(ready & POLLOUT) || c->flush();
      if (ok && (ready & (POLLIN | POLLHUP | POLLERR))) ok = receive(c);
      if (!ok) end(i);
    }
  }
  while (!conns_.empty()) end(conns_.size() - 1);
}

void Service::serve(const std::shared_ptr<Connection>& c, frame::Frame f) {
  if (f.kind == frame::Kind::counters) {
    // A process's counts are its user's, or the machine's (see sees()).
    std::optional<counters::Table> table;
    if (auto reading = bytes_ ? bytes_->read() : std::nullopt)
      table = readers_.share(c.get(), c->viewer, *reading, std::chrono::steady_clock::now());
    c->send(frame::encode(frame::Kind::counters, table ? counters::encode(*table) : ""));
    return;
  }
  if (!c->client) {
    c->client = true;
    filter_.accept(c, c->viewer);
  }
  switch (f.kind) {
    case frame::Kind::hello: {
      c->watching = !f.payload.empty() && static_cast<uint8_t>(f.payload[0]) >= frame::kWatching;
      // Before the answer, so the app knows what is in force before it acts on it.
      if (c->watching) c->send(in_force(*c));
      std::string reply = {filter_.hello() ? '\1' : '\0', c->viewer.steers ? '\1' : '\0'};
      c->send(frame::encode(frame::Kind::hello_reply, reply + policy_.group));
      break;
    }
    case frame::Kind::set_rules:
      take_rules(c, f.payload);
      break;
    case frame::Kind::set_blocklist:
      take_blocklist(c, f);
      break;
    case frame::Kind::enable:
      answer_enable(*c, f.payload);
      break;
    default:
      break;  // the filter's own kinds, coming back: nothing to do
  }
}

// A table made from rules that are no longer in force is refused, and its
// sender told what is: it would put a stale copy over a newer change. One
// that names no version (an older app's) goes in as it is.
void Service::take_rules(const std::shared_ptr<Connection>& c, std::string_view payload) {
  if (!allowed(*c, "the rules")) return;
  frame::Based sent = frame::based(payload);
  std::string held = filter_.rules_text();
  if (sent.from && *sent.from != frame::rules_version(held)) {
    if (c->watching) c->send(in_force(*c));
    return;
  }
  // The same table again changes nothing: who changed the rules last stays.
  if (filter_.setRules(sent.table) && sent.table != held) changed(c);
}

// A block list comes in the pieces the reader hands out; the last one puts
// it in force. One from a peer that may not steer is let go piece by piece.
void Service::take_blocklist(const std::shared_ptr<Connection>& c, const frame::Frame& piece) {
  if (!c->viewer.steers) {
    if (!piece.more) allowed(*c, "the block list");
    return;
  }
  if (!c->blocklist) c->blocklist = filter_.blocklist_push();
  c->blocklist->feed(piece.payload);
  if (!piece.more && filter_.setBlocklist(std::move(c->blocklist))) changed(c);
}

bool Service::allowed(const Connection& c, const char* what) {
  if (c.viewer.steers) return true;
  refused_changes_.line("refused a change of " + std::string(what) + " from user " + std::to_string(c.viewer.uid) +
                        ": not root and not in group " + policy_.group);
  return false;
}

// One byte sets filtering on or off; an empty payload only asks. The answer:
// the setting in force, then the failure text when it could not be changed.
void Service::answer_enable(Connection& c, const std::string& payload) {
  if (payload.size() > 1 || (payload.size() == 1 && static_cast<unsigned char>(payload[0]) > 1)) return;
  fw::Result<void> stored;
  bool on = !payload.empty() && payload[0] == 1;
  bool was = filter_.enabled();
  // Asking for the setting already in force changes nothing, whoever asks.
  if (!payload.empty() && (c.viewer.steers || on != was))
    stored = allowed(c, "the filtering setting")
                 ? filter_.enable(on)
                 : fw::err("Only members of the " + policy_.group + " group can change the firewall.");
  std::string reply(1, filter_.enabled() ? '\1' : '\0');
  if (!stored) reply += stored.error().message;
  c.send(frame::encode(frame::Kind::enabled, reply));
  if (filter_.enabled() != was) tell_setting(c);
}

void Service::tell_setting(const Connection& changer) {
  std::string told = frame::encode(frame::Kind::setting, std::string(1, filter_.enabled() ? '\1' : '\0'));
  for (const auto& other : conns_)
    if (other.get() != &changer && other->watching) other->send(told);
}

void Service::changed(const std::shared_ptr<Connection>& c) {
  change_ = Change{c->viewer.uid, static_cast<int64_t>(std::time(nullptr)), c};
  for (const auto& other : conns_)
    if (other->watching) other->send(in_force(*other));
}

std::string Service::in_force(const Connection& to) const {
  std::string rules = filter_.rules_text();
  std::string text = "{\"rules\":" + (rules.empty() ? "null" : rules) + ",\"version\":\"" +
                     frame::rules_version(rules) + "\",\"blocked\":" + std::to_string(filter_.blocked_names());
  if (change_) {
    text += ",\"uid\":" + std::to_string(change_->uid) + ",\"user\":";
    put_string(text, user_name(change_->uid));
    text += ",\"at\":" + std::to_string(change_->at) +
            ",\"yours\":" + (change_->by.lock().get() == &to ? "true" : "false");
  }
  return frame::encode(frame::Kind::in_force, text + "}");
}

}  // namespace PurlowFilter
