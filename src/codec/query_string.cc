#include "codec/query_string.h"

#include <string>
#include <utility>

#include "base/url.h"
#include "codec/benc_list.h"

namespace zuza {

BencodedDict ParseQueryString(std::string_view text, bool repeat) {
  text = BencKeyLess::CStringPart(text);
  size_t mark = text.find('?');
  BencodedDict parameters;
  // Each piece up to the next "&"; after the last piece the rest is empty.
  std::string_view rest = mark == std::string_view::npos ? std::string_view() : text.substr(mark);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "?" or "&" before the piece
    std::string_view piece = rest.substr(0, rest.find('&'));
    rest.remove_prefix(piece.size());
    size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    std::string name(piece.substr(0, equals));
    std::string value = UrlDecode(piece.substr(equals + 1), true);
    std::string_view kept = BencKeyLess::CStringPart(value);
    BencEntity* slot = parameters.AddOrAppendString(name.c_str(), repeat);
    if (!kept.empty()) slot->SetString(kept.data(), static_cast<ptrdiff_t>(kept.size()));
  }
  BencodedDict result;
  result.Insert(text.substr(0, mark), std::move(parameters));
  return result;
}

}  // namespace zuza
