#include "codec/query_string.h"

#include <string>
#include <utility>

#include "base/url.h"
#include "codec/benc_list.h"

namespace zuza {

namespace {

// Calls visit(name, still encoded value) for each piece after the first "?"
// that has an "=", in order.
template <typename Visit>
void ForEachQueryPair(std::string_view text, Visit&& visit) {
  const size_t mark = text.find('?');
  // Each piece up to the next "&"; after the last piece the rest is empty.
  std::string_view rest = mark == std::string_view::npos ? std::string_view() : text.substr(mark);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "?" or "&" before the piece
    std::string_view piece = rest.substr(0, rest.find('&'));
    rest.remove_prefix(piece.size());
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    visit(piece.substr(0, equals), piece.substr(equals + 1));
  }
}

}  // namespace

BencodedDict ParseQueryString(std::string_view text, bool repeat) {
  text = BencKeyLess::CStringPart(text);
  BencodedDict parameters;
  ForEachQueryPair(text, [&](std::string_view name, std::string_view encoded) {
    const std::string value = UrlDecode(encoded, true);
    const std::string_view kept = BencKeyLess::CStringPart(value);
    BencEntity* slot = parameters.AddOrAppendString(std::string(name).c_str(), repeat);
    if (!kept.empty()) slot->SetString(kept.data(), static_cast<ptrdiff_t>(kept.size()));
  });
  BencodedDict result;
  result.Insert(text.substr(0, text.find('?')), std::move(parameters));
  return result;
}

bool QueryStringHoldsNul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return true;
  bool found = false;
  ForEachQueryPair(text, [&found](std::string_view, std::string_view encoded) {
    // Escapes are decoded the way the parser decodes them: "%00" is not the
    // only form that gives a NUL.
    if (!found && encoded.find('%') != std::string_view::npos)
      found = UrlDecode(encoded, true).find('\0') != std::string::npos;
  });
  return found;
}

}  // namespace zuza
