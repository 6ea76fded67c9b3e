#include "discovery/discovery_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "discovery/peers_policy.h"
#include "identity/peer_id.h"
#include "lan_discovery/lan_discovery.h"
#include "logging/debug_options.h"
#include "net/network_thread.h"
#include "platform/thread_record.h"
#include "settings/global_settings_test.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/address_text.h"
#include "support/capture_log.h"
#include "support/net_namespace.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

// Counts the changes of one id that reach a store's listeners.
class ChangeCounter : public TransferSettings::CallbackListener {
 public:
  explicit ChangeCounter(size_t id) : id_(id) {}
  void OnSettingChanged(size_t id, const TransferSettings::BaseVal*, const TransferSettings::BaseVal* previous) override {
    if (id == id_ && previous) ++changes;
  }
  int changes = 0;

 private:
  size_t id_;
};

// A registered global store, a folder store below it, and the folder's
// discovery settings; the global settings at their defaults and no debug
// features, restored afterwards.
class DiscoverySettingsTest : public GlobalSettingsTest {
 protected:
  DiscoverySettingsTest() {
    RegisterSettings(global_.get());
    folder_ = std::make_shared<TransferSettings>(global_);
    discovery_ = std::make_unique<DiscoverySettings>(folder_, nullptr, SettingsView(g_main_settings));
  }
  ~DiscoverySettingsTest() override { CreateDebugOptions()->features_mask = saved_features_; }

  void SetFeatures(uint32_t mask) { CreateDebugOptions()->features_mask = mask; }

  const uint32_t saved_features_ = CreateDebugOptions()->features_mask.exchange(0);
  std::shared_ptr<TransferSettings> global_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<TransferSettings> folder_;
  std::unique_ptr<DiscoverySettings> discovery_;
};

