#pragma once
// Operations on single global settings of the descriptor tables
// (settings/setting_descriptors.h): find by name, read as text, check,
// set from text, reset to the default, the read-only marks and the listing by
// class bits.
//
// Any thread may call them. The web UI and proxy tables are changed, and their
// texts copied, under the network mutex, which these calls take themselves;
// callers that also hold the core lock take it first. Texts come back as
// owned copies; an empty optional stands for "no text" (a null text value or
// default, or a type without a text form).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/setting_descriptors.h"

namespace zuza {

// Exact, case-sensitive; tables in order, entries in order. kNoGlobalSettingId when
// no setting has the name (or the name is null).
GlobalSettingId FindSettingId(const char* name);

// The descriptor of an id; null for an id that names none.
const SettingDescriptor* GetSettingEntry(GlobalSettingId id);
// The type code; -1 for an unknown id.
int GetSettingType(GlobalSettingId id);
// The value (0 or 1) of a bool setting; -1 for any other setting.
int GetSettingBool(GlobalSettingId id);

// The current value: the text for text and ctext, decimal for int32, flag and
// int64, "true" or "false" for bool; none for blob and bytes.
std::optional<std::string> GetSettingValueText(GlobalSettingId id);
// The default in the same forms; none for a setting without a default text.
std::optional<std::string> GetSettingDefaultText(GlobalSettingId id);

// Whether a text would be accepted by SetSettingFromText: 0 valid; 3 when
// restricted is set and the setting lacks the changeable class (0x20); else
// the setting's check (1 malformed, 2 out of range, 4 not an accepted word)
// and then the type's own rules: any text for text, ctext, blob and bytes; a
// whole number (StrToInt64) for int32, flag and int64, within 32 bits for
// int32; "true" or "false" in any case, "0" or "1" for bool. 4 for an unknown
// id. A null text counts as empty.
int ValidateSettingText(GlobalSettingId id, const char* text, bool restricted);
// The type's own rules alone, as ValidateSettingText applies them last; 4 for
// an unknown type.
int ValidateSettingTypeText(SettingType type, const char* text);

// Stores a value given as text when ValidateSettingText (unrestricted)
// accepts it; true only when it stored. Texts are stored as given, except
// webui.password: a new password becomes a new salt and digest and is never
// kept (HashWebuiPassword). bool stores true for "true" in any case or "1";
// int32, flag and int64 store the number (flag its low byte). Blob and bytes
// have no text form: false. The read-only mark is not consulted.
bool SetSettingFromText(GlobalSettingId id, const char* text);
// Stores the setting's default (no text for a null default text, zero bytes
// for blob, no bytes for bytes). False for an unknown id.
bool ResetSettingToDefault(GlobalSettingId id);

// For bool: "true" when the text is exactly "true" or "1", else "false"; any
// other setting's text unchanged.
std::string NormalizeSettingText(GlobalSettingId id, const std::string& text);

// The read-only mark (the configured mark of the configuration file). False
// for a name that no setting bears; not read-only for an unknown setting.
bool SetSettingReadOnly(const char* name, bool read_only);
bool IsSettingReadOnly(const char* name);
bool IsSettingReadOnly(GlobalSettingId id);

// The ids, in table and entry order, of every setting whose class bits share
// a bit with class_mask (only bits 0xF0 count): 0x80 the advanced listing,
// 0xC0 the wider one.
std::vector<GlobalSettingId> ListSettingsByFlags(uint32_t class_mask);

// The text to log for a value of a setting: "***" for the settings that hold
// credentials (webui.password, webui.salt, webui.hashword, proxy.password,
// selfcert), else the text itself ("" for null).
const char* SettingTextForLog(GlobalSettingId id, const char* text);

}  // namespace zuza
