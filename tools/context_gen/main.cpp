// velto_context_gen: turns the application's configuration (config/), its web assets (dist/) and
// the page-API scripts into the C++ tables of the application context, so that the program
// reads and parses nothing when it starts.
//
//   velto_context_gen --config <dir> --source-root <dir> --out-context <file.cpp>
//                     --out-assets <file.cpp>
//
// The output does not depend on the build settings: references to them ("@setting:<name>@" in
// app.json and in the pages) are checked here and resolved by the program from its context.
//
// A file of dist/ whose name starts with "_" is a piece, not a page: pages that share lines take
// them in with a line "<!-- @piece:_<name>@ -->", which the piece's content replaces.

#include <brotli/encode.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "context/setting_reference.h"
#include "context/settings.h"
#include "context_gen/app_json.h"
#include "context_gen/cpp_writer.h"
#include "context_gen/manifest.h"
#include "context_gen/window_icon.h"

namespace velto::gen {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// All four paths are required; parse_options fails unless each has been given.
struct Options {
  fs::path config;
  fs::path source_root;
  fs::path out_context;
  fs::path out_assets;
};

// Interns lists of names and scope lists so that identical ones are written once.
class Writer {
 public:
  // An empty list is written inline as Names{} and never interned; any other list gets NAMES_<n>,
  // n being the number of lists interned before it, and its array is declared only the first time.
  // Example: {"a","b"} seen first becomes NAMES_0, and every later {"a","b"} returns NAMES_0
  // again.
  std::string names(const std::vector<std::string>& list) {
    if (list.empty()) return "Names{}";
    auto [it, added] = names_.try_emplace(list, "NAMES_" + std::to_string(names_.size()));
    if (added) {
      decls_ += "constexpr std::string_view " + it->second + "[] = {";
      for (size_t i = 0; i < list.size(); ++i) {
        decls_ += (i ? ", " : "") + sv_literal(list[i]);
      }
      decls_ += "};\n";
    }
    return it->second;
  }

  // A missing list becomes nullptr, distinct from an empty list, which gets a function returning
  // no values. Lists are matched by their dump() text, so equal JSON shares one scope_list_<n>
  // function.
  std::string scope_list(const std::optional<json>& list) {
    if (!list) return "nullptr";
    std::string key = list->dump();
    auto [it, added] = scopes_.try_emplace(key, "scope_list_" + std::to_string(scopes_.size()));
    if (added) {
      decls_ += "std::vector<ScopeValue> " + it->second + "() {\n  return {";
      bool first = true;
      for (const auto& v : *list) {
        decls_ += first ? "" : ",\n          ";
        first = false;
        decls_ += scope_value_expr(v);
      }
      decls_ += "};\n}\n";
    }
    return it->second;
  }

  std::string& decls() { return decls_; }

