/*
 * Implements the application's page commands and dispatches them through one static table that
 * gives each name its thread and handler. Each handler answers its call once, either by rejecting
 * with an error's text or by resolving with a value. The early returns make the first failed
 * input, in the stated order, the answer.
 */
#include "lib/commands.h"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth_native/sign_in.h"
#include "lib/states.h"
#include "lib/window_title.h"
#include "shell/app.h"
#include "updater/state.h"

namespace velto::lib {

using shell::Invoke;
using shell::RunsOn;

// Every command reads its inputs in this order, and the first failure is the answer: the calling
// window or the application handle, then the managed state, then the arguments. A rejected call
// changes nothing.

void set_badge_count(Invoke& call) {
  Result<shell::Window> window = shell::calling_window(call);
  if (!window) return call.resolver.reject(window.error().text());
  Result<std::optional<uint32_t>> count = shell::arg_optional_u32(call, "count");
  if (!count) return call.resolver.reject(count.error().text());
  std::optional<int64_t> badge;
  // A missing count and a count of 0 both clear the badge. For example, count 5 posts 5, while
  // count 0 posts none.
  if (*count && **count != 0) badge = static_cast<int64_t>(**count);
  if (Status posted = window->set_dock_badge(badge); !posted) {
    return call.resolver.reject(posted.error().text());
  }
  call.resolver.resolve(nullptr);
}

void set_window_title(Invoke& call) {
  Result<shell::Window> window = shell::calling_window(call);
  if (!window) return call.resolver.reject(window.error().text());
  // The hosts state is checked before the title argument, so a missing state is reported even when
  // the title is also absent.
  Result<AllowedHosts*> hosts = call.app().state_for<AllowedHosts>("hosts", "set_window_title");
  if (!hosts) return call.resolver.reject(hosts.error().text());
  Result<std::string> title = shell::arg_required_string(call, "title");
  if (!title) return call.resolver.reject(title.error().text());
  if (Status posted = apply_window_title(*window, **hosts, *title); !posted) {
    return call.resolver.reject(posted.error().text());
  }
  call.resolver.resolve(nullptr);
}

void take_pending_deep_links(Invoke& call) {
  Result<DeepLinkStash*> stash =
      call.app().state_for<DeepLinkStash>("stash", "take_pending_deep_links");
  if (!stash) return call.resolver.reject(stash.error().text());
  std::vector<std::string> links;
  {
    // The lock is held only inside this block. A poisoned lock or an empty stash both answer with
    // an empty list. Taking the links resets the stash, so each batch is handed out once.
    auto held = (*stash)->links.lock();
    if (!held.poisoned() && *held) {
      links = std::move(**held);
      held->reset();
    }
  }
  call.resolver.resolve(links);
}

void update_state(Invoke& call) {
  Result<updater::UpdaterState*> state = updater::updater_state(call.app());
  if (!state) return call.resolver.reject(state.error().text());
  // While no update is ready, the answer is null whatever version text is stored.
  if (!(*state)->ready.load()) return call.resolver.resolve(nullptr);
  // The stored text is used whether or not an earlier holder failed.
  std::optional<std::string> version = *(*state)->installed_version.lock();
  if (!version) return call.resolver.resolve(nullptr);
  call.resolver.resolve(nlohmann::json{{"version", *version}});
}

void restart_to_update(Invoke& call) {
  Result<updater::UpdaterState*> state = updater::updater_state(call.app());
  if (!state) return call.resolver.reject(state.error().text());
  // This rejects with the shared NO_UPDATE_INSTALLED text from the header.
  if (!(*state)->ready.load()) return call.resolver.reject(std::string(NO_UPDATE_INSTALLED));
  call.app().restart();
  call.resolver.resolve(nullptr);
}

const shell::CommandTable& app_commands() {
  // The table is built on the first call. RunsOn places each handler on the main thread or a
  // worker, and the two sign-in commands run on a worker.
  static const shell::CommandTable table = {
      {"update_state", RunsOn::MainThread, update_state},
      {"apple_sign_in", RunsOn::Worker, auth_native::apple_sign_in},
      {"set_badge_count", RunsOn::MainThread, set_badge_count},
      {"set_window_title", RunsOn::MainThread, set_window_title},
      {"auth_web_session", RunsOn::Worker, auth_native::auth_web_session},
      {"restart_to_update", RunsOn::MainThread, restart_to_update},
      {"take_pending_deep_links", RunsOn::MainThread, take_pending_deep_links},
  };
  return table;
}

bool invoke_handler(Invoke& call) {
  // Returns whether dispatch_command found the name in the application's table.
  return shell::dispatch_command(app_commands(), call);
}

}  // namespace velto::lib
