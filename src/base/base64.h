// Base64 with the standard alphabet and padding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Strict: only the alphabet, the length a multiple of four, at most two "=" and only at the end,
// and the unused bits of the last group zero, so every text that decodes is the one encode_base64
// writes for its bytes. Nothing is skipped (no white space, no line breaks).
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text);
std::string encode_base64(std::span<const uint8_t> data);

}  // namespace velto
