#include <brotli/decode.h>

#include <memory>

#include "base/log.h"
#include "context/app_context.h"
#include "context/context_data.h"

namespace velto {
namespace {

// The whole Brotli stream `compressed`, or none when it is malformed or truncated.
std::optional<std::string> decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  uint8_t buffer[16384];
  while (true) {
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream make it as bad as a truncated one.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::string> WebAssets::get(std::string_view key) const {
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
