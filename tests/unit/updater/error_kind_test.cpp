// How a failed check is classified: which failures of the update component are worth another try
// soon, and the kind the routine schedule and the user's message follow from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/components/update_error.h"
#include "updater/state.h"

namespace velto::updater {
namespace {

using shell::HttpCause;
using shell::UpdateError;

struct ClassCase {
  UpdateError error;
  UpdateErrorKind kind;
};

std::vector<ClassCase> class_cases() {
  const HttpCause json{HttpCause::Kind::JsonDecode, "expected value at line 1 column 1"};
  const HttpCause other{HttpCause::Kind::Other, "connection reset by peer"};
  return {
      // The status code of an unsuccessful download: a client error is not retried soon...
      {UpdateError::message("Download request failed with status: 404 Not Found"),
       UpdateErrorKind::Feed},
      {UpdateError::message("Download request failed with status: 403"), UpdateErrorKind::Feed},
      {UpdateError::message("Download request failed with status: 410 Gone"),
       UpdateErrorKind::Feed},
      // ... except a time-out and too many requests; other classes and malformed codes are.
      {UpdateError::message("Download request failed with status: 408 Request Timeout"),
       UpdateErrorKind::Network},
      {UpdateError::message("Download request failed with status: 429 Too Many Requests"),
       UpdateErrorKind::Network},
      {UpdateError::message("Download request failed with status: 503 Service Unavailable"),
       UpdateErrorKind::Network},
      {UpdateError::message("Download request failed with status: 4040"), UpdateErrorKind::Network},
      {UpdateError::message("Download request failed with status: 40"), UpdateErrorKind::Network},
      {UpdateError::message("Download request failed with status: x404"), UpdateErrorKind::Network},
      {UpdateError::message("Download request failed"), UpdateErrorKind::Network},
      {UpdateError::message("Status: 404"), UpdateErrorKind::Network},
      // Only the first "status: " counts, and only up to a second one.
      {UpdateError::message("status: 503, then status: 404"), UpdateErrorKind::Network},
      {UpdateError::message("status: 404, then status: 503"), UpdateErrorKind::Feed},
      {UpdateError::message("status: status: 404"), UpdateErrorKind::Network},
      // The HTTP client: a body the JSON reader could not decode is not retried soon.
      {UpdateError::http("error decoding response body", {json}), UpdateErrorKind::Feed},
      {UpdateError::http("error sending request", {other, json}), UpdateErrorKind::Feed},
      {UpdateError::http("error sending request", {other}), UpdateErrorKind::Network},
      {UpdateError::http("operation timed out"), UpdateErrorKind::Network},
      // A feed without a valid release, whatever else holds.
      {UpdateError::release_not_found(), UpdateErrorKind::FeedNoAnswer},
      // A refused signature is never mistaken for a dropped download.
      {UpdateError::signature("Download request failed with status: 503"), UpdateErrorKind::Feed},
      {UpdateError::io("No space left on device"), UpdateErrorKind::Feed},
      {UpdateError::install("the bundle could not be moved into place"), UpdateErrorKind::Feed},
  };
}

TEST(UpdateErrorKind, ClassifiesEveryFailure) {
  for (const ClassCase& c : class_cases()) {
    EXPECT_EQ(classify_update_error(c.error), c.kind) << c.error.text();
    if (c.error.kind() != UpdateError::Kind::ReleaseNotFound) {
      EXPECT_EQ(is_transient_update_error(c.error), c.kind == UpdateErrorKind::Network)
          << c.error.text();
    }
  }
  EXPECT_FALSE(is_transient_update_error(UpdateError::release_not_found()));
}

TEST(UpdateErrorKind, NamesAndTexts) {
  EXPECT_EQ(update_error_kind_name(UpdateErrorKind::Network), "Network");
  EXPECT_EQ(update_error_kind_name(UpdateErrorKind::Feed), "Feed");
  EXPECT_EQ(update_error_kind_name(UpdateErrorKind::FeedNoAnswer), "FeedNoAnswer");
  EXPECT_EQ(UpdateError::release_not_found().text(),
            "Could not fetch a valid release JSON from the remote");
  const UpdateError http =
      UpdateError::http("error sending request", {{HttpCause::Kind::Other, "dns error"}});
  EXPECT_EQ(http.kind(), UpdateError::Kind::Http);
  EXPECT_EQ(http.causes().at(0).text, "dns error");
  EXPECT_TRUE(UpdateError::message("x").causes().empty());
}

}  // namespace
}  // namespace velto::updater
