// Build settings: fixed when the program is built (CMake cache variables VELTO_*), handed to the
// code as one value so tests can build an application with their own.
#pragma once

#include <optional>
#include <string>

namespace velto {

struct Settings {
  std::string prod_url;                     // VELTO_PROD_URL: the hosted app's start address
  std::string app_host;                     // VELTO_APP_HOST: host of the hosted app's pages
  std::string update_endpoint;              // VELTO_UPDATE_ENDPOINT: update feed address
  std::string update_pubkey;                // VELTO_UPDATE_PUBKEY: Base64 of the public-key file
  std::string sign_in_host;                 // VELTO_SIGN_IN_HOST
  std::optional<std::string> storage_host;  // VELTO_STORAGE_HOST (unset by default)
  std::string remote_browser_domain;        // VELTO_REMOTE_BROWSER_DOMAIN
  std::string automation_domain;            // VELTO_AUTOMATION_DOMAIN
  std::string first_party_page_domain;      // VELTO_FIRST_PARTY_PAGE_DOMAIN
  std::string first_party_app_domain;       // VELTO_FIRST_PARTY_APP_DOMAIN
  std::string download_page;                // VELTO_DOWNLOAD_PAGE (no scheme)
  std::string support_address;              // VELTO_SUPPORT_ADDRESS
  std::string signing_team_id;              // VELTO_SIGNING_TEAM_ID
  std::string codesign_pubkey;              // VELTO_CODESIGN_PUBKEY: Base64 of the public-key file
  std::string test_tls_cert;  // VELTO_TEST_TLS_CERT: test builds only; empty otherwise
};

// The values this program was built with.
const Settings& build_settings();

}  // namespace velto
