// The desktop's light or dark appearance: the colour-scheme preference of the settings portal
// where a portal runs, else the GTK theme; followed while the program runs.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "shell/gtk/glib_loop_thread.h"
#include "shell/types.h"

namespace velto::shell::gtk {

// The portal's colour-scheme values ("org.freedesktop.appearance", "color-scheme").
inline constexpr uint32_t COLOR_SCHEME_NO_PREFERENCE = 0;
inline constexpr uint32_t COLOR_SCHEME_PREFER_DARK = 1;
inline constexpr uint32_t COLOR_SCHEME_PREFER_LIGHT = 2;

// The appearance from the portal's colour scheme (none without a portal or before it answered)
// and the GTK theme's "prefer dark" flag and name. A preference of the portal decides; without
// one (no portal, no preference, a value it does not know) the theme does: dark when it prefers
// dark or its name contains "dark" in any case.
Theme decide_theme(std::optional<uint32_t> color_scheme, bool theme_prefers_dark,
                   std::string_view theme_name);

// The portal's colour-scheme value inside a reply or a signal, through any variant wrappers;
// none for anything that is not a 32-bit unsigned number.
std::optional<uint32_t> color_scheme_of(GVariant* value);

// Reads the portal's colour scheme and follows its SettingChanged signal on a thread of its own,
// so the caller never waits for the session bus or for a portal that is slow to start.
class ColorSchemeWatcher {
 public:
  ColorSchemeWatcher() = default;
  ~ColorSchemeWatcher();
  ColorSchemeWatcher(const ColorSchemeWatcher&) = delete;
  ColorSchemeWatcher& operator=(const ColorSchemeWatcher&) = delete;

  // `changed` runs on the watcher's thread each time the value changes (the first answer
  // included).
  void start(std::function<void()> changed);
  // Ends the thread; no call of `changed` follows.
  void stop();
  // The latest value; none until the portal has answered, or when there is no portal.
  std::optional<uint32_t> color_scheme() const;

 private:
  void run(const GLibLoopThread::RunLoop& run_loop);
  void update(std::optional<uint32_t> value, bool from_signal);

  mutable std::mutex mutex_;
  std::optional<uint32_t> value_;
  bool signalled_ = false;  // a SettingChanged has arrived: a late first answer is stale
  std::function<void()> changed_;
  GCancellable* cancellable_ = nullptr;
  GLibLoopThread thread_;
};

}  // namespace velto::shell::gtk
