/*
 * Builds C++ source text from bytes and JSON values, and writes generated files. sv_literal is the
 * base: string_expr wraps it in std::string, while json_expr and scope_value_expr walk a JSON
 * value recursively and share list_expr to write arrays and objects as calls on an initializer
 * list. write_if_changed leaves a file untouched when it already holds the same content.
 */
#include "context_gen/cpp_writer.h"

#include <array>
#include <cstdio>
#include <sstream>

#include "base/file.h"
#include "context/setting_reference.h"
#include "context_gen/manifest.h"

namespace velto::gen {

using nlohmann::json;

std::string sv_literal(std::string_view bytes, std::string_view indent) {
  // A piece is never split: a four-byte escape such as \012 moves whole to the next line when it
  // would pass 72.
  constexpr size_t CHUNK = 72;  // source bytes per line, escapes counted as written
  std::string out = "\"";
  size_t line = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    std::string piece;
    if (c == '"' || c == '\\') {
      piece = {'\\', static_cast<char>(c)};
    } else if (c >= 0x20 && c < 0x7f) {
      piece = std::string(1, static_cast<char>(c));
    } else {
      // Three octal digits always end an escape, so a digit byte that follows cannot be read as
      // part of it; the largest, \377, fills five bytes with its terminating NUL.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      piece = buf;
    }
    if (line + piece.size() > CHUNK) {
      out += "\"\n";
      out += indent;
      out += "\"";
      line = 0;
    }
    out += piece;
    line += piece.size();
    // Keep the text's own lines as lines of the source where they are short enough.
    if (c == '\n' && i + 1 < bytes.size()) {
      out += "\"\n";
      out += indent;
      out += "\"";
      line = 0;
    }
  }
  out += "\"sv";
  return out;
}

std::string string_expr(std::string_view bytes) {
  return "std::string(" + sv_literal(bytes) + ")";
}

namespace {

// A double written so that it reads back to the same value.
std::string double_text(double value) {
  char buf[40];
  // Seventeen significant digits are enough for any finite double to read back unchanged.
  std::snprintf(buf, sizeof buf, "%.17g", value);
  return buf;
}

// `call` applied to the list of the array's items, or of the object's members as {key, item}
// pairs: "call({a, b})", each item written by `write`.
template <typename Write>
std::string list_expr(std::string_view call, const json& value, Write write) {
  std::string out = std::string(call) + "({";
  std::string_view separator;
  // For arrays items() yields index keys, which are ignored; only objects write the key. Example:
  // {"a":1} gives nlohmann::json::object({{std::string("a"sv), nlohmann::json(int64_t{1})}}).
  for (const auto& [key, item] : value.items()) {
    out += separator;
    separator = ", ";
    out += value.is_object() ? "{" + string_expr(key) + ", " + write(item) + "}" : write(item);
  }
  return out + "})";
}

}  // namespace

std::string json_expr(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "nlohmann::json(nullptr)";
    case json::value_t::boolean:
      return value.get<bool>() ? "nlohmann::json(true)" : "nlohmann::json(false)";
    case json::value_t::number_integer:
      return "nlohmann::json(int64_t{" + std::to_string(value.get<int64_t>()) + "})";
    case json::value_t::number_unsigned:
      return "nlohmann::json(uint64_t{" + std::to_string(value.get<uint64_t>()) + "u})";
    case json::value_t::number_float:
      return "nlohmann::json(double{" + double_text(value.get<double>()) + "})";
    case json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      // A setting reference becomes a lookup at run time, so the generated value follows the
      // program's settings, not the generator's.
      if (auto setting = setting_reference(s)) {
        return "setting_json(settings, " + sv_literal(*setting) + ")";
      }
      return "nlohmann::json(" + string_expr(s) + ")";
    }
    case json::value_t::array:
      return list_expr("nlohmann::json::array", value, json_expr);
    case json::value_t::object:
      if (value.empty()) return "nlohmann::json::object()";
      return list_expr("nlohmann::json::object", value, json_expr);
    default:
      throw ConfigError("binary or discarded values have no place in the configuration");
  }
}

std::string scope_value_expr(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "ScopeValue::null()";
    case json::value_t::boolean:
      return value.get<bool>() ? "ScopeValue::boolean(true)" : "ScopeValue::boolean(false)";
    case json::value_t::number_integer:
      return "ScopeValue::integer(int64_t{" + std::to_string(value.get<int64_t>()) + "})";
    case json::value_t::number_unsigned: {
      uint64_t n = value.get<uint64_t>();
      // ScopeValue is written only as int64_t, so an unsigned value above INT64_MAX, such as
      // 9223372036854775808, is refused.
      if (n > static_cast<uint64_t>(INT64_MAX)) {
        throw ConfigError("scope number " + std::to_string(n) + " is out of range");
      }
      return "ScopeValue::integer(int64_t{" + std::to_string(n) + "})";
    }
    case json::value_t::number_float:
      return "ScopeValue::floating(double{" + double_text(value.get<double>()) + "})";
    case json::value_t::string:
      return "ScopeValue::text(" + string_expr(value.get_ref<const std::string&>()) + ")";
    case json::value_t::array:
      return list_expr("ScopeValue::list", value, scope_value_expr);
    case json::value_t::object:
      return list_expr("ScopeValue::map", value, scope_value_expr);
    default:
      throw ConfigError("binary or discarded values have no place in a scope");
  }
}

void write_if_changed(const std::filesystem::path& path, const std::string& content) {
  // The current file is read with the new content's size as the limit; when it cannot be read or
  // differs, the file is rewritten through a ".tmp" file beside it.
  auto old = read_regular_file(path, content.size(), FileLinks::Follow);
  if (old && *old == content) return;
  // Creates the output's folders, which need not exist on a first build.
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  if (Status written = replace_file(path, tmp, content); !written) {
    throw ConfigError(path.string() + ": cannot be written (" + written.error().text() + ")");
  }
}

}  // namespace velto::gen
