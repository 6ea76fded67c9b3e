#include "webui/advanced_settings_listing.h"

#include <memory>
#include <optional>
#include <string>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "settings/setting_ops.h"
#include "settings/settings_registry.h"
#include "settings/typed_val.h"

namespace zuza {

namespace {

// Writes one typed store value under key ("number" values as text), and
// with with_type its "type".
class PerTypeStore final : public TransferSettings::IVisitor {
 public:
  PerTypeStore(BencodedDict& target, const char* key, bool with_type)
      : target_(target), key_(key), with_type_(with_type) {}

  void Visit(const TransferSettings::TypedVal<std::string>& value) override {
    SetType("string");
    target_.SetText(key_, value.Get());
  }
  void Visit(const TransferSettings::TypedVal<bool>& value) override {
    SetType("boolean");
    target_.SetBool(key_, value.Get());
  }
  void Visit(const TransferSettings::TypedVal<int32_t>& value) override {
    SetType("number");
    target_.SetText(key_, std::to_string(value.Get()));
  }
  // No setting with a fractional value carries the advanced mark.
  void Visit(const TransferSettings::TypedVal<double>&) override {
    LOG_ASSERT(!"an advanced setting of floating-point kind");
  }
  void Visit(const TransferSettings::TypedVal<TransferSettings::TextList>& value) override {
    SetType("stringList");
    value.Save(target_.AddDict(key_));
  }
  void Visit(const TransferSettings::TypedVal<TransferSettings::Duration>& value) override {
    SetType("milliseconds");
    target_.SetInt64(key_, value.Get().count());
  }

 private:
  void SetType(const char* type) {
    if (with_type_) target_.SetTextCStr("type", type);
  }

  BencodedDict& target_;
  const char* const key_;
  const bool with_type_;
};

const char* GlobalTypeName(int type) {
  switch (type) {
    case kSettingInt32:
    case kSettingFlag:
    case kSettingInt64:
      return "number";
    case kSettingText:
    case kSettingCText:
      return "string";
    case kSettingBool:
      return "boolean";
    default:
      return "unknown";
  }
}

}  // namespace

void WriteGlobalAdvancedSetting(GlobalSettingId id, BencodedDict& out, bool with_type) {
  const int type = GetSettingType(id);
  if (with_type) out.SetTextCStr("type", GlobalTypeName(type));
  const std::optional<std::string> fallback = GetSettingDefaultText(id);
  if (type == kSettingBool) {
    out.SetBool("value", GetSettingBool(id) == 1);
    out.SetBool("default_value", fallback && *fallback == "true");
  } else {
    out.SetText("value", GetSettingValueText(id).value_or(""));
    out.SetText("default_value", fallback.value_or(""));
  }
}

void WriteTypedAdvancedSetting(const TransferSettings::BaseVal& current,
                               const TransferSettings::BaseVal& fallback, BencodedDict& out, bool with_type) {
  PerTypeStore value(out, "value", with_type);
  current.Accept(value);
  PerTypeStore default_value(out, "default_value", false);
  fallback.Accept(default_value);
}

void ForEachTypedAdvancedSetting(
    const TransferSettings& global,
    const std::function<void(const TransferSettings::BaseVal& current,
                             const TransferSettings::BaseVal& fallback)>& visit) {
  const std::shared_ptr<TransferSettings> root = global.GetRootShared();
  if (!LOG_ASSERT(root)) return;
  const auto defaults = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(defaults.get());
  for (size_t id = 0; id < TransferSettings::kSettingCount; ++id) {
    const TransferSettings::BaseVal* registered = root->Lookup(id);
    if (!registered || !(registered->class_mask() & kStoreClassAdvanced)) continue;
    const int default_id = defaults->FindIndexByName(registered->name().c_str());
    if (default_id < 0) continue;
    const TransferSettings::BaseVal* current = global.Lookup(id);
    const TransferSettings::BaseVal* fallback = defaults->Lookup(static_cast<size_t>(default_id));
    if (current && fallback) visit(*current, *fallback);
  }
}

}  // namespace zuza
