/*
 * Tests the build settings. Values that pass through escaping must arrive unchanged, and the
 * update public key must decode to a key file of the expected shape. Each setting must be found by
 * its exact name, and "@setting:name@" references must be recognised either alone or quoted in a
 * page. base64_decode is a small local decoder that opens the public key in two steps: first the
 * file, then its key line. Lookups return nullopt both for unknown names and for unset settings,
 * which is distinct from an empty value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "context/setting_reference.h"
#include "context/settings.h"
#include "settings_escape_values.h"

namespace velto {
namespace {

TEST(Settings, ValuesReachTheProgramExactlyAsConfigured) {
  // The raw string keeps backslashes literal, so "\n" here is two characters, not a line break.
  EXPECT_EQ(ESCAPED_QUOTES, R"(say "hi" \ back\\slash \n not a line break)");
  EXPECT_EQ(ESCAPED_LINES, "first\nsecond\r\n\ttabbed");
  EXPECT_EQ(ESCAPED_SEMICOLONS, "a;b;;c");
  // The "?\?" keeps the source from spelling a trigraph; the value holds two question marks
  // followed by '='.
  EXPECT_EQ(ESCAPED_UTF8, "caf\u00e9 \u2014 ok?? ?\?= @X@ $");
  EXPECT_EQ(ESCAPED_EMPTY, "");
}

// Standard Base64 without line breaks; none when the text is not that.
std::optional<std::string> base64_decode(std::string_view text) {
  constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Only whole four-character groups are accepted; padding characters are counted, not decoded.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    // Any character after an '=' rejects the text, so padding can only end it.
    if (padding > 0) return std::nullopt;
    size_t v = ALPHABET.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    // Each character adds six bits, so four characters give 24 bits, or three bytes; the char
    // casts keep only the low eight bits of each shift.
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (padding > 2) return std::nullopt;
  // A final group of three characters yields two bytes and one of two yields one byte. E.g. "TWE="
  // gives T=19, W=22, E=4, so bits=79236; bits>>10 is 77 ('M') and the low byte of bits>>2 is 97
  // ('a'), giving "Ma".
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  } else if (count == 2) {
    out += static_cast<char>(bits >> 4);
  }
  return out;
}

// The public key is the Base64 text of a two-line minisign public-key file: the comment with the
// key's identifier, then the key line (Base64 of "Ed", an 8-byte key id and the 32-byte key).
TEST(Settings, UpdatePublicKeyIsAnEncodedPublicKeyFile) {
  const std::string& pubkey = build_settings().update_pubkey;
  // 152 characters decode to at most 114 bytes.
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey.find_first_of("\r\n "), std::string::npos);
  std::optional<std::string> file = base64_decode(pubkey);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->starts_with("untrusted comment: ")) << *file;
  size_t first_end = file->find('\n');
  ASSERT_NE(first_end, std::string::npos);
  std::string key_line = file->substr(first_end + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  // The file ends with a line break; removing it leaves the key line, which must hold no other
  // break.
  key_line.pop_back();
  EXPECT_EQ(key_line.find('\n'), std::string::npos);
  std::optional<std::string> key = base64_decode(key_line);
  ASSERT_TRUE(key.has_value()) << key_line;
  EXPECT_EQ(key->size(), 42u);
  EXPECT_TRUE(key->starts_with("Ed"));
}

// The settings, by name: the names configuration data and pages may refer to.
TEST(Settings, EverySettingHasItsNameForReferences) {
  EXPECT_THAT(SETTING_NAMES,
              ::testing::ElementsAre("prod_url", "app_host", "update_endpoint", "update_pubkey",
                                     "sign_in_host", "storage_host", "remote_browser_domain",
                                     "automation_domain", "first_party_page_domain",
                                     "first_party_app_domain", "download_page", "support_address",
                                     "signing_team_id", "codesign_pubkey", "test_tls_cert"));
  Settings s;
  s.prod_url = "https://p.example/dashboard";
  s.signing_team_id = "TEAM";
  EXPECT_EQ(setting_value(s, "prod_url"), "https://p.example/dashboard");
  EXPECT_EQ(setting_value(s, "signing_team_id"), "TEAM");
  // A default Settings gives app_host as empty text but storage_host as no value at all;
  // setting_value keeps the two apart.
  EXPECT_EQ(setting_value(s, "app_host"), "");
  EXPECT_EQ(setting_value(s, "storage_host"), std::nullopt);  // unset
  s.storage_host = "files.example";
  EXPECT_EQ(setting_value(s, "storage_host"), "files.example");
  // Names must match exactly: there is no case folding, trimming or prefix matching.
  for (const char* unknown : {"", "prod", "PROD_URL", "prod_url ", "next_version"}) {
    EXPECT_EQ(setting_value(s, unknown), std::nullopt) << unknown;
  }
}

TEST(Settings, AReferenceIsAWholeTextNamingASettingInLowerCase) {
  struct Case {
    const char* text;
    std::optional<std::string_view> name;
  };
  // A setting is named only when the whole text is "@setting:", then a non-empty lower-case name
  // without spaces, then a closing '@'.
  const Case cases[] = {
      {"@setting:prod_url@", "prod_url"},    {"@setting:update_pubkey@", "update_pubkey"},
      {"@setting:@", std::nullopt},          {"@setting:prod_url", std::nullopt},
      {"setting:prod_url@", std::nullopt},   {" @setting:prod_url@", std::nullopt},
      {"@setting:prod_url@ ", std::nullopt}, {"@setting:Prod_Url@", std::nullopt},
      {"@setting:prod url@", std::nullopt},  {"__VELTO_PROD_URL__", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(setting_reference(c.text), c.name) << c.text;
  }

  // In a page a reference is quoted; the quotes belong to what is replaced.
  const std::string page =
      R"(a = "@setting:prod_url@"; b = "@setting:Bad@"; c = '@setting:app_host@'; )"
      R"(d = "@setting:app_host@";)";
  // Only double-quoted references with valid names are found: the Bad name and the single-quoted
  // reference are skipped, and at and size span the quotes.
  auto found = quoted_setting_references(page);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(page.substr(found[0].at, found[0].size), "\"@setting:prod_url@\"");
  EXPECT_EQ(found[0].name, "prod_url");
  EXPECT_EQ(page.substr(found[1].at, found[1].size), "\"@setting:app_host@\"");
  EXPECT_EQ(found[1].name, "app_host");
}

}  // namespace
}  // namespace velto
