#pragma once
// Folder configuration tests start from an empty process-wide registry and
// the settings at their defaults, with every log line written and captured;
// the registry is emptied again afterwards.

#include <cstdint>
#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "folder_config/folder_config.h"
#include "folder_config/folder_config_cache.h"
#include "settings/global_settings_test.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/address_text.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

// Read-write secrets of versions 2 and 1.
inline constexpr char kSecretV2[] = "ABMJBSIBHFY2TYQ2KKFMF6ZTNOR5YFCMQ";
inline constexpr char kSecretV1[] = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

class FolderConfigTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    FolderConfig::ClearRegistry();
    main_settings_.config_refresh_interval.store(kDefaultRefresh);
  }
  void TearDown() override { FolderConfig::ClearRegistry(); }

  // config_refresh_interval's default.
  static constexpr int32_t kDefaultRefresh = 3600;

  // A default configuration of the kind with one tracker at the address.
  std::shared_ptr<FolderConfig> MakeDefault(FolderConfig::Kind kind, const char* tracker) const {
    auto config = std::make_shared<FolderConfig>(view_);
    config->Init(kind);
    ServerList trackers;
    trackers.SetFromTexts(std::vector<std::pair<std::string, std::string>>{{tracker, ""}}, 3000);
    config->SetLists(trackers, ServerList(), ServerList());
    return config;
  }

  // What the cache writes, read back as the state dictionary holding it.
  static BencodedDict SavedState() {
    VavoSerializer out;
    out.AppendRaw("d");
    FolderConfigCache::Save(&out);
    out.AppendRaw("e");
    ByteVector bytes;
    EXPECT_EQ(out.CopyTo(&bytes), 0);
    BencEntity state;
    EXPECT_NE(ParseBencodedRange(bytes, &state), nullptr);
    BencodedDict* dict = state.AsDict();
    return dict ? std::move(*dict) : BencodedDict();
  }

  ScopedLogMask mask_{0xFFFFFFFF};
  CaptureLog log_;
  // The configurations' own record: the process's is never read.
  MainSettings main_settings_;
  const SettingsView view_{main_settings_};
};

}  // namespace zuza
