// The build-time generator on small configurations of its own: what it refuses, and that it
// refuses it for the stated reason rather than failing on something else.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velto {
namespace {

namespace fs = std::filesystem;

const char* APP_JSON = R"({
  "productName": "T", "version": "1.0.0", "identifier": "t.t", "frontendDist": "../dist",
  "windows": [], "capabilities": ["cap"], "globalPageApi": true,
  "package": {"name": "T", "authors": "", "description": "", "packageName": "t"},
  "components": {},
  "bundle": {"icon": [], "macOS": {"minimumSystemVersion": "10.13", "dmg": {
    "windowSize": {"width": 1, "height": 1}, "appPosition": {"x": 0, "y": 0},
    "applicationFolderPosition": {"x": 0, "y": 0}}}, "iOS": {"minimumSystemVersion": "15.0"}}
})";

const char* APP_TABLE = R"({"key": "__app-acl__", "commands": ["do_it"]})";
const char* TOOL_TABLE = R"({"key": "tool", "commands": ["run", "stop"],
  "defaultSet": {"description": "", "members": ["allow-run"]}})";

class ContextGen : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    root_ = fs::temp_directory_path() /
            ("velto-context-gen-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(root_);
    fs::create_directories(root_ / "config" / "permissions");
    fs::create_directories(root_ / "config" / "capabilities");
    fs::create_directories(root_ / "dist");
    write("config/app.json", APP_JSON);
    write("config/permissions/app.json", APP_TABLE);
    write("config/permissions/tool.json", TOOL_TABLE);
    write("dist/index.html", "<!doctype html>");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& relative, const std::string& content) {
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }

  void capability(const std::string& permissions) {
    write("config/capabilities/cap.json",
          R"({"identifier": "cap", "windows": ["main"], "pages": ["local"], "permissions": )" +
              permissions + "}");
  }

  // A fresh configuration whose one capability grants `permissions`.
  void fresh(const std::string& permissions = R"(["allow-do-it"])") {
    TearDown();
    SetUp();
    capability(permissions);
  }

  // Runs the generator; its exit status, with its diagnostic output in `output_`.
  int run() {
    fs::path log = root_ / "log.txt";
    std::string command = std::string("'") + VELTO_CONTEXT_GEN + "' --config '" +
                          (root_ / "config").string() + "' --source-root '" + root_.string() +
                          "' --out-context '" + (root_ / "out/context.cpp").string() +
                          "' --out-assets '" + (root_ / "out/assets.cpp").string() + "' >'" +
                          log.string() + "' 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(log);
    output_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return status;
  }

  std::string generated_context() {
    std::ifstream in(root_ / "out/context.cpp");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path root_;
  std::string output_;
};

TEST_F(ContextGen, ResolvesSetsAndAppCommands) {
  capability(R"(["allow-do-it", "tool:default"])");
  ASSERT_EQ(run(), 0) << output_;
  std::string out = generated_context();
  EXPECT_NE(out.find("\"do_it\"sv"), std::string::npos);
  EXPECT_NE(out.find("\"plugin:tool|run\"sv"), std::string::npos);
  EXPECT_EQ(out.find("\"plugin:tool|stop\"sv"), std::string::npos);
}

