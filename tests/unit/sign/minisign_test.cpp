/*
 * Checks the minisign reader and verifier against texts made by the real minisign tool. The
 * fixture signs one archive with the maker key twice, once in the prehashed form and once in the
 * legacy form, and makes a second key. Each test then parses those texts, or copies changed line
 * by line or byte by byte, and expects success or one exact error text. Key ids, Base64 carriage
 * of keys and signatures, trusted-comment token lookup and SHA-256 are checked on their own. The
 * tool itself is also asked, so that it and the library agree on a changed comment.
 */
#include "sign/minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "minisign_tool.h"
#include "temp_dir.h"

namespace velto::sign {
namespace {

using testing::MinisignKey;
using testing::slurp;
using testing::TempDir;

// Views the string's bytes without copying, so the span is only good while s lives; a temporary
// argument lasts to the end of the full expression that uses the span.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Encodes the whole text, line breaks included, as Base64, the form in which a setting or a feed
// carries a key or a signature.
std::string sodium_b64(const std::string& s) {
  return encode_base64(bytes(s));
}

// getline drops each '\n', so a final newline adds no empty line, while a '\r' stays at the end of
// its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Undoes lines_of for texts that end in a newline: every line, the last one too, gets its '\n'
// back.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Two keys and a file signed with the first, in both forms.
class Signed : public ::testing::Test {
 protected:
  void SetUp() override {
    // The length is given because the literal holds a zero byte: 17 characters up to the space, 2
    // control bytes and 14 more make 33, and the char* constructor alone would stop at the zero.
    data_ = std::string("Velto.app.tar.gz \x00\x01 archive bytes", 33);
    // Binary mode, so the file the tool signs holds exactly the bytes of data_.
    std::ofstream(dir_ / "archive", std::ios::binary) << data_;
    key_.emplace(dir_.path(), "maker");
    other_.emplace(dir_.path(), "other");
    // The prehashed signature, read back as text, with a trusted comment of three tab-separated
    // tokens.
    prehashed_ = slurp(key_->sign(dir_ / "archive", "timestamp:1\tfile:archive\tversion:0.3.0"));
    // The true argument asks for the legacy form, which the first test checks is not prehashed;
    // its own output path keeps archive.minisig for the prehashed signature that the tool is later
    // asked about.
    legacy_ = slurp(key_->sign(dir_ / "archive", "version:0.3.0", true, dir_ / "legacy.minisig"));
  }

  PublicKey maker() const { return parse_public_key(key_->public_file()).value(); }

  // Parse failures and verification failures come back through one Status, so a case table can
  // expect either kind of text.
  Status check(const std::string& sig_file, const std::string& data) const {
    auto sig = parse_signature(sig_file);
    if (!sig) return sig.error();
    return verify(maker(), *sig, bytes(data));
  }

