// Build settings for tests: a hosted application on hosts of the test's own.
#pragma once

#include <cstdint>
#include <string>

#include "context/settings.h"

namespace velto::lib::test {

inline Settings policy_settings() {
  Settings s;
  s.prod_url = "https://app.velto.test/dashboard";
  s.app_host = "app.velto.test";
  s.sign_in_host = "auth.velto.test";
  s.remote_browser_domain = "browser.example";
  s.automation_domain = "automate.example";
  s.first_party_page_domain = "velto.site";
  s.first_party_app_domain = "velto.app";
  return s;
}

// The hosted application on a loopback port of the test.
inline Settings loopback_settings(uint16_t port) {
  Settings s = policy_settings();
  s.app_host = "127.0.0.1";
  s.prod_url = "https://127.0.0.1:" + std::to_string(port) + "/dashboard";
  return s;
}

}  // namespace velto::lib::test
