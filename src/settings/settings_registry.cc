#include "settings/settings_registry.h"

#include <chrono>
#include <memory>
#include <string>

#include "base/log.h"
#include "netconfig/service_addresses.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "settings/typed_val.h"

namespace zuza {

namespace {

// The kind column of the table.
namespace setting_kind {
using Bool = bool;
using Int = int32_t;
using Double = double;
using Text = std::string;
using TextList = TransferSettings::TextList;
using Duration = TransferSettings::Duration;
}  // namespace setting_kind

constexpr uint32_t kTableIds[] = {
#define ZUZA_SETTING(id, identifier, key, kind, value, classes) id,
#include "settings/setting_table.inc"
#undef ZUZA_SETTING
};

constexpr bool IdsAreSlots() {
  for (uint32_t i = 0; i < std::size(kTableIds); ++i) {
    if (kTableIds[i] != i) return false;
  }
  return true;
}

static_assert(std::size(kTableIds) == TransferSettings::kSettingCount, "one row per slot");
static_assert(IdsAreSlots(), "rows in id order, without gaps");

template <typename T>
std::unique_ptr<TransferSettings::BaseVal> MakeValue(uint32_t id, const char* key, uint32_t classes,
                                                     const T& value) {
  return std::make_unique<TransferSettings::TypedVal<T>>(id, key, classes, value);
}

}  // namespace

void RegisterSettings(TransferSettings* root) {
  using namespace std::chrono_literals;
  if (!LOG_ASSERT(root)) return;
  std::unique_ptr<TransferSettings::BaseVal> rows[] = {
#define ZUZA_SETTING(id, identifier, key, kind, value, classes) \
  MakeValue<setting_kind::kind>(id, key, classes, value),
#include "settings/setting_table.inc"
#undef ZUZA_SETTING
  };
  for (auto& row : rows) {
    LOG_ASSERT(!root->HasParent());
    root->InstallValue(std::move(row));
  }
}

}  // namespace zuza
