#pragma once
// SettingsView: how a library below the daemon reads the main settings. The
// daemon's start-up (or the manager, or a test) makes one over the record it
// loaded and hands it, at construction, to the objects that read settings,
// which pass it on to what they build. The view reads the record live: a
// changed setting applies at the next read, as it would through the record
// itself. The few runtime values a lower library reports back (the listen
// port, the mapped ports) are written through a MainSettings& handed the
// same way.
//
// Threads: a copy is read on any thread, as the record's atomics allow.
// Ownership: the record outlives every view of it (the process's record is
// never freed; a test's lives longer than what it builds).

#include "settings/settings_values.h"

namespace zuza {

class SettingsView {
 public:
  explicit SettingsView(const MainSettings& values) noexcept : values_(&values) {}

  const MainSettings& operator*() const noexcept { return *values_; }
  const MainSettings* operator->() const noexcept { return values_; }

 private:
  const MainSettings* values_;
};

}  // namespace zuza
