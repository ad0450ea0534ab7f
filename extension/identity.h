// Who is behind a flow: the program's display name, pinned to the first signer
// seen under that name, and what its signature says.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>
#include <string>
#include <string_view>
#include <tuple>
#include <sys/types.h>

#include "extension/app_group.h"
#include "extension/exec_recorder.h"
#include "extension/rules.h"
#include "framework/executor.h"

namespace PurlowFilter {

// A process's user when it is not known (the process ended before it was
// looked at): no one's own, so only the clients that steer see its flows.
inline constexpr uid_t kNoUser = static_cast<uid_t>(-1);

struct Source {
  std::string app;           // display name, " (unverified)" when its signer changed
  std::string id;            // code-signing identifier; empty when none
  bool apple = false;        // the platform maker's own code
  bool is_unsigned = false;  // not identified at all
  bool ours = false;         // the product's own app
  bool pending = false;      // not known yet: the identity is still at work
  uid_t uid = kNoUser;       // the user of the process
  // All of the above but the user came from the program file alone, which
  // only root can change or move: any process running it is the same app.
  bool by_file = false;
  uint64_t generation = 0;  // of program identities, as it was found in (see Filter)

  static Source unknown() { return {"Unknown", "", false, true, false}; }
};

// The display name of the program at `path`.
std::string appName(std::string_view path);

// What the code-signing services say about the running program behind a token.
struct Code {
  std::string path;   // the program on disk
  std::string id;     // signing identifier; empty without signing information
  std::string team;   // developer team identifier from the signing information
  bool apple = false;  // meets the platform maker's requirement
  bool valid = false;  // the signature checks out
  bool ours = false;   // meets the app's requirement
  bool packaged_name = false;  // not packaged, but a packaged program goes by its name
  bool sealed = false;  // the file, and every folder above it, are root's alone
  std::optional<uid_t> uid = std::nullopt;  // the process's user (its real uid), when known
  // Not known yet: the program's digest is being computed off the calling
  // thread. Ask again once the identity says it is ready.
  bool pending = false;
};

// The code-identity policy. A token names one running process.
class CodeIdentity {
 public:
  virtual ~CodeIdentity() = default;
  // none when the running code, the code on disk or its path cannot be found.
  virtual std::optional<Code> lookup(std::string_view token) = 0;
  // The same, for a caller that knows the process's user already: `uid` may
  // be left unset, which spares reading it from the process.
  virtual std::optional<Code> program(std::string_view token) { return lookup(token); }
  // `ready` is called, on any thread, whenever a look-up that was pending can
  // be answered.
  virtual void when_ready(std::function<void()> ready) { (void)ready; }
  // Whether `egid` is the app's own group (see app_group.h).
  virtual bool app_group(gid_t egid) const {
    (void)egid;
    return false;
  }
};

// The token of a running process: its pid, its start time and the file of the
// program it runs (device and inode), "PID:START:DEV:INO". A reused pid names
// another process, and a process that ran another program (execve) is
// another token: nothing known of the one before carries over.
std::optional<std::string> process_token(pid_t pid);
// The token of process `pid`, started `start` clock ticks after boot, running
// the file `dev`, `ino` (0 and 0: no program file, as a kernel thread's).
std::string make_token(uint32_t pid, uint64_t start, uint64_t dev, uint64_t ino);
struct TokenParts {
  uint32_t pid = 0;
  uint64_t start = 0, dev = 0, ino = 0;
};
std::optional<TokenParts> parse_token(std::string_view token);

// The process behind a connection: its token, and its user (real uid) where
// the kernel gave it as the process connected; none: the user is read from
// the running process.
struct Owner {
  std::string token;
  std::optional<uid_t> uid;
  std::optional<gid_t> egid;  // its effective group as it connected, where the kernel gave it
  bool operator==(const Owner&) const = default;
};
// The device and inode of the program file that process `pid` runs now;
// zeros when it has none (a kernel thread) or it ended.
std::pair<uint64_t, uint64_t> program_file(pid_t pid);

// The user (real uid) of process `pid`; none when there is no such process.
std::optional<uid_t> user_of(pid_t pid);
// The user of the process a token names; none when the process is gone or
// its pid now names another one.
std::optional<uid_t> process_uid(std::string_view token);

// The program of the process a token names, as its /proc link names it; none
// when the process is gone, its pid now names another one, or it runs another
// program than the token's. `on_disk` is false for a file since removed, or
// one in no folder (a memfd): `path` is then the name it had.
struct Program {
  std::string path;
  bool on_disk = true;
};
std::optional<Program> process_program(std::string_view token);

// Whether `path` is, in this mount namespace, the file the token's process
// runs (the same device and inode). The path of its program is the text its
// own namespace gives, where another file may sit under it.
bool runs_file(std::string_view token, const std::string& path);

struct IdentityFiles {
  std::string packages = "/var/lib/dpkg/info";      // the package manager's file lists ("NAME.list")
  std::string manifest = "/etc/purlow/signers.txt";  // lines "SHA256-HEX SIGNER"
};

// The folders whose changes may make a program file another program: the
// package lists', and the signers list's.
std::vector<std::string> identity_folders(const IdentityFiles& files);

// Makes the signers list's folder when it is missing, root's alone: a folder
// that is there is watched itself, a missing one in the busy folder above it.
void make_signers_folder(const IdentityFiles& files);

// Runs a job on another thread.
using Hasher = std::function<void(std::function<void()> job)>;

// The Linux policy. A root-owned program that a Debian package installed and
// that no one but root can write (nor any folder above it) is the platform
// maker's code, its identifier the package name. Any other program is
// unsigned unless the root-owned manifest names its SHA-256 digest, whose
// signer is then its team; one that goes by the name of a packaged command
// is marked so, whatever its signer. Ours: the configured app binary, run with
// the app's group as its effective group and intact (see intact.h); otherwise
// it is decided like any program. A process counts
// as the program at its path only when it runs that very file; otherwise it
// is unsigned under that path.
//
// The thread that asks reads only the process's status, for its user; a
// process not met before is examined on a thread of its own (its program's path, the file, its folders and the
// package lists) while the look-up answers `pending`, and what was found is
// kept by token, and by the program's file: another process running a file
// examined before is known at once (one stat of the path it was found at,
// which must still be that file), even once it has ended. A process whose
// file was removed, or was never in a folder (a memfd), is unsigned under the
// name the file had. Digests are kept by the file's device, inode, size and
// modification time, and computed on another thread: a large program is read
// once, and examining other processes does not wait for it. `worker`, when
// given, runs both kinds of job instead of those threads.
class PackageIdentity final : public CodeIdentity {
 public:
  PackageIdentity(std::string app_binary, gid_t app_group, IdentityFiles files = {}, Hasher worker = {});
  ~PackageIdentity() override;
  // What was found for the token; `pending` until its process is examined.
  std::optional<Code> lookup(std::string_view token) override;
  // What was found for the token's program, without the process's user.
  std::optional<Code> program(std::string_view token) override;
  void when_ready(std::function<void()> ready) override;
  bool app_group(gid_t egid) const override { return group_ != kNoGroup && egid == group_; }
  // The policy for the program file at `path`; `pending` while its digest is
  // being computed.
  Code examine(const std::string& path);
  // Reads the package lists (again when they changed); the first look-up
  // that needs them does it too.
  void load();
  // Reads them on the examiner's thread, which examines processes in turn:
  // one that needs the lists waits until they are read, pending meanwhile.
  // Started at once, it spares the first connection that moment without
  // keeping the caller.
  void load_later();
  // From now on a process is the app only where `executed` saw it execute
  // the app's file, and one whose exe link names another file than it
  // executed is found by where it executed that file from; without it, the
  // exe link is all there is. Before the first look-up.
  void use(std::shared_ptr<const ExecRecorder> executed) { executed_ = std::move(executed); }

