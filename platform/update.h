// The self-update client: the release manifest, the signed archive and the
// swap of the install folder. Every call blocks; the app runs them on its
// background executor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// Verifies `data` against a minisign signature and public key (both as the
// Base64 of their files): the key ids, the signature and the trusted
// comment's global signature.
fw::Result<void> verify(std::string_view data, std::string_view signature, std::string_view pubkey);

// Downloads the release's archive and verifies it; nothing is written to disk.
fw::Result<std::string> download(const Config& c, const Release& r);

// Replaces the install folder with the archive's single top folder, which
// must hold bin/purlow. The new copy is unpacked beside the install folder and
// exchanged with it in one rename; the old copy stays beside it, named by
// `previous_copy`, until `tidy` removes it. Returns the install folder.
fw::Result<std::string> install(std::string_view archive, const std::string& install_dir);
std::string previous_copy(const std::string& install_dir);
// Removes what an earlier update left beside the install folder.
void tidy(const std::string& install_dir);

// Starts `program` (no arguments, standard streams on /dev/null) once the
// process `pid` has ended. Not waited for.
fw::Result<void> relaunch(const std::string& program, pid_t pid);

}  // namespace update
