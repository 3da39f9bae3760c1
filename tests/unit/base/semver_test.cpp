/*
 * Tests SemVer::parse, to_string and comparison against the semantic versioning rules. Parsing
 * yields numeric core parts, pre-release identifiers held as either numbers or strings, and build
 * identifiers held as strings. Valid text round-trips unchanged, invalid text gives an error with
 * a message, and ordering follows the standard's precedence, ignoring build metadata.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/semver.h"

namespace velto {
namespace {

// On a parse failure it records a non-fatal failure and returns a default SemVer, so the calling
// test keeps running.
SemVer must_parse(std::string_view text) {
  Result<SemVer> v = SemVer::parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().text());
  return v.ok() ? *v : SemVer{};
}

TEST(SemVer, ParsesAllParts) {
  SemVer v = must_parse("1.2.3-rc.1.x-y.0+build.05.sha-5114f85");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 2u);
  EXPECT_EQ(v.patch, 3u);
  using Id = std::variant<uint64_t, std::string>;
  // Digit-only pre-release identifiers become uint64 values and all others stay strings. "x-y"
  // stays a string because hyphens are allowed in identifiers.
  EXPECT_EQ(v.pre,
            (std::vector<Id>{std::string("rc"), uint64_t{1}, std::string("x-y"), uint64_t{0}}));
  // Build identifiers are never numeric, so "05" keeps its leading zero.
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "05", "sha-5114f85"}));
}

TEST(SemVer, ToStringRoundTripsValidVersions) {
  for (const char* text :
       {"0.0.0", "1.0.0-alpha+001", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0--", "2.0.0-0a.00a",
        "18446744073709551615.0.0-18446744073709551615"}) {
    EXPECT_EQ(must_parse(text).to_string(), text);
  }
}

TEST(SemVer, RejectsInvalidText) {
  // These cover leading zeros in numbers, empty identifiers, characters outside [0-9A-Za-z-],
  // surrounding white space, a second '+' and values above 18446744073709551615.
  for (const char* text :
       {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.01.0", "1.0.01", "1.0.0-01", "1.0.0-alpha.01",
        "1.0.0-", "1.0.0+", "1.0.0-alpha..1", "1.0.0-alpha.", "1.0.0+build.", "1.0.0+.build",
        "1.0.0-al_pha", "1.0.0+b@d", "v1.0.0", " 1.0.0", "1.0.0 ", "1.0.0\n", "1..0", "1.0.-1",
        "+1.0.0", "-1.0.0", "a.b.c", "1.0.0-alpha+beta+gamma", "1.0.0-é",
        // uint64 overflow in a core part and in a numeric pre-release identifier
        "18446744073709551616.0.0", "0.0.99999999999999999999", "1.0.0-18446744073709551616"}) {
    Result<SemVer> v = SemVer::parse(text);
    EXPECT_FALSE(v.ok()) << '"' << text << '"';
    if (!v.ok()) {
      // Every rejection must carry a non-empty message.
      EXPECT_FALSE(v.error().text().empty());
    }
  }
}

TEST(SemVer, PrecedenceFollowsTheStandardExamples) {
  const std::vector<std::vector<const char*>> chains = {
      {"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
       "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
      // numeric identifiers compare as numbers, below any alphanumeric identifier
      {"1.0.0-2", "1.0.0-10", "1.0.0-10.1", "1.0.0-1a", "1.0.0-A", "1.0.0-a"},
      {"0.9.99", "0.10.0", "1.0.0-rc.1", "1.0.0", "1.0.1-0", "1.0.1"},
      {"9.0.0", "10.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& chain : chains) {
    for (size_t i = 0; i < chain.size(); ++i) {
      for (size_t j = 0; j < chain.size(); ++j) {
        const SemVer a = must_parse(chain[i]);
        const SemVer b = must_parse(chain[j]);
        // Each chain is in ascending precedence, so comparing the positions gives the expected
        // ordering for every pair. For example, "1.0.0-10" against "1.0.0-2" is greater because 1
        // <=> 0 is greater, and each version equals itself.
        EXPECT_EQ(a <=> b, i <=> j) << chain[i] << " vs " << chain[j];
        EXPECT_EQ(a == b, i == j) << chain[i] << " vs " << chain[j];
      }
    }
  }
}

TEST(SemVer, BuildMetadataDoesNotAffectPrecedence) {
  // Build metadata is ignored by both == and <=>, so these versions are equal despite different
  // builds.
  EXPECT_EQ(must_parse("1.0.0+20130313144700"), must_parse("1.0.0"));
  EXPECT_EQ(must_parse("1.0.0-alpha+001") <=> must_parse("1.0.0-alpha+002"),
            std::strong_ordering::equal);
  EXPECT_LT(must_parse("1.0.0-beta+exp.sha.5114f85"), must_parse("1.0.0"));
  EXPECT_LT(must_parse("1.0.0+zzz"), must_parse("1.0.1+aaa"));
}

}  // namespace
}  // namespace velto
