/*
 * Builds the program's Settings once from the build_values constants and returns that same
 * instance to every caller.
 */
#include "context/settings.h"

#include "context/build_settings_values.h"

namespace velto {

const Settings& build_settings() {
  // A function-local static is initialised on the first call, and C++ makes that initialisation
  // thread-safe, so all callers share one object.
  static const Settings settings = [] {
    namespace v = build_values;
    Settings s;
    s.prod_url = v::PROD_URL;
    s.app_host = v::APP_HOST;
    s.update_endpoint = v::UPDATE_ENDPOINT;
    s.update_pubkey = v::UPDATE_PUBKEY;
    s.sign_in_host = v::SIGN_IN_HOST;
    // storage_host stays unset unless HAS_STORAGE_HOST is true, so an absent host is not confused
    // with an empty text.
    if (v::HAS_STORAGE_HOST) s.storage_host = std::string(v::STORAGE_HOST);
    s.remote_browser_domain = v::REMOTE_BROWSER_DOMAIN;
    s.automation_domain = v::AUTOMATION_DOMAIN;
    s.first_party_page_domain = v::FIRST_PARTY_PAGE_DOMAIN;
    s.first_party_app_domain = v::FIRST_PARTY_APP_DOMAIN;
    s.download_page = v::DOWNLOAD_PAGE;
    s.support_address = v::SUPPORT_ADDRESS;
    s.signing_team_id = v::SIGNING_TEAM_ID;
    s.codesign_pubkey = v::CODESIGN_PUBKEY;
    s.test_tls_cert = v::TEST_TLS_CERT;
    return s;
  }();
  return settings;
}

}  // namespace velto