TEST_F(DiscoverySettingsTest, TransportFilterFollowsFeaturesAddressSwitchesAndProtocolList) {
  struct Case {
    const char* what;
    uint32_t features;
    const char* protocols;        // null: the default list
    bool utp3_on;                 // folder's net.enable_utp3
    const char* global_setting;   // null: none changed
    const char* global_value;
    TRANSPORT transport;
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"defaults allow tcp", 0, nullptr, false, nullptr, nullptr, TRANSPORT::TCP, "8.8.8.8:1", true},
      {"defaults allow utp", 0, nullptr, false, nullptr, nullptr, TRANSPORT::uTP, "8.8.8.8:1", true},
      {"defaults allow utp2", 0, nullptr, false, nullptr, nullptr, TRANSPORT::uTP2, "8.8.8.8:1", true},
      {"defaults allow relay", 0, nullptr, false, nullptr, nullptr, TRANSPORT::RELAY, "8.8.8.8:1", true},
      {"defaults allow inproc", 0, nullptr, false, nullptr, nullptr, TRANSPORT::INPROC, "10.0.0.1:1", true},
      {"utp3 off by its switch", 0, nullptr, false, nullptr, nullptr, TRANSPORT::uTP3, "8.8.8.8:1", false},
      {"utp3 switch alone is not enough", 0, nullptr, true, nullptr, nullptr, TRANSPORT::uTP3, "8.8.8.8:1", false},
      {"utp3 listed but switched off", 0, "utp3", false, nullptr, nullptr, TRANSPORT::uTP3, "8.8.8.8:1", false},
      {"utp3 listed and switched on", 0, "utp3", true, nullptr, nullptr, TRANSPORT::uTP3, "8.8.8.8:1", true},
      {"unknown is never in the default list", 0, nullptr, false, nullptr, nullptr, TRANSPORT::UNKNOWN, "8.8.8.8:1",
       false},
      {"empty list allows all", 0, "", true, nullptr, nullptr, TRANSPORT::uTP3, "8.8.8.8:1", true},
      {"empty list still needs the switches", 0, "", false, nullptr, nullptr, TRANSPORT::uTP3, "8.8.8.8:1", false},
      {"tokens compare exactly", 0, "TCP", false, nullptr, nullptr, TRANSPORT::TCP, "8.8.8.8:1", false},
      {"upper-case list allows nothing", 0, "TCP", false, nullptr, nullptr, TRANSPORT::RELAY, "8.8.8.8:1", false},
      {"token with a space", 0, "utp; tcp", false, nullptr, nullptr, TRANSPORT::TCP, "8.8.8.8:1", false},
      {"last token", 0, "utp;tcp", false, nullptr, nullptr, TRANSPORT::TCP, "8.8.8.8:1", true},
      {"prefix is not a token", 0, "utp2", false, nullptr, nullptr, TRANSPORT::uTP, "8.8.8.8:1", false},
      {"empty tokens are harmless", 0, ";;relay;", false, nullptr, nullptr, TRANSPORT::RELAY, "8.8.8.8:1", true},
      {"tcp only, lan refused", 0, "tcp", false, "net.allow_lan_connections", "false", TRANSPORT::TCP,
       "192.168.1.5:1", false},
      {"tcp only, public allowed", 0, "tcp", false, "net.allow_lan_connections", "false", TRANSPORT::TCP,
       "8.8.8.8:1", true},
      {"ipv4 disabled", 0, nullptr, false, "net.disable_ipv4", "true", TRANSPORT::RELAY, "8.8.8.8:1", false},
      {"ipv6 disabled", 0, nullptr, false, "net.disable_ipv6", "true", TRANSPORT::TCP, "[2001:db8::1]:1", false},
      {"utp2 globally off", 0, nullptr, false, "net.enable_utp2", "false", TRANSPORT::uTP2, "8.8.8.8:1", false},
      {"relay only: tcp refused", 0x1, nullptr, false, nullptr, nullptr, TRANSPORT::TCP, "8.8.8.8:1", false},
      {"relay only: inproc refused", 0x1, nullptr, false, nullptr, nullptr, TRANSPORT::INPROC, "8.8.8.8:1", false},
      {"relay only: relay allowed", 0x1, nullptr, false, nullptr, nullptr, TRANSPORT::RELAY, "8.8.8.8:1", true},
      {"relay only: relay still listed", 0x1, "tcp", false, nullptr, nullptr, TRANSPORT::RELAY, "8.8.8.8:1", false},
      {"relay only: relay still address-checked", 0x1, nullptr, false, "net.allow_lan_connections", "false",
       TRANSPORT::RELAY, "10.1.1.1:1", false},
      {"no utp", 0x2, nullptr, false, nullptr, nullptr, TRANSPORT::uTP, "8.8.8.8:1", false},
      {"no utp keeps tcp", 0x2, nullptr, false, nullptr, nullptr, TRANSPORT::TCP, "8.8.8.8:1", true},
      {"no tcp", 0x4, nullptr, false, nullptr, nullptr, TRANSPORT::TCP, "8.8.8.8:1", false},
      {"no relays does not filter relay", 0x8, nullptr, false, nullptr, nullptr, TRANSPORT::RELAY, "8.8.8.8:1",
       true},
      {"no utp2", 0x20, nullptr, false, nullptr, nullptr, TRANSPORT::uTP2, "8.8.8.8:1", false},
      {"no utp3", 0x100, "utp3", true, nullptr, nullptr, TRANSPORT::uTP3, "8.8.8.8:1", false},
  };
  for (const Case& c : cases) {
    GlobalSettingsTest::SetUp();
    SetFeatures(c.features);
    folder_->ResetValue(kTunnelProtocols);
    if (c.protocols) {
      ASSERT_TRUE(folder_->SetByIndex<std::string>(kTunnelProtocols, c.protocols));
    }
    ASSERT_TRUE(folder_->SetByIndex<bool>(kNetEnableUtp3, c.utp3_on));
    if (c.global_setting) {
      ASSERT_TRUE(SetSettingFromText(Id(c.global_setting), c.global_value)) << c.what;
    }
    EXPECT_EQ(discovery_->IsTransportAllowed(c.transport, Address(c.address)), c.allowed) << c.what;
  }
}

TEST_F(DiscoverySettingsTest, RelayUsableNeedsTheSettingAndNoRelayFeature) {
  struct Case {
    bool use_relay;
    uint32_t features;
    bool usable;
  };
  for (const Case& c : {Case{true, 0, true}, Case{false, 0, false}, Case{true, 0x8, false}, Case{true, 0x1, true}}) {
    SetFeatures(c.features);
    ASSERT_TRUE(folder_->SetByIndex<bool>(kFolderDefaultsUseRelay, c.use_relay));
    EXPECT_EQ(discovery_->IsRelayUsable(), c.usable) << c.use_relay << " " << c.features;
  }
}