 private:
  std::map<std::vector<std::string>, std::string> names_;
  std::map<std::string, std::string> scopes_;
  std::string decls_;
};

std::string optional_text(const std::optional<std::string>& s) {
  return s ? "std::optional<std::string_view>(" + sv_literal(*s) + ")" : "std::nullopt";
}

// One TableRow per table, in model.tables order; entries go in ENTRIES_<index> arrays, where index
// counts every table, so a table with no entries leaves a gap: with tables "a" (no entries) and
// "b", b's array is ENTRIES_1.
std::string emit_tables(const Model& model, Writer& w) {
  std::string rows;
  std::string entry_arrays;
  size_t index = 0;
  for (const auto& [key, table] : model.tables) {
    std::string entries = "std::span<const EntryRow>{}";
    if (!table.entries.empty()) {
      entries = "ENTRIES_" + std::to_string(index);
      entry_arrays += "constexpr EntryRow " + entries + "[] = {\n";
      for (const auto& [id, e] : table.entries) {
        entry_arrays += "    {" + sv_literal(id) + ", " + optional_text(e.description) + ", " +
                        w.names(e.commands_allow) + ", " + w.names(e.commands_deny) + ", " +
                        w.scope_list(e.scope_allow) + ", " + w.scope_list(e.scope_deny) + "},\n";
      }
      entry_arrays += "};\n";
    }
    // A table without a default set writes false, an empty description and Names{}.
    std::string set_description = table.default_set ? table.default_set->description : "";
    std::string members = table.default_set ? w.names(table.default_set->members) : "Names{}";
    rows += "    {" + sv_literal(key) + ", " + (table.default_set ? "true" : "false") + ", " +
            sv_literal(set_description) + ", " + members + ", " + entries + "},\n";
    ++index;
  }
  return entry_arrays + "constexpr TableRow TABLE_ROWS[] = {\n" + rows + "};\n";
}

// Identical grant lists share one GRANTS_<n> array, the written text of the rows being the map
// key, so two commands granted to the same windows with the same scope point at the same array.
std::string emit_commands(const Model& model, Writer& w) {
  std::map<std::string, std::string> grant_lists;  // written form → array name
  std::string arrays;
  std::string rows;
  for (const auto& [key, grants] : model.commands) {
    std::string body;
    for (const auto& g : grants) {
      // The scope is the id of a Scope in model.scopes, written as an unsigned optional; a grant
      // without one writes std::nullopt.
      body += "    {" + std::string(g.remote ? "true" : "false") + ", " +
              (g.scope ? "std::optional<uint64_t>(" + std::to_string(*g.scope) + "u)"
                       : std::string("std::nullopt")) +
              ", " + w.names(g.windows) + ", " + w.names(g.webviews) + "},\n";
    }
    auto [it, added] =
        grant_lists.try_emplace(body, "GRANTS_" + std::to_string(grant_lists.size()));
    if (added) arrays += "constexpr GrantRow " + it->second + "[] = {\n" + body + "};\n";
    rows += "    {" + sv_literal(key) + ", " + it->second + "},\n";
  }
  return arrays + "constexpr CommandRow COMMAND_ROWS[] = {\n" + rows + "};\n";
}

std::string emit_scopes(const Model& model, Writer& w) {
  // With no scopes nothing is emitted and context_source defines COMMAND_SCOPES as an empty span,
  // since an array of zero elements cannot be declared.
  if (model.scopes.empty()) return "";
  std::string out = "constexpr ScopeRow SCOPE_ROWS[] = {\n";
  for (const auto& s : model.scopes) {
    out += "    {" + std::to_string(s.id) + "u, " + w.scope_list(s.allow) + ", " +
           w.scope_list(s.deny) + "},\n";
  }
  return out + "};\n";
}

std::string emit_scripts(const AppJson& app, const fs::path& source_root) {
  std::string out;
  // Scripts keep their order from app.json, each file's whole content becoming one literal.
  for (const auto& file : app.page_api_scripts) {
    fs::path path = source_root / file;
    // The scripts belong to the window shell; one not written yet is left out, and the order
    // of the others stays.
    if (!fs::exists(path)) continue;
    out += "    " + sv_literal(read_file(path)) + ",\n";
  }
  if (out.empty()) return "";
  return "constexpr std::string_view SCRIPTS[] = {\n" + out + "};\n";
}

std::string emit_icon() {
  IconPixels pixels = render_window_icon();
  std::string out = "const std::array<uint8_t, WINDOW_ICON_BYTES> WINDOW_ICON = {{";
  // Sixteen bytes per line, each written as 0x.., inside the double braces that initialize the
  // std::array.
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % 16 == 0) out += "\n    ";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x,", pixels[i]);
    out += buf;
  }
  return out + "\n}};\n";
}

