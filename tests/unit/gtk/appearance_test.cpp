// Light or dark: the desktop's colour-scheme preference first, the GTK theme without one.
#include <gtest/gtest.h>

#include <optional>

#include "shell/gtk/gtk_appearance.h"

namespace velto::shell::gtk {
namespace {

// One GTK theme setting, as its prefers-dark flag and theme name, paired with the appearance that
// decide_theme is expected to give when the portal decides nothing.
struct GtkTheme {
  const char* label;
  bool prefers_dark;
  const char* name;
  Theme alone;  // the appearance when the portal leaves it to the theme
};

// From these rows, either the prefer-dark flag or "dark" anywhere in the name, in any case
// ("Yaru-DARK-blue"), is expected to give Dark. A plain or empty name gives Light.
constexpr GtkTheme THEMES[] = {
    {"light theme", false, "Adwaita", Theme::Light},
    {"prefer-dark flag", true, "Adwaita", Theme::Dark},
    {"dark theme name", false, "Adwaita-dark", Theme::Dark},
    {"dark in another case", false, "Yaru-DARK-blue", Theme::Dark},
    {"no theme name", false, "", Theme::Light},
};

// Each portal row is crossed with each theme row. Values 1 and 2 give Dark and Light whatever the
// theme says. Value 0, no portal, or an unknown value such as 3 fall back to theme.alone, so 3
// with "Adwaita-dark" expects Dark.
TEST(DesktopAppearance, APortalPreferenceDecidesAndOtherwiseTheThemeDoes) {
  struct Portal {
    const char* label;
    std::optional<uint32_t> value;
    std::optional<Theme> decides;  // none: the theme decides
  };
  const Portal portals[] = {
      {"prefer dark (1)", 1u, Theme::Dark},
      {"prefer light (2)", 2u, Theme::Light},
      {"no preference (0)", 0u, std::nullopt},
      {"no portal", std::nullopt, std::nullopt},
      {"a value it does not know (3)", 3u, std::nullopt},
  };
  for (const Portal& portal : portals) {
    for (const GtkTheme& theme : THEMES) {
      SCOPED_TRACE(std::string(portal.label) + " with " + theme.label);
      EXPECT_EQ(decide_theme(portal.value, theme.prefers_dark, theme.name),
                portal.decides.value_or(theme.alone));
    }
  }
}

TEST(DesktopAppearance, TheColorSchemeIsReadThroughVariantWrappersAndOnlyAsUnsigned) {
  struct Case {
    const char* label;
    GVariant* value;  // floating; taken by the case
    std::optional<uint32_t> expected;
  };
  // An unsigned value is expected through one or two variant wrappers, and 0 comes back as a
  // value, not as none. A signed 1, a string or a wrapped boolean gives none even where its
  // meaning is plain.
  const Case cases[] = {
      {"plain", g_variant_new_uint32(1), 1u},
      {"in a variant (ReadOne, SettingChanged)", g_variant_new_variant(g_variant_new_uint32(2)),
       2u},
      {"in two variants (older Read)",
       g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(0))), 0u},
      {"signed", g_variant_new_int32(1), std::nullopt},
      {"text", g_variant_new_string("prefer-dark"), std::nullopt},
      {"boolean in a variant", g_variant_new_variant(g_variant_new_boolean(TRUE)), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // g_variant_ref_sink turns each case's floating reference into one this loop owns, so the
    // g_variant_unref below frees the value once.
    GVariant* value = g_variant_ref_sink(c.value);
    EXPECT_EQ(color_scheme_of(value), c.expected);
    g_variant_unref(value);
  }
  // A null variant gives no colour scheme.
  EXPECT_EQ(color_scheme_of(nullptr), std::nullopt);
}

}  // namespace
}  // namespace velto::shell::gtk
