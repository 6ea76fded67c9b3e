#pragma once
// The settings file "settings.dat" in the storage folder: the global settings
// (settings/setting_descriptors.h) as one bencoded dictionary keyed by
// setting name, in the forms of settings/setting_file_form.h, plus the
// web UI listen address under "webui.listen". Keys of other programs' or
// versions' settings are kept as they are.
//
// Saving is safe (files/safe_save.h): the new file is guarded, read back
// and parsed before it replaces the old one, which is kept as ".old"; a
// complete ".new" file left by an interrupted save is what loading prefers.
// Files written by older versions may repeat a key: reading keeps the first
// entry, and the next save writes the file without the rest and logs the
// repair. The plain web UI password is never written: it is turned into its
// salt and digest first.
//
// Any thread may call these; each takes the network mutex for its whole run,
// so the network thread never sees half-loaded tables. Every read and write
// of the file is reported with ReportSettingsFileState.

#include <cstddef>
#include <cstdint>

#include "codec/benc_entity.h"
#include "codec/bencoding.h"

namespace zuza {

// The load codes of files/safe_save.h: 0 loaded, 2 no file, 4 it does not
// parse, 5 it cannot be read or its guard does not match. Every setting is
// set from the file, or from its default where the file has no usable value.
int LoadSettings();

// Writes the file. Before MarkSettingsLoaded nothing is written (an
// assertion is logged): defaults must never replace a file not yet read.
void SaveSettings();
void MarkSettingsLoaded();
// Whether MarkSettingsLoaded has run, so that SaveSettings writes.
bool AreSettingsLoaded();

// What a settings file holds, read with repeated keys allowed.
struct SettingsFileData {
  BencEntity tree;
  BencDuplicateCounts duplicates;
};
// The parser of the settings file's bytes (a FileDataParser): true when they
// are one list or dictionary and nothing after it; the target, a
// SettingsFileData, is none otherwise.
bool ParseSettingsFileData(const uint8_t* data, size_t length, void* target);
// Sets every setting from the dictionary read from the file, or from its
// default when there is none (null), as LoadSettings does after reading.
void LoadSettingsFromFileDict(const BencodedDict* dict);

}  // namespace zuza
