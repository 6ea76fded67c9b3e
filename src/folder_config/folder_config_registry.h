#pragma once
// The process-wide registry behind FolderConfig's static functions, shared
// with FolderConfigCache; nothing else includes it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "folder_config/folder_config.h"

namespace zuza {

struct FolderConfig::Registry {
  // Guards the three members below, not the configurations they point to.
  std::mutex mutex;
  // Every per-host configuration the registry made, by host in byte order;
  // an expired entry is erased at the next lookup or save.
  std::map<std::string, std::weak_ptr<FolderConfig>, std::less<>> live_configs;
  // Those the registry keeps alive itself.
  std::map<std::string, std::shared_ptr<FolderConfig>, std::less<>> cached_configs;
  // When set, the configuration of every folder.
  std::shared_ptr<FolderConfig> default_config;
};

}  // namespace zuza