std::string emit_app_config(const AppJson& app) {
  auto text_list = [](const std::vector<std::string>& list) {
    std::string out = "{";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + string_expr(list[i]);
    return out + "}";
  };
  const AppConfig& config = app.config;
  const BundleSettings& b = config.bundle;
  std::string out = "AppConfig app_config(const Settings& settings) {\n";
  // The generated function takes settings because json_expr output for windows and components may
  // call setting_json(settings, ...); the cast to void keeps the compiler quiet when none does.
  out += "  (void)settings;\n  AppConfig c;\n";
  out += "  c.product_name = " + string_expr(config.product_name) + ";\n";
  // The version comes from its own object (see context_data.h).
  out += "  c.version = std::string(app_version());\n";
  out += "  c.identifier = " + string_expr(config.identifier) + ";\n";
  out += "  c.capabilities = " + text_list(config.capabilities) + ";\n";
  out += "  c.frontend_dist = " + string_expr(config.frontend_dist) + ";\n";
  out += "  c.global_page_api = " + std::string(config.global_page_api ? "true" : "false") + ";\n";
  for (const auto& w : config.windows) out += "  c.windows.push_back(" + json_expr(w) + ");\n";
  out += "  c.bundle.icon = " + text_list(b.icon) + ";\n";
  out +=
      "  c.bundle.macos_minimum_system_version = " + string_expr(b.macos_minimum_system_version) +
      ";\n";
  out += "  c.bundle.dmg_window_size = {" + std::to_string(b.dmg_window_size.width) + "u, " +
         std::to_string(b.dmg_window_size.height) + "u};\n";
  out += "  c.bundle.dmg_app_position = {" + std::to_string(b.dmg_app_position.x) + ", " +
         std::to_string(b.dmg_app_position.y) + "};\n";
  out += "  c.bundle.dmg_application_folder_position = {" +
         std::to_string(b.dmg_application_folder_position.x) + ", " +
         std::to_string(b.dmg_application_folder_position.y) + "};\n";
  out += "  c.bundle.ios_minimum_system_version = " + string_expr(b.ios_minimum_system_version) +
         ";\n";
  for (const auto& [name, value] : config.components) {
    out += "  c.components.emplace(" + string_expr(name) + ",\n      " + json_expr(value) + ");\n";
  }
  return out + "  return c;\n}\n";
}

std::string emit_package(const AppJson& app) {
  const PackageInfo& p = app.package;
  // The row has no version field; app_config takes the version through app_version().
  return "const PackageRow PACKAGE = {" + sv_literal(p.name) + ", " + sv_literal(p.authors) +
         ",\n    " + sv_literal(p.description) + ", " + sv_literal(p.package_name) + "};\n";
}

std::string context_source(const Model& model, const fs::path& source_root) {
  Writer w;
  // The emitters that intern through the Writer run before w.decls() is read, so every declaration
  // they add is complete and written ahead of the arrays that name it.
  std::string tables = emit_tables(model, w);
  std::string commands = emit_commands(model, w);
  std::string scopes = emit_scopes(model, w);
  std::string scripts = emit_scripts(model.app, source_root);

  std::string out =
      "// Generated by velto_context_gen from config/; change the configuration, not this "
      "file.\n"
      "#include <cstdint>\n#include <optional>\n#include <string>\n#include <string_view>\n\n"
      "#include \"context/context_data.h\"\n\n"
      "namespace velto::context_data {\nnamespace {\n\n"
      "using namespace std::string_view_literals;\n\n"
      "// A build setting referred to by the configuration, null when unset.\n"
      "[[maybe_unused]] nlohmann::json setting_json(const Settings& settings, std::string_view "
      "name) {\n"
      "  std::optional<std::string> value = setting_value(settings, name);\n"
      "  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);\n"
      "}\n\n";
  // Output order: interned declarations, tables, commands, scopes, scripts, all inside the
  // anonymous namespace; the exported spans follow outside it.
  out += w.decls() + "\n" + tables + "\n" + commands + "\n" + scopes + "\n" + scripts;
  out += "\n}  // namespace\n\n";
  out += "const std::span<const TableRow> PERMISSION_TABLES = TABLE_ROWS;\n";
  out += "const std::span<const CommandRow> RESOLVED_COMMANDS = COMMAND_ROWS;\n";
  // When scopes or scripts are empty no SCOPE_ROWS or SCRIPTS array exists, so the span is left
  // empty.
  out += std::string("const std::span<const ScopeRow> COMMAND_SCOPES") +
         (scopes.empty() ? "{};\n" : " = SCOPE_ROWS;\n");
  out += std::string("const std::span<const std::string_view> PAGE_API_SCRIPTS") +
         (scripts.empty() ? "{};\n" : " = SCRIPTS;\n");
  out += "\n" + emit_package(model.app) + "\n" + emit_icon() + "\n" + emit_app_config(model.app);
  out += "\n}  // namespace velto::context_data\n";
  return out;
}

