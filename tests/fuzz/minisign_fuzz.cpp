// Fuzzes the minisign texts: public-key files, signature files and the strict Base64 under both.
// The first byte picks the form: 0 a public-key file, 1 a signature file, 2 Base64 text.
//
// What must hold: a file and its Base64 form are read alike; an accepted key reads back from the
// canonical file of its bytes; an accepted signature never verifies against a key that did not
// make it, even one with the same key id; Base64 that decodes encodes back to the same text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "fuzz_check.h"
#include "sign/minisign.h"

namespace {

using namespace velto::sign;
using velto::decode_base64;
using velto::encode_base64;
using velto::fuzz::fail;

std::string base64_of(std::string_view text) {
  return encode_base64({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void check_key(std::string_view file) {
  auto key = parse_public_key(file);
  auto via_base64 = parse_public_key_base64(base64_of(file));
  if (key.ok() != via_base64.ok()) fail("a key file and its Base64 are read apart");
  if (!key) return;
  if (via_base64->key != key->key || via_base64->key_id != key->key_id) {
    fail("a key file and its Base64 give other keys");
  }
  std::vector<uint8_t> raw = {'E', 'd'};
  raw.insert(raw.end(), key->key_id.begin(), key->key_id.end());
  raw.insert(raw.end(), key->key.begin(), key->key.end());
  auto again = parse_public_key("untrusted comment: again\n" + encode_base64(raw) + "\n");
  if (!again || again->key != key->key || again->key_id != key->key_id) {
    fail("the canonical file of an accepted key is not read back");
  }
  if (key_id_hex(key->key_id).empty()) fail("an empty key id");
}

void check_signature(std::string_view file) {
  auto sig = parse_signature(file);
  auto via_base64 = parse_signature_base64(base64_of(file));
  if (sig.ok() != via_base64.ok()) fail("a signature file and its Base64 are read apart");
  if (!sig) return;
  if (via_base64->signature != sig->signature ||
      via_base64->trusted_comment != sig->trusted_comment ||
      via_base64->global_signature != sig->global_signature ||
      via_base64->prehashed != sig->prehashed) {
    fail("a signature file and its Base64 give other signatures");
  }
  // The comment is one line (carriage returns in it are only bytes of the text).
  if (sig->trusted_comment.find('\n') != std::string::npos) {
    fail("a line break in the trusted comment");
  }
  // A key that did not make the signature, with the signature's key id and without.
  PublicKey stranger;
  stranger.key.fill(0x5a);
  stranger.key_id = sig->key_id;
  const uint8_t data[] = {'v', 'e', 'l', 't', 'o'};
  if (verify(stranger, *sig, data).ok()) fail("a forged signature verified");
  stranger.key_id[0] ^= 1;
  if (verify(stranger, *sig, data).ok()) fail("a signature of another key id verified");
  for (const std::string& value : comment_values(sig->trusted_comment, "version")) {
    if (value.find_first_of(" \t") != std::string::npos) fail("white space in a comment value");
  }
}

void check_base64(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return;
  if (encode_base64(*bytes) != text) fail("Base64 that does not encode back to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input = velto::fuzz::start("minisign", data, size);
  const std::string_view rest = input.substr(1);
  switch (data[0] % 3) {
    case 0:
      check_key(rest);
      break;
    case 1:
      check_signature(rest);
      break;
    default:
      check_base64(rest);
      break;
  }
  return 0;
}