TEST_F(DiscoverySettingsTest, PeerRefusedOnlyWhenASetPolicyDoesNotListIt) {
  const PeerID listed = PeerID::FromString(std::string(40, 'A'));
  const PeerID other = PeerID::FromString(std::string(40, 'B'));
  EXPECT_FALSE(discovery_->IsPeerRefused(other));  // no policy

  auto policy = std::make_shared<PeersPolicy>();
  DiscoverySettings restricted(folder_, policy, SettingsView(g_main_settings));
  EXPECT_FALSE(restricted.IsPeerRefused(other));  // empty policy
  BencodedDict peers;
  peers.AddList("connections")->AppendText(listed.Format().c_str());
  ASSERT_TRUE(policy->ApplyPolicy(&peers));
  // Listed but not allowed is still not refused: the discovery finds it.
  EXPECT_FALSE(restricted.IsPeerRefused(listed));
  EXPECT_TRUE(restricted.IsPeerRefused(other));
  EXPECT_EQ(restricted.GetPeersPolicy(), policy);
}

TEST_F(DiscoverySettingsTest, SearchLanReadsTheFolderValueFallingBackToTheGlobalOne) {
  EXPECT_TRUE(discovery_->GetSearchLan());  // default 3
  ASSERT_TRUE(global_->SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, 0));
  EXPECT_FALSE(discovery_->GetSearchLan());
  ASSERT_TRUE(global_->SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, 2));
  EXPECT_TRUE(discovery_->GetSearchLan());
  SetFeatures(0x1);
  EXPECT_FALSE(discovery_->GetSearchLan());
}

TEST_F(DiscoverySettingsTest, SetSearchLanStoresInTheFolderOwnCopyAndNotifies) {
  ChangeCounter counter(kFolderDefaultsLanDiscoveryMode);
  folder_->AddListener(&counter);
  ASSERT_TRUE(global_->SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, 1));

  discovery_->SetSearchLan(false);
  EXPECT_TRUE(folder_->HasLocalValue(kFolderDefaultsLanDiscoveryMode));
  EXPECT_EQ(folder_->Get<int32_t>(kFolderDefaultsLanDiscoveryMode), 0);
  EXPECT_FALSE(discovery_->GetSearchLan());
  discovery_->SetSearchLan(true);
  EXPECT_EQ(folder_->Get<int32_t>(kFolderDefaultsLanDiscoveryMode), 3);
  EXPECT_TRUE(discovery_->GetSearchLan());
  // The global value stays; both changes and the global one reached the folder.
  EXPECT_EQ(global_->Get<int32_t>(kFolderDefaultsLanDiscoveryMode), 1);
  EXPECT_EQ(counter.changes, 3);
  folder_->RemoveListener(&counter);
}

TEST_F(DiscoverySettingsTest, SetSearchLanLeavesAReadOnlyValueAndSaysSo) {
  ScopedLogMask mask(0x8000);
  CaptureLog log;
  ASSERT_TRUE(global_->SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, 1, true));
  ChangeCounter counter(kFolderDefaultsLanDiscoveryMode);
  folder_->AddListener(&counter);

  discovery_->SetSearchLan(false);
  EXPECT_FALSE(folder_->HasLocalValue(kFolderDefaultsLanDiscoveryMode));
  EXPECT_EQ(folder_->Get<int32_t>(kFolderDefaultsLanDiscoveryMode), 1);
  EXPECT_EQ(counter.changes, 0);
  EXPECT_TRUE(log.Contains("Settings: \"folder_defaults.lan_discovery_mode\" is RO, has not been changed"));
  folder_->RemoveListener(&counter);
}

// The process's LAN discovery stopped (no flags, no sockets) before and after.
class SearchLanSocketsTest : public DiscoverySettingsTest {
 protected:
  SearchLanSocketsTest() { LANDiscovery::Instance().Stop(); }
  ~SearchLanSocketsTest() override { LANDiscovery::Instance().Stop(); }
};