std::string brotli(const std::string& data) {
  // The buffer starts at the largest size Brotli can produce for this input and is cut to the size
  // the encoder reports; compression uses the maximum quality.
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw ConfigError("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Every quoted reference to a build setting in a page names one.
void check_setting_references(const std::string& page, const std::string& file) {
  // Run on a page after its pieces are taken in, so references inside pieces are checked too.
  for (const auto& reference : quoted_setting_references(page)) {
    if (std::find(std::begin(SETTING_NAMES), std::end(SETTING_NAMES), reference.name) ==
        std::end(SETTING_NAMES)) {
      throw ConfigError(file + ": unknown build setting \"" + std::string(reference.name) + "\"");
    }
  }
}

constexpr std::string_view PIECE_OPEN = "<!-- @piece:";
constexpr std::string_view PIECE_CLOSE = "@ -->";

// Tests only the file's own name, so a "_" file in any subfolder of dist/ is treated as a piece,
// not a page.
bool is_piece(const fs::path& file) {
  return file.filename().string().starts_with('_');
}

// The page with each of its piece lines replaced by the content of that piece, a file beside the
// page. The pieces are taken in as they are: a piece takes in no other piece.
std::string take_in_pieces(const std::string& page, const fs::path& folder,
                           const std::string& key) {
  std::string out;
  size_t start = 0;
  // Each line is taken with its own line ending; lines that are not piece lines are copied
  // unchanged.
  while (start < page.size()) {
    size_t end = page.find('\n', start);
    end = end == std::string::npos ? page.size() : end + 1;
    std::string_view line = std::string_view(page).substr(start, end - start);
    start = end;
    // Only trailing \r and \n are dropped, so a piece line with leading spaces or text after "-->"
    // stays ordinary text.
    std::string_view bare = line.substr(0, line.find_last_not_of("\r\n") + 1);
    if (!bare.starts_with(PIECE_OPEN) || !bare.ends_with(PIECE_CLOSE) ||
        bare.size() < PIECE_OPEN.size() + PIECE_CLOSE.size()) {
      out += line;
      continue;
    }
    // Example: the line "<!-- @piece:_head.html@ -->" names "_head.html", and the whole line, line
    // ending included, is replaced by that file's content.
    const std::string name(
        bare.substr(PIECE_OPEN.size(), bare.size() - PIECE_OPEN.size() - PIECE_CLOSE.size()));
    // A name must start with "_" and contain no "/", so only a piece in the page's own folder can
    // be taken in.
    if (!name.starts_with('_') || name.find('/') != std::string::npos) {
      throw ConfigError(key + ": \"" + name + "\" is no piece (a file of dist/ named \"_...\")");
    }
    if (!fs::is_regular_file(folder / name)) throw ConfigError(key + ": no piece \"" + name + "\"");
    const std::string piece = read_file(folder / name);
    // Any occurrence of the opening marker in a piece is refused, not only one on a line of its
    // own.
    if (piece.find(PIECE_OPEN) != std::string::npos) {
      throw ConfigError(key + ": the piece \"" + name + "\" takes in another piece");
    }
    out += piece;
  }
  return out;
}

std::string assets_source(const Model& model, const Options& opt) {
  // frontendDist is taken relative to the config folder.
  fs::path dist = (opt.config / model.app.config.frontend_dist).lexically_normal();
  if (!fs::is_directory(dist)) throw ConfigError(dist.string() + ": no such folder");
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& f : fs::recursive_directory_iterator(dist)) {
    if (!f.is_regular_file() || is_piece(f.path())) continue;
    // Keys are paths from dist/ such as "/css/app.css", with "/" separators on every platform.
    files.emplace_back("/" + f.path().lexically_relative(dist).generic_string(), f.path());
  }
  // Sorting by key makes the output and the ASSET_<i> numbering the same from run to run, whatever
  // order the directory walk gives.
  std::sort(files.begin(), files.end());

  std::string data;
  std::string rows;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string content =
        take_in_pieces(read_file(files[i].second), files[i].second.parent_path(), files[i].first);
    check_setting_references(content, files[i].first);
    std::string name = "ASSET_" + std::to_string(i);
    // The comment records the uncompressed size; the literal holds the Brotli stream.
    data += "// " + files[i].first + ": " + std::to_string(content.size()) + " bytes\n";
    data += "constexpr std::string_view " + name + " =\n    " + sv_literal(brotli(content)) + ";\n";
    rows += "    {" + sv_literal(files[i].first) + ", " + name + "},\n";
  }
  std::string out =
      "// Generated by velto_context_gen from dist/ (Brotli streams); change the pages, not this "
      "file.\n#include <string_view>\n\n#include \"context/context_data.h\"\n\n"
      "namespace velto::context_data {\nnamespace {\n\n"
      "using namespace std::string_view_literals;\n\n" +
      data;
  // With no files, ENTRIES is not declared and WEB_ASSETS is an empty span.
  if (files.empty()) {
    out += "\n}  // namespace\n\nconst std::span<const WebAssets::Entry> WEB_ASSETS{};\n";
  } else {
    out += "\nconst WebAssets::Entry ENTRIES[] = {\n" + rows + "};\n\n}  // namespace\n\n";
    out += "const std::span<const WebAssets::Entry> WEB_ASSETS = ENTRIES;\n";
  }
  return out + "\n}  // namespace velto::context_data\n";
}

