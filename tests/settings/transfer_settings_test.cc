#include "settings/transfer_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/typed_val.h"
#include "support/benc_values.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

using TS = TransferSettings;

// One call of a listener.
struct Call {
  std::string store;
  size_t id;
  std::string value;  // the effective value, saved to text
  bool has_previous;
  std::string previous;
};

std::string Text(const TS::BaseVal* value) {
  if (!value) return "<null>";
  BencodedDict dict;
  value->Save(&dict);
  const BencEntity* entry = dict.Find(value->name().c_str());
  if (entry->IsString()) return entry->GetString();
  return std::to_string(entry->GetInt64());
}

// Records every call, in order, into a log shared by several listeners.
class Recorder : public TS::CallbackListener {
 public:
  Recorder(std::string store, std::vector<Call>* calls) : store_(std::move(store)), calls_(calls) {}
  void OnSettingChanged(size_t id, const TS::BaseVal* value, const TS::BaseVal* previous) override {
    calls_->push_back(Call{store_, id, Text(value), previous != nullptr, previous ? Text(previous) : ""});
  }

 private:
  std::string store_;
  std::vector<Call>* calls_;
};

// A registered root, the global store below it and two folder stores; the
// settings log lines are let through.
class TransferSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSettings(root_.get());
    SetLogMaskSource(&mask_);
  }
  void TearDown() override { SetLogMaskSource(nullptr); }

  std::atomic<uint32_t> mask_{0x8000};
  CaptureLog log_;
  std::shared_ptr<TS> root_ = std::make_shared<TS>(nullptr);
  std::shared_ptr<TS> global_ = std::make_shared<TS>(root_);
  std::shared_ptr<TS> folder_ = std::make_shared<TS>(global_);
  std::shared_ptr<TS> other_ = std::make_shared<TS>(global_);
};

TEST_F(TransferSettingsTest, FolderOverrideIsSeenOnlyBelowIt) {
  for (size_t id = 0; id < TS::kSettingCount; ++id) ASSERT_EQ(folder_->Lookup(id), root_->Lookup(id));
  auto below = std::make_shared<TS>(folder_);
  std::vector<Call> calls;
  Recorder global_listener("global", &calls);
  global_->AddListener(&global_listener);
  calls.clear();

  EXPECT_TRUE(folder_->SetValue(kHistoryMaxEvents, IntValue(50), nullptr));
  EXPECT_EQ(folder_->Get<int32_t>(kHistoryMaxEvents), 50);
  EXPECT_EQ(below->Get<int32_t>(kHistoryMaxEvents), 50);
  EXPECT_EQ(other_->Get<int32_t>(kHistoryMaxEvents), 1000);
  EXPECT_EQ(global_->Get<int32_t>(kHistoryMaxEvents), 1000);
  EXPECT_TRUE(calls.empty());
  global_->RemoveListener(&global_listener);
}

TEST_F(TransferSettingsTest, AddListenerReplaysEveryIdWithoutPrevious) {
  std::vector<Call> calls;
  Recorder listener("folder", &calls);
  folder_->AddListener(&listener);
  ASSERT_EQ(calls.size(), TS::kSettingCount);
  for (size_t id = 0; id < calls.size(); ++id) {
    EXPECT_EQ(calls[id].id, id);
    EXPECT_NE(calls[id].value, "<null>");
    EXPECT_FALSE(calls[id].has_previous);
  }
  EXPECT_EQ(calls[kHistoryMaxEvents].value, "1000");
  folder_->RemoveListener(&listener);
}

