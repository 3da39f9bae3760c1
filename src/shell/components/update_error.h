// The update component's error value. It keeps apart what its callers tell apart: a feed that
// answered without a valid release, a plain message (an unsuccessful download's status among
// others), a failure of the HTTP client with the chain of its causes, a refused signature, a
// failed file operation, a failed installation and a write the disk refused.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::shell {

// The text of the error for a feed without a valid release.
inline constexpr std::string_view RELEASE_NOT_FOUND_TEXT =
    "Could not fetch a valid release JSON from the remote";

// One link of an HTTP client error's chain of causes, outermost first.
struct HttpCause {
  enum class Kind {
    JsonDecode,  // the JSON reader could not decode the body
    Other,
  };
  Kind kind = Kind::Other;
  std::string text;

  bool operator==(const HttpCause&) const = default;
};

class UpdateError {
 public:
  enum class Kind {
    ReleaseNotFound,  // the feed answered, but with no valid release
    Message,          // a plain message with its text
    Http,             // the HTTP client failed; causes() tells why
    Signature,        // an archive's signature was refused
    Io,               // a file or folder operation failed
    Install,          // the new bundle could not be put in place
    Storage,          // the disk refused a write (full, over quota, an I/O error): try again later
  };

  static UpdateError release_not_found() {
    return UpdateError(Kind::ReleaseNotFound, std::string(RELEASE_NOT_FOUND_TEXT));
  }
  static UpdateError message(std::string text) {
    return UpdateError(Kind::Message, std::move(text));
  }
  static UpdateError http(std::string text, std::vector<HttpCause> causes = {}) {
    UpdateError error(Kind::Http, std::move(text));
    error.causes_ = std::move(causes);
    return error;
  }
  static UpdateError signature(std::string text) {
    return UpdateError(Kind::Signature, std::move(text));
  }
  static UpdateError io(std::string text) { return UpdateError(Kind::Io, std::move(text)); }
  static UpdateError install(std::string text) {
    return UpdateError(Kind::Install, std::move(text));
  }
  static UpdateError storage(std::string text) {
    return UpdateError(Kind::Storage, std::move(text));
  }

  Kind kind() const { return kind_; }
  // The display text, as the updater's lines print it.
  const std::string& text() const { return text_; }
  // The display text followed by each cause (": " before each), as the diagnostic lines print
  // it, so a line says what was refused (a redirect, a certificate, a time-out).
  std::string full_text() const {
    std::string out = text_;
    for (const HttpCause& cause : causes_) {
      if (!cause.text.empty()) out += ": " + cause.text;
    }
    return out;
  }
  // The HTTP client error's causes, outermost first; empty for every other kind.
  const std::vector<HttpCause>& causes() const { return causes_; }

  bool operator==(const UpdateError&) const = default;

 private:
  UpdateError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::vector<HttpCause> causes_;
};

}  // namespace velto::shell
