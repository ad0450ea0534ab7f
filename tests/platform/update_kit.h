// Signed update archives for tests: a minisign key pair and signatures made
// with libsodium, and gzip-compressed tar archives built in memory.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

namespace updatekit {

// The update tool of this build, which the updater runs to verify and unpack.
inline const std::string TOOL = PURLOW_BIN_DIR "/platform/purlow-update";

inline std::string b64(const void* data, size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}
inline std::string b64(const std::string& s) { return b64(s.data(), s.size()); }

struct Keys {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  Keys() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }

  // Base64 of the public-key file, as the build holds it.
  std::string pubkey() const {
    std::string raw = "Ed" + std::string(id.begin(), id.end()) + std::string(pk.begin(), pk.end());
    return b64("untrusted comment: minisign public key\n" + b64(raw) + "\n");
  }

  // Base64 of a signature file for `data` ("ED": over its BLAKE2b-512).
  std::string sign(const std::string& data, const std::string& trusted = "timestamp:1765700000 file:purlow.tar.gz",
                   const std::string& signed_trusted = "") const {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> sig{}, global{};
    crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk.data());
    std::string g(sig.begin(), sig.end());
    g += signed_trusted.empty() ? trusted : signed_trusted;
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(g.data()), g.size(), sk.data());
    std::string raw = "ED" + std::string(id.begin(), id.end()) + std::string(sig.begin(), sig.end());
    return b64("untrusted comment: signature\n" + b64(raw) + "\ntrusted comment: " + trusted + "\n" +
               b64(global.data(), global.size()) + "\n");
  }
};

struct Entry {
  std::string path;
  std::string content;        // a file's bytes, or a link's target
  unsigned type = AE_IFREG;   // AE_IFREG, AE_IFDIR, AE_IFLNK, …
  unsigned mode = 0644;
};

inline std::string targz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
    if (e.type == AE_IFREG) archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace updatekit
