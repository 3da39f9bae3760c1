// Plain glob patterns for window labels: "*", "?", bracket sets ("[abc]", "[a-z]", "[!x]").
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velto {

class Glob {
 public:
  // Fails for a malformed pattern (an unclosed bracket set).
  static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};

}  // namespace velto
