// Plain glob patterns for window labels: "*" (any run of characters, the empty one included),
// "?" (one character), bracket sets ("[abc]", "[a-z]", "[!x]" or "[^x]"; a "]" right after the
// opening bracket or its "!"/"^" is a member) and "\" escaping the next character. Characters are
// UTF-8; "?" and a bracket set take one whole character of the text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velto {

class Glob {
 public:
  // Fails for a malformed pattern: an unclosed bracket set, a range whose ends are reversed, or a
  // "\" at the very end.
  static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Token {
    enum class Kind { LITERAL, ANY, STAR, SET } kind = Kind::LITERAL;
    std::string literal;  // one character's bytes
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
  };

  std::string pattern_;
  std::vector<Token> tokens_;
};

}  // namespace velto
