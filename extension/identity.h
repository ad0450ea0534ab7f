// Who is behind a flow: the program's display name, pinned to the first signer
// seen under that name, and what its signature says.
#pragma once

#include <optional>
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

// Until the platform policy stands: the program's path from /proc, nothing
// signed, and ours when it is the configured app binary.
class ProcIdentity final : public CodeIdentity {
 public:
  explicit ProcIdentity(std::string app_binary) : app_(std::move(app_binary)) {}
  std::optional<Code> lookup(std::string_view token) override;

 private:
  std::string app_;
};

}  // namespace PurlowFilter
