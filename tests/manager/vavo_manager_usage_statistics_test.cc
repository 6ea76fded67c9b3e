// The manager's share of the usage statistics: the counters loaded from and
// saved into vavo.dat, the collector's first eligible tick after the state
// is loaded, the shutdown report of its destruction, and what the reports
// of a running manager carry on the wire.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <vector>
#include <iterator>
#include <string>
#include <thread>

#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/json_reader.h"
#include "core/core_lock.h"
#include "core/usage_counters.h"
#include "http/held_server.h"
#include "identity/peer_id.h"
#include "identity/vavo_secret.h"
#include "lang/localization.h"
#include "logging/debug_options.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "statistics/recorded_usage_events.h"
#include "statistics/stat.h"
#include "statistics/stat_common_query.h"
#include "statistics/statistics_hosts.h"
#include "support/benc_values.h"
#include "transfer/folder_create_params.h"

namespace zuza {

namespace {

std::string StateWithCounters() {
  BencodedDict state = DecodeDict(StateFile("3.1.2"));
  state.SetCopy("stat", DecodeDict("d6:directi5e5:relayi6e3:tpri7e16:totalUploadBytesi30e18:totalDownloadDytesi40e"
                                   "12:randomNumberi42e4:refsd5:peersld7:peer_id20:pppppppppppppppppppp"
                                   "eeee"));
  const ByteVector bytes = state.Encode();
  return std::string(bytes.begin(), bytes.end());
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST_F(VavoManagerTest, TheUsageCountersLoadFromAndSaveIntoTheStateFile) {
  dir_.WriteFile("vavo.dat", StateWithCounters());
  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  CoreLock lock;
  const UsageCounters& counters = GetUsageCounters();
  EXPECT_TRUE(counters.IsLoaded());
  EXPECT_EQ(counters.Get(UsageCounters::Counter::kDirect), 5u);
  EXPECT_EQ(counters.GetTotalDownloadBytes(), 40);
  EXPECT_EQ(counters.recent_peers().Count(), 1u);
  GetUsageCounters().Add(UsageCounters::Counter::kDirect, 2);
  ASSERT_TRUE(manager->SaveState());
  const std::string saved = ReadAll(StatePath());
  EXPECT_NE(saved.find("4:statd6:directi7e5:relayi6e3:tpri7e3:ppri0e"), std::string::npos) << saved;
  EXPECT_NE(saved.find("16:totalUploadBytesi30e18:totalDownloadDytesi40e12:randomNumberi42e"
                       "4:refsd5:peersld7:peer_id20:ppppppppppppppppppppeeeee"),
            std::string::npos)
      << "the block closes the state";
}

TEST_F(VavoManagerTest, AStateWithoutTheBlockStartsTheCountersFromTheOldTotals) {
  BencodedDict state = DecodeDict(StateFile("3.1.2"));
  state.SetInt64("directTotal", 10);
  state.SetInt64("relayTotal", 20);
  const ByteVector bytes = state.Encode();
  dir_.WriteFile("vavo.dat", std::string(bytes.begin(), bytes.end()));
  ASSERT_NE(StartManager(), nullptr);
  CoreLock lock;
  EXPECT_TRUE(GetUsageCounters().IsLoaded());
  EXPECT_EQ(GetUsageCounters().Get(UsageCounters::Counter::kDirect), 10u);
  EXPECT_EQ(GetUsageCounters().Get(UsageCounters::Counter::kRelay), 20u);
}

// A state file written while the block was still empty: the lifetime totals
// the settings kept are the counters' from then on, and the next save puts
// them in the block.
TEST_F(VavoManagerTest, AnEmptyBlockTakesTheLifetimeTotalsTheSettingsKept) {
  BencodedDict state = DecodeDict(StateFile("3.1.2"));
  state.SetCopy("stat", BencodedDict());
  const ByteVector bytes = state.Encode();
  dir_.WriteFile("vavo.dat", std::string(bytes.begin(), bytes.end()));
  g_main_settings.td.store(9000);
  g_main_settings.tu.store(1200);
  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  CoreLock lock;
  EXPECT_EQ(GetUsageCounters().GetTotalDownloadBytes(), 9000);
  EXPECT_EQ(GetUsageCounters().GetTotalUploadBytes(), 1200);
  ASSERT_TRUE(manager->SaveState());
  EXPECT_NE(ReadAll(StatePath()).find("16:totalUploadBytesi1200e18:totalDownloadDytesi9000e"), std::string::npos);
  // Tests outside this fixture load counters too.
  g_main_settings.td.store(0);
  g_main_settings.tu.store(0);
}

TEST_F(VavoManagerTest, TheFirstTickAfterTheLoadedStateSendsAndTheDestructionReportsShutdown) {
  RecordedUsageEvents events;
  {
    CoreLock lock;
    GetStat().AddEvent("vavoMD", "connect", Stat::Fields{});
    EXPECT_TRUE(GetStat().IsQueueing());
  }
  ASSERT_NE(StartManager(), nullptr);
  {
    CoreLock lock;
    EXPECT_FALSE(GetStat().IsQueueing());
    EXPECT_TRUE(GetStat().GetQueuedEvents().empty());
    ASSERT_TRUE(events.Last("vavoBasic", "startup"));
    EXPECT_FALSE(events.Last("vavoBasic", "shutdown"));
  }
  DestroyVavoManager();
  EXPECT_TRUE(events.Last("vavoBasic", "shutdown"));
}

// Every string an event carries is one of the few the collector may send;
// none of them, and no part of any request, names the folder, its secret,
// the device, its storage or its peer id. Run on a thread of its own: the
// manager's threads share that thread's private mount namespace, and the
// test's own thread never enters it.
TEST_F(VavoManagerTest, TheReportsOfARunningManagerCarryNoNameSecretOrPath) {
  bool skipped = false;
  std::thread([&] {
    PrivateHostsFile hosts;
    if (!hosts.bound()) {
      skipped = true;
      return;
    }
    http_client_test::HeldServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    CreateDebugOptions()->Parse("{\"statistics_domain\": \"stats.test:" + std::to_string(server.port()) + "\"}");
    g_main_settings.send_statistics.store(1);
    g_main_settings.computer_id.Set(std::string("c0mputer-id"));
    const std::string secret = *VavoSecret::GenerateReadWrite();
    const std::string folder_path = dir_.MakeDirs("Private Holiday Photos");
    VavoManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    std::string device;
    std::string share_id;
    {
      CoreLock lock;
      device = manager->GetDeviceName();
      FolderCreateParams params;
      params.path = folder_path;
      params.secret = secret;
      params.force = true;
      VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
      ASSERT_NE(manager->AddFolder(params, &error), nullptr);
      share_id = Base32Encode(VavoSecret::Create(secret)->GetShareId());
      GetStat().ReportShareFileSend("os-menu", false);
    }
    ASSERT_GE(server.WaitForRequests(2).size(), 2u);  // "startup" and the share
    DestroyVavoManager();
    // Each report has a connection of its own, so they may come in any
    // order: wait until the shutdown report is among them.
    std::vector<http_client_test::HeldServer::Request> requests;
    const auto shutdown_seen = [&] {
      return std::any_of(requests.begin(), requests.end(), [](const auto& request) {
        return StatEventJson(ParseStatRequest(request.head).path).find(R"("action":"shutdown")") != std::string::npos;
      });
    };
    for (size_t want = 3; want <= 16 && !shutdown_seen(); want = requests.size() + 1)
      requests = server.WaitForRequests(want);
    ASSERT_GE(requests.size(), 3u);

    const std::string cid = GetStatComputerId(SettingsView(g_main_settings));
    // A first run without a saved state also reports an upgrade from no
    // version; the snapshot names the interface language.
    const std::set<std::string> allowed = {"vavoBasic", "startup", "shutdown", "upgrade", "VavoShareFile", "send",
                                           "os-menu", "vavoMF", "create", GetLanguageCode(),
                                           "vavo", "3.1.2", VavoPlatformAPI::GetOSName(),
                                           VavoPlatformAPI::GetPlatformId(), cid, ""};
    const std::string peer_id = GetLocalPeerId().Format();
    std::vector<std::string> actions;
    for (const auto& request : requests) {
      const StatRequest seen = ParseStatRequest(request.head);
      const std::string json = StatEventJson(seen.path);
      ASSERT_FALSE(json.empty()) << request.head;
      BencJson parsed;
      ASSERT_EQ(parsed.Parse(json.data(), static_cast<ptrdiff_t>(json.size())), kJsonOk) << json;
      ASSERT_EQ(parsed.Parse(nullptr), kJsonOk);
      const BencodedDict* event = parsed.Root().At(0) ? parsed.Root().At(0)->AsDict() : nullptr;
      ASSERT_NE(event, nullptr) << json;
      actions.push_back(event->GetString("action"));
      for (const auto& [key, value] : *event) {
        if (!value.IsString()) continue;
        EXPECT_TRUE(allowed.count(value.GetString())) << key << " = " << value.GetString();
      }
      for (const std::string& text : {request.head, json}) {
        for (const std::string& hidden : {secret, folder_path, std::string("Holiday"), device, dir_.path(), share_id,
                                          peer_id}) {
          if (hidden.empty()) continue;
          EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in " << text;
        }
      }
    }
    EXPECT_NE(std::find(actions.begin(), actions.end(), "startup"), actions.end());
    EXPECT_NE(std::find(actions.begin(), actions.end(), "shutdown"), actions.end())
        << "sent, and waited for, as the manager went";
    CreateDebugOptions()->Parse("{}");
  }).join();
  if (skipped) GTEST_SKIP() << "no mount namespace with a private /etc/hosts can be made here";
}

}  // namespace

}  // namespace zuza
