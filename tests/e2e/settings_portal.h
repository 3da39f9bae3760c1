// The desktop's settings portal on the case's own session bus (org.freedesktop.portal.Desktop),
// run by the test itself: it answers the appearance's colour scheme the test sets and announces
// each change with SettingChanged, as the desktop does when the user switches it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace velto::e2e {

class SettingsPortal {
 public:
  // Owns the name on the session bus with `color_scheme` (0 none, 1 dark, 2 light).
  explicit SettingsPortal(uint32_t color_scheme);
  ~SettingsPortal();

  // True once the name is owned.
  bool wait_ready(std::chrono::milliseconds timeout);
  // Changes the value and sends SettingChanged.
  void set_color_scheme(uint32_t color_scheme);
  // How many times the colour scheme was read.
  int reads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velto::e2e
