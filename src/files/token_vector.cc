#include "files/token_vector.h"

#include <utility>

#include "base/string.h"

namespace zuza {

TokenVector::TokenVector(std::string_view text, char separator) : separator(separator) {
  TokenVector::Assign(text);
}

TokenVector::TokenVector(std::vector<std::string> tokens, char separator)
    : tokens(std::move(tokens)), separator(separator) {}

void TokenVector::Assign(std::string_view text) {
  tokens = SplitNonEmpty(text, separator);
}

std::string TokenVector::Join(size_t count) const {
  return Join(separator, count);
}

std::string TokenVector::Join(char separator, size_t count) const {
  if (count == 0 || count > tokens.size()) count = tokens.size();
  std::string joined;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) joined += separator;
    joined += tokens[i];
  }
  return joined;
}

bool TokenVector::IsStrictPrefixOf(const TokenVector& other) const {
  if (tokens.size() >= other.tokens.size()) return false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] != other.tokens[i]) return false;
  }
  return true;
}

}  // namespace zuza
