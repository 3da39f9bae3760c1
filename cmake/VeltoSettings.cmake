# Build settings: fixed when the program is built and compiled into it. The program reads no
# configuration file and no environment variable of its own; a test build sets its own values
# with -DVELTO_<NAME>=... when it configures.
#
# The list below is the one place a setting is declared:
#   velto_setting(<name> <default> <description> [OPTIONAL])
# gives the cache variable VELTO_<NAME>, the member `<name>` of velto::Settings (generated
# context/settings.h; OPTIONAL makes it a std::optional, unset while the value is empty) with
# this build's value (generated context/settings.cpp), and the reference "@setting:<name>@" by
# which config/app.json and the pages in dist/ name it.
function(velto_setting name default description)
  string(TOUPPER "${name}" upper)
  set(VELTO_${upper} "${default}" CACHE STRING "${description}")
  set_property(GLOBAL APPEND PROPERTY VELTO_SETTINGS "${name}")
  set_property(GLOBAL PROPERTY VELTO_SETTING_${name}_DESCRIPTION "${description}")
  set(optional FALSE)
  if("${ARGN}" STREQUAL "OPTIONAL")
    set(optional TRUE)
  elseif(NOT "${ARGN}" STREQUAL "")
    message(FATAL_ERROR "velto_setting(${name}): unknown argument ${ARGN}")
  endif()
  set_property(GLOBAL PROPERTY VELTO_SETTING_${name}_OPTIONAL ${optional})
endfunction()

velto_setting(prod_url "https://app.morvanto.ai/dashboard"
  "The hosted application's start address (https, the application host, /dashboard)")
velto_setting(app_host "app.morvanto.ai"
  "Host (and port, when not the default) of the hosted application's pages")
velto_setting(update_endpoint "https://www.morvanto.ai/download/mac/update"
  "The update feed's address")
# Only the public key lives in the repository.
velto_setting(update_pubkey
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTgyNDYyNDY4NUJGRkE5ClJXU3AvMXRvSkVhQ0RpdExQTVhaNEVCUWhrUHU5Wlo1SzJ5UlpBbWxOLzY3cUE2QXBRa3ZrU3djCg=="
  "Update-signature public key: Base64 of the two-line minisign public-key file")
velto_setting(sign_in_host "auth.morvanto.ai" "The sign-in service's host")
velto_setting(storage_host "" "The file-storage host (empty: unset)" OPTIONAL)
velto_setting(remote_browser_domain "remote-browser.example" "The remote-browser partner's domain")
velto_setting(automation_domain "automation.example" "The automation partner's domain")
velto_setting(first_party_page_domain "morvanto.page" "The maker's page domain")
velto_setting(first_party_app_domain "morvanto.app" "The maker's app domain")
velto_setting(download_page "morvanto.ai/download/mac"
  "The download page named in update messages (no scheme)")
velto_setting(support_address "support@morvanto.ai" "The support e-mail address")
velto_setting(signing_team_id "MRVNT0A1B2" "The code-signing team identifier")
# The maker's code-signing key signs the manifest inside every application bundle. Only the
# public key lives in the repository.
velto_setting(codesign_pubkey
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzc4MEZEMTg1NUUwM0VBOApSV1NvUHVCVkdQMkFkL0NyelN4OEVCb0xzM3lRc0xFa2hrb0hpa09JQk80Q3ZqOCtsRUhmVzZGQwo="
  "Code-signing public key: Base64 of the two-line minisign public-key file")
velto_setting(test_tls_cert ""
  "Test builds only: a certificate the test stand-in's TLS is checked against; empty otherwise")

# Not compiled in: what the build makes besides the program.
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

# Writes the generated context/settings.h (the Settings type, the same for every build of this
# source) and context/settings.cpp (this build's values) under `dir`. A file whose content stays
# the same is not touched, so a build with other values compiles settings.cpp alone again.
function(velto_write_settings dir)
  get_property(names GLOBAL PROPERTY VELTO_SETTINGS)
  set(VELTO_SETTINGS_MEMBERS "")
  set(VELTO_SETTINGS_NAMES "")
  set(VELTO_SETTINGS_LOOKUPS "")
  set(VELTO_SETTINGS_VALUES "")
  foreach(name IN LISTS names)
    string(TOUPPER "${name}" upper)
    get_property(description GLOBAL PROPERTY VELTO_SETTING_${name}_DESCRIPTION)
    get_property(optional GLOBAL PROPERTY VELTO_SETTING_${name}_OPTIONAL)
    velto_cxx_string_literal(literal "${VELTO_${upper}}")
    set(type "std::string")
    if(optional)
      set(type "std::optional<std::string>")
    endif()
    string(APPEND VELTO_SETTINGS_MEMBERS "  // VELTO_${upper}: ${description}\n  ${type} ${name};\n")
    string(APPEND VELTO_SETTINGS_NAMES "    \"${name}\",\n")
    string(APPEND VELTO_SETTINGS_LOOKUPS "  if (name == \"${name}\") return s.${name};\n")
    if(NOT optional OR NOT VELTO_${upper} STREQUAL "")
      string(APPEND VELTO_SETTINGS_VALUES "    s.${name} = std::string(${literal});\n")
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/src/context/settings.h.in ${dir}/context/settings.h @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/src/context/settings.cpp.in ${dir}/context/settings.cpp
                 @ONLY)
endfunction()

# Writes the source of the object that holds the application's version (src/context/
# app_version.cpp.in) to `out`.
function(velto_write_version_source out version)
  velto_cxx_string_literal(VELTO_APP_VERSION_LITERAL "${version}")
  configure_file(${PROJECT_SOURCE_DIR}/src/context/app_version.cpp.in ${out} @ONLY)
endfunction()
