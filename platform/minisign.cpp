// minisign signatures: Ed25519 over the file (or, for "ED", over its
// BLAKE2b-512), and a global signature over the signature and the trusted
// comment, so the comment cannot be altered either.
#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/update_tool.h"

namespace update {

namespace {

// The key ID follows a two-byte algorithm tag in both the public key and the signature.
constexpr size_t KEY_ID = 8;

std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  // Every four Base64 characters decode to three bytes, and the extra three leave room for a last
  // group without padding; 8 characters get 9 bytes of room. The vector is then cut to the decoded
  // count.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  size_t n = 0;
  // No ignore set is passed, so any character outside the standard alphabet, a space included,
  // makes this fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(n);
  return out;
}

// The lines of a minisign file (each without its line end).
std::vector<std::string_view> lines(std::string_view text) {
  // Empty text gives no lines. A final newline adds no empty last line, because the loop stops
  // once the rest is empty.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

struct PublicKey {
  std::array<unsigned char, KEY_ID> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, KEY_ID> id{};
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  std::string trusted;  // the trusted comment's text
  std::array<unsigned char, crypto_sign_BYTES> global{};
};

// A minisign file given as the Base64 of its text: its lines.
std::optional<std::vector<std::string>> file_lines(std::string_view file_b64) {
  auto file = base64(file_b64);
  if (!file) return std::nullopt;
  std::vector<std::string> out;
  for (auto line : lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()))) out.emplace_back(line);
  return out;
}

std::optional<PublicKey> read_key(std::string_view b64) {
  auto file = file_lines(b64);
  // The key sits on the second line; the first line, the untrusted comment, is skipped.
  auto raw = file && file->size() > 1 ? base64((*file)[1]) : std::nullopt;
  // The decoded key must be exactly the tag, the ID and the key bytes, and only the "Ed" tag is
  // accepted.
  if (!raw || raw->size() != 2 + KEY_ID + crypto_sign_PUBLICKEYBYTES || std::memcmp(raw->data(), "Ed", 2) != 0)
    return std::nullopt;
  PublicKey k;
  std::memcpy(k.id.data(), raw->data() + 2, KEY_ID);
  std::memcpy(k.key.data(), raw->data() + 2 + KEY_ID, k.key.size());
  return k;
}

std::optional<Signature> read_signature(std::string_view b64) {
  auto file = file_lines(b64);
  // Four lines are needed: untrusted comment, signature, trusted comment, global signature. Any
  // lines after these are ignored.
  if (!file || file->size() < 4) return std::nullopt;
  auto raw = base64((*file)[1]);
  const std::string& comment = (*file)[2];
  auto global = base64((*file)[3]);
  if (!raw || !global) return std::nullopt;
  constexpr std::string_view prefix = "trusted comment: ";
  if (raw->size() != 2 + KEY_ID + crypto_sign_BYTES || global->size() != crypto_sign_BYTES || !comment.starts_with(prefix))
    return std::nullopt;
  Signature s;
  // "ED" marks a signature over the file's BLAKE2b-512 hash and "Ed" one over the file itself. Any
  // other tag is refused.
  if (std::memcmp(raw->data(), "ED", 2) == 0) {
    s.prehashed = true;
  } else if (std::memcmp(raw->data(), "Ed", 2) != 0) {
    return std::nullopt;
  }
  std::memcpy(s.id.data(), raw->data() + 2, KEY_ID);
  std::memcpy(s.sig.data(), raw->data() + 2 + KEY_ID, s.sig.size());
  s.trusted = comment.substr(prefix.size());
  std::memcpy(s.global.data(), global->data(), s.global.size());
  return s;
}

bool signed_by(const unsigned char* sig, const unsigned char* data, size_t size, const PublicKey& k) {
  return crypto_sign_verify_detached(sig, data, size, k.key.data()) == 0;
}

}  // namespace

fw::Result<void> verify(std::string_view data, std::string_view signature, std::string_view pubkey) {
  // sodium_init returns a negative value only on failure; a repeated call after success is
  // harmless.
  if (sodium_init() < 0) return fw::err("the signature check could not start");
  auto key = read_key(pubkey);
  if (!key) return fw::err("the update key is not a valid minisign public key");
  auto sig = read_signature(signature);
  if (!sig) return fw::err("the update's signature is not a valid minisign signature");
  // A signature made with another key is refused here with its own message, before any signature
  // is checked.
  if (sig->id != key->id) return fw::err("the update is signed with another key");
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  size_t size = data.size();
  if (sig->prehashed) {
    // crypto_generichash is BLAKE2b. With its maximum output size it gives the 64 bytes that a
    // prehashed signature covers.
    crypto_generichash(hash.data(), hash.size(), bytes, size, nullptr, 0);
    bytes = hash.data();
    size = hash.size();
  }
  if (!signed_by(sig->sig.data(), bytes, size, *key)) return fw::err("the update's signature does not match");
  // The global signature covers the signature bytes followed by the trusted comment text without
  // its prefix, so changing the comment breaks it.
  std::vector<unsigned char> global(sig->sig.begin(), sig->sig.end());
  global.insert(global.end(), sig->trusted.begin(), sig->trusted.end());
  if (!signed_by(sig->global.data(), global.data(), global.size(), *key))
    return fw::err("the update's trusted comment does not match its signature");
  return {};
}

}  // namespace update
