#pragma once

namespace zuza {

// The form of a global setting (settings/setting_descriptors.h) in the
// settings file's dictionary, keyed by the setting's name. The settings file
// and the management client's settings report share it.
//
// In the file: text as UTF-8 and ctext byte for byte, each only when it
// differs from its default (no text counts as ""); int32, flag and bool as
// integers when they differ from their default, except check_update_beta,
// always; int64 always; blob as its 16 bytes, always; bytes when not empty.
//
// Callers serialise these with the other writers of the tables (the settings
// file holds the network mutex); the dictionary is the caller's alone.

class BencodedDict;
struct SettingDescriptor;

// Inserts the value under the setting's name when the file holds it. A value
// already under the name is kept (the dictionary does not replace).
void PutSettingInFileDict(const SettingDescriptor& entry, BencodedDict* dict);

// Sets the value from the file's dictionary; null when there was no usable
// file. A missing value, or one of the wrong kind, gives the default (""
// for a text without a default text); a stored "" stays "" only when the
// setting's check accepts "". A number of the wrong size keeps its low bits
// (a bool: any non-zero number is true). Blob takes only a string of exactly
// its size and is otherwise left as it was, as are blob and bytes without a
// dictionary; bytes is emptied by anything but a non-empty string.
void LoadSettingFromFileDict(const SettingDescriptor& entry, const BencodedDict* dict);

}  // namespace zuza
