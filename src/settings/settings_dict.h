#pragma once
// The global settings as a whole dictionary keyed by setting name: the report
// of the current settings to the management client, and the application of
// the settings dictionary of its policy.
//
// Called on the core message thread (with the core lock held) or by the main
// thread. The report takes the network mutex for its whole pass; the
// application takes it per setting, so that listeners are never told of a
// change while it is held. Log lines are written only when the debug log
// mask holds all of 0x8000; credentials show as "***".

#include <cstdint>

namespace zuza {

class BencodedDict;

// Inserts, in table and entry order, every setting whose flags share a bit
// with class_mask (every setting when it is 0) in the settings file's form
// (settings/setting_file_form.h), where the file would hold it. Values
// already in the dictionary stay.
void DumpSettingsToDict(BencodedDict* dict, uint32_t class_mask);

// The same for the settings of those classes (class_mask not 0) whose value
// differs from their default, each in the settings file's form: a setting
// at its default is left out whatever its type (the file holds int64 and
// blob settings always).
void SaveNonDefaultSettings(BencodedDict* dict, uint32_t class_mask);

// Applies every key of the dictionary, in key order, as text: integers in
// decimal, booleans "true" or "false", strings as they are (up to a NUL).
// A key that names no setting, a value without a text form (list,
// dictionary, null) and a text the setting refuses make the result false;
// the other keys are applied all the same. A read-only setting is left alone
// and logged. Each setting actually changed sets *changed (cleared first)
// and is announced (NotifySettingChanged).
// Then every advanced (0x80) and managed (0x40) setting that is not
// read-only and was not named in the dictionary is set back to its default,
// without announcement; a default that cannot be set makes the result false.
bool ApplySettingsDict(const BencodedDict& dict, bool* changed);

}  // namespace zuza
