/*
 * Parses minisign public-key and signature files into fixed-size structs and checks signatures
 * with libsodium's Ed25519. Each parser splits the text into lines, requires an exact line count,
 * checks the comment prefixes, decodes the Base64 lines and copies bytes from fixed offsets: a
 * 2-byte algorithm tag, an 8-byte key id, then the key or signature. The *_base64 entry points
 * first decode a whole Base64 file and then hand it to the line parser. verify and Sha256
 * initialise libsodium themselves, so callers need no setup call.
 */
#include "sign/minisign.h"

#include <sodium.h>

#include <cstring>

#include "base/base64.h"

namespace velto::sign {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// Sha256 keeps libsodium's hash state in its own 128-byte buffer, so the build fails if the
// library's state ever needs more room.
static_assert(sizeof(crypto_hash_sha256_state) <= 128);

void init_sodium() {
  // Thread-safe and idempotent; a failure leaves the library unusable, which every verification
  // then reports as a refusal.
  static const int ready = sodium_init();
  (void)ready;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A view made only of white space trims to an empty view.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Splits after each "\n"; a "\r" before it goes too. A final line without a line break counts;
// an empty text has no line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // When there is no "\n", npos makes substr take the rest of the text as the last line.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    // After a final "\n" the text is empty and the loop ends, so "a\r\nb\n" gives ["a", "b"] with
    // no empty third line, while "a\n\nb" gives ["a", "", "b"].
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The meaningful lines: `want` lines, then nothing but empty lines.
Result<std::vector<std::string_view>> exact_lines(std::string_view file, size_t want,
                                                  std::string_view what) {
  std::vector<std::string_view> lines = split_lines(file);
  while (lines.size() > want && lines.back().empty()) lines.pop_back();
  // Only empty lines beyond `want` are dropped. For want 2, [c, k, "", ""] becomes [c, k], but [c,
  // "", k] keeps 3 lines and fails.
  if (lines.size() != want) {
    return err(std::string(what) + " does not have " + std::to_string(want) + " lines");
  }
  return lines;
}

template <size_t N>
void copy_to(std::array<uint8_t, N>& out, const uint8_t* from) {
  // Copies exactly N bytes with no bound check; each caller first checks the decoded size.
  std::memcpy(out.data(), from, N);
}

// Base64 of a line or a setting: surrounding ASCII white space is not part of it.
std::optional<std::vector<uint8_t>> decode_base64_text(std::string_view text) {
  return decode_base64(trim_ascii(text));
}

// A whole file sent as Base64 (a key or a signature in a document), as text.
Result<std::string> base64_file(std::string_view text, std::string_view what) {
  auto file = decode_base64_text(text);
  if (!file) return err(std::string(what) + " is not Base64");
  return std::string(file->begin(), file->end());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file) {
  auto lines = exact_lines(file, 2, "the public key");
  if (!lines) return lines.error();
  if (!(*lines)[0].starts_with(UNTRUSTED_PREFIX)) {
    return err("the public key's first line is not an untrusted comment");
  }
  auto raw = decode_base64_text((*lines)[1]);
  // 2 + 8 + 32 = 42 bytes: the tag, the key id at offset 2 and the Ed25519 key at offset 10.
  if (!raw || raw->size() != 2 + 8 + 32) return err("the public key's key line is not a key");
  // Only the "Ed" tag is accepted for a key; the same key checks both signature forms.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return err("the public key is not an Ed25519 key");
  PublicKey key;
  copy_to(key.key_id, raw->data() + 2);
  copy_to(key.key, raw->data() + 10);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view text) {
  auto file = base64_file(text, "the public key");
  if (!file) return file.error();
  return parse_public_key(*file);
}

Result<Signature> parse_signature(std::string_view file) {
  auto lines = exact_lines(file, 4, "the signature");
  if (!lines) return lines.error();
  const auto& l = *lines;
  if (!l[0].starts_with(UNTRUSTED_PREFIX)) {
    return err("the signature's first line is not an untrusted comment");
  }
  auto raw = decode_base64_text(l[1]);
  // 2 + 8 + 64 = 74 bytes, with the signature at offset 10.
  if (!raw || raw->size() != 2 + 8 + 64) return err("the signature line is not a signature");
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return err("the signature uses an unknown algorithm");
  }
  copy_to(sig.key_id, raw->data() + 2);
  copy_to(sig.signature, raw->data() + 10);
  if (!l[2].starts_with(TRUSTED_PREFIX)) return err("the signature has no trusted comment");
  // Everything after the prefix is kept, including trailing spaces; only a "\r" before the line
  // break was removed by split_lines.
  sig.trusted_comment = std::string(l[2].substr(TRUSTED_PREFIX.size()));
  // Unlike the signature line, this line holds the 64 bytes alone, with no tag or key id.
  auto global = decode_base64_text(l[3]);
  if (!global || global->size() != 64) {
    return err("the signature's global signature is not a signature");
  }
  copy_to(sig.global_signature, global->data());
  return sig;
}

Result<Signature> parse_signature_base64(std::string_view text) {
  auto file = base64_file(text, "the signature");
  if (!file) return file.error();
  return parse_signature(*file);
}

Status verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data) {
  init_sodium();
  // The key ids are compared first, so a file signed with another key reports both ids instead of
  // a plain mismatch.
  if (sig.key_id != key.key_id) {
    return err("it was signed with another key (key id " + key_id_hex(sig.key_id) + ", expected " +
               key_id_hex(key.key_id) + ")");
  }
  int checked;
  if (sig.prehashed) {
    // The prehashed form signs the 64-byte unkeyed BLAKE2b hash of the data, so Ed25519 then
    // checks just those 64 bytes.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    if (crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0) != 0) {
      return err("it could not be hashed");
    }
    checked =
        crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    checked =
        crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (checked != 0) return err("the signature does not match the data");

  // The global signature covers the 64 signature bytes followed by the trusted comment. An edited
  // trusted comment fails here even after the data has matched.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return err("the trusted comment does not match its signature");
  }
  return {};
}

