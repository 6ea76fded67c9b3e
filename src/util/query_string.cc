#include "util/query_string.h"

#include <optional>
#include <string>
#include <utility>

#include "util/benc_dict.h"
#include "util/log.h"
#include "util/string/string.h"
#include "util/url.h"

std::unique_ptr<BencodedDict> ParseQueryString(std::string_view text, bool repeat) {
  auto result = std::make_unique<BencodedDict>();
  std::string_view path = text;
  std::optional<std::string_view> cursor = SplitAtChar(&path, '?');
  BencodedDict parameters;
  while (std::optional<std::string_view> piece = NextToken(&cursor, '&')) {
    std::string_view name = *piece;
    std::optional<std::string_view> value = SplitAtChar(&name, '=');
    if (!value) continue;
    std::string decoded(*value);
    UrlDecodeStringInPlace(&decoded);
    BencEntity* slot = parameters.AddOrAppendString(std::string(name).c_str(), repeat);
    if (!LOG_ASSERT(slot && slot->IsString())) continue;
    // Values are C texts: a decoded "%00" ends one.
    if (*decoded.c_str()) slot->SetString(decoded.c_str());
  }
  result->Insert(path, std::move(parameters));
  return result;
}
