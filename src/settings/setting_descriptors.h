#pragma once
// The settings descriptor tables: every process-wide setting that is not per
// folder, with its name, type, default, class bits and check. Three tables, in
// this order: 0 main, 1 web UI, 2 proxy. A setting's id is table << 16 | index
// (a GlobalSettingId, apart from the ids of the typed store TransferSettings);
// ids exist only inside the process, names are what is stored and exchanged.
//
// The tables are constant data, complete before main; only the values they
// point to (settings/settings_values.h, netconfig/webui_settings.h) and
// the read-only marks change. The operations over them are in
// settings/setting_ops.h. The web UI and proxy tables change values and
// copy texts under the network mutex; the main table takes no table lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "base/setting_values.h"

namespace zuza {

using GlobalSettingId = int32_t;
inline constexpr GlobalSettingId kNoGlobalSettingId = -1;

// The type code, the flags' low four bits.
enum SettingType : uint8_t {
  kSettingText = 0,  // written to the settings file converted to UTF-8
  kSettingInt32 = 1,
  kSettingFlag = 2,   // one byte holding the number given
  kSettingBool = 3,   // text form "true" or "false"
  kSettingBlob = 4,   // fixed-size bytes, no text form
  kSettingBytes = 5,  // byte string, no text form
  kSettingInt64 = 6,
  kSettingCText = 7,  // text stored byte for byte
};

// Class bits, the flags' high four bits.
inline constexpr uint8_t kSettingClassCarried = 0x10;     // nothing depends on it
inline constexpr uint8_t kSettingClassChangeable = 0x20;  // a restricted change may set it
inline constexpr uint8_t kSettingClassManaged = 0x40;     // with 0x80, the wider listing
inline constexpr uint8_t kSettingClassAdvanced = 0x80;    // listed by the web UI and the API

// Checks a new value given as text: 0 valid, 1 not a number or malformed,
// 2 out of range, 4 not one of the accepted words. Never given null.
using SettingCheck = int (*)(const char* text);

// The field of a values record that holds a descriptor's value; its kind
// follows the type (text and ctext: SettingText; flag and bool: SettingByte).
using SettingValueRef =
    std::variant<SettingText*, SettingInt32*, SettingByte*, SettingInt64*, SettingBytes*, SettingBlob16*>;

// A number for the number types and bool; a text for the two text types, null
// when the setting has no default text. Blob and bytes default to zero bytes
// and to no bytes (written nullptr in the tables).
struct SettingDefault {
  constexpr SettingDefault(int value) : number(value) {}
  constexpr SettingDefault(const char* value) : text(value) {}
  constexpr SettingDefault(std::nullptr_t) {}

  int64_t number = 0;
  const char* text = nullptr;
};

struct SettingDescriptor {
  const char* name;
  SettingValueRef value;
  SettingType type;
  SettingDefault default_value;
  uint8_t classes;
  SettingCheck check;  // null: the type's own rules
  // The configured mark: set for what the configuration file fixes and for
  // the advanced settings it applies; the management console leaves such a
  // setting alone and the web UI shows it as fixed.
  mutable std::atomic<uint8_t> read_only{0};

  uint32_t flags() const { return type | classes; }
};

struct SettingTable {
  std::span<const SettingDescriptor> entries;
  bool network_locked;  // changes and text copies hold the network mutex
};

// The three tables, in table order.
std::span<const SettingTable> GetSettingTables();

}  // namespace zuza
