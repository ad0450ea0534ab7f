// The code-identity policy on Linux: Debian packages and a manifest of digests.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <sstream>

#include "extension/identity.h"
#include "extension/app_group.h"
#include "extension/intact.h"
#include "platform/proc.h"

namespace PurlowFilter {

namespace {

constexpr size_t kMaxDigests = 4096;
constexpr size_t kMaxTokens = 4096;

// Owned by root and writable by no one else.
bool root_only(const struct stat& st) { return st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH)); }

// A folder whose entries only root can replace: root's alone, or sticky (an
// entry of root's in it can then be changed by root alone).
bool root_only_folder(const struct stat& st) { return root_only(st) || (st.st_uid == 0 && (st.st_mode & S_ISVTX)); }

// The file and every folder above it are root's alone.
bool root_only_path(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !root_only(st)) return false;
  for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
    if (::stat(path.substr(0, slash).c_str(), &st) != 0 || !root_only_folder(st)) return false;
  }
  return ::stat("/", &st) == 0 && root_only_folder(st);
}

// The version of the file at `path`: device, inode, size, modification time.
std::optional<std::tuple<uint64_t, uint64_t, int64_t, int64_t>> version_of(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::tuple<uint64_t, uint64_t, int64_t, int64_t>{
      st.st_dev, st.st_ino, st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

int64_t changed(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::optional<std::string> sha256_hex(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    return std::nullopt;
  }
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n));
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  std::string out;
  char h[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(h, sizeof h, "%02x", md[i]);
    out += h;
  }
  return out;
}

// A thread of its own, kept in `own`.
Hasher thread_of(std::unique_ptr<fw::Background>& own, const char* name) {
  own = std::make_unique<fw::Background>(1, name);
  return [bg = own.get()](std::function<void()> job) { bg->run(std::move(job)); };
}

std::string signers_folder(const IdentityFiles& files) {
  size_t slash = files.manifest.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : files.manifest.substr(0, slash);
}

}  // namespace

std::vector<std::string> identity_folders(const IdentityFiles& files) { return {files.packages, signers_folder(files)}; }

void make_signers_folder(const IdentityFiles& files) { ::mkdir(signers_folder(files).c_str(), 0755); }

PackageIdentity::PackageIdentity(std::string app_binary, gid_t app_group, IdentityFiles files, Hasher worker)
    : app_(std::move(app_binary)), group_(app_group), files_(std::move(files)), hasher_(worker), examiner_(std::move(worker)) {
  if (hasher_) return;
  hasher_ = thread_of(own_hasher_, "filter-hash");
  examiner_ = thread_of(own_examiner_, "filter-identify");
}

PackageIdentity::~PackageIdentity() {
  own_examiner_.reset();
  own_hasher_.reset();
}

void PackageIdentity::when_ready(std::function<void()> ready) {
  std::lock_guard lock(answers_m_);
  ready_ = std::move(ready);
}

std::function<void()> PackageIdentity::answered() {
  ++answers_;
  return ready_;
}

std::optional<Code> PackageIdentity::lookup(std::string_view token) {
  auto code = program(token);
  // Per process, never kept with the program's file: the same file runs for many users.
  if (code && !code->pending) code->uid = process_uid(token);
  return code;
}

std::optional<Code> PackageIdentity::program(std::string_view token) {
  if (auto found = known(token)) return *found;
  if (auto code = known_file(token)) return code;
  bool ask = false;
  {
    std::lock_guard lock(answers_m_);
    ask = examining_.emplace(token).second;
  }
  if (ask) examiner_([this, t = std::string(token)] { examine_token(t); });
  if (auto found = known(token)) return *found;  // a worker that ran at once
  Code later;
  later.pending = true;
  return later;
}

// A process stays the program it was found to be, but speaks for its file
// only while the lists it was found under are the ones in force.
std::optional<std::optional<Code>> PackageIdentity::known(std::string_view token) {
  Known found;
  {
    std::lock_guard lock(answers_m_);
    auto it = known_.find(token);
    if (it == known_.end()) return std::nullopt;
    found = it->second;
  }
  if (found.code && found.code->sealed && found.lists != lists_changed()) found.code->sealed = false;
  return found.code;
}

