#include "api/api_json_body.h"

#include <string>
#include <utility>

#include "api/api_router.h"
#include "base/log.h"
#include "codec/benc_entity.h"
#include "codec/json_reader.h"

namespace zuza {

namespace {

// Builds the tree as BencJson does, cancelling past kMaxApiJsonDepth: no
// route takes more than a few levels.
class BoundedBencJson final : public BencJson {
 public:
  void OnStartMap() override {
    if (Enter()) BencJson::OnStartMap();
  }
  void OnEndMap() override {
    --depth_;
    BencJson::OnEndMap();
  }
  void OnStartArray() override {
    if (Enter()) BencJson::OnStartArray();
  }
  void OnEndArray() override {
    --depth_;
    BencJson::OnEndArray();
  }

 private:
  bool Enter() {
    if (++depth_ <= kMaxApiJsonDepth) return true;
    Cancel();
    return false;
  }

  int depth_ = 0;
};

}  // namespace

std::optional<BencEntity> ParseApiJsonValue(std::string_view text) {
  BoundedBencJson parser;
  if (parser.Parse(text.data(), static_cast<ptrdiff_t>(text.size())) != kJsonOk ||
      parser.Parse(nullptr) != kJsonOk || parser.Root().Size() == 0)
    return std::nullopt;
  return std::move(*parser.Root().At(0));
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
