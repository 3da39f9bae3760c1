// A headless application for the updater's tests, with the two update menu items and the
// updater's state registered as setup registers them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "context/app_context.h"
#include "shell/app.h"
#include "shell/headless/headless_harness.h"
#include "updater/state.h"

namespace velto::updater::testing {

inline std::shared_ptr<const AppContext> updater_context() {
  Settings settings;
  settings.prod_url = "https://app.example.test/dashboard";
  settings.app_host = "app.example.test";
  settings.download_page = "example.test/download/mac";
  settings.support_address = "help@example.test";
  Result<AppContext> context = build_app_context(WebAssets{}, settings);
  EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error().text());
  return std::make_shared<const AppContext>(std::move(*context));
}

// Builds and starts a headless application whose setup makes the two update items and registers
// the state holding them (and, with `main_window`, a window "main").
class UpdaterApp {
 public:
  explicit UpdaterApp(bool main_window = true) : harness_(updater_context()) {
    shell::Builder builder;
    builder.setup([main_window](shell::AppHandle app) -> Status {
      if (main_window) {
        shell::WindowSpec spec;
        spec.label = "main";
        spec.url = *Url::parse("https://app.example.test/dashboard");
        spec.visible = false;
        if (auto built = app.build_webview_window(spec); !built) return built.error();
      }
      auto check = app.create_menu_item("check-for-updates", "Check for Updates…", true, {});
      if (!check) return check.error();
      auto restart = app.create_menu_item("restart-to-update", "Restart to Update", false, {});
      if (!restart) return restart.error();
      app.manage_shared(std::make_shared<UpdaterState>(*check, *restart));
      return app.set_app_menu(shell::MenuBar{{shell::Submenu{"Velto", {*check, *restart}}}});
    });
    EXPECT_TRUE(harness_.build(std::move(builder)).ok());
    harness_.start();
  }

  shell::HeadlessHarness& harness() { return harness_; }
  shell::HeadlessBackend& backend() { return harness_.backend(); }
  shell::AppHandle app() const { return harness_.app(); }
  UpdaterState& state() const { return **updater_state(harness_.app()); }

 private:
  shell::HeadlessHarness harness_;
};

}  // namespace velto::updater::testing
