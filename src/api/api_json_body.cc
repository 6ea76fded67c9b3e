#include "api/api_json_body.h"

#include <string>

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

BencodedDict ParseApiJsonBody(std::span<const uint8_t> body, uint64_t method, std::string_view path) {
  const auto* text = reinterpret_cast<const char*>(body.data());
  BoundedBencJson parser;
  const bool parsed =
      parser.Parse(text, static_cast<ptrdiff_t>(body.size())) == kJsonOk && parser.Parse(nullptr) == kJsonOk;
  if (!parsed) {
    const std::string method_name(GetRequestMethodName(method));
    const std::string cut_path(path.substr(0, path.find('?')));
    const std::string masked = MaskJsonStringValues(std::string_view(text, body.size()));
    LogMasked(kLogHttpApi, "REST API: Could not parse JSON from %s %s: %s\n", method_name.c_str(),
              cut_path.c_str(), masked.c_str());
    return {};
  }
  BencEntity* root = parser.Root().Size() > 0 ? parser.Root().At(0) : nullptr;
  BencodedDict* object = root ? root->AsDict() : nullptr;
  return object ? std::move(*object) : BencodedDict();
}

}  // namespace zuza
