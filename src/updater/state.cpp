/*
 * Sorts failures of the update component into transient and lasting ones and names those classes.
 * It also finds the process's registered UpdaterState and ends a check. `classify_update_error`
 * builds on `is_transient_update_error`, which parses a plain message with `message_is_transient`.
 * `finish_check` is the one step that clears `check_running`, and it wakes any manual check that
 * waits on `check_done`.
 */
#include "updater/state.h"

namespace velto::updater {

namespace {

using shell::HttpCause;
using shell::UpdateError;

// A plain message is transient unless its first "status: " is followed by a 4xx code that asks
// for no retry.
bool message_is_transient(std::string_view text) {
  constexpr std::string_view STATUS = "status: ";
  const size_t at = text.find(STATUS);
  if (at == std::string_view::npos) return true;
  std::string_view rest = text.substr(at + STATUS.size());
  // Only the code after the first "status: " counts, so a second "status: " later in the text
  // cannot change the verdict.
  if (size_t next = rest.find(STATUS); next != std::string_view::npos) rest = rest.substr(0, next);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  const std::string_view code = rest.substr(0, digits);
  // For example, "status: 404 not found" gives code "404", which is not 408 or 429, so it is not
  // transient. "status: 503" starts with 5 and is transient. "status: 40x" yields the two-digit
  // "40" and is transient.
  if (code.size() != 3 || code[0] != '4') return true;
  return code == "408" || code == "429";
}

}  // namespace

std::string_view update_error_kind_name(UpdateErrorKind kind) {
  switch (kind) {
    case UpdateErrorKind::Network:
      return "Network";
    case UpdateErrorKind::Feed:
      return "Feed";
    case UpdateErrorKind::FeedNoAnswer:
      return "FeedNoAnswer";
  }
  // Reached only for a value outside the listed enumerators.
  return "Feed";
}

bool is_transient_update_error(const UpdateError& error) {
  switch (error.kind()) {
    case UpdateError::Kind::Message:
      return message_is_transient(error.text());
    case UpdateError::Kind::Http:
      for (const HttpCause& cause : error.causes()) {
        // A single JSON decoding cause anywhere in the chain makes the whole HTTP error lasting. A
        // decoding error would repeat on a retry.
        if (cause.kind == HttpCause::Kind::JsonDecode) return false;
      }
      return true;
    case UpdateError::Kind::Storage:
      // A full disk or an I/O error of this machine: the next routine check tries again.
      return true;
    case UpdateError::Kind::ReleaseNotFound:
    case UpdateError::Kind::Signature:
    case UpdateError::Kind::Io:
    case UpdateError::Kind::Install:
      return false;
  }
  return false;
}

UpdateErrorKind classify_update_error(const UpdateError& error) {
  // ReleaseNotFound is tested first. Otherwise `is_transient_update_error` would return false for
  // it and it would fall into Feed.
  if (error.kind() == UpdateError::Kind::ReleaseNotFound) return UpdateErrorKind::FeedNoAnswer;
  return is_transient_update_error(error) ? UpdateErrorKind::Network : UpdateErrorKind::Feed;
}

Result<UpdaterState*> updater_state(const shell::AppHandle& app) {
  if (UpdaterState* state = app.try_state<UpdaterState>()) return state;
  return Error(std::string(UPDATER_STATE_MISSING_TEXT));
}

void finish_check(UpdaterState& state) {
  {
    std::lock_guard lock(state.check_done.mutex);
    // The flag is stored under the same mutex that a waiter holds while it tests the flag before
    // waiting. The wake-up therefore cannot fall between that test and the wait.
    state.check_running.store(false);
  }
  // The lock is already released here, so woken waiters need not block again on the mutex at once.
  state.check_done.cv.notify_all();
}

}  // namespace velto::updater
