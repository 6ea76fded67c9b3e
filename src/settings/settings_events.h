#pragma once

namespace zuza {

// What the global settings tell the core: that the settings file was read or
// written (the core's error registry shows a settings-file error), that the
// settings were loaded, and which setting a settings dictionary changed (for
// the core listeners). The core message thread installs its handlers when it
// starts and removes them when it stops; until then no listener is told, and
// a failed settings-file access is only logged.
//
// Any thread may call these. Handlers are called on the caller's thread: the
// core's handlers hand the work to the core message thread themselves.

// The settings file's name in the storage folder.
inline constexpr char kSettingsFileName[] = "settings.dat";

struct SettingsEventHandlers {
  // Success of the last read or write of the settings file.
  void (*file_state)(bool success);
  void (*settings_loaded)();
  // The name of a setting that a settings dictionary changed.
  void (*setting_changed)(const char* name);
};

// null removes them. The handlers must stay valid while installed.
void SetSettingsEventHandlers(const SettingsEventHandlers* handlers);

// To the core when its handlers are installed; otherwise as
// ReportStateFileAccess of "settings.dat".
void ReportSettingsFileState(bool success);
// The outcome of reading or writing one of the daemon's state files, by file
// name; a failure is logged as "Can't load/save the settings file <name>".
void ReportStateFileAccess(const char* file_name, bool success);
void NotifySettingsLoaded();
void NotifySettingChanged(const char* name);

}  // namespace zuza