std::string key_id_hex(const KeyId& id) {
  // The eight bytes read as a little-endian number.
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  // Counts i down from 7 to 0, so id {0x34, 0x12, 0, 0, 0, 0, 0, 0} gives "0000000000001234",
  // which is trimmed to "1234".
  for (size_t i = id.size(); i-- > 0;) {
    out.push_back(DIGITS[id[i] >> 4]);
    out.push_back(DIGITS[id[i] & 0xF]);
  }
  // Without leading zeros, as the tool prints it.
  const size_t first = out.find_first_not_of('0');
  // An all-zero id would trim to nothing, so it is shown as "0".
  return first == std::string::npos ? "0" : out.substr(first);
}

std::vector<std::string> comment_values(std::string_view comment, std::string_view name) {
  std::vector<std::string> values;
  size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    size_t end = i;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    const std::string_view token = comment.substr(i, end - i);
    // The character right after the name must be ':'. For name "file", "file:a.tgz" yields "a.tgz"
    // and "file:" yields an empty value, but "filename:x" does not match.
    if (token.size() > name.size() && token.starts_with(name) && token[name.size()] == ':') {
      values.emplace_back(token.substr(name.size() + 1));
    }
    i = end;
  }
  return values;
}

std::string sha256_hex(std::span<const uint8_t> data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish_hex();
}

Sha256::Sha256() {
  init_sodium();
  // The cast relies on the buffer's 64-byte alignment and on the size check above.
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

void Sha256::update(std::span<const uint8_t> data) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_), data.data(),
                            data.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  // sodium_bin2hex also writes a terminating NUL, hence the extra byte; the string keeps only the
  // 64 digits.
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

}  // namespace velto::sign
