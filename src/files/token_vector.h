#pragma once
// A list of text tokens with the one separator character that cuts and joins
// them: paths, tree look-ups and separator-delimited settings. Splitting never
// makes an empty token or one holding the separator; a list given as tokens is
// kept as it is. A value: copies share nothing, and one thread uses an object
// at a time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zuza {

class PathVector;

class TokenVector {
 public:
  TokenVector() = default;
  TokenVector(std::string_view text, char separator);
  TokenVector(std::vector<std::string> tokens, char separator);
  TokenVector(const TokenVector&) = default;
  TokenVector& operator=(const TokenVector&) = default;
  TokenVector(TokenVector&&) = default;
  TokenVector& operator=(TokenVector&&) = default;

  // Replaces every token by the non-empty pieces of text between separators.
  virtual void Assign(std::string_view text);
  virtual ~TokenVector() = default;

  // The first count tokens (every token when count is 0 or beyond the end)
  // with the separator between them, never before the first or after the last.
  std::string Join(size_t count = 0) const;
  std::string Join(char separator, size_t count) const;

  // Fewer tokens than other, each equal to other's token at the same
  // position; the separators are not compared. The empty vector is a strict
  // prefix of every non-empty one.
  bool IsStrictPrefixOf(const TokenVector& other) const;
  // IsStrictPrefixOf the canonical form of path (defined with
  // CanonicalPathVector).
  bool IsAncestorOfPath(const PathVector& path) const;

  friend bool operator==(const TokenVector& a, const TokenVector& b) {
    return a.separator == b.separator && a.tokens == b.tokens;
  }

  std::vector<std::string> tokens;
  char separator = '/';
};

}  // namespace zuza
