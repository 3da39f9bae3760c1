/*
 * Implements menu item handles, and the parsing and printing of keyboard accelerators. A MenuItem
 * forwards each setter and getter to the application core by its id and keeps no state of its own.
 * parse_accelerator splits the text on '+'. Every token but the last must be a modifier from
 * MODIFIERS, and the last becomes a Character, Named or Function key through key_of.
 * accelerator_text writes the modifiers in a fixed order and then the key, using the first table
 * name of a named key, so its output parses back.
 */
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

// The accelerator's flag that a modifier sets, and the modifier's names (unused places empty).
struct ModifierNames {
  // Pointer to member: modifier_of returns it and parse_accelerator sets the flag through it, so
  // one loop serves all five modifiers.
  bool Accelerator::*flag;
  // Four slots fit the longest list; shorter lists leave trailing empty views, which modifier_of
  // skips.
  std::array<std::string_view, 4> names;
};

constexpr std::array<ModifierNames, 5> MODIFIERS = {{
    {&Accelerator::primary, {"CmdOrCtrl", "CommandOrControl", "CmdOrControl", "CommandOrCtrl"}},
    {&Accelerator::command, {"Cmd", "Command", "Super", "Meta"}},
    {&Accelerator::control, {"Ctrl", "Control"}},
    {&Accelerator::shift, {"Shift"}},
    {&Accelerator::alt, {"Alt", "Option"}},
}};

struct NamedKeyName {
  std::string_view name;
  Accelerator::Named key;
};

// The first name of each key is its canonical one.
constexpr std::array<NamedKeyName, 21> NAMED_KEYS = {{
    {"Space", Accelerator::Named::Space},
    {"Tab", Accelerator::Named::Tab},
    {"Enter", Accelerator::Named::Enter},
    {"Return", Accelerator::Named::Enter},
    {"Escape", Accelerator::Named::Escape},
    {"Esc", Accelerator::Named::Escape},
    {"Backspace", Accelerator::Named::Backspace},
    {"Delete", Accelerator::Named::Delete},
    {"Insert", Accelerator::Named::Insert},
    {"Home", Accelerator::Named::Home},
    {"End", Accelerator::Named::End},
    {"PageUp", Accelerator::Named::PageUp},
    {"PageDown", Accelerator::Named::PageDown},
    {"Up", Accelerator::Named::Up},
    {"ArrowUp", Accelerator::Named::Up},
    {"Down", Accelerator::Named::Down},
    {"ArrowDown", Accelerator::Named::Down},
    {"Left", Accelerator::Named::Left},
    {"ArrowLeft", Accelerator::Named::Left},
    {"Right", Accelerator::Named::Right},
    {"ArrowRight", Accelerator::Named::Right},
}};

// The single-character keys allowed besides ASCII letters and digits.
constexpr std::string_view PUNCTUATION_KEYS = ",.=-/;'[]\\`+";

// The flag of the modifier the token names; null when it names none.
bool Accelerator::*modifier_of(std::string_view token) {
  for (const ModifierNames& m : MODIFIERS) {
    for (std::string_view name : m.names) {
      // Case-insensitive, so "shift", "SHIFT" and "Shift" all set the shift flag.
      if (!name.empty() && equals_ignoring_ascii_case(name, token)) return m.flag;
    }
  }
  return nullptr;
}

