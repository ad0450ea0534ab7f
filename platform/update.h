// The self-update client: the release manifest, the signed archive and the
// swap of the install folder. Every call blocks; the app runs them on its
// background executor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace update {

// What the build fixes.
struct Config {
  std::string endpoint;  // the manifest's address
  std::string pubkey;    // Base64 of the minisign public-key file
  std::string version;   // the running version
  std::string target;    // the platform entry to take from the manifest
  long timeout_seconds = 300;
  size_t max_archive = size_t{256} << 20;  // the largest archive downloaded
  std::string tool;  // the update tool (purlow-update), which checks and unpacks archives
};

// The manifest's entry for this target.
struct Release {
  std::string version;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
  std::string format;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// Semantic-version order (a leading "v" allowed, build metadata ignored):
// negative, 0 or positive; none when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The manifest's release for `target`.
fw::Result<Release> parse_manifest(std::string_view text, std::string_view target);

// Asks the endpoint: a release newer than the running version, or none.
fw::Result<std::optional<Release>> check(const Config& c);

// Downloads the release's archive; nothing is written to disk. It is
// trusted only once `verify` passes.
fw::Result<std::string> download(const Config& c, const Release& r);
// Has the update tool check the archive against the release's signature.
fw::Result<void> verify(const Config& c, const Release& r, const std::string& archive);

// Runs the update tool with `args` and `input` on its standard input; its
// reason when it refuses.
fw::Result<void> run_tool(const std::string& tool, std::vector<std::string> args, std::string input);

// Replaces the install folder with the archive's single top folder, which
// must hold bin/purlow. The update tool `tool` unpacks the new copy beside the
// install folder, and it is exchanged with the install folder in one rename;
// the old copy stays beside it, named by `previous_copy`, until `tidy` removes
// it. Returns the install folder.
fw::Result<std::string> install(std::string archive, const std::string& install_dir, const std::string& tool);
std::string previous_copy(const std::string& install_dir);
// Removes what an earlier update left beside the install folder.
void tidy(const std::string& install_dir);

// Starts `program` (no arguments, standard streams on /dev/null) once the
// process `pid` has ended. Not waited for.
fw::Result<void> relaunch(const std::string& program, pid_t pid);

}  // namespace update