TEST_F(TransferSettingsTest, GlobalChangeFansOutDepthFirstSkippingOverrides) {
  // global -> folder -> inner; global -> other (overrides) -> other_inner;
  // global -> last. Creation order is child order.
  auto inner = std::make_shared<TS>(folder_);
  auto other_inner = std::make_shared<TS>(other_);
  auto last = std::make_shared<TS>(global_);
  ASSERT_TRUE(other_->SetValue(kHistoryMaxEvents, IntValue(7), nullptr));

  std::vector<Call> calls;
  Recorder g("global", &calls), g2("global2", &calls), f("folder", &calls), i("inner", &calls),
      o("other", &calls), oi("other_inner", &calls), l("last", &calls);
  global_->AddListener(&g);
  global_->AddListener(&g2);
  folder_->AddListener(&f);
  inner->AddListener(&i);
  other_->AddListener(&o);
  other_inner->AddListener(&oi);
  last->AddListener(&l);
  calls.clear();

  EXPECT_TRUE(global_->SetValue(kHistoryMaxEvents, IntValue(200), nullptr));
  std::vector<std::string> order;
  for (const Call& c : calls) {
    order.push_back(c.store);
    EXPECT_EQ(c.id, kHistoryMaxEvents);
    EXPECT_EQ(c.value, "200");
    EXPECT_TRUE(c.has_previous);
    EXPECT_EQ(c.previous, "1000");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"global", "global2", "folder", "inner", "last"}));
  EXPECT_EQ(other_inner->Get<int32_t>(kHistoryMaxEvents), 7);

  for (auto [store, listener] : {std::pair{global_.get(), &g},
                                 {global_.get(), &g2},
                                 {folder_.get(), &f},
                                 {inner.get(), &i},
                                 {other_.get(), &o},
                                 {other_inner.get(), &oi},
                                 {last.get(), &l}}) {
    store->RemoveListener(listener);
  }
}

TEST_F(TransferSettingsTest, ResetShowsTheInheritedValueAgain) {
  std::vector<Call> calls;
  Recorder f("folder", &calls);
  folder_->AddListener(&f);
  calls.clear();

  folder_->ResetValue(kHistoryMaxEvents);  // nothing held: no call
  EXPECT_TRUE(calls.empty());

  ASSERT_TRUE(folder_->SetValue(kHistoryMaxEvents, IntValue(3), nullptr));
  calls.clear();
  folder_->ResetValue(kHistoryMaxEvents);
  EXPECT_FALSE(folder_->HasLocalValue(kHistoryMaxEvents));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].value, "1000");
  EXPECT_EQ(calls[0].previous, "3");
  folder_->RemoveListener(&f);
}

TEST_F(TransferSettingsTest, ARootKeepsItsValues) {
  root_->ResetValue(kHistoryMaxEvents);
  root_->ClearLocalValue(kHistoryMaxEvents, false);
  EXPECT_TRUE(root_->HasLocalValue(kHistoryMaxEvents));
  EXPECT_EQ(folder_->Get<int32_t>(kHistoryMaxEvents), 1000);
}

TEST_F(TransferSettingsTest, WrongTypeStillOverridesAndNotifies) {
  std::vector<Call> calls;
  Recorder f("folder", &calls);
  folder_->AddListener(&f);
  calls.clear();
  EXPECT_FALSE(folder_->SetString(kLanEncryptData, "yes"));
  EXPECT_TRUE(folder_->HasLocalValue(kLanEncryptData));
  EXPECT_TRUE(folder_->Get<bool>(kLanEncryptData));
  EXPECT_EQ(calls.size(), 1u);

  EXPECT_FALSE(folder_->SetValue(kPeerPendingLowat, IntValue(5), nullptr));
  EXPECT_TRUE(folder_->SetString(kPeerPendingLowat, "0.25"));
  EXPECT_EQ(folder_->Get<double>(kPeerPendingLowat), 0.25);
  EXPECT_FALSE(folder_->SetValue(kNetUtp3NagleDelayMax, IntValue(5), nullptr));
  EXPECT_TRUE(folder_->SetString(kNetUtp3NagleDelayMax, "1500"));
  EXPECT_EQ(folder_->Get<TS::Duration>(kNetUtp3NagleDelayMax).count(), 1500);
  folder_->RemoveListener(&f);
}

