#include "settings/settings_events.h"

#include <atomic>

#include "base/log.h"

namespace zuza {

namespace {

// The core error registry's text for a settings file it cannot read or write.
constexpr char kSettingsFileErrorText[] = "Can't load/save the settings file";

std::atomic<const SettingsEventHandlers*> g_handlers{nullptr};

}  // namespace

void SetSettingsEventHandlers(const SettingsEventHandlers* handlers) {
  g_handlers.store(handlers, std::memory_order_release);
}

void ReportSettingsFileState(bool success) {
  const SettingsEventHandlers* handlers = g_handlers.load(std::memory_order_acquire);
  if (handlers && handlers->file_state)
    handlers->file_state(success);
  else
    ReportStateFileAccess(kSettingsFileName, success);
}

void ReportStateFileAccess(const char* file_name, bool success) {
  if (!success) LogLine("%s %s", kSettingsFileErrorText, file_name);
}

void NotifySettingsLoaded() {
  const SettingsEventHandlers* handlers = g_handlers.load(std::memory_order_acquire);
  if (handlers && handlers->settings_loaded) handlers->settings_loaded();
}

void NotifySettingChanged(const char* name) {
  const SettingsEventHandlers* handlers = g_handlers.load(std::memory_order_acquire);
  if (handlers && handlers->setting_changed) handlers->setting_changed(name);
}

}  // namespace zuza
