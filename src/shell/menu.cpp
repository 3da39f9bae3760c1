#include "shell/menu.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "shell/app_core.h"

namespace velto::shell {

MenuItem::MenuItem(std::shared_ptr<AppCore> core, std::string id)
    : core_(std::move(core)), id_(std::move(id)) {}

Status MenuItem::set_enabled(bool enabled) const {
  return core_->set_menu_item_enabled(id_, enabled);
}
Status MenuItem::set_text(std::string text) const {
  return core_->set_menu_item_text(id_, std::move(text));
}
Result<bool> MenuItem::is_enabled() const {
  return core_->menu_item_enabled(id_);
}
Result<std::string> MenuItem::text() const {
  return core_->menu_item_text(id_);
}

namespace {

constexpr std::array<std::string_view, 13> MODIFIERS = {
    "CmdOrCtrl", "CommandOrControl", "CmdOrControl", "CommandOrCtrl", "Cmd",    "Command", "Super",
    "Ctrl",      "Control",          "Shift",        "Alt",           "Option", "AltGr"};

constexpr std::array<std::string_view, 22> NAMED_KEYS = {
    "Plus",     "Space",  "Tab",     "Enter",     "Return",    "Escape",    "Esc", "Backspace",
    "Delete",   "Up",     "Down",    "Left",      "Right",     "Home",      "End", "PageUp",
    "PageDown", "Insert", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"};

bool is_modifier(std::string_view token) {
  return std::any_of(MODIFIERS.begin(), MODIFIERS.end(),
                     [&](std::string_view m) { return equals_ignoring_ascii_case(m, token); });
}

bool is_key(std::string_view token) {
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    return std::isalnum(c) ||
           std::string_view(",.=-/;'[]\\`+").find(token[0]) != std::string_view::npos;
  }
  if (std::any_of(NAMED_KEYS.begin(), NAMED_KEYS.end(),
                  [&](std::string_view k) { return equals_ignoring_ascii_case(k, token); })) {
    return true;
  }
  // Function keys F1..F24.
  if (token.size() >= 2 && token.size() <= 3 && (token[0] == 'F' || token[0] == 'f')) {
    int n = 0;
    for (char c : token.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      n = n * 10 + (c - '0');
    }
    return token[1] != '0' && n >= 1 && n <= 24;
  }
  return false;
}

}  // namespace

Status validate_accelerator(std::string_view accelerator) {
  auto fail = [&](std::string_view why) {
    return err("invalid accelerator `" + std::string(accelerator) + "`: " + std::string(why));
  };
  if (accelerator.empty()) return fail("it is empty");
  // Tokens separated by "+"; a final "+" after a separator is the plus key itself.
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (start <= accelerator.size()) {
    size_t plus = accelerator.find('+', start);
    if (plus == std::string_view::npos) {
      tokens.push_back(accelerator.substr(start));
      break;
    }
    if (plus == start && plus + 1 == accelerator.size() && !tokens.empty()) {
      tokens.push_back("+");
      break;
    }
    tokens.push_back(accelerator.substr(start, plus - start));
    start = plus + 1;
  }
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].empty()) return fail("an empty part");
    if (!is_modifier(tokens[i])) return fail("`" + std::string(tokens[i]) + "` is not a modifier");
  }
  std::string_view key = tokens.back();
  if (key.empty()) return fail("no key after the last `+`");
  if (is_modifier(key)) return fail("it has modifiers but no key");
  if (!is_key(key)) return fail("`" + std::string(key) + "` is not a key");
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    for (size_t j = i + 1; j + 1 < tokens.size(); ++j) {
      if (equals_ignoring_ascii_case(tokens[i], tokens[j])) return fail("a modifier appears twice");
    }
  }
  return {};
}

}  // namespace velto::shell
