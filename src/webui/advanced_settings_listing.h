#pragma once
// The advanced settings as the user interfaces list them (the web UI's
// advanced page, the HTTP API's advanced settings): the descriptor settings
// of the advanced class (settings/advanced_settings.h) and the typed settings
// (settings/transfer_settings.h) whose class has the advanced bit, each with
// its current value and its default. Booleans are written as booleans, texts
// as texts, and numbers as their decimal text.
//
// Threads: the core message thread, under the core lock (the typed store's
// values change there).

#include <cstdint>
#include <functional>

#include "settings/setting_descriptors.h"
#include "settings/transfer_settings.h"

namespace zuza {

class BencodedDict;

// The class bits of the typed store: a change needs the network re-applied;
// the setting is listed with the advanced settings.
inline constexpr uint32_t kStoreClassConnection = 0x02;
inline constexpr uint32_t kStoreClassAdvanced = 0x80;

// A descriptor setting's "value" and "default_value" (a boolean's default is
// true only for the default text "true"); with with_type also its "type":
// "number", "string", "boolean" or "unknown".
void WriteGlobalAdvancedSetting(GlobalSettingId id, BencodedDict& out, bool with_type);

// A typed setting's current value under "value" and its default under
// "default_value"; with with_type also the current value's "type" ("string",
// "boolean", "number", "stringList", "milliseconds"). A list is written as
// its saved form, a duration as its milliseconds.
void WriteTypedAdvancedSetting(const TransferSettings::BaseVal& current,
                               const TransferSettings::BaseVal& fallback, BencodedDict& out, bool with_type);

// Calls visit with every setting of the global store whose root value has the
// advanced bit, in id order, with its default from a freshly registered store;
// a setting the fresh store has no name for is skipped.
void ForEachTypedAdvancedSetting(const TransferSettings& global,
                                 const std::function<void(const TransferSettings::BaseVal& current,
                                                          const TransferSettings::BaseVal& fallback)>& visit);

}  // namespace zuza
