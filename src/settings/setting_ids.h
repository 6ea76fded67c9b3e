#pragma once
// The ids of the per-folder and transfer settings (the slots of
// TransferSettings), named after their keys: kHistoryMaxEvents is the slot of
// "history_max_events". The rows are in setting_table.inc.

#include <cstdint>

namespace zuza {

enum SettingId : uint32_t {
#define ZUZA_SETTING(id, identifier, key, kind, value, classes) k##identifier = id,
#include "settings/setting_table.inc"
#undef ZUZA_SETTING
};

// The default of "net_default_timeout" (its row's value), for a connection
// that has no settings store to read it from.
inline constexpr int32_t kNetDefaultTimeoutSeconds = 30;

}  // namespace zuza
