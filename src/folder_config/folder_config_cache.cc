#include "folder_config/folder_config_cache.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "folder_config/folder_config.h"
#include "folder_config/folder_config_registry.h"

namespace zuza {

namespace {

constexpr char kDefaultHost[] = "default";

void WriteEntry(VavoSerializer* out, const std::string& host, const FolderConfig& config) {
  out->AppendRaw("d");
  out->AppendString("host").AppendSized(host.data(), static_cast<uint32_t>(host.size()));
  out->AppendString("config");
  config.WriteCache(out);
  out->AppendRaw("e");
}

}  // namespace

void FolderConfigCache::Save(VavoSerializer* out) {
  FolderConfig::Registry& registry = FolderConfig::GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<std::string> expired;
  out->AppendString("folder_configs").AppendRaw("l");
  for (const auto& [host, weak] : registry.live_configs) {
    if (const std::shared_ptr<FolderConfig> config = weak.lock())
      WriteEntry(out, host, *config);
    else
      expired.push_back(host);
  }
  for (const auto& [host, config] : registry.cached_configs) WriteEntry(out, host, *config);
  if (registry.default_config && registry.default_config->kind() == FolderConfig::Kind::kDefaultSet)
    WriteEntry(out, kDefaultHost, *registry.default_config);
  out->AppendRaw("e");
  for (const std::string& host : expired) {
    auto found = registry.live_configs.find(host);
    if (found != registry.live_configs.end() && found->second.expired()) registry.live_configs.erase(found);
  }
}

void FolderConfigCache::Load(const BencodedDict& state, SettingsView main_settings) {
  const BencodedList* entries = state.GetListConst("folder_configs");
  if (!entries) return;
  FolderConfig::Registry& registry = FolderConfig::GetRegistry();
  for (size_t i = 0; i < entries->Size(); ++i) {
    const BencodedDict* entry = entries->GetDictConst(i);
    if (!entry) continue;
    const std::string host = entry->GetString("host");
    std::shared_ptr<FolderConfig> live;
    {
      std::lock_guard<std::mutex> lock(registry.mutex);
      if (registry.cached_configs.count(host) != 0) {
        LogMaskedStrict(kLogNetwork, "Skipping duplicate cache entry for \"%s\"", host.c_str());
        continue;
      }
      if (auto found = registry.live_configs.find(host); found != registry.live_configs.end())
        live = found->second.lock();
    }
    const BencodedDict* config = entry->GetDictConst("config");
    if (!config) continue;

    if (host == kDefaultHost) {
      auto restored = std::make_shared<FolderConfig>(main_settings);
      restored->Init(FolderConfig::Kind::kDefaultSet);
      restored->LoadFromCache(*config);
      FolderConfig::SetDefault(std::move(restored));
    } else if (live) {
      if (live->loaded()) {
        LogMaskedStrict(kLogNetwork, "Already resolved %s. Skipping cached version.", host.c_str());
      } else {
        LogMaskedStrict(kLogNetwork, "FolderConfigCache: Initializing domain %s:", host.c_str());
        live->LoadFromCache(*config);
      }
    } else {
      auto restored = std::make_shared<FolderConfig>(main_settings);
      LogMaskedStrict(kLogNetwork, "FolderConfigCache: Initializing domain %s:", host.c_str());
      restored->LoadFromCache(*config);
      std::lock_guard<std::mutex> lock(registry.mutex);
      registry.live_configs[host] = restored;
      registry.cached_configs[host] = std::move(restored);
    }
  }
}

}  // namespace zuza