  TempDir dir_;
  std::string data_;
  std::optional<MinisignKey> key_, other_;
  std::string prehashed_, legacy_;
};

TEST_F(Signed, SignaturesOfTheToolVerifyInBothForms) {
  auto pre = parse_signature(prehashed_);
  ASSERT_TRUE(pre.ok()) << pre.error().text();
  EXPECT_TRUE(pre->prehashed);
  EXPECT_EQ(pre->trusted_comment, "timestamp:1\tfile:archive\tversion:0.3.0");
  EXPECT_TRUE(verify(maker(), *pre, bytes(data_)).ok());

  auto legacy = parse_signature(legacy_);
  ASSERT_TRUE(legacy.ok()) << legacy.error().text();
  EXPECT_FALSE(legacy->prehashed);
  Status ok = verify(maker(), *legacy, bytes(data_));
  EXPECT_TRUE(ok.ok()) << ok.error().text();
}

TEST_F(Signed, KeyIdIsTheOneTheToolNamesAndBase64FormsMatch) {
  // The tool's comment line: "untrusted comment: minisign public key <ID>".
  const std::string comment = lines_of(key_->public_file())[0];
  EXPECT_EQ(comment, "untrusted comment: minisign public key " + key_id_hex(maker().key_id));

  // The whole public key file, comment line included, goes in as Base64, as a setting would hold
  // it.
  std::string b64(sodium_b64(key_->public_file()));
  auto from_setting = parse_public_key_base64(b64);
  ASSERT_TRUE(from_setting.ok()) << from_setting.error().text();
  EXPECT_EQ(from_setting->key, maker().key);
  // A setting may carry white space around the Base64 (a line break from a file, spaces).
  auto spaced = parse_public_key_base64(" " + b64 + "\n");
  ASSERT_TRUE(spaced.ok()) << spaced.error().text();
  EXPECT_EQ(spaced->key, maker().key);
  auto sig = parse_signature_base64(sodium_b64(prehashed_));
  ASSERT_TRUE(sig.ok()) << sig.error().text();
  EXPECT_TRUE(verify(maker(), *sig, bytes(data_)).ok());
}

TEST_F(Signed, EveryChangeIsRefusedWithWhatFailed) {
  const std::string other_key_sig =
      slurp(other_->sign(dir_ / "archive", "version:0.3.0", false, dir_ / "other.minisig"));
  // Lines of a signature: 0 the untrusted comment, 1 the signature, 2 the trusted comment, 3 the
  // global signature.
  auto lines = lines_of(prehashed_);
  auto changed_comment = lines;
  changed_comment[2] = "trusted comment: timestamp:1\tfile:archive\tversion:0.4.0";
  // The other key's signature with the maker's key id: the id passes, the signature does not.
  auto forged_id = lines_of(other_key_sig);
  {
    // In the minisign layout, the decoded signature line starts with 2 algorithm bytes and then
    // the 8-byte key id, so the copy at offset 2 replaces only the id and leaves the other key's
    // signature bytes.
    auto raw = decode_base64(forged_id[1]).value();
    const KeyId id = maker().key_id;
    std::copy(id.begin(), id.end(), raw.begin() + 2);
    forged_id[1] = sodium_b64(std::string(raw.begin(), raw.end()));
  }
  // The global signature of another signature by the same key.
  auto swapped_global = lines;
  // The legacy signature's global signature covers its own signature and comment, so the key
  // checks out but the comment's check does not.
  swapped_global[3] = lines_of(legacy_)[3];

  struct Case {
    const char* name;
    std::string sig;
    std::string data;
    std::string error;
  };
  std::string tampered = data_;
  // Flips the lowest bit of one byte; the length stays 33.
  tampered[5] ^= 1;
  const std::vector<Case> cases = {
      {"one byte of the data changed", prehashed_, tampered,
       "the signature does not match the data"},
      {"legacy form, data changed", legacy_, tampered, "the signature does not match the data"},
      {"data cut short", prehashed_, data_.substr(0, data_.size() - 1),
       "the signature does not match the data"},
      {"another key", other_key_sig, data_,
       "it was signed with another key (key id " +
           key_id_hex(parse_signature(other_key_sig)->key_id) + ", expected " +
           key_id_hex(maker().key_id) + ")"},
      {"another key under the maker's key id", join(forged_id), data_,
       "the signature does not match the data"},
      {"trusted comment changed", join(changed_comment), data_,
       "the trusted comment does not match its signature"},
      {"global signature of another signature", join(swapped_global), data_,
       "the trusted comment does not match its signature"},
  };
  // Each case goes through the same parse-then-verify path, so a case reports which step refused
  // it by its text.
  for (const auto& c : cases) {
    Status s = check(c.sig, c.data);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().text(), c.error) << c.name;
  }
  // minisign itself agrees that the changed comment is refused.
  std::ofstream(dir_ / "changed.minisig") << join(changed_comment);
  EXPECT_FALSE(key_->tool_accepts(dir_ / "archive", dir_ / "changed.minisig"));
  EXPECT_TRUE(key_->tool_accepts(dir_ / "archive", dir_ / "archive.minisig"));
}

TEST_F(Signed, MalformedSignaturesAndKeysFailClosed) {
  const auto l = lines_of(prehashed_);
  // The raw bytes of the signature line: 2 algorithm bytes, 8 key-id bytes and a 64-byte
  // signature, 74 in all.
  const std::string sig_line_raw = [&] {
    auto raw = decode_base64(l[1]).value();
    return std::string(raw.begin(), raw.end());
  }();
  std::string unknown_alg = sig_line_raw;
  // Keeps the first algorithm byte and changes the second, so the line still has the right length
  // but an unknown tag.
  unknown_alg[1] = 'X';
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> signatures = {
      {"empty", "", "the signature does not have 4 lines"},
      {"three lines", join({l[0], l[1], l[2]}), "the signature does not have 4 lines"},
      {"a fifth line", join({l[0], l[1], l[2], l[3], "extra"}),
       "the signature does not have 4 lines"},
      {"no untrusted comment", join({"comment: x", l[1], l[2], l[3]}),
       "the signature's first line is not an untrusted comment"},
      {"signature not Base64", join({l[0], "RW!!" + l[1].substr(4), l[2], l[3]}),
       "the signature line is not a signature"},
      {"signature too short", join({l[0], sodium_b64(sig_line_raw.substr(0, 73)), l[2], l[3]}),
       "the signature line is not a signature"},
      {"unknown algorithm", join({l[0], sodium_b64(unknown_alg), l[2], l[3]}),
       "the signature uses an unknown algorithm"},
      {"no trusted comment prefix", join({l[0], l[1], "version:0.3.0", l[3]}),
       "the signature has no trusted comment"},
      {"global signature cut", join({l[0], l[1], l[2], l[3].substr(0, 44)}),
       "the signature's global signature is not a signature"},
      {"global signature with padding missing", join({l[0], l[1], l[2], l[3].substr(0, 86)}),
       "the signature's global signature is not a signature"},
  };
  for (const auto& c : signatures) {
    auto r = parse_signature(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
  // Line endings of another system and trailing empty lines are accepted.
  std::string crlf;
  // Each line ends in "\r\n" and two empty lines follow, yet the signature must still verify.
  for (const auto& line : l) crlf += line + "\r\n";
  EXPECT_TRUE(check(crlf + "\n\n", data_).ok());

  const auto k = lines_of(key_->public_file());
  auto raw_key = decode_base64(k[1]).value();
  std::string not_ed(raw_key.begin(), raw_key.end());
  // Changes the second byte of the key line's algorithm tag, so the key parses but is refused as
  // not Ed25519.
  not_ed[1] = 'D';
  const std::vector<Case> keys = {
      {"one line", k[1] + "\n", "the public key does not have 2 lines"},
      {"no comment", join({"minisign public key", k[1]}),
       "the public key's first line is not an untrusted comment"},
      {"key line cut", join({k[0], k[1].substr(0, 40)}), "the public key's key line is not a key"},
      {"another algorithm", join({k[0], sodium_b64(not_ed)}),
       "the public key is not an Ed25519 key"},
  };
  for (const auto& c : keys) {
    auto r = parse_public_key(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
  EXPECT_FALSE(parse_public_key_base64("not base64 at all").ok());
  // One more character leaves a Base64 text whose length no padding rule allows.
  EXPECT_FALSE(parse_signature_base64(sodium_b64(prehashed_) + "A").ok());
}

TEST(KeyId, HexadecimalWithoutLeadingZeros) {
  // The eight bytes are read as a little-endian number, 0x0E24624685BFFFA9, and written in
  // capitals; the leading zero of 0E is dropped.
  EXPECT_EQ(key_id_hex({0xA9, 0xFF, 0xBF, 0x85, 0x46, 0x62, 0x24, 0x0E}), "E24624685BFFFA9");
  EXPECT_EQ(key_id_hex({0x01, 0, 0, 0, 0, 0, 0, 0}), "1");
  // An empty id is the number zero and gives "0", not an empty text.
  EXPECT_EQ(key_id_hex({}), "0");
}

TEST(TrustedComment, ValuesOfWholeTokensOnly) {
  // Tokens are split at a tab, a space or two spaces alike.
  const std::string comment = "timestamp:17\tfile:Velto.app.tar.gz version:v0.3.0  team:AB";
  EXPECT_EQ(comment_values(comment, "version"), std::vector<std::string>{"v0.3.0"});
  EXPECT_EQ(comment_values(comment, "file"), std::vector<std::string>{"Velto.app.tar.gz"});
  EXPECT_EQ(comment_values("version:1 version:2", "version"), (std::vector<std::string>{"1", "2"}));
  // Only a token that starts with exactly "version:" counts; a longer name, a missing colon or a
  // plural name gives nothing.
  EXPECT_TRUE(comment_values("myversion:0.3.0 version0.3.0 versions:1", "version").empty());
  // A key with nothing after its colon yields one empty value, not none.
  EXPECT_EQ(comment_values("version:", "version"), std::vector<std::string>{""});
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(sha256_hex(bytes(abc)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Feeding "a" and then "bc" must give the digest of "abc" in one piece, so update keeps state
  // across calls until finish_hex.
  Sha256 pieces;
  pieces.update(bytes("a"));
  pieces.update(bytes("bc"));
  EXPECT_EQ(pieces.finish_hex(), sha256_hex(bytes(abc)));
}

}  // namespace
}  // namespace velto::sign
