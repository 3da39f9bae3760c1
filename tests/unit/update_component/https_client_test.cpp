// The update component's HTTPS client and the library it loads on its first request.
#include "shell/components/https_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velto::shell {
namespace {

using namespace std::chrono_literals;

HttpsRequest closed_port_request() {
  HttpsRequest request;
  request.url = "https://localhost:1/";
  request.timeout = 2s;
  request.user_agent = "Velto/0.2.0";
  request.limit = 1024;
  return request;
}

// Whether a library whose file name holds `name` is mapped into this process.
bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(name) != std::string::npos;
}

TEST(HttpsClient, ALibraryThatCannotBeHadIsAClientErrorThatNamesIt) {
  struct Case {
    const char* library;
    std::string cause;
  };
  const Case cases[] = {
      {"libvelto-absent.so.0", "the HTTPS library libvelto-absent.so.0 could not be loaded: "},
      // A library that loads but is not the HTTPS library.
      {"libc.so.6", "the HTTPS library libc.so.6 has no curl_global_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    // Asked twice: a library that failed is not taken for loaded the second time.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto got = https_get(closed_port_request(), c.library);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind(), UpdateError::Kind::Http);
      EXPECT_EQ(got.error().text(), "error sending request for url (https://localhost:1/)");
      ASSERT_EQ(got.error().causes().size(), 1u);
      EXPECT_TRUE(got.error().causes()[0].text.starts_with(c.cause))
          << got.error().causes()[0].text;
    }
  }
}

// The library (and the TLS library under it) is not in the program until a request runs; a
// request loads it, whatever its outcome. In a child process of its own, so that no earlier
// test has loaded it.
TEST(HttpsClient, TheLibraryIsMappedOnlyOnceARequestRuns) {
  EXPECT_EXIT(
      {
        if (mapped("libcurl")) std::_Exit(10);
        auto got = https_get(closed_port_request());
        if (got.ok() || got.error().kind() != UpdateError::Kind::Http) std::_Exit(11);
        // The library was loaded: the cause is the library's, not a loading failure.
        if (got.error().full_text().find("HTTPS library") != std::string::npos) std::_Exit(12);
        std::_Exit(mapped("libcurl") ? 0 : 13);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HttpsClient, StatusTextsGiveTheCodeAndItsReason) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"}, {404, "404 Not Found"}, {503, "503 Service Unavailable"}, {418, "418"}};
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

}  // namespace
}  // namespace velto::shell