// Switching the search on asks for both modes without building sockets;
// switching it off never narrows what other folders asked for.
TEST_F(SearchLanSocketsTest, UnbuiltLanDiscoveryOnlyTakesTheFlags) {
  LANDiscovery& lan = LANDiscovery::Instance();
  discovery_->SetSearchLan(false);
  EXPECT_EQ(lan.flags(), 0);
  lan.AddFlags(kLanMulticast, false);
  discovery_->SetSearchLan(false);
  EXPECT_EQ(lan.flags(), kLanMulticast);
  discovery_->SetSearchLan(true);
  EXPECT_EQ(lan.flags(), kLanMulticast | kLanBroadcast);
  EXPECT_FALSE(lan.IsInitialised());
  discovery_->SetSearchLan(false);
  EXPECT_EQ(lan.flags(), kLanMulticast | kLanBroadcast);
  EXPECT_EQ(folder_->Get<int32_t>(kFolderDefaultsLanDiscoveryMode), 0);
}

// A read-only mode still widens the sockets: the folder keeps searching
// with the value it resolves.
TEST_F(SearchLanSocketsTest, ReadOnlyValueStillWidensTheSockets) {
  ASSERT_TRUE(global_->SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, 1, true));
  discovery_->SetSearchLan(true);
  EXPECT_EQ(folder_->Get<int32_t>(kFolderDefaultsLanDiscoveryMode), 1);
  EXPECT_EQ(LANDiscovery::Instance().flags(), kLanMulticast | kLanBroadcast);
}

// Built sockets for multicast only are rebuilt for both modes when a folder
// switches its search on, and left alone when one switches it off. Inside a
// namespace of its own with only loopback up, so no datagram leaves.
TEST_F(SearchLanSocketsTest, BuiltSocketsAreRebuiltForTheWiderMode) {
  const std::optional<std::string> findings = RunInNetworkNamespace(
      [this] {
        std::string result;
        ThreadRecord record;
        Network_Initialize(&record, nullptr);
        {
          ScopedLogMask mask(0x1);
          CaptureLog log;
          const auto builds = [&log] {
            size_t count = 0;
            for (const std::string& line : log.Lines()) {
              if (line.find("Joining on interface lo") != std::string::npos) ++count;
            }
            return count;
          };
          LANDiscovery& lan = LANDiscovery::Instance();
          lan.AddFlags(kLanMulticast, true);
          result += "built " + std::to_string(lan.IsInitialised()) + " " + std::to_string(builds()) + ";";
          discovery_->SetSearchLan(false);
          result += "off " + std::to_string(lan.flags()) + " " + std::to_string(builds()) + ";";
          discovery_->SetSearchLan(true);
          result += "on " + std::to_string(lan.flags()) + " " + std::to_string(lan.IsInitialised()) + " " +
                    std::to_string(builds()) + ";";
          lan.Stop();
        }
        Network_Stop(&record);
        return result;
      },
      "ip link set lo up");
  if (!findings) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(*findings, "built 1 1;off 1 1;on 3 1 2;");
}

TEST_F(DiscoverySettingsTest, LabelsAccumulateAndAreWrittenInOrder) {
  BencodedDict first;
  BencodedList* list = first.AddList("labels");
  list->AppendString("zeta");
  list->AppendString("alpha");
  BencodedDict second;
  list = second.AddList("labels");
  list->AppendString("mid");
  list->AppendString("alpha");
  BencodedDict not_a_list;
  not_a_list.AddDict("labels");

  discovery_->ReadLabels(first);
  discovery_->ReadLabels(second);
  discovery_->ReadLabels(not_a_list);
  discovery_->ReadLabels(BencodedDict());
  EXPECT_EQ(discovery_->GetLabels(), (std::set<std::string>{"alpha", "mid", "zeta"}));

  VavoSerializer out;
  out.AppendRaw("d");
  discovery_->WriteLabels(&out);
  out.AppendRaw("e");
  ByteVector bytes;
  ASSERT_EQ(out.CopyTo(&bytes), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "d6:labelsl5:alpha3:mid4:zetaee");
}

TEST_F(DiscoverySettingsTest, NoLabelsWriteAnEmptyList) {
  VavoSerializer out;
  discovery_->WriteLabels(&out);
  ByteVector bytes;
  ASSERT_EQ(out.CopyTo(&bytes), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "6:labelsle");
}

}  // namespace

}  // namespace zuza