 private:
  // A version of a file: device, inode, size, modification time.
  using FileKey = std::tuple<uint64_t, uint64_t, int64_t, int64_t>;
  // The digest of the file as it is now; none while it is being computed
  // (`pending` is set), or when it cannot be read (then "" is kept).
  std::optional<std::string> digest_of(const std::string& path, bool& pending);

  // The code behind a token, from the process's files. Examiner thread.
  std::optional<Code> identify(std::string_view token);
  std::optional<Program> executed_program(std::string_view token) const;
  // The code of the token's program file examined before, while its path
  // still names that file and neither list changed since.
  std::optional<Code> known_file(std::string_view token);
  // What was found for the token's process before, if it was examined.
  std::optional<std::optional<Code>> known(std::string_view token);
  // When the package lists and the signers list last changed.
  std::pair<int64_t, int64_t> lists_changed() const;
  void examine_token(const std::string& token);
  // Counts an answer that came in and returns whom to tell. `answers_m_` held.
  std::function<void()> answered();

  static uint64_t path_hash(std::string_view path);
  std::optional<std::string> package_of(const std::string& path);
  bool packaged_command(const std::string& name);
  std::optional<std::string> signer_of(const std::string& path, bool& pending);

  std::string app_;
  gid_t group_;
  IdentityFiles files_;
  std::shared_ptr<const ExecRecorder> executed_;
  std::mutex m_;
  int64_t lists_changed_ = -2;                         // when the lists were last changed (-1: no folder)
  std::vector<std::pair<uint64_t, uint32_t>> index_;  // hash of a packaged path → package, sorted
  std::vector<std::string> names_;                    // the packages

  std::mutex answers_m_;  // guards everything below up to the threads
  std::map<FileKey, std::string> digests_;  // "" when the file could not be read
  // What was found for a program file, while the file, the package lists and
  // the signers list are as they were then.
  struct Examined {
    FileKey version;
    std::pair<int64_t, int64_t> lists;  // see lists_changed()
    Code code;
  };
  std::map<std::pair<uint64_t, uint64_t>, Examined> examined_;  // by device and inode
  std::set<FileKey> hashing_;               // being computed
  // What was found for a process (none: no such process), and the lists then.
  struct Known {
    std::optional<Code> code;
    std::pair<int64_t, int64_t> lists;
  };
  TextMap<Known> known_;                     // by token
  TextSet examining_;                       // tokens being examined
  TextSet after_digest_;                    // of those, the ones waiting for a digest
  uint64_t answers_ = 0;                    // counts the digests and tokens that came in
  std::function<void()> ready_;
  // The default threads, joined before the maps go: the examiner first, as
  // it hands jobs to the hasher.
  std::unique_ptr<fw::Background> own_hasher_, own_examiner_;
  Hasher hasher_, examiner_;
};

}  // namespace PurlowFilter
