// Random bytes from the kernel, for keys and nonces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velto {

// `count` random bytes written as lower-case hexadecimal (2 * count characters); none when the
// kernel cannot give them.
std::optional<std::string> random_hex(size_t count);

}  // namespace velto
