/*
 * Answers both native sign-in commands with a fixed "not available" JSON object instead of signing
 * in. answer_store_only builds that text with store_only_sign_in_error and resolves with it; it
 * rejects only if serialisation throws.
 */
#include "auth_native/sign_in.h"

#include <nlohmann/json.hpp>

namespace velto::auth_native {

namespace {

void answer_store_only(const shell::Invoke& call) {
  Result<std::string> text = store_only_sign_in_error();
  if (!text) return call.resolver.reject(text.error().text());
  call.resolver.resolve_json(std::move(*text));
}

}  // namespace

Result<std::string> store_only_sign_in_error() {
  nlohmann::ordered_json error;
  error["code"] = NOT_AVAILABLE_CODE;
  error["message"] = STORE_ONLY_MESSAGE;
  nlohmann::ordered_json object;
  object["error"] = std::move(error);
  try {
    return object.dump();
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
}

void apple_sign_in(shell::Invoke& call) {
  answer_store_only(call);
}

void auth_web_session(shell::Invoke& call) {
  // A missing or non-text "url" is rejected here, before the fixed answer is sent.
  Result<std::string> url = shell::arg_required_string(call, "url");
  if (!url) return call.resolver.reject(url.error().text());
  answer_store_only(call);
}

}  // namespace velto::auth_native