TEST_F(ContextGen, RefusesWhatTheConfigurationCannotMean) {
  struct Case {
    const char* name;
    const char* capability;
    const char* extra_file;
    const char* extra_content;
    const char* message;
  } cases[] = {
      {"deny entry granted", R"(["tool:deny-run"])", nullptr, nullptr,
       "grants the deny entry \"tool:deny-run\""},
      {"unknown permission", R"(["tool:allow-fly"])", nullptr, nullptr,
       "\"tool\" has no permission or set \"allow-fly\""},
      {"unknown table", R"(["nowhere:allow-run"])", nullptr, nullptr,
       "unknown permission table \"nowhere\""},
      {"misspelt key", R"(["allow-do-it"])", "config/permissions/bad.json",
       R"({"key": "bad", "comands": ["x"]})", "unknown key \"comands\""},
      {"dangling default member", R"(["allow-do-it"])", "config/permissions/bad.json",
       R"({"key": "bad", "commands": ["x"], "defaultSet": {"members": ["allow-y"]}})",
       "\"bad\" has no permission or set \"allow-y\""},
      {"entry defined twice", R"(["allow-do-it"])", "config/permissions/bad.json",
       R"({"key": "bad", "commands": ["x"], "entries": [{"identifier": "allow-x"}]})",
       "permission \"allow-x\" is defined twice"},
      {"scope entry granted", R"(["bad:allow-urls"])", "config/permissions/bad.json",
       R"({"key": "bad", "entries": [{"identifier": "allow-urls", "scopeAllow": [{"url": "*"}]}]})",
       "whose own scope has no meaning"},
      {"set loop", R"(["bad:default"])", "config/permissions/bad.json",
       R"({"key": "bad", "defaultSet": {"members": ["bad:default"]}})", "in a loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.capability);
    if (c.extra_file != nullptr) write(c.extra_file, c.extra_content);
    EXPECT_NE(run(), 0);
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
  }
}

// The version of app.json is the package's: one that is no version fails the build, not the
// program's start.
TEST_F(ContextGen, TheVersionMustBeAVersion) {
  for (const std::string version : {"1.0", "v1.0.0", "1.0.0 ", ""}) {
    SCOPED_TRACE("\"" + version + "\"");
    fresh();
    std::string app = APP_JSON;
    const std::string valid = "\"version\": \"1.0.0\"";
    app.replace(app.find(valid), valid.size(), "\"version\": \"" + version + "\"");
    write("config/app.json", app);
    EXPECT_NE(run(), 0);
    EXPECT_NE(output_.find("app.json: \"version\" \"" + version + "\" is no version"),
              std::string::npos)
        << output_;
  }
}

// The assets table's comment line of a page: "// <key>: <size> bytes", or "" without one.
std::string asset_line(const std::string& assets, const std::string& key) {
  const size_t at = assets.find("// " + key + ": ");
  return at == std::string::npos ? "" : assets.substr(at, assets.find('\n', at) - at);
}

// Pages share lines through pieces, files of dist/ named "_...": a line "<!-- @piece:_x@ -->"
// takes one in; the piece itself is no page.
TEST_F(ContextGen, PagesTakeInPieces) {
  capability(R"(["allow-do-it"])");
  const std::string head = "<!doctype html>\n<title>T</title>\n";
  write("dist/_head.html", head);
  write("dist/a.html", "<!-- @piece:_head.html@ -->\n<p>a</p>\n");
  write("dist/b.html", "<p>b</p>\n<!-- @piece:_head.html@ -->\n<p>b</p>\n");
  ASSERT_EQ(run(), 0) << output_;
  std::ifstream in(root_ / "out/assets.cpp");
  const std::string assets(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(asset_line(assets, "/a.html"),
            "// /a.html: " + std::to_string(head.size() + 9) + " bytes");
  EXPECT_EQ(asset_line(assets, "/b.html"),
            "// /b.html: " + std::to_string(head.size() + 18) + " bytes");
  EXPECT_EQ(assets.find("_head.html"), std::string::npos);

  struct Case {
    const char* name;
    const char* page;
    const char* piece;  // the content of dist/_head.html
    const char* message;
  } cases[] = {
      {"no such piece", "<!-- @piece:_gone.html@ -->\n", "", "/a.html: no piece \"_gone.html\""},
      {"a page as a piece", "<!-- @piece:index.html@ -->\n", "",
       "/a.html: \"index.html\" is no piece"},
      {"out of the folder", "<!-- @piece:_x/../../config/app.json@ -->\n", "", "is no piece"},
      {"a piece in a piece", "<!-- @piece:_head.html@ -->\n", "<!-- @piece:_head.html@ -->\n",
       "/a.html: the piece \"_head.html\" takes in another piece"},
      {"an unknown setting in a piece", "<!-- @piece:_head.html@ -->\n",
       "<script>const X = \"@setting:nothing@\";</script>\n",
       "/a.html: unknown build setting \"nothing\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    write("dist/_head.html", c.piece);
    write("dist/a.html", c.page);
    EXPECT_NE(run(), 0);
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
  }
}

// Configuration and pages name build settings as "@setting:<name>@": a name that is no setting
// fails the build; a setting's name is written as a lookup of the context's settings.
TEST_F(ContextGen, SettingReferencesMustNameASetting) {
  struct Case {
    const char* setting;
    const char* message;  // none: accepted
  } cases[] = {
      {"prod_url", nullptr},
      {"storage_host", nullptr},
      {"prod_ur", "unknown build setting \"prod_ur\""},
  };
  for (const Case& c : cases) {
    for (bool in_page : {false, true}) {
      SCOPED_TRACE(std::string(c.setting) + (in_page ? " in a page" : " in app.json"));
      fresh();
      const std::string reference = std::string("@setting:") + c.setting + "@";
      if (in_page) {
        write("dist/offline.html", "<script>const TARGET = \"" + reference + "\";</script>");
      } else {
        std::string app = APP_JSON;
        app.replace(app.find("\"components\": {}"), 16,
                    "\"components\": {\"c\": {\"to\": [\"" + reference + "\"]}}");
        write("config/app.json", app);
      }
      if (c.message == nullptr) {
        EXPECT_EQ(run(), 0) << output_;
        if (!in_page) {
          EXPECT_NE(generated_context().find("setting_json(settings, \"" + std::string(c.setting) +
                                             "\"sv)"),
                    std::string::npos);
        }
      } else {
        EXPECT_NE(run(), 0);
        EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
        EXPECT_NE(output_.find(in_page ? "/offline.html" : "app.json"), std::string::npos)
            << output_;
      }
    }
  }
}

}  // namespace
}  // namespace velto