std::optional<decltype(Accelerator::key)> key_of(std::string_view token) {
  if (token.size() == 1) {
    // The unsigned cast keeps bytes above 127 from reaching isalnum as negative values. Letters
    // are stored in lower case, so "R" and "r" give the same key.
    const unsigned char c = static_cast<unsigned char>(token[0]);
    if (std::isalnum(c) || PUNCTUATION_KEYS.find(token[0]) != std::string_view::npos) {
      return Accelerator::Character{ascii_lower(token[0])};
    }
    return std::nullopt;
  }
  // "Plus" spells the plus key as a word, giving the same Character{'+'} as a lone "+".
  if (equals_ignoring_ascii_case(token, "Plus")) return Accelerator::Character{'+'};
  for (const NamedKeyName& k : NAMED_KEYS) {
    if (equals_ignoring_ascii_case(k.name, token)) return k.key;
  }
  // F1 to F24, without leading zeros.
  if (token.size() >= 2 && token.size() <= 3 && (token[0] == 'F' || token[0] == 'f') &&
      token[1] != '0') {
    // Only two- or three-character tokens starting with F or f and not F0 get here; a lone "F" has
    // already become the letter key f. "F12" gives 12, "F25" is out of range, and "F1x" stops at
    // the x.
    int n = 0;
    for (char c : token.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24) return Accelerator::Function{n};
  }
  return std::nullopt;
}

// The scan returns the first entry, so Enter prints as "Enter" and never as "Return".
std::string_view named_key_text(Accelerator::Named key) {
  for (const NamedKeyName& k : NAMED_KEYS) {
    if (k.key == key) return k.name;
  }
  // Every Named enumerator appears in NAMED_KEYS, so only a value outside the enum reaches this
  // return.
  return "Right";
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  // Example: "" fails with "invalid accelerator ``: it is empty".
  auto fail = [&](std::string_view why) {
    return err("invalid accelerator `" + std::string(text) + "`: " + std::string(why));
  };
  if (text.empty()) return fail("it is empty");
  // Tokens separated by "+"; a "+" at the end right after a separating "+" (or alone) is the
  // plus key.
  std::vector<std::string_view> tokens;
  // Traces: "CmdOrCtrl++" splits into "CmdOrCtrl" and "+"; "+" alone into "+"; "Ctrl+" into "Ctrl"
  // and ""; "A++B" into "A", "" and "B", which then fails as an empty part.
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      tokens.push_back(text.substr(start));
      break;
    }
    if (plus == start && plus + 1 == text.size()) {
      tokens.push_back("+");
      break;
    }
    tokens.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  Accelerator accelerator;
  // Every token but the last must name a distinct modifier; "Shift+Shift+A" fails as twice, and
  // aliases count as the same flag, so "Ctrl+Control+A" fails too.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].empty()) return fail("an empty part");
    bool Accelerator::*const flag = modifier_of(tokens[i]);
    if (!flag) return fail("`" + std::string(tokens[i]) + "` is not a modifier");
    if (accelerator.*flag) return fail("a modifier appears twice");
    accelerator.*flag = true;
  }
  const std::string_view key = tokens.back();
  if (key.empty()) return fail("no key after the last `+`");
  // A last token that names a modifier, as in "Ctrl+Shift", is reported as missing a key, not as
  // an unknown key.
  if (modifier_of(key)) return fail("it has modifiers but no key");
  const auto parsed = key_of(key);
  if (!parsed) return fail("`" + std::string(key) + "` is not a key");
  accelerator.key = *parsed;
  return accelerator;
}

// The order is fixed whatever the input: "Shift+CmdOrCtrl+r" prints as "CmdOrCtrl+Shift+R".
std::string accelerator_text(const Accelerator& accelerator) {
  std::string text;
  if (accelerator.primary) text += "CmdOrCtrl+";
  if (accelerator.command) text += "Cmd+";
  if (accelerator.control) text += "Ctrl+";
  if (accelerator.alt) text += "Alt+";
  if (accelerator.shift) text += "Shift+";
  if (const auto* c = std::get_if<Accelerator::Character>(&accelerator.key)) {
    // toupper leaves digits and punctuation alone, so the plus key prints as a trailing "+" after
    // the separator ("CmdOrCtrl++"), which the splitter reads back as the plus key.
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(c->c)));
  } else if (const auto* named = std::get_if<Accelerator::Named>(&accelerator.key)) {
    text += named_key_text(*named);
  } else {
    text += "F" + std::to_string(std::get<Accelerator::Function>(accelerator.key).number);
  }
  return text;
}

}  // namespace velto::shell
