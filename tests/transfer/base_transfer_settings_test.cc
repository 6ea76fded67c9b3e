// A folder transfer's settings: a dictionary applied to the folder's own
// store, the "pause_if" tag condition, local sync mode and the reactions to
// changes of the folder's settings.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/tag_map.h"
#include "discovery/discovery_settings.h"
#include "discovery/known_hosts.h"
#include "discovery/peers_policy.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/text_bytes.h"
#include "transfer/base_transfer.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/transfer_fixture.h"
#include "transfer/folder_state.h"
#include "transfer/saved_entry.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

constexpr const char* kSettingsTestSecret = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

class TransferSettingsTest : public TransferTest {
 protected:
  static bool PausedByTag(const BaseTransfer& transfer) {
    return transfer.GetFolderState()->IsPausedBy(FolderState::kPausedByTag);
  }

};

TEST_F(TransferSettingsTest, AnEmptyDictionaryResetsOnlyTheFoldersOwnValues) {
  TestTransfer transfer(creator_);
  TransferSettings& own = *transfer.GetSettings();
  global_settings_->SetByIndex<int32_t>(kConnectMorePeersInterval, 44);
  ASSERT_TRUE(own.SetByIndex<int32_t>(kUpdatePeerStatInterval, 9));
  ASSERT_TRUE(own.SetByIndex<std::string>(kPriorityPeers, ""));
  log_.Clear();

  transfer.ApplySettings(BencodedDict());

  EXPECT_FALSE(own.HasLocalValue(kUpdatePeerStatInterval));
  EXPECT_FALSE(own.HasLocalValue(kPriorityPeers));
  EXPECT_EQ(own.Get<int32_t>(kConnectMorePeersInterval), 44) << "the parent's value shows through";
  EXPECT_EQ(LinesWith("Reset transfer setting"), 2u);
  EXPECT_TRUE(
      log_.Contains("SF[0000:0000]: Reset transfer setting \"update_peer_stat_interval\" to default value"));
  EXPECT_TRUE(log_.Contains("SF[0000:0000]: Reset transfer setting \"priority_peers\" to default value"));
  EXPECT_EQ(global_settings_->Get<int32_t>(kConnectMorePeersInterval), 44);
}

TEST_F(TransferSettingsTest, ADictionaryIsAppliedNameByNameAndRefusalsAreLogged) {
  TestTransfer transfer(creator_);
  TransferSettings& own = *transfer.GetSettings();
  ASSERT_TRUE(own.SetByIndex<int32_t>(kConnectMorePeersInterval, 3));
  ASSERT_TRUE(own.SetByIndex<bool>(kFolderDefaultsUseRelay, false, true));
  log_.Clear();

  BencodedDict settings;
  settings.SetInt("update_peer_stat_interval", 21);
  settings.SetTextCStr("folder_defaults.known_hosts", "peer.example:4000");
  settings.SetTextCStr("folder_defaults.lan_discovery_mode", "not a number");
  settings.SetBool("folder_defaults.use_relay", true);
  settings.SetInt("no_such_setting", 1);
  transfer.ApplySettings(settings);

  EXPECT_EQ(own.Get<int32_t>(kUpdatePeerStatInterval), 21);
  EXPECT_EQ(own.Get<std::string>(kFolderDefaultsKnownHosts), "peer.example:4000");
  EXPECT_FALSE(own.HasLocalValue(kConnectMorePeersInterval)) << "absent from the dictionary: reset";
  EXPECT_FALSE(own.Get<bool>(kFolderDefaultsUseRelay)) << "a read-only value stays";
  EXPECT_EQ(own.Get<int32_t>(kFolderDefaultsLanDiscoveryMode), 3) << "a value of another kind is not taken";

  EXPECT_TRUE(log_.Contains("Settings: \"folder_defaults.use_relay\" is RO, has not been changed"));
  EXPECT_TRUE(log_.Contains(
      "SF[0000:0000]: Can't apply transfer setting 'folder_defaults.use_relay' - incompatible type"));
  EXPECT_TRUE(
      log_.Contains("SF[0000:0000]: Can't apply transfer setting 'folder_defaults.lan_discovery_mode' - "
                    "incompatible type"));
  EXPECT_EQ(LinesWith("Can't apply transfer setting"), 2u);
  EXPECT_EQ(LinesWith("Reset transfer setting"), 1u);
  EXPECT_EQ(transfer.GetKnownHosts().Count(), 1u) << "the store's change reached the known hosts";
}

