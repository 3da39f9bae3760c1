// Shared pieces of the shell's tests: a context built with test settings, a recorder that keeps
// what the hooks saw in order, and a component that records its hooks.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "shell/app.h"
#include "shell/headless/headless_harness.h"
#include "test_url.h"

namespace velto::shell::testing {

inline constexpr const char* APP_HOST = "app.example.test";
inline constexpr const char* PROD_URL = "https://app.example.test/dashboard";

inline std::shared_ptr<const AppContext> test_context() {
  Settings settings;
  settings.prod_url = PROD_URL;
  settings.app_host = APP_HOST;
  Result<AppContext> context = build_app_context(WebAssets{}, settings);
  EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error().text());
  return std::make_shared<const AppContext>(std::move(*context));
}

using velto::testing::url;

inline const char* kind_name(RunEventKind kind) {
  static constexpr std::pair<RunEventKind, const char*> names[] = {
      {RunEventKind::Ready, "Ready"},   {RunEventKind::Exit, "Exit"},
      {RunEventKind::Reopen, "Reopen"}, {RunEventKind::ExitRequested, "ExitRequested"},
      {RunEventKind::Other, "Other"},
  };
  for (const auto& [each, name] : names) {
    if (each == kind) return name;
  }
  return "?";
}

// Thread-safe ordered record of what happened.
class Recorder {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A component that writes every hook it gets into the recorder, prefixed with its name.
class RecordingComponent : public Component {
 public:
  RecordingComponent(std::string name, std::shared_ptr<Recorder> recorder)
      : name_(std::move(name)), recorder_(std::move(recorder)) {}
  std::string name() const override { return name_; }
  Status init(AppHandle, const nlohmann::json& config) override {
    recorder_->add(name_ + ":init:" + config.dump());
    return {};
  }
  void on_run_event(AppHandle, const RunEvent& event) override {
    recorder_->add(name_ + ":" + kind_name(event.kind));
  }
  void on_window_created(AppHandle, const Window& window) override {
    recorder_->add(name_ + ":created:" + window.label());
  }
  void on_open_urls(AppHandle, const std::vector<std::string>& urls) override {
    recorder_->add(name_ + ":urls:" + std::to_string(urls.size()));
  }

 private:
  std::string name_;
  std::shared_ptr<Recorder> recorder_;
};

// The window "main" as the application builds it, hidden, at the start address.
inline WindowSpec main_window_spec() {
  WindowSpec spec;
  spec.label = "main";
  spec.url = url(PROD_URL);
  spec.title = "Velto";
  spec.visible = false;
  return spec;
}

}  // namespace velto::shell::testing
