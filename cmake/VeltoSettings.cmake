# Build settings: fixed when the program is built and compiled into it. The program reads no
# configuration file and no environment variable of its own; a test build sets its own values
# with -DVELTO_<NAME>=... when it configures.

set(VELTO_PROD_URL "https://app.morvanto.ai/dashboard" CACHE STRING
    "The hosted application's start address (https, the application host, /dashboard)")
set(VELTO_APP_HOST "app.morvanto.ai" CACHE STRING
    "Host (and port, when not the default) of the hosted application's pages")
set(VELTO_UPDATE_ENDPOINT "https://www.morvanto.ai/download/mac/update" CACHE STRING
    "The update feed's address")
# Base64 of the minisign public-key file (comment line and key line). Only the public key lives
# in the repository.
set(VELTO_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTgyNDYyNDY4NUJGRkE5ClJXU3AvMXRvSkVhQ0RpdExQTVhaNEVCUWhrUHU5Wlo1SzJ5UlpBbWxOLzY3cUE2QXBRa3ZrU3djCg=="
    CACHE STRING "Update-signature public key: Base64 of the two-line public-key file")
set(VELTO_SIGN_IN_HOST "auth.morvanto.ai" CACHE STRING "The sign-in service's host")
set(VELTO_STORAGE_HOST "" CACHE STRING "The file-storage host (empty: unset)")
set(VELTO_REMOTE_BROWSER_DOMAIN "remote-browser.example" CACHE STRING
    "The remote-browser partner's domain")
set(VELTO_AUTOMATION_DOMAIN "automation.example" CACHE STRING "The automation partner's domain")
set(VELTO_FIRST_PARTY_PAGE_DOMAIN "morvanto.page" CACHE STRING "The maker's page domain")
set(VELTO_FIRST_PARTY_APP_DOMAIN "morvanto.app" CACHE STRING "The maker's app domain")
set(VELTO_DOWNLOAD_PAGE "morvanto.ai/download/mac" CACHE STRING
    "The download page named in update messages (no scheme)")
set(VELTO_SUPPORT_ADDRESS "support@morvanto.ai" CACHE STRING "The support e-mail address")
set(VELTO_SIGNING_TEAM_ID "MRVNT0A1B2" CACHE STRING "The code-signing team identifier")
# Base64 of the minisign public-key file of the maker's code-signing key, which signs the
# manifest inside every application bundle. Only the public key lives in the repository.
set(VELTO_CODESIGN_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzc4MEZEMTg1NUUwM0VBOApSV1NvUHVCVkdQMkFkL0NyelN4OEVCb0xzM3lRc0xFa2hrb0hpa09JQk80Q3ZqOCtsRUhmVzZGQwo="
    CACHE STRING "Code-signing public key: Base64 of the two-line minisign public-key file")
set(VELTO_TEST_TLS_CERT "" CACHE STRING
    "Test builds only: a certificate the test stand-in's TLS is checked against; empty otherwise")
set(VELTO_NEXT_VERSION "" CACHE STRING
    "Test builds only: also build velto-next, the same program at this version; empty otherwise")

# The application's version is config/app.json's; configuring runs again when that file changes.
file(READ ${PROJECT_SOURCE_DIR}/config/app.json _velto_app_json)
string(JSON VELTO_APP_VERSION GET "${_velto_app_json}" version)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/config/app.json)

# `value` as a C++ string literal (with its quotes) in `out`.
function(velto_cxx_string_literal out value)
  string(REPLACE "\\" "\\\\" v "${value}")
  string(REPLACE "\"" "\\\"" v "${v}")
  string(REPLACE "\n" "\\n" v "${v}")
  string(REPLACE "\r" "\\r" v "${v}")
  string(REPLACE "\t" "\\t" v "${v}")
  # "??" would start a trigraph, which the compiler warns about.
  string(REPLACE "?" "\\?" v "${v}")
  set(${out} "\"${v}\"" PARENT_SCOPE)
endfunction()

# Writes the settings as C++ constants into `header` (see src/context/build_settings_values.h.in).
function(velto_write_settings_header header)
  foreach(name PROD_URL APP_HOST UPDATE_ENDPOINT UPDATE_PUBKEY SIGN_IN_HOST STORAGE_HOST
          REMOTE_BROWSER_DOMAIN AUTOMATION_DOMAIN FIRST_PARTY_PAGE_DOMAIN FIRST_PARTY_APP_DOMAIN
          DOWNLOAD_PAGE SUPPORT_ADDRESS SIGNING_TEAM_ID CODESIGN_PUBKEY TEST_TLS_CERT)
    velto_cxx_string_literal(VELTO_${name}_LITERAL "${VELTO_${name}}")
  endforeach()
  if(VELTO_STORAGE_HOST STREQUAL "")
    set(VELTO_HAS_STORAGE_HOST false)
  else()
    set(VELTO_HAS_STORAGE_HOST true)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/src/context/build_settings_values.h.in ${header} @ONLY)
endfunction()

# Writes the source of the object that holds the application's version (src/context/
# app_version.cpp.in) to `out`.
function(velto_write_version_source out version)
  velto_cxx_string_literal(VELTO_APP_VERSION_LITERAL "${version}")
  configure_file(${PROJECT_SOURCE_DIR}/src/context/app_version.cpp.in ${out} @ONLY)
endfunction()
