// Who is behind a flow: the program's display name, pinned to the first signer
// seen under that name, and what its signature says.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "extension/rules.h"

namespace PurlowFilter {

struct Source {
  std::string app;           // display name, " (unverified)" when its signer changed
  std::string id;            // code-signing identifier; empty when none
  bool apple = false;        // the platform maker's own code
  bool is_unsigned = false;  // not identified at all
  bool ours = false;         // the product's own app

  static Source unknown() { return {"Unknown", "", false, true, false}; }
};

// The display name of the program at `path`.
std::string appName(std::string_view path);

// The name under which a program of `name` signed by `signer` is known; pins
// the name to the signer when it is new.
std::string claim(const std::string& name, const std::string& signer, TextMap<std::string>& pins);

// What the code-signing services say about the running program behind a token.
struct Code {
  std::string path;   // the program on disk
  std::string id;     // signing identifier; empty without signing information
  std::string team;   // developer team identifier from the signing information
  bool apple = false;  // meets the platform maker's requirement
  bool valid = false;  // the signature checks out
  bool ours = false;   // meets the app's requirement
};

// The code-identity policy. A token names one running process.
class CodeIdentity {
 public:
  virtual ~CodeIdentity() = default;
  // none when the running code, the code on disk or its path cannot be found.
  virtual std::optional<Code> lookup(std::string_view token) = 0;
};

// The token of a running process: its pid and start time, so that a reused pid
// names another process.
std::optional<std::string> process_token(pid_t pid);

// The program file of the process a token names; none when the process is
// gone (or its pid now names another one) or its program cannot be read.
std::optional<std::string> process_path(std::string_view token);

struct IdentityFiles {
  std::string packages = "/var/lib/dpkg/info";      // the package manager's file lists ("NAME.list")
  std::string manifest = "/etc/purlow/signers.txt";  // lines "SHA256-HEX SIGNER"
};

// The Linux policy. A root-owned program that a Debian package installed and
// that no one but root can write (nor any folder above it) is the platform
// maker's code, its identifier the package name. Any other program is
// unsigned unless the root-owned manifest names its SHA-256 digest, whose
// signer is then its team. Ours: the configured app binary.
class PackageIdentity final : public CodeIdentity {
 public:
  explicit PackageIdentity(std::string app_binary, IdentityFiles files = {});
  std::optional<Code> lookup(std::string_view token) override;
  // The policy for the program file at `path`.
  Code examine(const std::string& path);
  // Reads the package lists (again when they changed); the first look-up does
  // it too, but it takes a moment that belongs before the first connection.
  void load();

 private:
  static uint64_t path_hash(std::string_view path);
  std::optional<std::string> package_of(const std::string& path);
  std::optional<std::string> signer_of(const std::string& path);

  std::string app_;
  IdentityFiles files_;
  std::mutex m_;
  int64_t lists_changed_ = -2;                         // when the lists were last changed (-1: no folder)
  std::vector<std::pair<uint64_t, uint32_t>> index_;  // hash of a packaged path → package, sorted
  std::vector<std::string> names_;                    // the packages
};

}  // namespace PurlowFilter