void PackageIdentity::examine_token(const std::string& token) {
  std::function<void()> ready;
  while (true) {
    uint64_t before = 0;
    {
      std::lock_guard lock(answers_m_);
      before = answers_;
    }
    auto lists = lists_changed();  // before: a change meanwhile makes the answer stale
    std::optional<Code> code = identify(token);
    std::lock_guard lock(answers_m_);
    bool hashing = code && code->pending;
    // A digest that came in meanwhile may be this program's: look again.
    if (hashing && answers_ != before) continue;
    if (hashing) {
      after_digest_.insert(token);  // still being examined, until a digest comes in
      return;
    }
    examining_.erase(token);
    if (known_.size() >= kMaxTokens) known_.clear();
    known_.emplace(token, Known{std::move(code), lists});
    ready = answered();
    break;
  }
  if (ready) ready();
}

std::optional<Code> PackageIdentity::known_file(std::string_view token) {
  auto parts = parse_token(token);
  if (!parts) return std::nullopt;
  Examined found;
  {
    std::lock_guard lock(answers_m_);
    auto it = examined_.find({parts->dev, parts->ino});
    if (it == examined_.end()) return std::nullopt;
    found = it->second;
  }
  // The app's file speaks for a process only once that process was checked.
  if (found.code.ours) return std::nullopt;
  // The file may have gone since and its inode been given to another.
  if (version_of(found.code.path) != found.version || lists_changed() != found.lists) return std::nullopt;
  return found.code;
}

std::pair<int64_t, int64_t> PackageIdentity::lists_changed() const {
  return {changed(files_.packages), changed(files_.manifest)};
}

// Where the recorder runs, a process whose exe link names another file than
// it executed (it may point the link anywhere) is named by the path it
// executed its file from, while that path still names the file.
std::optional<Program> PackageIdentity::executed_program(std::string_view token) const {
  auto parts = parse_token(token);
  if (!executed_ || !parts) return std::nullopt;
  auto path = executed_->path_of(static_cast<pid_t>(parts->pid), parts->start);
  if (!path || !runs_file(token, *path)) return std::nullopt;
  return Program{*path};
}

std::optional<Code> PackageIdentity::identify(std::string_view token) {
  auto program = process_program(token);
  if (!program) program = executed_program(token);
  if (!program) return std::nullopt;
  if (!program->on_disk || !runs_file(token, program->path)) {
    // A file removed or in no folder, or another file under that path in the
    // process's own mount namespace: not the program the path names, and
    // nothing vouches for it.
    Code stranger;
    stranger.path = program->path;
    return stranger;
  }
  auto lists = lists_changed();
  Code code = examine(program->path);
  auto version = version_of(program->path);
  if (!code.pending && version && runs_file(token, program->path)) {
    // By the token's numbers, which the next process running the file has.
    auto parts = parse_token(token);
    std::lock_guard lock(answers_m_);
    if (examined_.size() >= kMaxDigests) examined_.clear();
    examined_[{parts->dev, parts->ino}] = {*version, lists, code};
  }
  // Only executing the app in secure mode gives its group (as the effective
  // group alone) and the app's exec record; the app's file with a debugger or
  // preloaded code in it speaks for them, and an exe link pointed at it by
  // another program for that program.
  if (code.ours) {
    auto parts = parse_token(token);
    auto pid = static_cast<pid_t>(parts->pid);
    auto groups = groups_of(pid);
    code.ours = groups && app_group(groups->effective) && intact(pid).ok() && !app_group(groups->real) &&
                (!executed_ || executed_->may_be(pid, parts->start, app_));
  }
  return code;
}