TEST_F(TransferSettingsTest, AReadOnlyValueMissingFromTheDictionaryIsNotReset) {
  TestTransfer transfer(creator_);
  TransferSettings& own = *transfer.GetSettings();
  ASSERT_TRUE(own.SetByIndex<int32_t>(kUpdatePeerStatInterval, 9, true));
  log_.Clear();

  transfer.ApplySettings(BencodedDict());

  EXPECT_EQ(own.Get<int32_t>(kUpdatePeerStatInterval), 9);
  EXPECT_TRUE(log_.Contains("Reset transfer setting \"update_peer_stat_interval\" to default value"));
  EXPECT_TRUE(log_.Contains("Settings: \"update_peer_stat_interval\" is RO, has not been reset"));
}

// The condition is built from the text and checked at once against the
// device's tags.
TEST_F(TransferSettingsTest, PauseIfWatchesTheTagForTheExpectedValue) {
  struct Case {
    const char* name;
    const char* pause_if;
    std::optional<std::string> location;  // the device's tag; none: absent
    bool paused;
    bool watched;
  };
  const Case cases[] = {
      {"equal signs after the first are dropped", "location=office=2", "office2", true, true},
      {"the dropped sign is not restored", "location=office=2", "office=2", false, true},
      {"plain value", "location=home", "home", true, true},
      {"whole value only", "location=home", "homes", false, true},
      {"absent tag waits for the next change", "location=home", std::nullopt, false, true},
      {"empty expected value against a set tag", "location=", "home", false, true},
      {"no equal sign: no condition", "location", "location", false, false},
      {"no tag name: no condition", "=home", "home", false, false},
      {"empty text: no condition", "", "home", false, false},
  };
  for (const Case& c : cases) {
    host_.tags = TagMap();
    if (c.location) host_.tags.Set(Tag{"location", *c.location, 1});
    TestTransfer transfer(creator_);
    BencodedDict settings;
    settings.SetTextCStr("pause_if", c.pause_if);
    transfer.ApplySettings(settings);
    EXPECT_EQ(PausedByTag(transfer), c.paused) << c.name;
    EXPECT_EQ(transfer.GetTagConditions().GetRegisteredTagNames().count("location"), c.watched ? 1u : 0u)
        << c.name;
  }
}

TEST_F(TransferSettingsTest, AnEmptyExpectedValueMatchesAnAbsentTag) {
  TestTransfer transfer(creator_);
  host_.tags.Set(Tag{"location", "home", 1});
  BencodedDict settings;
  settings.SetTextCStr("pause_if", "location=");
  transfer.ApplySettings(settings);
  EXPECT_FALSE(PausedByTag(transfer));

  transfer.ApplyTags(TagMap());
  EXPECT_TRUE(PausedByTag(transfer)) << "a tag the device lacks has the empty value";
  transfer.ApplyTags(host_.tags);
  EXPECT_FALSE(PausedByTag(transfer));
}

TEST_F(TransferSettingsTest, APauseByTagFollowsTheTagsAndEndsWithTheCondition) {
  TestTransfer transfer(creator_);
  host_.tags.Set(Tag{"location", "office", 1});
  const auto apply_pause_if = [&transfer](const char* text) {
    BencodedDict settings;
    settings.SetTextCStr("pause_if", text);
    transfer.ApplySettings(settings);
  };
  apply_pause_if("location=office");
  ASSERT_TRUE(PausedByTag(transfer));

  TagMap moved;
  moved.Set(Tag{"location", "home", 2});
  transfer.ApplyTags(moved);
  EXPECT_FALSE(PausedByTag(transfer));
  transfer.ApplyTags(host_.tags);
  EXPECT_TRUE(PausedByTag(transfer));

  // A changed text with a nameless tag must not leave the old pause behind.
  apply_pause_if("=office");
  EXPECT_FALSE(PausedByTag(transfer));
  EXPECT_TRUE(transfer.GetTagConditions().GetRegisteredTagNames().empty());

  apply_pause_if("location=office");
  ASSERT_TRUE(PausedByTag(transfer));
  apply_pause_if("location");
  EXPECT_FALSE(PausedByTag(transfer)) << "a text without \"=\" ends the pause";

  apply_pause_if("location=office");
  ASSERT_TRUE(PausedByTag(transfer));
  transfer.ApplySettings(BencodedDict());
  EXPECT_FALSE(PausedByTag(transfer)) << "the reset text has no condition";
  EXPECT_TRUE(transfer.GetTagConditions().GetRegisteredTagNames().empty());
}

