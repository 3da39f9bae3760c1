#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "context_fixture.h"
#include "test_url.h"

namespace velto {
namespace {

using testing::ContextTest;

using CommandAccess = ContextTest;

CommandCaller local_page(std::string_view window = "main") {
  return CommandCaller{window, true, nullptr};
}

CommandCaller remote_page(const Url& url, std::string_view window = "main") {
  return CommandCaller{window, false, &url};
}

std::set<std::string> admitted_keys(const AppContext& ctx, const CommandCaller& caller) {
  std::set<std::string> out;
  for (const auto& [key, grants] : ctx.resolved_commands) {
    if (authorize_command(ctx, key, caller).ok()) out.insert(key);
  }
  return out;
}

TEST_F(CommandAccess, HostedPagesOnTheAppOriginGetExactlyTheThirteen) {
  const std::set<std::string>& thirteen = testing::HOSTED_COMMANDS;
  for (const char* address : {
           "https://app.morvanto.ai/dashboard",
           "https://app.morvanto.ai",
           "https://app.morvanto.ai/projects/42/settings?tab=team&x=1#members",
           "https://app.morvanto.ai/?#",
           "https://app.morvanto.ai:443/dashboard",  // the default port, written out
           "https://APP.Morvanto.AI/dashboard",      // hosts are compared as serialised
           "https://user:secret@app.morvanto.ai/dashboard",
       }) {
    SCOPED_TRACE(address);
    Url url = testing::url(address);
    EXPECT_EQ(admitted_keys(ctx(), remote_page(url)), thirteen);
    Result<const CommandGrant*> grant =
        authorize_command(ctx(), "set_window_title", remote_page(url));
    ASSERT_TRUE(grant.ok());
    EXPECT_EQ((*grant)->context, CommandGrant::Context::Remote);
  }
}

TEST_F(CommandAccess, OtherOriginsGetNothing) {
  for (const char* address : {
           "http://app.morvanto.ai/dashboard",
           "https://app.morvanto.ai:8443/dashboard",
           "https://www.app.morvanto.ai/dashboard",
           "https://morvanto.ai/dashboard",
           "https://app.morvanto.ai.example.com/dashboard",
           "https://evil.example/app.morvanto.ai",
           "https://evil.example/?u=https://app.morvanto.ai",
           "wss://app.morvanto.ai/",
           "file:///app.morvanto.ai/dashboard",
       }) {
    SCOPED_TRACE(address);
    Url url = testing::url(address);
    EXPECT_TRUE(admitted_keys(ctx(), remote_page(url)).empty());
  }
}

TEST_F(CommandAccess, LocalPagesGetAllHundredAndThree) {
  EXPECT_EQ(admitted_keys(ctx(), local_page()).size(), 103u);
  Result<const CommandGrant*> title = authorize_command(ctx(), "plugin:window|title", local_page());
  ASSERT_TRUE(title.ok());
  EXPECT_EQ((*title)->context, CommandGrant::Context::Local);
}

TEST_F(CommandAccess, RefusalNamesTheCommandKey) {
  Url dashboard = testing::url("https://app.morvanto.ai/dashboard");
  Result<const CommandGrant*> title =
      authorize_command(ctx(), "plugin:window|title", remote_page(dashboard));
  ASSERT_FALSE(title.ok());
  EXPECT_EQ(title.error().text(), "Command plugin:window|title not allowed by ACL");

  // Commands no capability grants, in either kind of page.
  for (const char* key :
       {"plugin:dialog|message", "plugin:dialog|confirm", "plugin:opener|open_path",
        "plugin:updater|check", "no_such_command", "plugin:window|set_title", ""}) {
    SCOPED_TRACE(key);
    for (const CommandCaller& caller : {local_page(), remote_page(dashboard)}) {
      Result<const CommandGrant*> r = authorize_command(ctx(), key, caller);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), "Command " + std::string(key) + " not allowed by ACL");
    }
  }
}

TEST_F(CommandAccess, OnlyTheWindowMain) {
  Url dashboard = testing::url("https://app.morvanto.ai/dashboard");
  for (const char* label : {"other", "Main", "main ", "mainwindow", "", "main2"}) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(admitted_keys(ctx(), local_page(label)).empty());
    EXPECT_TRUE(admitted_keys(ctx(), remote_page(dashboard, label)).empty());
  }
}

