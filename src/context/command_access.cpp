// The permission decision for a command call and the opener's URL scope test.
#include <algorithm>

#include "context/app_context.h"

namespace velto {
namespace {

bool window_matches(const CommandGrant& grant, std::string_view label) {
  return std::any_of(grant.windows.begin(), grant.windows.end(),
                     [&](const Glob& g) { return g.matches(label); });
}

bool page_matches(const CommandGrant& grant, const CommandCaller& caller) {
  if (grant.context == CommandGrant::Context::Local) return caller.local_page;
  return caller.page_url != nullptr && grant.remote_pattern &&
         grant.remote_pattern->test(*caller.page_url);
}

// True when one of `values` is a map whose "url" text, as a glob, matches `url`.
bool any_url_pattern_matches(const std::vector<ScopeValue>& values, std::string_view url) {
  for (const ScopeValue& v : values) {
    const ScopeValue* pattern = v.member("url");
    if (pattern == nullptr || pattern->as_text() == nullptr) continue;
    Result<Glob> glob = Glob::compile(*pattern->as_text());
    if (glob && glob->matches(url)) return true;
  }
  return false;
}

}  // namespace

Result<const CommandGrant*> authorize_command(const AppContext& context, std::string_view key,
                                              const CommandCaller& caller) {
  auto it = context.resolved_commands.find(key);
  if (it != context.resolved_commands.end()) {
    for (const CommandGrant& grant : it->second) {
      if (window_matches(grant, caller.window_label) && page_matches(grant, caller)) {
        return &grant;
      }
    }
  }
  return err("Command " + std::string(key) + " not allowed by ACL");
}

Result<Url> check_open_url_scope(const AppContext& context, const CommandGrant& grant,
                                 std::string_view url) {
  Error refused("Not allowed to open url " + std::string(url));
  if (!grant.scope) return refused;
  auto scope = context.command_scopes.find(*grant.scope);
  if (scope == context.command_scopes.end()) return refused;
  // The patterns are matched against the address as the URL parser writes it, so that the
  // scheme's letter case or stray white space cannot slip past them.
  Result<Url> parsed = Url::parse(url);
  if (!parsed) return refused;
  const std::string& href = parsed->href();
  if (any_url_pattern_matches(scope->second.deny, href)) return refused;
  if (!any_url_pattern_matches(scope->second.allow, href)) return refused;
  return std::move(*parsed);
}

}  // namespace velto