TEST_F(TransferSettingsTest, LocalSyncModeForcesAndLocksTheConnectionSettings) {
  TestTransfer transfer(creator_);
  TransferSettings& own = *transfer.GetSettings();
  ASSERT_TRUE(own.SetByIndex<bool>(kFolderDefaultsUseTracker, true));
  log_.Clear();

  transfer.EnableLocalVavoMode();

  EXPECT_TRUE(transfer.IsLocalVavo());
  EXPECT_EQ(own.Get<std::string>(kTunnelProtocols), "inproc");
  EXPECT_EQ(own.Get<int32_t>(kFolderDefaultsLanDiscoveryMode), 0);
  EXPECT_FALSE(own.Get<bool>(kFolderDefaultsUseTracker));
  EXPECT_FALSE(own.Get<bool>(kFolderDefaultsUseRelay));
  for (size_t id : {kTunnelProtocols, kFolderDefaultsLanDiscoveryMode, kFolderDefaultsUseTracker,
                    kFolderDefaultsUseRelay}) {
    ASSERT_TRUE(own.HasLocalValue(id)) << id;
    EXPECT_TRUE(own.Lookup(id)->read_only()) << id;
  }
  EXPECT_EQ(global_settings_->Get<std::string>(kTunnelProtocols), "utp;utp2;tcp;relay;inproc");
  EXPECT_TRUE(log_.Contains("SF[0000:0000]: enabled local sync mode"));
  EXPECT_FALSE(log_.Contains("is RO"));

  log_.Clear();
  transfer.EnableLocalVavoMode();
  for (const char* name : {"tunnel_protocols", "folder_defaults.lan_discovery_mode",
                           "folder_defaults.use_tracker", "folder_defaults.use_relay"}) {
    EXPECT_TRUE(log_.Contains(std::string("Settings: \"") + name + "\" is RO, has not been changed")) << name;
  }
  EXPECT_TRUE(log_.Contains("SF[0000:0000]: enabled local sync mode"));

  // Applied settings cannot undo the mode.
  BencodedDict settings;
  settings.SetTextCStr("tunnel_protocols", "tcp");
  transfer.ApplySettings(settings);
  EXPECT_EQ(own.Get<std::string>(kTunnelProtocols), "inproc");
}

TEST_F(TransferSettingsTest, LocalSyncModeLeavesATransportLockedAboveAndForcesTheRest) {
  ASSERT_TRUE(global_settings_->SetByIndex<std::string>(kTunnelProtocols, "tcp", true));
  TestTransfer transfer(creator_);
  log_.Clear();

  transfer.EnableLocalVavoMode();

  TransferSettings& own = *transfer.GetSettings();
  EXPECT_EQ(own.Get<std::string>(kTunnelProtocols), "tcp");
  EXPECT_FALSE(own.HasLocalValue(kTunnelProtocols));
  EXPECT_EQ(own.Get<int32_t>(kFolderDefaultsLanDiscoveryMode), 0);
  EXPECT_FALSE(own.Get<bool>(kFolderDefaultsUseRelay));
  EXPECT_EQ(LinesWith("is RO, has not been changed"), 1u);
  EXPECT_TRUE(log_.Contains("SF[0000:0000]: enabled local sync mode"));
}

TEST_F(TransferSettingsTest, TheEventLogLevelRaisesEverythingAboveFiveToSeven) {
  TestTransfer transfer(creator_);
  EXPECT_EQ(transfer.GetEventLogLevel(), 7) << "the registered default 6";
  struct Case {
    int32_t set;
    int32_t level;
  };
  for (const Case& c : {Case{5, 5}, Case{6, 7}, Case{0, 0}, Case{9, 7}, Case{5, 5}}) {
    ASSERT_TRUE(transfer.GetSettings()->SetByIndex<int32_t>(kTransferEventsLoggingLevel, c.set));
    EXPECT_EQ(transfer.GetEventLogLevel(), c.level) << c.set;
  }
  // A change in the parent reaches a folder that holds no value of its own.
  TestTransfer inheriting(creator_);
  ASSERT_TRUE(global_settings_->SetByIndex<int32_t>(kTransferEventsLoggingLevel, 4));
  EXPECT_EQ(inheriting.GetEventLogLevel(), 4);
}

