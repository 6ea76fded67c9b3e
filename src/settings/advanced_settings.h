#pragma once
// The advanced settings: the settings of the descriptor tables that
// vavo.conf, the web UI and the HTTP API may set by name (class bits 0x40 or
// 0x80). The registry collects values for them as text and applies the
// collected values in one pass through SetSettingFromText, marking each
// applied setting read-only (configured).
//
// One registry for the process, created on first use and never destroyed.
// Its users (start-up and the core message thread) take turns; it has no lock
// of its own. The collected values stay until a user clears them: each
// reader of a configuration, and each API request, clears before it adds.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/no_destructor.h"
#include "settings/setting_descriptors.h"

namespace zuza {

class AdvancedSettings {
 public:
  // The JSON type a configuration file must give an advanced setting.
  enum class JsonType { kString, kInteger, kBoolean };

  static AdvancedSettings& Instance();

  AdvancedSettings(const AdvancedSettings&) = delete;
  AdvancedSettings& operator=(const AdvancedSettings&) = delete;

  // The advanced setting of exactly this name; kNoGlobalSettingId for none.
  GlobalSettingId Find(const char* name) const;
  // True when an advanced setting has exactly this name.
  bool IsAdvancedKey(const char* name) const;
  // None for a name that is not an advanced setting. text gives string, bool
  // boolean, every other type integer (ctext included).
  std::optional<JsonType> JsonTypeOf(const char* name) const;

  // Each appends (id, text) and answers true when the name is an advanced
  // setting (AddBoolean: one of type bool), else false. Integers are
  // collected in decimal, booleans as "1" or "0".
  bool AddText(const char* name, const char* text);
  bool AddInteger(const char* name, int64_t value);
  bool AddBoolean(const char* name, bool value);

  // How Apply leaves a setting it set: read-only (configured, as vavo.conf
  // sets it), or changeable (a change from a user interface).
  enum class Mark { kReadOnly, kChangeable };

  // Sets every collected value in the order added, with the mark; a value
  // that the setting refuses is logged and dropped, and the current value
  // stays. The values stay collected.
  void Apply(Mark mark);
  void Clear();

  // The advanced settings' ids, in table and entry order: every one that may
  // be set (class 0x40 or 0x80), and those listed to the user (0x80).
  const std::vector<GlobalSettingId>& ids() const { return ids_; }
  const std::vector<GlobalSettingId>& readable_ids() const { return readable_ids_; }

 private:
  friend class NoDestructor<AdvancedSettings>;
  AdvancedSettings();

  std::vector<GlobalSettingId> ids_;
  std::vector<GlobalSettingId> readable_ids_;
  std::vector<std::pair<GlobalSettingId, std::string>> values_;
};

}  // namespace zuza
