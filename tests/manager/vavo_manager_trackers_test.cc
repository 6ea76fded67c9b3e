// The process-wide tracker client across a manager's life: what the folders
// registered with it, and the tracker connections made for them, end with
// the manager, so nothing of it is left to run once the threads are gone.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/core_lock.h"
#include "core/message_thread.h"
#include "discovery/external_port.h"
#include "discovery/tracker_controller.h"
#include "discovery/tracker_message_listener.h"
#include "discovery/tracker_server.h"
#include "folder_config/folder_config.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "netconfig/server_list.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"

namespace zuza {

namespace {

class SilentListener final : public Tracker::IMessageListener {
 public:
  void OnTrackerError(const AddressPair&, const Tracker::ConnectionErrors&) override {}
  void OnTrackerMessage(const AddressPair&, const BencodedDict&) override {}
};

// Runs the function on the core message thread and waits for it (20 s at
// most); false when it did not run.
bool OnCoreThread(std::function<void()> function) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  if (!PostCallbackToMessageThread([function = std::move(function), done] {
        function();
        done->set_value();
      })) {
    return false;
  }
  return ran.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

class ManagerTrackersTest : public VavoManagerTest {
 protected:
  void TearDown() override {
    VavoManagerTest::TearDown();
    FolderConfig::ClearRegistry();
    SetReportedExternalPort(0);
  }
};

TEST_F(ManagerTrackersTest, StoppingTheManagerReleasesEveryTrackerAndItsPort) {
  StartManager();
  // Every folder asks this tracker (nothing listens there: the server keeps
  // trying, as for a tracker that is down).
  auto config = std::make_shared<FolderConfig>(SettingsView(g_main_settings));
  config->Init(FolderConfig::Kind::kDefaultSet);
  ServerList trackers;
  const std::vector<std::pair<std::string, std::string>> texts = {{"127.0.0.1:9", ""}};
  trackers.SetFromTexts(texts, 3000);
  config->SetLists(trackers, ServerList(), ServerList());
  ASSERT_TRUE(FolderConfig::SetDefault(config));

  const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(VavoSecret::GenerateReadWrite().value_or(""));
  ASSERT_NE(key, nullptr);
  SilentListener listener;
  std::vector<std::weak_ptr<Tracker::Server>> servers;
  ASSERT_TRUE(OnCoreThread([&] {
    Tracker::Controller& controller = Tracker::Controller::Instance();
    controller.RequestPeers(key, &listener, {}, SettingsView(g_main_settings));
    for (const std::shared_ptr<Tracker::Server>& server : controller.GetServersOf(&listener)) {
      servers.push_back(server);
    }
  }));
  ASSERT_EQ(servers.size(), 1u);
  SetReportedExternalPort(47001);
  EXPECT_EQ(GetVavoManager()->ExternalPort(), 47001);

  DestroyVavoManager();
  // No registration, no server, no external port of the stopped manager.
  // The core thread has ended: the test reads the tracker client in its place.
  CoreLock core_lock;
  EXPECT_TRUE(Tracker::Controller::Instance().GetServersOf(&listener).empty());
  EXPECT_TRUE(servers[0].expired());
  EXPECT_EQ(GetReportedExternalPort(), 0);
}

}  // namespace

}  // namespace zuza
