// Writing C++ source: literals for texts and bytes, expressions for JSON and scope values.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velto::gen {

// A string_view literal ("..."sv) holding exactly `bytes`: printable ASCII as is, everything else
// as three-digit octal escapes. Long texts are split into adjacent literals, one per line, each
// continuation line starting with `indent`.
std::string sv_literal(std::string_view bytes, std::string_view indent = "    ");

// std::string("..."sv).
std::string string_expr(std::string_view bytes);

// An expression of type nlohmann::json for `value`. A text of the form "@setting:<name>@" becomes
// that build setting's value, `setting_json(settings, "<name>")` (the expression uses a variable
// `settings` and the function setting_json of the generated tables).
std::string json_expr(const nlohmann::json& value);

// An expression of type velto::ScopeValue for `value`.
std::string scope_value_expr(const nlohmann::json& value);

// Writes `content` to `path` unless the file already holds exactly that, so that an unchanged
// table does not make the build compile it again.
void write_if_changed(const std::filesystem::path& path, const std::string& content);

}  // namespace velto::gen
