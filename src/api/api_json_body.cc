#include "api/api_json_body.h"

#include <string>
#include <utility>

#include "api/api_router.h"
#include "base/log.h"
#include "codec/benc_entity.h"
#include "codec/json_reader.h"

namespace zuza {

std::optional<BencEntity> ParseApiJsonValue(std::string_view text) {
  return ParseJsonValue(text, kMaxApiJsonDepth);
}

BencodedDict ParseApiJsonBody(std::span<const uint8_t> body, uint64_t method, std::string_view path) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  std::optional<BencEntity> value = ParseApiJsonValue(text);
  if (!value) {
    const std::string method_name(GetRequestMethodName(method));
    const std::string cut_path(path.substr(0, path.find('?')));
    const std::string masked = MaskJsonStringValues(text);
    LogMasked(kLogHttpApi, "REST API: Could not parse JSON from %s %s: %s\n", method_name.c_str(),
              cut_path.c_str(), masked.c_str());
    return {};
  }
  BencodedDict* object = value->AsDict();
  return object ? std::move(*object) : BencodedDict();
}

}  // namespace zuza