Options parse_options(int argc, char** argv) {
  Options opt;
  // Arguments are read as flag-value pairs; a trailing flag without a value ends the loop and is
  // caught by the count check below. A flag given twice keeps its last value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--config") {
      opt.config = value;
    } else if (flag == "--source-root") {
      opt.source_root = value;
    } else if (flag == "--out-context") {
      opt.out_context = value;
    } else if (flag == "--out-assets") {
      opt.out_assets = value;
    } else {
      throw ConfigError("unknown option " + std::string(flag));
    }
  }
  // argv[0] plus whole pairs gives an odd argc; e.g. argc 8 means seven arguments, one of them a
  // flag without a value.
  if (argc % 2 == 0) throw ConfigError("every option takes a value");
  if (opt.config.empty() || opt.source_root.empty() || opt.out_context.empty() ||
      opt.out_assets.empty()) {
    throw ConfigError(
        "usage: velto_context_gen --config <dir> --source-root <dir> --out-context <file> "
        "--out-assets <file>");
  }
  return opt;
}

}  // namespace
}  // namespace velto::gen

int main(int argc, char** argv) {
  using namespace velto::gen;
  try {
    Options opt = parse_options(argc, argv);
    Model model = load_model(opt.config);
    // The context file is written before the assets are built, so a failing asset still leaves a
    // freshly written context file.
    write_if_changed(opt.out_context, context_source(model, opt.source_root));
    write_if_changed(opt.out_assets, assets_source(model, opt));
    return 0;
  } catch (const std::exception& e) {
    velto::print_stderr(std::string("velto_context_gen: ") + e.what());
    return 1;
  }
}