TEST_F(CommandAccess, HostedPagesListenButCannotEmit) {
  Url dashboard = testing::url("https://app.morvanto.ai/dashboard");
  EXPECT_TRUE(authorize_command(ctx(), "plugin:event|emit", local_page()).ok());
  EXPECT_TRUE(authorize_command(ctx(), "plugin:event|emit_to", local_page()).ok());
  EXPECT_FALSE(authorize_command(ctx(), "plugin:event|emit", remote_page(dashboard)).ok());
  EXPECT_FALSE(authorize_command(ctx(), "plugin:event|emit_to", remote_page(dashboard)).ok());

  const auto& listen = ctx().resolved_commands.at("plugin:event|listen");
  Result<const CommandGrant*> local = authorize_command(ctx(), "plugin:event|listen", local_page());
  Result<const CommandGrant*> remote =
      authorize_command(ctx(), "plugin:event|listen", remote_page(dashboard));
  ASSERT_TRUE(local.ok());
  ASSERT_TRUE(remote.ok());
  EXPECT_EQ(*local, &listen.front());
  EXPECT_EQ(*remote, &listen.back());
}

TEST_F(CommandAccess, APageWithoutAKnownPlaceIsRefused) {
  CommandCaller nowhere{"main", false, nullptr};
  EXPECT_TRUE(admitted_keys(ctx(), nowhere).empty());
}

// An allowed address comes back as the URL parser writes it: that text, and never the page's
// raw one with its white space and control characters, is what gets opened.
TEST_F(CommandAccess, OpenUrlScopeAllowsOnlyWebAddresses) {
  Url dashboard = testing::url("https://app.morvanto.ai/dashboard");
  for (const CommandCaller& caller : {local_page(), remote_page(dashboard)}) {
    Result<const CommandGrant*> grant = authorize_command(ctx(), "plugin:opener|open_url", caller);
    ASSERT_TRUE(grant.ok());
    struct Allowed {
      const char* given;
      const char* opened;
    };
    for (const Allowed& allowed :
         {Allowed{"https://example.com/", "https://example.com/"},
          Allowed{"http://example.com/a/b?c#d", "http://example.com/a/b?c#d"},
          Allowed{"HTTPS://Example.COM/path", "https://example.com/path"},
          Allowed{"https://app.morvanto.ai/x", "https://app.morvanto.ai/x"},
          Allowed{" https://exa\tmple.com/a b\r\n", "https://example.com/a%20b"},
          Allowed{"https://example.com/x\ny z?q=1 2", "https://example.com/xy%20z?q=1%202"}}) {
      Result<Url> checked = check_open_url_scope(ctx(), **grant, allowed.given);
      ASSERT_TRUE(checked.ok()) << allowed.given;
      EXPECT_EQ(checked->href(), allowed.opened);
    }
    for (const char* refused :
         {"mailto:someone@example.com", "tel:+15555550100", "file:///etc/passwd",
          "javascript:alert(1)", "ftp://example.com/", "velto://open", "not a url", "", "https:"}) {
      Result<Url> s = check_open_url_scope(ctx(), **grant, refused);
      ASSERT_FALSE(s.ok()) << refused;
      EXPECT_EQ(s.error().text(), "Not allowed to open url " + std::string(refused));
    }
  }
}

TEST_F(CommandAccess, OpenUrlScopeRefusesAGrantWithoutAScope) {
  const CommandGrant& listen = ctx().resolved_commands.at("plugin:event|listen").front();
  Result<Url> s = check_open_url_scope(ctx(), listen, "https://example.com/");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "Not allowed to open url https://example.com/");
}

// Another application host moves the hosted origin with it.
TEST(CommandAccessSettings, TheHostedOriginFollowsTheApplicationHost) {
  Settings s = testing::test_settings();
  s.app_host = "staging.example.test";
  Result<AppContext> ctx = build_app_context(WebAssets(), s);
  ASSERT_TRUE(ctx.ok()) << ctx.error().text();
  Url staging = testing::url("https://staging.example.test/dashboard");
  Url production = testing::url("https://app.morvanto.ai/dashboard");
  EXPECT_EQ(admitted_keys(*ctx, remote_page(staging)).size(), 13u);
  EXPECT_TRUE(admitted_keys(*ctx, remote_page(production)).empty());
}

}  // namespace
}  // namespace velto
