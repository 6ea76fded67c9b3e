#include "base/http_get_params.h"

#include <cstring>
#include <string>

#include "base/log.h"
#include "base/url.h"

namespace zuza {

namespace {

constexpr size_t kMaxTargetBytes = 0xFFFF;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

HttpGetParams::HttpGetParams(const char* target) {
  if (!LOG_ASSERT(target != nullptr)) return;
  const size_t length = std::strlen(target);
  // Every offset, the terminating NUL's included, must fit 16 bits.
  if (length >= kMaxTargetBytes) return;
  text_ = std::make_unique<char[]>(length + 1);
  std::memcpy(text_.get(), target, length + 1);
  char* const base = text_.get();
  char* query = std::strchr(base, '?');
  if (!query) return;
  *query++ = '\0';

  int pieces = 1;
  for (const char* p = query; *p; ++p)
    if (*p == '&') ++pieces;
  Pair* table = inline_pairs_;
  if (pieces > kInlinePairs) {
    heap_pairs_ = std::make_unique<Pair[]>(static_cast<size_t>(pieces));
    table = heap_pairs_.get();
  }

  char* piece = query;
  while (piece) {
    char* next = std::strchr(piece, '&');
    if (next) *next++ = '\0';
    char* eq = std::strchr(piece, '=');
    if (eq && eq != piece) {
      *eq = '\0';
      char* value = eq + 1;
      // Decoding never lengthens the text, so it is written back in place.
      const std::string decoded = UrlDecode(value, true);
      std::memcpy(value, decoded.data(), decoded.size());
      value[decoded.size()] = '\0';
      table[count_++] = {static_cast<uint16_t>(piece - base), static_cast<uint16_t>(value - base)};
    }
    piece = next;
  }
}

std::string_view HttpGetParams::At(uint16_t offset) const { return std::string_view(text_.get() + offset); }

std::optional<std::string_view> HttpGetParams::Find(std::string_view name, int* cursor) const {
  for (int i = *cursor < 0 ? 0 : *cursor; i < count_; ++i) {
    if (!EqualsIgnoringCase(At(pairs()[i].name), name)) continue;
    *cursor = i + 1;
    return At(pairs()[i].value);
  }
  if (*cursor < count_) *cursor = count_;
  return std::nullopt;
}

std::optional<std::string_view> HttpGetParams::GetParam(std::string_view name) const {
  int cursor = 0;
  return Find(name, &cursor);
}

bool HttpGetParams::HasParamValue(std::string_view name, std::string_view value) const {
  for (int i = 0; i < count_; ++i)
    if (EqualsIgnoringCase(At(pairs()[i].name), name) && EqualsIgnoringCase(At(pairs()[i].value), value))
      return true;
  return false;
}

}  // namespace zuza