TEST_F(TransferSettingsTest, ChangedMaskCollectsClasses) {
  uint32_t mask = 0;
  EXPECT_TRUE(global_->SetValue(kHistoryMaxEvents, IntValue(1000), &mask));  // unchanged
  EXPECT_EQ(mask, 0u);
  EXPECT_TRUE(global_->SetValue(kPeerDataTimeout, IntValue(1), &mask));
  EXPECT_EQ(mask, 0x01u);
  EXPECT_TRUE(global_->SetString(kTunnelProtocols, "tcp"));
  EXPECT_TRUE(global_->SetValue(kFolderDefaultsUseTracker, IntValue(0), &mask));
  EXPECT_EQ(mask, 0x83u);
}

TEST_F(TransferSettingsTest, ReadOnlyOnGlobalDropsFolderOverridesAndRefusesChanges) {
  auto inner = std::make_shared<TS>(folder_);
  ASSERT_TRUE(folder_->SetValue(kHistoryMaxEvents, IntValue(3), nullptr));
  ASSERT_TRUE(inner->SetValue(kHistoryMaxEvents, IntValue(4), nullptr));
  std::vector<Call> calls;
  Recorder f("folder", &calls);
  folder_->AddListener(&f);
  calls.clear();

  ASSERT_TRUE(global_->SetByIndex<int32_t>(kHistoryMaxEvents, 5, true));
  EXPECT_FALSE(folder_->HasLocalValue(kHistoryMaxEvents));
  EXPECT_FALSE(inner->HasLocalValue(kHistoryMaxEvents));
  EXPECT_EQ(inner->Get<int32_t>(kHistoryMaxEvents), 5);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].value, "5");
  EXPECT_EQ(calls[0].previous, "1000");  // the global store's effective value before
  calls.clear();

  log_.Clear();
  EXPECT_FALSE(folder_->SetValue(kHistoryMaxEvents, IntValue(8), nullptr));
  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{"Settings: \"history_max_events\" is RO, has not been changed"});
  EXPECT_FALSE(global_->SetByIndex<int32_t>(kHistoryMaxEvents, 9));
  EXPECT_FALSE(inner->SetString(kHistoryMaxEvents, "9"));
  EXPECT_FALSE(folder_->HasLocalValue(kHistoryMaxEvents));
  EXPECT_TRUE(calls.empty());

  log_.Clear();
  global_->ResetValue(kHistoryMaxEvents);
  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{"Settings: \"history_max_events\" is RO, has not been reset"});
  global_->ClearLocalValue(kHistoryMaxEvents, true);
  EXPECT_EQ(folder_->Get<int32_t>(kHistoryMaxEvents), 5);
  folder_->RemoveListener(&f);
}

