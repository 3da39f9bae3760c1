// Public keys and signatures in the minisign formats, verified with Ed25519: the prehashed
// form "ED" (the signature covers the BLAKE2b-512 hash of the data) and the legacy form "Ed"
// (it covers the data itself), each with its global signature over the signature and the
// trusted comment. Every parser here takes bytes and fails closed on anything malformed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velto::sign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};
};

// The two-line public-key file: "untrusted comment: ..." and the key line.
Result<PublicKey> parse_public_key(std::string_view file);
// The key as a build setting carries it: Base64 of the public-key file.
Result<PublicKey> parse_public_key_base64(std::string_view text);
// The four-line signature file: untrusted comment, signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view file);
// Base64 of the signature file (as the release document carries it).
Result<Signature> parse_signature_base64(std::string_view text);

// Checks the signature of `data` and the global signature over signature and trusted comment.
// The error says what failed: another key, a signature that does not match, a trusted comment
// that does not match.
Status verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data);

// The key id as minisign prints it: upper-case hexadecimal, without leading zeros.
std::string key_id_hex(const KeyId& id);

// The values of every "name:value" token of a trusted comment (tokens are separated by spaces
// and tabs), in order.
std::vector<std::string> comment_values(std::string_view trusted_comment, std::string_view name);

// SHA-256 of the data, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> data);

// Incremental SHA-256, for files too large to hold.
class Sha256 {
 public:
  Sha256();
  void update(std::span<const uint8_t> data);
  std::string finish_hex();

 private:
  alignas(64) unsigned char state_[128];
};

}  // namespace velto::sign
