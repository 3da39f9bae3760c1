// The navigation rules, the application-page test and the storage test as tables of addresses,
// with the near misses of every rule.
#include <gtest/gtest.h>

#include <string>

#include "lib/policy.h"
#include "test_settings.h"
#include "test_url.h"

namespace velto::lib {
namespace {

struct UrlCase {
  const char* url;
  bool expected;
};

// Each row is parsed into a Url before the rule sees it, so matching works on the parsed scheme
// and host. The host rows with "APP.Velto.TEST" and the full-width letters pass only if case and
// width do not matter, whether the parser or the rule accounts for that.
TEST(NavigationRules, EachRuleAndItsNearMisses) {
  const Settings settings = test::policy_settings();
  const AllowedHosts hosts{{"app.velto.test", "www.velto.test"}};
  const UrlCase cases[] = {
      // 1: the application's own hosts, whatever the port, path or case.
      {"https://app.velto.test/dashboard", true},
      {"https://APP.Velto.TEST/chat?x=1#y", true},
      {"https://app.velto.test:8443/dashboard", true},
      {"https://user:pw@app.velto.test/", true},
      {"https://www.velto.test/", true},
      {"https://\xEF\xBD\x81\xEF\xBD\x90\xEF\xBD\x90.velto.test/", true},  // full-width "app"
      {"https://app.velto.test./dashboard", false},
      {"http://app.velto.test/dashboard", false},
      {"wss://app.velto.test/", false},
      {"https://app.velto.test.evil.example/", false},
      {"https://evilapp.velto.test/", false},
      {"https://x.app.velto.test/", false},
      // 2: the remote-browser domain and every host below it.
      {"https://browser.example/", true},
      {"https://s1.eu.browser.example:444/live", true},
      {"https://evilbrowser.example/", false},
      {"https://browser.example./", false},
      {"https://browser.example.evil.example/", false},
      {"http://browser.example/", false},
      // 3: the automation domain, the same way.
      {"https://automate.example/", true},
      {"https://hooks.automate.example/x", true},
      {"https://notautomate.example/", false},
      // 4, 5: exactly one label below the maker's further domains.
      {"https://team.velto.site/", true},
      {"https://b\xC3\xBC"
       "cher.velto.site/",
       true},  // IDNA label
      {"https://velto.site/", false},
      {"https://a.team.velto.site/", false},
      {"https://.velto.site/", false},
      {"https://a..velto.site/", false},
      {"https://team.velto.site./", false},
      {"https://teamvelto.site/", false},
      {"https://space.velto.app/", true},
      {"https://velto.app/", false},
      {"https://a.b.velto.app/", false},
      // 6: storage addresses of the sign-in host.
      {"https://auth.velto.test/storage/v1/object/public/a.pdf", true},
      {"https://auth.velto.test/storage/v1/", true},
      {"https://auth.velto.test:8443/storage/v1/x", true},
      {"https://auth.velto.test/storage/v1", false},
      {"https://auth.velto.test/storage/v2/x", false},
      {"https://auth.velto.test/Storage/v1/x", false},
      {"https://auth.velto.test/storage%2Fv1/x", false},
      {"https://auth.velto.test/login", false},
      {"http://auth.velto.test/storage/v1/x", false},
      // 7: "about" and the local asset scheme.
      {"about:blank", true},
      {"about:srcdoc", true},
      {"velto-app://localhost/offline.html", true},
      {"VELTO-APP://localhost/index.html", true},
      // 8: everything else.
      {"https://example.com/", false},
      {"mailto:someone@example.com", false},
      {"tel:+15551234", false},
      {"ftp://files.example/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
      {"blob:https://app.velto.test/5a1e", false},
      {"javascript:alert(1)", false},
  };
  // One test holds every row, so SCOPED_TRACE is what names the failing address; a bare EXPECT_EQ
  // failure would show only true against false.
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(navigation_allowed(testing::url(c.url), hosts, settings), c.expected);
  }
}

// With the policy settings only the sign-in host serves storage addresses. Setting storage_host
// adds files.velto.test, and the sign-in host still counts alongside it.
TEST(NavigationRules, StorageHostWhenSet) {
  Settings settings = test::policy_settings();
  const Url other = testing::url("https://files.velto.test/storage/v1/x");
  EXPECT_FALSE(is_storage_url(other, settings));
  settings.storage_host = "files.velto.test";
  EXPECT_TRUE(is_storage_url(other, settings));
  EXPECT_TRUE(is_storage_url(testing::url("https://auth.velto.test/storage/v1/x"), settings));
  // Without the trailing slash the path is not under the storage prefix on the new host either, as
  // in the "/storage/v1" row of the rule table.
  EXPECT_FALSE(is_storage_url(testing::url("https://files.velto.test/storage/v1"), settings));
}

// is_app_page_url is narrower than navigation_allowed. The local asset page, about:blank and a
// storage address are allowed for navigation but are not application pages. Plain http and a
// trailing-dot host are refused here too, while any port on the listed host passes.
TEST(NavigationRules, AppPageNeedsHttpsOnAnAllowedHost) {
  const AllowedHosts hosts{{"app.velto.test"}};
  const UrlCase cases[] = {
      {"https://app.velto.test/", true},
      {"https://app.velto.test:1/x", true},
      {"http://app.velto.test/", false},
      {"https://app.velto.test./", false},
      {"velto-app://localhost/offline.html", false},
      {"about:blank", false},
      {"https://auth.velto.test/storage/v1/x", false},
  };
  // Only the listed host is given, so no domain setting can take part in this answer.
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_app_page_url(testing::url(c.url), hosts), c.expected);
  }
}

// Both hosts end in a dot. An empty domain compared as a bare suffix would match them through the
// empty label after the dot, and the test requires a cleared setting to match nothing at all.
TEST(NavigationRules, AnEmptyDomainSettingMatchesNothing) {
  Settings settings = test::policy_settings();
  settings.remote_browser_domain.clear();
  settings.first_party_page_domain.clear();
  const AllowedHosts hosts{{"app.velto.test"}};
  EXPECT_FALSE(navigation_allowed(testing::url("https://anything.example./"), hosts, settings));
  EXPECT_FALSE(navigation_allowed(testing::url("https://a./"), hosts, settings));
}

}  // namespace
}  // namespace velto::lib
