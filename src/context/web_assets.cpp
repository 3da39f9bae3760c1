/*
 * Serves the embedded web assets. WebAssets::get finds an entry by key and decompresses its Brotli
 * stream. serve_web_asset then replaces each quoted setting reference in the page with the
 * setting's value, written as a script string. embedded_web_assets wraps the generated WEB_ASSETS
 * table, and every lookup decompresses again because nothing is cached.
 */
#include <brotli/decode.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "context/app_context.h"
#include "context/context_data.h"
#include "context/setting_reference.h"

namespace velto {
namespace {

// The whole Brotli stream `compressed`, or none when it is malformed or truncated.
std::optional<std::string> decompress(std::string_view compressed) {
  // The unique_ptr frees the decoder on every return path, including the early failures.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  // Output is drained through a fixed 16384-byte buffer, and each pass appends what the decoder
  // wrote.
  uint8_t buffer[16384];
  while (true) {
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
    // The bytes written are the buffer size minus the space left. They are appended before the
    // result is checked, so the last chunk is kept on success.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream make it as bad as a truncated one.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // All input is handed over at once, so a request for more input means the stream is
      // truncated.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

// The value as a script string literal that is also safe inside an HTML script element.
std::string script_string(const std::optional<std::string>& value) {
  if (!value) return "null";
  std::string quoted =
      nlohmann::json(*value).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out;
  for (char c : quoted) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> serve_web_asset(const AppContext& context, std::string_view key) {
  std::optional<std::string> page = context.assets.get(key);
  if (!page) return page;
  std::vector<QuotedSettingReference> references = quoted_setting_references(*page);
  // References are replaced from last to first so earlier offsets stay valid. For example, with
  // references at 10 and 40, replacing the one at 10 first would shift the one at 40.
  for (auto it = references.rbegin(); it != references.rend(); ++it) {
    page->replace(it->at, it->size, script_string(setting_value(context.settings, it->name)));
  }
  return page;
}

std::optional<std::string> WebAssets::get(std::string_view key) const {
  // The scan is linear and the first entry with the key wins. A failed decompression is logged and
  // returns none, just like a missing key.
  for (const Entry& e : entries_) {
    if (e.key != key) continue;
    std::optional<std::string> page = decompress(e.compressed);
    if (!page) print_stderr("web asset " + std::string(key) + " could not be decompressed");
    return page;
  }
  return std::nullopt;
}

WebAssets embedded_web_assets() {
  return WebAssets(std::vector<WebAssets::Entry>(context_data::WEB_ASSETS.begin(),
                                                 context_data::WEB_ASSETS.end()));
}

}  // namespace velto