TEST_F(TransferSettingsTest, RefusalIsLoggedOnlyUnderTheSettingsMask) {
  ASSERT_TRUE(global_->SetByIndex<bool>(kLanEncryptData, false, true));
  mask_ = 0x80000000;  // the ordinary form would pass; the refusal is strict
  log_.Clear();
  EXPECT_FALSE(global_->SetByIndex<bool>(kLanEncryptData, true));
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(TransferSettingsTest, SetByIndexOfAnotherKindIsReported) {
  log_.Clear();
  EXPECT_FALSE(global_->SetByIndex<bool>(kHistoryMaxEvents, true));
  EXPECT_TRUE(log_.Contains("assert failed"));
  EXPECT_EQ(global_->Get<int32_t>(kHistoryMaxEvents), 1000);
  EXPECT_EQ(global_->Get<bool>(kHistoryMaxEvents), false);  // wrong kind: reported, T{}
}

TEST_F(TransferSettingsTest, OverrideClonesTheRootNotTheParent) {
  ASSERT_TRUE(global_->SetValue(kHistoryMaxEvents, IntValue(77), nullptr));
  TS::BaseVal* local = folder_->GetOrCreateLocal(kHistoryMaxEvents);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(folder_->Get<int32_t>(kHistoryMaxEvents), 1000);
  EXPECT_EQ(folder_->GetOrCreateLocal(kHistoryMaxEvents), local);
}

TEST_F(TransferSettingsTest, NamesAndKindsComeFromTheRoot) {
  EXPECT_EQ(folder_->FindIndexByName("pause_if"), static_cast<int>(kPauseIf));
  EXPECT_EQ(folder_->FindIndexByName("pause_i"), -1);
  EXPECT_EQ(folder_->FindIndexByName("no_such_setting"), -1);
  EXPECT_EQ(folder_->KeyType("pause_if"), typeid(std::string));
  EXPECT_EQ(folder_->KeyType("net.enable_mmsg"), typeid(bool));
  EXPECT_EQ(folder_->KeyType("net.utp3.nagle_delay_max"), typeid(TS::Duration));
  EXPECT_EQ(folder_->KeyType("nope"), typeid(TS::UnknownKeyType));
  EXPECT_EQ(folder_->GetRootShared(), root_);
  EXPECT_EQ(root_->GetRootShared(), root_);
}

TEST_F(TransferSettingsTest, DictionariesInAndOut) {
  BencodedDict in;
  in.SetInt("history_max_events", 12);
  in.SetTextCStr("pause_if", "a=b");
  in.SetInt("no_such_setting", 1);  // skipped without a message
  log_.Clear();
  folder_->LoadFromDict(in);
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_EQ(folder_->Get<int32_t>(kHistoryMaxEvents), 12);
  EXPECT_EQ(folder_->Get<std::string>(kPauseIf), "a=b");

  ASSERT_TRUE(folder_->SetValue(kNetNumaNode, IntValue(0), nullptr));  // held, equal to the default
  BencodedDict all;
  folder_->SaveToDict(&all);
  EXPECT_EQ(all.Size(), 3u);

  BencodedDict diff;
  folder_->SaveDiffToDict(&diff, *root_);
  EXPECT_EQ(diff.Size(), 2u);
  EXPECT_EQ(diff.GetInt("history_max_events", 0), 12);
  EXPECT_EQ(diff.Find("net.numa_node"), nullptr);
}

TEST(TransferSettingsChildren, StoresJoinAndLeaveTheirParent) {
  auto root = std::make_shared<TS>(nullptr);
  RegisterSettings(root.get());
  std::vector<Call> calls;
  Recorder r("child", &calls);
  {
    auto child = std::make_shared<TS>(root);
    child->AddListener(&r);
    calls.clear();
    ASSERT_TRUE(root->SetString(kPauseIf, "x"));
    EXPECT_EQ(calls.size(), 1u);
    child->RemoveListener(&r);
  }
  calls.clear();
  ASSERT_TRUE(root->SetString(kPauseIf, "y"));  // the destroyed child is no longer walked
  EXPECT_TRUE(calls.empty());
}

TEST(TransferSettingsChildren, AChildMadeThroughAWeakReferenceInheritsOrRefusesAParentThatIsGone) {
  auto root = std::make_shared<TS>(nullptr);
  RegisterSettings(root.get());
  std::weak_ptr<TS> weak = root;
  std::shared_ptr<TS> child = MakeChildSettings(weak);
  ASSERT_TRUE(root->SetString(kPauseIf, "x"));
  EXPECT_TRUE(child->HasParent());
  EXPECT_FALSE(child->HasLocalValue(kPauseIf));
  EXPECT_EQ(child->Get<std::string>(kPauseIf), "x");
  // The child keeps its parent alive.
  root.reset();
  EXPECT_FALSE(weak.expired());
  child.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_THROW(MakeChildSettings(weak), std::bad_weak_ptr);
}

}  // namespace

}  // namespace zuza
