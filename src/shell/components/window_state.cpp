// The window-state component: per window, the properties its settings remember (here the
// maximized state and the decorations), kept in a JSON file in the application data folder,
// applied when the window is created and written when the application exits.
//
// The file: {"<label>": {"maximized": <bool>, "decorated": <bool>, "visible": <bool>}, ...} with
// only the remembered keys. Entries of windows that did not exist in this run are kept.
#include <mutex>
#include <set>
#include <system_error>

#include "base/file.h"
#include "base/log.h"
#include "shell/components/components.h"

namespace velto::shell {

namespace {

// A state file holds a few small entries per window; anything past this is not one of ours.
constexpr size_t STATE_FILE_MAX_BYTES = 1 << 20;

class WindowStateComponent final : public Component {
 public:
  explicit WindowStateComponent(WindowStateSettings settings) : settings_(std::move(settings)) {}

  std::string name() const override { return "window-state"; }

  Status init(AppHandle app, const nlohmann::json&) override {
    if (settings_.filename.empty() ||
        std::filesystem::path(settings_.filename).filename() != settings_.filename) {
      return err("the window-state file name must be a plain file name");
    }
    auto dir = app.app_data_dir();
    if (!dir) return {};  // no data folder: nothing is remembered this run
    const std::filesystem::path file = *dir / settings_.filename;
    // The file is read before the lock is taken: no I/O under the lock.
    nlohmann::json state;
    if (auto text = read_regular_file(file, STATE_FILE_MAX_BYTES); text) {
      state = nlohmann::json::parse(*text, nullptr, false);
    } else if (text.error().refused()) {
      print_stderr("saved window state ignored: " + file.string() + " is " + text.error().text());
    }
    std::lock_guard lock(mutex_);
    file_ = file;
    if (state.is_object()) state_ = std::move(state);
    return {};
  }

  void on_window_created(AppHandle, const Window& window) override {
    nlohmann::json entry;
    {
      std::lock_guard lock(mutex_);
      seen_.insert(window.label());
      auto it = state_.find(window.label());
      if (it == state_.end() || !it->is_object()) return;
      entry = *it;
    }
    auto flag = [&](const char* key) -> std::optional<bool> {
      if (entry.contains(key) && entry[key].is_boolean()) return entry[key].get<bool>();
      return std::nullopt;
    };
    if (settings_.remember_decorations) {
      if (auto decorated = flag("decorated")) (void)window.set_decorations(*decorated);
    }
    if (settings_.remember_maximized) {
      if (auto maximized = flag("maximized"); maximized && *maximized) {
        (void)window.set_maximized(true);
      }
    }
    if (settings_.remember_visible) {
      if (auto visible = flag("visible")) (void)(*visible ? window.show() : window.hide());
    }
  }

  void on_run_event(AppHandle app, const RunEvent& event) override {
    if (event.kind != RunEventKind::Exit) return;
    std::set<std::string> labels;
    std::optional<std::filesystem::path> file;
    {
      std::lock_guard lock(mutex_);
      labels = seen_;
      file = file_;
    }
    if (!file) return;
    nlohmann::json updates = nlohmann::json::object();
    for (const std::string& label : labels) {
      std::optional<Window> window = app.get_window(label);
      if (!window) continue;
      nlohmann::json entry = nlohmann::json::object();
      if (settings_.remember_maximized) {
        if (auto v = window->is_maximized(); v.ok()) entry["maximized"] = *v;
      }
      if (settings_.remember_decorations) {
        if (auto v = window->is_decorated(); v.ok()) entry["decorated"] = *v;
      }
      if (settings_.remember_visible) {
        if (auto v = window->is_visible(); v.ok()) entry["visible"] = *v;
      }
      updates[label] = std::move(entry);
    }
    nlohmann::json state;
    {
      std::lock_guard lock(mutex_);
      for (auto& [label, entry] : updates.items()) state_[label] = entry;
      state = state_;
    }
    if (Status st = write(*file, state); !st) {
      print_stderr("could not save the window state: " + st.error().text());
    }
  }

 private:
  // Replaced whole through a temporary file, so a crash never leaves half a file.
  static Status write(const std::filesystem::path& file, const nlohmann::json& state) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return err(file.parent_path().string() + ": " + ec.message());
    std::filesystem::path part = file;
    part += ".part";
    if (Status replaced = replace_file(file, part, state.dump()); !replaced) {
      return err(file.string() + ": " + replaced.error().text());
    }
    return {};
  }

  WindowStateSettings settings_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> file_;
  nlohmann::json state_ = nlohmann::json::object();
  std::set<std::string> seen_;
};

}  // namespace

std::unique_ptr<Component> make_window_state_component(WindowStateSettings settings) {
  return std::make_unique<WindowStateComponent>(std::move(settings));
}

}  // namespace velto::shell