class PriorityPeersTest : public TransferSettingsTest {
 protected:
  PriorityPeersTest() : saved_local_(GetLocalPeerId()) { SetLocalPeerId(own_); }
  ~PriorityPeersTest() override { SetLocalPeerId(saved_local_); }

  static PeerID Id(uint8_t last) {
    std::array<uint8_t, PeerID::kSize> bytes{};
    bytes[0] = 0x20;
    bytes[19] = last;
    return PeerID::FromBytes(bytes);
  }

  const PeerID saved_local_;
  const PeerID own_ = Id(0xEE);
  const PeerID a_ = Id(0x0A);
  const PeerID b_ = Id(0x0B);
};

TEST_F(PriorityPeersTest, TheListIsRebuiltFromTheText) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<PeerID> peers;
  };
  const std::vector<Case> cases = {
      {"two ids", a_.Format() + ";" + b_.Format(), {a_, b_}},
      {"the device's own id is left out", a_.Format() + ";" + own_.Format() + ";" + b_.Format(), {a_, b_}},
      {"an empty piece between two ids", a_.Format() + ";;" + b_.Format(), {a_, b_}},
      {"the Base32 form", b_.ToBase32() + ";", {b_}},
      {"separators only", ";;", {}},
      {"an all-zero id is no id", std::string(40, '0') + ";" + a_.Format(), {a_}},
      {"an id, an empty piece, junk and the own id", a_.Format() + ";;junk;" + own_.Format(), {a_}},
  };
  for (const Case& c : cases) {
    TestTransfer transfer(creator_);
    ASSERT_TRUE(transfer.GetSettings()->SetByIndex<std::string>(kPriorityPeers, c.text)) << c.name;
    EXPECT_EQ(transfer.GetPriorityPeers(), c.peers) << c.name;
  }
}

TEST_F(PriorityPeersTest, AnEmptyTextClearsTheListAndTheReplayReadsTheParent) {
  ASSERT_TRUE(global_settings_->SetByIndex<std::string>(kPriorityPeers, a_.Format()));
  TestTransfer transfer(creator_);
  EXPECT_EQ(transfer.GetPriorityPeers(), std::vector<PeerID>{a_}) << "the registration's replay";

  ASSERT_TRUE(transfer.GetSettings()->SetByIndex<std::string>(kPriorityPeers, ""));
  EXPECT_TRUE(transfer.GetPriorityPeers().empty());
}

TEST_F(TransferSettingsTest, TheKnownHostsFollowTheirSettingAndAreSaved) {
  TestTransfer transfer(creator_);
  ASSERT_TRUE(transfer.Init(UnmanagedFolderKey::Create(kSettingsTestSecret), nullptr, {}, false));
  EXPECT_FALSE(transfer.GetKnownHosts().GetUseKnownHosts());

  ASSERT_TRUE(
      transfer.GetSettings()->SetByIndex<std::string>(kFolderDefaultsKnownHosts, "a.example:1 b.example:2"));
  EXPECT_EQ(transfer.GetKnownHosts().GetList(), (std::vector<std::string>{"a.example:1", "b.example:2"}));
  EXPECT_TRUE(transfer.GetKnownHosts().GetUseKnownHosts());

  ASSERT_TRUE(transfer.GetSettings()->SetByIndex<std::string>(kFolderDefaultsKnownHosts, ""));
  EXPECT_EQ(transfer.GetKnownHosts().Count(), 0u);
  EXPECT_TRUE(transfer.GetKnownHosts().GetUseKnownHosts()) << "an empty text leaves the switch";

  const std::string saved = Saved(transfer);
  EXPECT_NE(saved.find("6:labelsle15:use_known_hostsi1e5:peers"), std::string::npos) << saved;

  TestTransfer loaded(creator_);
  ASSERT_TRUE(loaded.LoadState(ParseDict(saved), nullptr));
  EXPECT_TRUE(loaded.GetKnownHosts().GetUseKnownHosts());
  EXPECT_EQ(Saved(loaded), saved);
}

