/*
 * Compiles a glob pattern once into tokens and matches text against them with single-star
 * backtracking. compile yields LITERAL (one UTF-8 character's bytes), ANY, STAR and SET tokens and
 * merges runs of stars. matches walks tokens and text together, one decoded character at a time,
 * and after a mismatch returns to the most recent star.
 */
#include "base/glob.h"

#include "base/unicode.h"

namespace velto {
namespace {

Error malformed(std::string_view pattern, std::string_view reason) {
  return err("invalid glob pattern \"" + std::string(pattern) + "\": " + std::string(reason));
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.pattern_ = pattern;
  size_t i = 0;
  const size_t n = pattern.size();
  while (i < n) {
    Token token;
    const char c = pattern[i];
    if (c == '*') {
      ++i;
      // A run of stars matches what one star matches.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::STAR) {
        token.kind = Token::Kind::STAR;
        glob.tokens_.push_back(std::move(token));
      }
      continue;
    }
    if (c == '?') {
      ++i;
      token.kind = Token::Kind::ANY;
    } else if (c == '[') {
      token.kind = Token::Kind::SET;
      ++i;
      // "!" or "^" right after "[" negates the set; e.g. "[!a]" matches any single character but
      // "a".
      if (i < n && (pattern[i] == '!' || pattern[i] == '^')) {
        token.negated = true;
        ++i;
      }
      // Reads one member character (possibly escaped); false at the end of the pattern.
      const auto read_member = [&](char32_t& out) {
        if (i < n && pattern[i] == '\\') ++i;
        if (i >= n) return false;
        out = unicode::decode_next(pattern, i);
        return true;
      };
      bool closed = false;
      bool first = true;
      while (i < n) {
        // A "]" in first place is a member: "[]a]" has the members "]" and "a".
        if (pattern[i] == ']' && !first) {
          ++i;
          closed = true;
          break;
        }
        first = false;
        char32_t lo = 0;
        if (!read_member(lo)) break;
        char32_t hi = lo;
        // "-" forms a range only between two members. In "[a-]" the next character is "]", so "-"
        // is read as its own member and the "]" then closes the set.
        if (i + 1 < n && pattern[i] == '-' && pattern[i + 1] != ']') {
          ++i;
          if (!read_member(hi)) break;
          // E.g. "[z-a]" is refused rather than matching nothing.
          if (hi < lo) return malformed(pattern, "reversed range in bracket set");
        }
        token.ranges.emplace_back(lo, hi);
      }
      // A break because read_member hit the end also leaves closed false, so "[a" and "[a-" are
      // both unclosed.
      if (!closed) return malformed(pattern, "unclosed bracket set");
    } else {
      if (c == '\\') {
        ++i;
        if (i >= n) return malformed(pattern, "escape at the end");
      }
      const size_t start = i;
      unicode::decode_next(pattern, i);
      // The literal keeps the character's raw bytes, so matching compares bytes and is
      // case-sensitive.
      token.literal = pattern.substr(start, i - start);
    }
    glob.tokens_.push_back(std::move(token));
  }
  return glob;
}

bool Glob::matches(std::string_view text) const {
  // Star backtracking: on a mismatch, the most recent star takes one more character and matching
  // resumes after it. Earlier stars never need to be revisited, so the cost is at most
  // (tokens x characters).
  constexpr size_t NONE = static_cast<size_t>(-1);
  size_t p = 0;
  size_t t = 0;
  size_t star_p = NONE;
  size_t star_t = 0;
  while (t < text.size()) {
    if (p < tokens_.size()) {
      const Token& token = tokens_[p];
      if (token.kind == Token::Kind::STAR) {
        // The star first matches the empty run; star_t records where its run starts in the text.
        star_p = p++;
        star_t = t;
        continue;
      }
      size_t next = t;
      const char32_t c = unicode::decode_next(text, next);
      bool ok = false;
      switch (token.kind) {
        case Token::Kind::LITERAL:
          ok = text.substr(t, next - t) == token.literal;
          break;
        case Token::Kind::ANY:
          ok = true;
          break;
        case Token::Kind::SET: {
          bool in = false;
          for (const auto& [lo, hi] : token.ranges) {
            if (c >= lo && c <= hi) {
              in = true;
              break;
            }
          }
          ok = in != token.negated;
          break;
        }
        case Token::Kind::STAR:
          break;
      }
      if (ok) {
        ++p;
        t = next;
        continue;
      }
    }
    // With no star seen, a mismatch fails. Otherwise the star takes one more character and
    // matching restarts after it. For "*b" on "ab": "b" fails at "a", the star takes "a", then "b"
    // matches.
    if (star_p == NONE) return false;
    p = star_p + 1;
    unicode::decode_next(text, star_t);
    t = star_t;
  }
  while (p < tokens_.size() && tokens_[p].kind == Token::Kind::STAR) ++p;
  return p == tokens_.size();
}

}  // namespace velto
