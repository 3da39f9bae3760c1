// Writes the seed corpus of one fuzz target into a folder:
//   velto_fuzz_seeds <target> <folder>
// unpack: tar data behind the byte 0x01, which the harness compresses before unpacking.
// url: every input of the shared URL conformance data (alone, or against its base) and every
// domain of the domain-to-ASCII data, in the target's forms.
// minisign: a key and signatures made by the minisign tool now (in each of the target's forms).
// url_pattern, frame, release, info_plist, manifest, deep_link, bridge: the forms the program
// meets, with near misses.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "minisign_tool.h"
#include "temp_dir.h"
#include "updater/info_plist.h"
#include "wpt_url_data.h"

using velto::fixtures::BundleShape;
using velto::fixtures::TarFormat;
using velto::fixtures::TarWriter;

namespace {

std::string g_dir;
int g_count = 0;

void save(const std::string& content) {
  const std::string path = g_dir + "/seed-" + std::to_string(++g_count);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

void unpack_seeds() {
  auto tar = [](const std::string& data) { save(std::string(1, '\x01') + data); };
  TarWriter good;
  good.folder("Velto.app/")
      .folder("Velto.app/Contents/")
      .file("Velto.app/Contents/Info.plist", "<plist/>\n")
      .file("Velto.app/Contents/MacOS/Velto", "binary", 0755);
  tar(good.end().take());

  TarWriter names;
  names.folder("Other.app/");
  names.gnu_long_name("Other.app/" + std::string(120, 'g'));
  names.header({.name = "x", .size = 2}).data("ab");
  names.pax({{"path", "Other.app/pax"}, {"size", "3"}, {"mtime", "1.5"}});
  names.header({.name = "y", .size = 3}).data("abc");
  names.pax({{"comment", "global"}}, 'g');
  names.header({.name = "Other.app/v7", .format = TarFormat::V7});
  names.symlink("Other.app/link", "../x");
  tar(names.end().take());

  BundleShape shape;
  shape.files = 40;
  shape.total_bytes = 8000;
  tar(velto::fixtures::make_bundle_tar(shape));
}

void url_seeds() {
  const std::string dir = VELTO_CONFORMANCE_DIR;
  for (const auto& c : velto::wpt::load_url_cases(dir)) {
    save(std::string(1, '\0') + c.input);
    if (!c.base) continue;
    // A line break ends the input in this form; the parser drops line breaks anyway.
    std::string input = c.input;
    std::erase(input, '\n');
    save(std::string(1, '\x02') + input + "\n" + *c.base);
  }
  for (const auto& c : velto::wpt::load_toascii_cases(dir)) save(std::string(1, '\x03') + c.input);
}

void url_pattern_seeds() {
  for (const char* seed : {
           "https://app.velto.example",
           "https://app.velto.example/",
           "https://App.Velto.Example:8443/settings/profile",
           "http://127.0.0.1:8080/a/b%20c",
           "wss://socket.example:443/live",
           "ftp://files.example:21",
           "https://app.velto.example\nhttps://app.velto.example/any/path?q#f",
           "https://app.velto.example:8443/x\nhttps://app.velto.example:8443/x",
           "http://10.0.0.1/p\nhttp://10.0.0.1:80/p",
           "https://*.example/",
           "https://a.example/../b",
           "https://0x7f.1/",
           "https://xn--nxasmq6b.example/",
       }) {
    save(seed);
  }
}

void frame_seeds() {
  for (const char* seed : {
           R"({"height":700.0,"width":1000.0,"x":900.0,"y":300.0})",
           R"({"height":760.0,"width":1200.0,"x":120.0,"y":80.0})",
           R"({"height":1,"width":1,"x":-99999.5,"y":99999.5})",
           R"({"height":2000,"width":3000,"x":-800,"y":-500})",
           R"({"height":6e2,"width":9E+2,"x":-0.0,"y":1.5e-7})",
           R"({ "x" : 10 , "y" : 20 , "width" : 900.25 , "height" : 600.75 , "other" : [1,{}]})",
           R"({"height":700,"width":1000,"x":"10","y":0})",
           R"({"height":700,"width":1000,"x":null,"y":0})",
           R"({"height":700,"width":1000,"x":100000,"y":0})",
           R"({"height":700,"width":0.5,"x":0,"y":0})",
           R"([{"height":700,"width":1000,"x":0,"y":0}])",
           R"({"height":700.0,"width":1000.0,"x":900.0,"y":300.0,"x":1})",
       }) {
    save(seed);
  }
}

void minisign_seeds() {
  velto::testing::TempDir dir;
  velto::testing::MinisignKey key(dir.path(), "seed");
  const std::filesystem::path file = dir / "Velto.app.tar.gz";
  std::ofstream(file) << "archive";
  const std::string pub = key.public_file();
  save(std::string(1, '\0') + pub);
  save(std::string(1, '\x02') + pub.substr(pub.find('\n') + 1));
  for (bool legacy : {false, true}) {
    const auto sig = key.sign(file, "timestamp:1700000000 file:Velto.app.tar.gz version:1.2.3",
                              legacy, dir / (legacy ? "legacy.minisig" : "prehashed.minisig"));
    save(std::string(1, '\x01') + velto::testing::slurp(sig));
  }
}

void release_seeds() {
  for (const char* seed : {
           R"({"version":"1.2.3","url":"https://downloads.velto.example/mac/Velto.app.tar.gz",)"
           R"("signature":"dW50cnVzdGVk","minimum_system_version":"12.0"})",
           R"({"version":"v2.0.0-beta.1+build.5","url":"HTTPS://Downloads.Velto.Example:443/a b",)"
           R"("signature":"x","notes":["a",{"b":null}]})",
           R"({"version":"1.2","url":"https://a.example/x","signature":"x"})",
           R"({"version":"1.2.3","url":"http://a.example/x","signature":"x"})",
           R"({"version":"1.2.3","url":"https://a.example/x","signature":""})",
           R"({"version":1,"url":"https://a.example/x","signature":"x"})",
           R"([{"version":"1.2.3"}])",
           "not json",
       }) {
    save(seed);
  }
}

void info_plist_seeds() {
  velto::updater::BundleInfo info;
  info.identifier = "ai.morvanto.desktop";
  info.short_version = "1.2.3";
  info.executable = "velto";
  save(velto::updater::write_info_plist(info, "Velto", "12.0"));
  info.short_version.reset();
  save(velto::updater::write_info_plist(info, "Velto", ""));
  // The smallest binary property list: an empty dictionary.
  const unsigned char empty_dict[] = {
      'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xd0, 0x08, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0,
      0,   0,   0,   0,   0,   1,   0,   0,   0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09};
  save(std::string(reinterpret_cast<const char*>(empty_dict), sizeof empty_dict));
}

void manifest_seeds() {
  const std::string digest(64, 'a');
  save(
      "velto-code-manifest 1\n"
      "d Contents\n"
      "f 644 " +
      digest +
      " Contents/Info.plist\n"
      "d Contents/MacOS\n"
      "f 755 " +
      digest +
      " Contents/MacOS/velto\n"
      "l velto Contents/MacOS/velto-link\n"
      "d Contents/Resources\n"
      "f 600 " +
      digest + " Contents/Resources/a%20b%25c\n");
  save("velto-code-manifest 1\nd a\nl ../../etc/passwd a/out\n");
  save("velto-code-manifest 1\n");
}

void deep_link_seeds() {
  // The event's payload behind an even byte.
  for (const char* seed : {
           R"(["velto://auth/callback?code=1#state"])",
           R"(["velto://open/inbox", "velto://settings/x", "https://example.com/"])",
           R"(["VELTO://auth/x", "velto://AUTH/x", "velto:auth", "velto://auth./x"])",
           R"(["velto://user:pass@open:8080/a b?q=\u0000#f", "velto:///auth"])",
           R"(["velto://open/a", "inbox"])",
           R"(["velto://open/a", 3, null])",
           R"( ["velto://open/%2e%2e/x"] )",
           "[]",
       }) {
    save(std::string(1, '\0') + seed);
  }
  // The addresses the system hands over, one a line, behind an odd byte.
  for (const char* seed : {
           "velto://open/inbox\nvelto://auth/callback",
           "VELTO://open/a\nhttps://example.com/\nvelto://open/b?x#y",
           "velto://[::1]/x\nvelto://open/a",
           "velto:open\nvelto://open:99999/\nvelto://a@auth/",
       }) {
    save(std::string(1, '\1') + seed);
  }
}

void bridge_seeds() {
  // The calling page behind the first byte: the hosted application, a local page, another
  // origin, the application host on another port, the application host over http.
  const std::string calls[] = {
      R"({"id":1,"cmd":"set_window_title","args":{"title":"Inbox"},"key":"@key@"})",
      R"({"id":2,"cmd":"set_badge_count","args":{"count":7},"key":"@key@"})",
      R"({"id":3,"cmd":"set_badge_count","args":{},"key":"@key@"})",
      R"({"id":4,"cmd":"take_pending_deep_links","args":{},"key":"@key@"})",
      R"({"id":5,"cmd":"update_state","args":{},"key":"@key@"})",
      R"({"id":6,"cmd":"restart_to_update","args":{},"key":"@key@"})",
      R"({"id":7,"cmd":"auth_web_session","args":{"url":"https://auth.example/"},"key":"@key@"})",
      R"({"id":8,"cmd":"apple_sign_in","args":{},"key":"@key@"})",
      R"({"id":9,"cmd":"plugin:event|listen","args":{"event":"e","handler":4},"key":"@key@"})",
      R"({"id":10,"cmd":"plugin:event|unlisten","args":{"event":"e","eventId":4},"key":"@key@"})",
      R"({"id":11,"cmd":"plugin:event|emit","args":{"event":"e","payload":[1]},"key":"@key@"})",
      R"({"id":12,"cmd":"plugin:event|emit_to","args":{"target":"main","event":"e"},"key":"@key@"})",
      R"({"id":13,"cmd":"plugin:notification|notify","args":{"title":"T","body":"B"},"key":"@key@"})",
      R"({"id":14,"cmd":"plugin:notification|is_permission_granted","key":"@key@"})",
      R"({"id":15,"cmd":"plugin:notification|request_permission","args":{},"key":"@key@"})",
      R"({"id":16,"cmd":"plugin:opener|open_url","args":{"url":"https://example.com/a b	"},"key":"@key@"})",
      R"({"id":17,"cmd":"plugin:window|title","args":{},"key":"@key@"})",
      R"({"id":18,"cmd":"plugin:app|version","bytes":"AAEC/w==","key":"@key@"})",
      R"({"id":19,"cmd":"plugin:dialog|message","args":{"message":"m"},"key":"@key@"})",
      R"({"id":20,"cmd":"set_window_title","args":{"title":"Inbox"},"key":"wrong"})",
      R"({"id":21,"cmd":"set_window_title","args":{"title":7},"key":"@key@"})",
      R"({"id":22,"args":{},"key":"@key@"})",
      R"({"cmd":"set_window_title","args":{"title":"no id"},"key":"@key@"})",
      R"({"id":-1,"cmd":"set_window_title","key":"@key@"})",
      R"({"id":23,"cmd":"plugin:app|name","bytes":"A=B=","key":"@key@"})",
      R"([1,2,3])",
  };
  for (char page = 0; page < 5; ++page) {
    for (const std::string& call : calls) save(std::string(1, page) + call);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, std::function<void()>> targets = {
      {"unpack", unpack_seeds},           {"url", url_seeds},
      {"url_pattern", url_pattern_seeds}, {"frame", frame_seeds},
      {"minisign", minisign_seeds},       {"release", release_seeds},
      {"info_plist", info_plist_seeds},   {"manifest", manifest_seeds},
      {"deep_link", deep_link_seeds},     {"bridge", bridge_seeds},
  };
  if (argc != 3 || !targets.count(argv[1])) {
    std::fprintf(stderr, "usage: velto_fuzz_seeds <target> <folder>\n");
    return 2;
  }
  g_dir = argv[2];
  targets.at(argv[1])();
  return g_count > 0 ? 0 : 1;
}
