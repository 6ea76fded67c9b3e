#pragma once
// ScopedTestDevice: the process-wide state one test device of the owner
// runs in, set while it lives: the settings at their defaults, the storage
// directory, the clock cache refreshed, and the local peer id. A fixture
// holds it before its host and controller, so that it is undone after
// them.

#include <string>

#include "identity/peer_id.h"
#include "platform/clock_cache.h"
#include "settings/storage_path.h"
#include "support/global_settings_defaults.h"

namespace zuza {

class ScopedTestDevice {
 public:
  ScopedTestDevice(const std::string& storage_path, const PeerID& peer_id) {
    ResetGlobalSettingsToDefaults();
    SetStoragePath(storage_path);
    RefreshClockCache();
    SetLocalPeerId(peer_id);
  }
  ~ScopedTestDevice() {
    SetStoragePath("");
    SetLocalPeerId(PeerID());
  }
  ScopedTestDevice(const ScopedTestDevice&) = delete;
  ScopedTestDevice& operator=(const ScopedTestDevice&) = delete;
};

}  // namespace zuza
