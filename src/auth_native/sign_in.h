// The native sign-in commands apple_sign_in and auth_web_session. Native sign-in needs the store
// build: both resolve (they never reject once their arguments are read) with the
// sign-in-unavailable object, so the page falls back to signing in on the web.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/invoke.h"

namespace velto::auth_native {

inline constexpr std::string_view NOT_AVAILABLE_CODE = "not_available";
inline constexpr std::string_view STORE_ONLY_MESSAGE =
    "Native sign-in is only available in the Mac App Store build of Velto";

// {"error":{"code":"not_available","message":"…"}} as compact JSON, "code" before "message".
Result<std::string> store_only_sign_in_error();

// Both run on the shell's worker pool (RunsOn::Worker).
void apple_sign_in(shell::Invoke& call);
// Reads "url", a required text, and does nothing with it.
void auth_web_session(shell::Invoke& call);

}  // namespace velto::auth_native
