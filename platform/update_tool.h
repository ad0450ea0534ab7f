// What the update tool (purlow-update) does for the updater, in a program of
// its own so that the app never loads libsodium or libarchive:
//   purlow-update verify SIGNATURE KEY   checks the bytes on standard input
//   purlow-update unpack FOLDER          unpacks the archive on standard input
// Status 0 when done, 1 with the reason on standard error when refused, 2 for
// any other command line.
#pragma once

#include <string>
#include <string_view>

#include "framework/result.h"

namespace update {

// Verifies `data` against a minisign signature and public key (both as the
// Base64 of their files): the key ids, the signature and the trusted
// comment's global signature.
fw::Result<void> verify(std::string_view data, std::string_view signature, std::string_view pubkey);

// Unpacks the archive's single top folder into `folder` (which exists and is
// empty), refusing paths or links that leave it and entries that are not
// files, folders or links; the result must hold bin/purlow.
fw::Result<void> unpack(std::string_view archive, const std::string& folder);

}  // namespace update
