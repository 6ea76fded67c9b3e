#include "util/query_string.h"

#include <cstring>
#include <utility>

#include "util/benc_dict.h"
#include "util/log.h"
#include "util/string/string.h"
#include "util/url.h"

std::unique_ptr<BencodedDict> ParseQueryString(char* text, bool repeat) {
  auto result = std::make_unique<BencodedDict>();
  if (!LOG_ASSERT(text)) return result;
  char* query = SplitAtChar(text, '?');
  BencodedDict parameters;
  for (char* cursor = query; cursor;) {
    char* piece = NextToken(&cursor, '&');
    char* value = SplitAtChar(piece, '=');
    if (!value) continue;
    UrlDecodeInPlace(value);
    BencEntity* slot = parameters.AddOrAppendString(piece, repeat);
    if (!LOG_ASSERT(slot && slot->IsString())) continue;
    if (*value) slot->SetString(value);
  }
  result->Insert(text, std::move(parameters));
  return result;
}