Code PackageIdentity::examine(const std::string& path) {
  Code c;
  c.path = path;
  c.ours = path == app_;
  c.sealed = root_only_path(path);
  if (c.sealed) {
    if (auto package = package_of(path)) {
      c.id = *package;
      c.apple = c.valid = true;
      return c;
    }
  }
  c.packaged_name = packaged_command(appName(path));
  if (auto signer = signer_of(path, c.pending)) {
    c.team = *signer;
    c.valid = true;
  }
  return c;
}

// Whether a package installs a command of that name: a program elsewhere
// under the name would pass for it.
bool PackageIdentity::packaged_command(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return false;
  for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/usr/games/"})
    if (package_of(folder + name)) return true;
  return false;
}

uint64_t PackageIdentity::path_hash(std::string_view path) {
  uint64_t h = 1469598103934665603ULL;
  for (char c : path) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ULL;
  return h;
}

// Reads every package's file list into the index when the lists changed
// since the last reading (the package manager rewrites the folder).
void PackageIdentity::load() {
  std::lock_guard lock(m_);
  int64_t now = changed(files_.packages);
  if (now == lists_changed_) return;
  lists_changed_ = now;
  index_.clear();
  names_.clear();
  if (DIR* dir = ::opendir(files_.packages.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (!name.ends_with(".list")) continue;
      auto package = static_cast<uint32_t>(names_.size());
      names_.push_back(name.substr(0, std::min(name.find(':'), name.size() - 5)));
      std::istringstream list(platform::read_text(files_.packages + "/" + name).value_or(""));
      for (std::string line; std::getline(list, line);) index_.emplace_back(path_hash(line), package);
    }
    ::closedir(dir);
  }
  std::sort(index_.begin(), index_.end());
}

void PackageIdentity::load_later() {
  examiner_([this] { load(); });
}

// The package whose file list names the path (or, on a merged /usr, its old
// place outside /usr).
std::optional<std::string> PackageIdentity::package_of(const std::string& path) {
  load();
  std::lock_guard lock(m_);
  for (std::string_view p : {std::string_view(path), path.starts_with("/usr/") ? std::string_view(path).substr(4) : ""}) {
    if (p.empty()) continue;
    uint64_t h = path_hash(p);
    auto it = std::lower_bound(index_.begin(), index_.end(), std::make_pair(h, uint32_t{0}));
    if (it != index_.end() && it->first == h) return names_[it->second];
  }
  return std::nullopt;
}

// The signer the manifest gives the program's digest; the manifest counts
// only while root alone can change it.
std::optional<std::string> PackageIdentity::signer_of(const std::string& path, bool& pending) {
  if (!root_only_path(files_.manifest)) return std::nullopt;
  std::istringstream manifest(platform::read_text(files_.manifest).value_or(""));
  std::optional<std::string> digest;
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream fields(line);
    std::string hex, signer;
    if (!(fields >> hex >> signer) || hex.starts_with("#")) continue;
    if (!digest) digest = digest_of(path, pending);
    if (!digest || digest->empty()) return std::nullopt;
    if (hex == *digest) return signer;
  }
  return std::nullopt;
}

std::optional<std::string> PackageIdentity::digest_of(const std::string& path, bool& pending) {
  auto version = version_of(path);
  if (!version) return std::nullopt;
  FileKey key = *version;
  {
    std::lock_guard lock(answers_m_);
    if (auto it = digests_.find(key); it != digests_.end()) return it->second;
    pending = true;
    if (!hashing_.insert(key).second) return std::nullopt;  // already asked for
  }
  hasher_([this, key, path] {
    std::string digest = sha256_hex(path).value_or("");
    std::function<void()> ready;
    {
      std::lock_guard lock(answers_m_);
      if (digests_.size() >= kMaxDigests) digests_.clear();
      digests_[key] = std::move(digest);
      hashing_.erase(key);
      // Processes waiting for a digest are examined again when next asked about.
      for (const auto& token : after_digest_) examining_.erase(token);
      after_digest_.clear();
      ready = answered();
    }
    if (ready) ready();
  });
  return std::nullopt;
}

}  // namespace PurlowFilter