TEST_F(TransferSettingsTest, AListChangedInPlaceIsStoredInItsTextAndComesBackFromTheSavedState) {
  TestTransfer transfer(creator_);
  ASSERT_TRUE(transfer.Init(UnmanagedFolderKey::Create(kSettingsTestSecret), nullptr, {}, false));
  transfer.GetKnownHosts().Add("a.example", 1);
  transfer.GetKnownHosts().Add("::1", 41001);
  transfer.StoreKnownHosts();
  EXPECT_EQ(transfer.GetSettings()->Get<std::string>(kFolderDefaultsKnownHosts), "a.example:1,::1:41001,");
  const std::vector<std::string> both = {"a.example:1", "::1:41001"};
  EXPECT_EQ(transfer.GetKnownHosts().GetList(), both);
  EXPECT_FALSE(transfer.GetKnownHosts().GetUseKnownHosts()) << "storing the list leaves the switch";

  TestTransfer loaded(creator_);
  ASSERT_TRUE(loaded.LoadState(ParseDict(Saved(transfer)), nullptr));
  EXPECT_EQ(loaded.GetKnownHosts().GetList(), both);

  transfer.GetKnownHosts().Clear();
  transfer.StoreKnownHosts();
  EXPECT_EQ(transfer.GetSettings()->Get<std::string>(kFolderDefaultsKnownHosts), "");
  TestTransfer emptied(creator_);
  ASSERT_TRUE(emptied.LoadState(ParseDict(Saved(transfer)), nullptr));
  EXPECT_EQ(emptied.GetKnownHosts().Count(), 0u);
}

TEST_F(TransferSettingsTest, ThePeersPolicyIsSharedWithDiscoveryAndFollowsTheLimitList) {
  const PeerID a = PeerID::FromString(std::string(40, 'A'));
  const PeerID b = PeerID::FromString(std::string(40, 'B'));
  ASSERT_TRUE(global_settings_->SetByIndex<TransferSettings::TextList>(kFolderDefaultsLimitPeersTo, {a.Format()}));
  TestTransfer transfer(creator_);
  const std::shared_ptr<PeersPolicy>& policy = transfer.GetPeersPolicy();
  ASSERT_TRUE(policy);
  EXPECT_EQ(transfer.GetDiscoverySettings().GetPeersPolicy(), policy);
  // The registration's replay read the inherited list.
  EXPECT_TRUE(policy->IsPeerAllowed(a));
  EXPECT_TRUE(transfer.GetDiscoverySettings().IsPeerRefused(b));

  ASSERT_TRUE(transfer.GetSettings()->SetByIndex<TransferSettings::TextList>(kFolderDefaultsLimitPeersTo,
                                                                            {b.ToBase32()}));
  EXPECT_FALSE(policy->IsListed(a));
  EXPECT_TRUE(policy->IsPeerAllowed(b));

  ASSERT_TRUE(transfer.GetSettings()->SetByIndex<TransferSettings::TextList>(kFolderDefaultsLimitPeersTo, {}));
  EXPECT_TRUE(policy->IsEmpty());
  EXPECT_FALSE(transfer.GetDiscoverySettings().IsPeerRefused(a));
}

TEST_F(TransferSettingsTest, ASavedLocalSyncFolderIsLockedAgainWhenLoaded) {
  TestTransfer transfer(creator_);
  ASSERT_TRUE(transfer.Init(UnmanagedFolderKey::Create(kSettingsTestSecret), nullptr, {}, false));
  transfer.EnableLocalVavoMode();
  const std::string saved = Saved(transfer);
  EXPECT_NE(saved.find("10:local_vavoi1e"), std::string::npos);

  TestTransfer loaded(creator_);
  ASSERT_TRUE(loaded.LoadState(ParseDict(saved), nullptr));
  EXPECT_TRUE(loaded.IsLocalVavo());
  const TransferSettings& own = *loaded.GetSettings();
  EXPECT_EQ(own.Get<std::string>(kTunnelProtocols), "inproc");
  EXPECT_TRUE(own.Lookup(kTunnelProtocols)->read_only());
  EXPECT_TRUE(own.Lookup(kFolderDefaultsUseRelay)->read_only());
  EXPECT_EQ(Saved(loaded), saved);
}

}  // namespace

}  // namespace zuza
