#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "folder_config/folder_config.h"
#include "identity/peer_id.h"
#include "manager/manager_fixture.h"
#include "manager/pause_reasons.h"
#include "manager/vavo_manager.h"
#include "netconfig/webui_config_switches.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/file_checks.h"

namespace zuza {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class VavoManagerFolderConfigsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    FolderConfig::ClearRegistry();
  }
  void TearDown() override {
    VavoManagerTest::TearDown();
    FolderConfig::ClearRegistry();
    SetUserInterfaceFlag(false);
  }

  // The hosts of vavo.dat's "folder_configs", in file order.
  std::vector<std::string> SavedConfigHosts() const {
    const std::string text = ContentsOf(StatePath());
    const ByteVector bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    BencEntity state;
    std::vector<std::string> hosts;
    if (!ParseBencodedRange(bytes, &state) || !state.AsDict()) return hosts;
    const BencodedList* saved = state.AsDict()->GetListConst("folder_configs");
    for (size_t i = 0; saved && i < saved->Size(); ++i) hosts.push_back(saved->GetDictConst(i)->GetString("host"));
    return hosts;
  }
};

// The new PeerID is on disk once the state is loaded, before anything uses
// it, whether or not a user interface is in use: a run killed then comes
// back as the same device.
TEST_F(VavoManagerFolderConfigsTest, AFirstStartWritesItsNewIdentityAtOnce) {
  const std::string settings_path = dir_.Path("settings.dat");
  for (const bool user_interface : {true, false}) {
    SCOPED_TRACE(user_interface ? "with a user interface" : "without");
    // The files and their safe-save copies: a copy left would be loaded.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("vavo.dat", 0) == 0 || name.rfind("settings.dat", 0) == 0) unlink(entry.path().c_str());
    }
    SetUserInterfaceFlag(user_interface);
    listener_.loaded = std::promise<void>();
    StartManager();
    EXPECT_TRUE(Exists(StatePath()));
    const ByteVector id = GetLocalPeerId().ToByteVector();
    const std::string settings = ContentsOf(settings_path);
    EXPECT_NE(settings.find("7:peer_id20:" + std::string(id.begin(), id.end())), std::string::npos);
    DestroyVavoManager();
    EXPECT_TRUE(Exists(StatePath()));
  }
}

TEST_F(VavoManagerFolderConfigsTest, FolderConfigurationsLiveThroughARestart) {
  StartManager();
  std::shared_ptr<FolderConfig> fetched =
      FolderConfig::GetOrCreate("cfg.example.org", SettingsView(g_main_settings));
  fetched->Parse(R"({"trackers": [{"addr": "192.0.2.1:4000"}], "relays": [{"addr": "192.0.2.2:3001"}],
                     "refresh": 900})");
  DestroyVavoManager();
  EXPECT_EQ(SavedConfigHosts(), std::vector<std::string>{"cfg.example.org"});

  fetched.reset();
  FolderConfig::ClearRegistry();
  listener_.loaded = std::promise<void>();
  StartManager();
  const std::shared_ptr<FolderConfig> restored =
      FolderConfig::GetOrCreate("cfg.example.org", SettingsView(g_main_settings));
  EXPECT_TRUE(restored->loaded());
  EXPECT_EQ(restored->refresh(), 900);
  ASSERT_EQ(restored->GetTrackers().size(), 1u);
  EXPECT_TRUE(restored->GetTrackers().entries()[0].ipv4.Equals(SockAddr::Parse("192.0.2.1:4000")));
  EXPECT_EQ(restored->relays().size(), 1u);
}

// A configuration its folders let go of while transfers are stopped is
// still saved.
TEST_F(VavoManagerFolderConfigsTest, StoppingTransfersKeepsTheConfigurationsInUse) {
  VavoManager* manager = StartManager();
  std::shared_ptr<FolderConfig> in_use =
      FolderConfig::GetOrCreate("cfg.example.org", SettingsView(g_main_settings));
  in_use->Parse(R"({"trackers": [{"addr": "192.0.2.1:4000"}]})");
  manager->Stop(SuspendState::Source::kUser, 0);
  in_use.reset();
  DestroyVavoManager();
  // Saved as live and as pinned; a load keeps the first.
  EXPECT_EQ(SavedConfigHosts(), (std::vector<std::string>{"cfg.example.org", "cfg.example.org"}));
}

}  // namespace
}  // namespace zuza
