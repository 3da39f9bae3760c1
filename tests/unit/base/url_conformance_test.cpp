// Runs every case of the web-platform URL test data (urltestdata.json, toascii.json) against
// Url::parse and domain_to_ascii. Each case is a test of its own, named after its position and
// input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/url.h"
#include "wpt_url_data.h"

namespace velto {
namespace {

const std::vector<wpt::UrlCase>& url_cases() {
  static const std::vector<wpt::UrlCase> cases = wpt::load_url_cases(VELTO_CONFORMANCE_DIR);
  return cases;
}

const std::vector<wpt::ToAsciiCase>& toascii_cases() {
  static const std::vector<wpt::ToAsciiCase> cases = wpt::load_toascii_cases(VELTO_CONFORMANCE_DIR);
  return cases;
}

// A test name made of the case's position and the letters and digits of its input.
std::string case_name(size_t index, const std::string& input) {
  std::string name = std::to_string(index);
  name += '_';
  for (char c : input) {
    if (name.size() >= 48) break;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += keep ? c : '_';
  }
  return name;
}

std::string port_text(const Url& url) {
  return url.port() ? std::to_string(*url.port()) : "";
}

TEST(UrlTestData, FilesAreRead) {
  EXPECT_FALSE(url_cases().empty()) << "urltestdata.json not read from " VELTO_CONFORMANCE_DIR;
  EXPECT_FALSE(toascii_cases().empty()) << "toascii.json not read from " VELTO_CONFORMANCE_DIR;
}

class UrlTestDataCase : public testing::TestWithParam<wpt::UrlCase> {};

TEST_P(UrlTestDataCase, Parses) {
  const wpt::UrlCase& c = GetParam();
  SCOPED_TRACE("input " + wpt::escaped(c.input) + " base " +
               (c.base ? wpt::escaped(*c.base) : std::string("null")));
  std::optional<Result<Url>> base;
  if (c.base) {
    base.emplace(Url::parse(*c.base));
    ASSERT_TRUE(base->ok()) << "the base itself does not parse: " << base->error().text();
  }
  Result<Url> parsed = base ? Url::parse(c.input, &base->value()) : Url::parse(c.input);
  if (c.failure) {
    EXPECT_FALSE(parsed.ok()) << "expected failure, got " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed.ok()) << "failed: " << parsed.error().text();
  const Url& url = *parsed;
  const nlohmann::json& e = c.expected;
  EXPECT_EQ(url.href(), e["href"].get<std::string>());
  EXPECT_EQ(std::string(url.scheme()) + ":", e["protocol"].get<std::string>());
  EXPECT_EQ(url.username(), e["username"].get<std::string>());
  EXPECT_EQ(url.password(), e["password"].get<std::string>());
  EXPECT_EQ(url.host(), e["host"].get<std::string>());
  EXPECT_EQ(url.hostname(), e["hostname"].get<std::string>());
  EXPECT_EQ(port_text(url), e["port"].get<std::string>());
  EXPECT_EQ(url.pathname(), e["pathname"].get<std::string>());
  EXPECT_EQ(url.search(), e["search"].get<std::string>());
  EXPECT_EQ(url.hash(), e["hash"].get<std::string>());
  if (e.contains("origin")) {
    EXPECT_EQ(url.origin(), e["origin"].get<std::string>());
  }

  // The serialisation parses back to itself, with the same components.
  Result<Url> again = Url::parse(url.href());
  ASSERT_TRUE(again.ok()) << "href does not parse again: " << again.error().text();
  EXPECT_EQ(again->href(), url.href());
  EXPECT_EQ(again->pathname(), url.pathname());
  EXPECT_EQ(again->host(), url.host());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestDataCase, testing::ValuesIn(url_cases()),
                         [](const testing::TestParamInfo<wpt::UrlCase>& info) {
                           return case_name(info.param.index, info.param.input);
                         });

class ToAsciiCase : public testing::TestWithParam<wpt::ToAsciiCase> {};

TEST_P(ToAsciiCase, HostOfHttpsUrl) {
  const wpt::ToAsciiCase& c = GetParam();
  SCOPED_TRACE("input " + wpt::escaped(c.input));
  Result<Url> parsed = Url::parse("https://" + c.input + "/x");
  if (!c.output) {
    EXPECT_FALSE(parsed.ok()) << "expected failure, got " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed.ok()) << "failed: " << parsed.error().text();
  EXPECT_EQ(parsed->host(), *c.output);
  EXPECT_EQ(parsed->hostname(), *c.output);
  EXPECT_EQ(parsed->pathname(), "/x");
  EXPECT_EQ(parsed->href(), "https://" + *c.output + "/x");
}

TEST_P(ToAsciiCase, DomainToAscii) {
  const wpt::ToAsciiCase& c = GetParam();
  SCOPED_TRACE("input " + wpt::escaped(c.input));
  Result<std::string> ascii = domain_to_ascii(c.input);
  if (!c.output) {
    // Either the domain is refused, or it is a valid domain that the host parser then refuses
    // (a last label that is a number makes it an IPv4 address, here an invalid one).
    if (ascii.ok()) {
      EXPECT_FALSE(Url::parse("https://" + *ascii + "/x").ok()) << "accepted as " << *ascii;
    }
    return;
  }
  ASSERT_TRUE(ascii.ok()) << "failed: " << ascii.error().text();
  EXPECT_EQ(*ascii, *c.output);
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiCase, testing::ValuesIn(toascii_cases()),
                         [](const testing::TestParamInfo<wpt::ToAsciiCase>& info) {
                           return case_name(info.param.index, info.param.input);
                         });

}  // namespace
}  // namespace velto
