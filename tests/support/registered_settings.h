#pragma once
// A root settings store holding every registered setting at its default, as a
// daemon's own store starts.

#include <memory>

#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"

namespace zuza {

inline std::shared_ptr<TransferSettings> RegisteredSettings() {
  auto settings = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(settings.get());
  return settings;
}

}  // namespace zuza
