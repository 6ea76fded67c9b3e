// API version 1's folder methods and folder record against test transfers
// registered with a made but not started manager: selection, hidden
// folders, removal, preferences, and the record's keys.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/api_folder_record.h"
#include "api/json_reply.h"
#include "api/vavo_api.h"
#include "base/bytevector.h"
#include "base/log.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/managed_key_double.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "logging/debug_options.h"
#include "manager/vavo_manager.h"
#include "settings/global_settings_test.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "transfer/test_transfer.h"

namespace zuza {
namespace {

using api_test::ParseJsonReply;
using TransferType = BaseTransfer::TransferType;

// A read/write secret and its read-only form.
constexpr char kSecret[] = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

class HiddenTransfer final : public TestTransfer {
 public:
  using TestTransfer::TestTransfer;
  bool IsHidden() const override { return true; }
};

class RemovalListener final : public VavoCoreListener {
 public:
  void OnTransferRemoved(BaseTransfer* /*transfer*/, bool from_all) override { from_all_.push_back(from_all); }
  std::vector<bool> from_all_;
};

struct Answer {
  int32_t code = -1;
  std::string reply;
  BencEntity json;
  const BencodedDict& Dict() const {
    static const BencodedDict kEmpty;
    return json.AsDict() ? *json.AsDict() : kEmpty;
  }
};

class ApiV1FolderMethodsTest : public GlobalSettingsTest {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    CreateVavoManager();
    manager_ = GetVavoManager();
  }
  void TearDown() override {
    DestroyVavoManager();
    folders_.clear();
    if (DebugOptions* options = GetDebugOptions()) options->features_mask = 0;
  }

  template <typename T = TestTransfer>
  T& Add(uint64_t id, std::shared_ptr<FolderKey> key, TransferType type = TransferType::kFolder) {
    auto folder = std::make_shared<T>(*manager_->GetRunContext(), std::move(key), type);
    folder->SetId(id);
    folder->SetPath("/folders/" + std::to_string(id));
    CoreLock lock;
    if (type == TransferType::kFolder) {
      manager_->RegisterVavoFolder(folder);
    } else {
      manager_->RegisterTransferJob(folder);
    }
    folders_.push_back(folder);
    return *folder;
  }

  static std::shared_ptr<FolderKey> Key(const std::string& secret = kSecret) {
    return UnmanagedFolderKey::Create(secret);
  }

  Answer Call(const std::string& method, std::vector<std::pair<std::string, std::string>> params = {}) {
    BencodedDict dict;
    dict.SetStringObj("method", method);
    for (const auto& [key, value] : params) dict.SetStringObj(key.c_str(), value);
    Answer answer;
    CoreLock lock;
    answer.code = api_.Dispatch(method, dict, answer.reply);
    answer.json = ParseJsonReply(answer.reply);
    return answer;
  }

  VavoManager* manager_ = nullptr;
  std::vector<std::shared_ptr<TestTransfer>> folders_;
  VavoApi api_{&RegisterApiV1Methods};
};

TEST_F(ApiV1FolderMethodsTest, GetFoldersDescribesTheFolderSelectedElseListsTheVisibleOnes) {
  Add(16, Key());
  Add(20, std::make_shared<ManagedKeyDouble>(ByteVector{0xAA}));
  Add<HiddenTransfer>(30, std::make_shared<ManagedKeyDouble>(ByteVector{0xBB}));

  for (const std::string id : {"16", "0x10", "020"}) {
    SCOPED_TRACE(id);
    const Answer one = Call("get_folders", {{"id", id}});
    EXPECT_EQ(one.code, 0);
    EXPECT_EQ(one.Dict().GetInt64("id"), 16) << one.reply;
  }
  // By the share id of a secret; an id that parses wins over the secret.
  EXPECT_EQ(Call("get_folders", {{"secret", kSecret}}).Dict().GetInt64("id"), 16);
  for (const auto& params : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"id", "17"}},
           {{"id", "17"}, {"secret", kSecret}},
           {{"id", std::string("16\0x", 4)}},
           {},
           {{"secret", "nothing"}}}) {
    const Answer list = Call("get_folders", params);
    EXPECT_EQ(list.code, 0);
    ASSERT_TRUE(list.json.IsList()) << list.reply;
    const BencodedList& folders = *list.json.AsList();
    ASSERT_EQ(folders.Size(), 2u) << list.reply;
    EXPECT_EQ(folders.At(0)->AsDict()->GetInt64("id"), 16);
    EXPECT_EQ(folders.At(1)->AsDict()->GetInt64("id"), 20);
  }
}

TEST_F(ApiV1FolderMethodsTest, RemoveFolderReadsFromAllOnlyAsASingleZero) {
  struct Case {
    const char* from_all;  // null: absent
    bool passed;
  };
  const Case cases[] = {{"0", false}, {"00", true}, {"1", true}, {"false", true}, {"", true}, {nullptr, true}};
  uint64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_all ? c.from_all : "(none)");
    RemovalListener listener;
    Add(++id, Key()).AddListener(CoreListenerEntry(&listener, "removal"));
    std::vector<std::pair<std::string, std::string>> params = {{"id", std::to_string(id)}};
    if (c.from_all) params.emplace_back("from_all", c.from_all);
    const Answer removed = Call("remove_folder", params);
    EXPECT_EQ(removed.reply, R"({"error":0})");
    EXPECT_EQ(listener.from_all_, std::vector<bool>{c.passed});
    CoreLock lock;
    EXPECT_EQ(manager_->FindFolderById(id), nullptr);
  }
}

TEST_F(ApiV1FolderMethodsTest, HiddenFoldersAndWrongPidTokensAreRefusedBeforeAnyChange) {
  Add<HiddenTransfer>(7, Key());
  const Answer hidden = Call("remove_folder", {{"id", "7"}});
  EXPECT_EQ(hidden.code, 5);
  EXPECT_TRUE(hidden.reply.empty());
  EXPECT_EQ(Call("remove_folder", {}).code, 2);
  EXPECT_EQ(Call("remove_folder", {{"id", "8"}}).code, 3);

  Add(9, Key());
  const Answer refused = Call("remove_folder", {{"id", "9"}, {"pid_as_token", "1"}});
  EXPECT_EQ(refused.code, 6);
  CoreLock lock;
  EXPECT_NE(manager_->FindFolderById(9), nullptr);
  EXPECT_NE(manager_->FindFolderById(7), nullptr);
}

TEST_F(ApiV1FolderMethodsTest, SelectiveModeEndsTheChangesAndAnswersOnlyItsCode) {
  TestTransfer& folder = Add(5, Key());
  folder.GetSettings()->SetByIndex<bool>(kFolderDefaultsUseTracker, true);
  const Answer answer = Call("set_folder_prefs", {{"id", "5"}, {"use_tracker", "0"}, {"selective_vavo", "1"},
                                                 {"paused", "1"}, {"lazy_indexing", "0"}});
  EXPECT_EQ(answer.code, 0);
  // The switch's code alone.
  ASSERT_TRUE(answer.json.IsDict()) << answer.reply;
  EXPECT_EQ(answer.Dict().Size(), 1u) << answer.reply;
  EXPECT_TRUE(answer.Dict().Find("error")) << answer.reply;
  EXPECT_FALSE(folder.GetSettings()->Get<bool>(kFolderDefaultsUseTracker));
  EXPECT_FALSE(folder.GetFolderState()->IsPausedBy(FolderState::kAnyPauseReason));
}

TEST_F(ApiV1FolderMethodsTest, PreferencesAreAppliedInTheirOrderAndAnswered) {
  TestTransfer& folder = Add(5, Key());
  const Answer before = Call("get_folder_prefs", {{"id", "5"}});
  ASSERT_EQ(before.code, 0);
  // Folders without a files controller: no overwrite_changes, lazy_indexing,
  // posix_fs_acl_mode.
  EXPECT_EQ(before.reply,
            R"({"paused":0,"search_lan":1,"selective_vavo":0,"use_hosts":0,"use_relay_server":1,"use_tracker":1,)"
            R"("use_vavo_trash":0})");

  // A priority alone that is out of range changes nothing, neither the
  // folder's setting nor its order; one in range is taken.
  const TransferSettings& settings = *folder.GetSettings();
  const int32_t priority = settings.Get<int32_t>(kFolderDefaultsTransferPriority);
  const BaseTransfer::PriorityComparator* order = folder.GetPriorityComparator();
  EXPECT_EQ(Call("set_folder_prefs", {{"id", "5"}, {"transfer_priority", "7"}}).reply, before.reply);
  EXPECT_EQ(settings.Get<int32_t>(kFolderDefaultsTransferPriority), priority);
  EXPECT_FALSE(settings.HasLocalValue(kFolderDefaultsTransferPriority));
  EXPECT_EQ(folder.GetPriorityComparator(), order);
  const int32_t other = priority == 2 ? 3 : 2;
  EXPECT_EQ(Call("set_folder_prefs", {{"id", "5"}, {"transfer_priority", std::to_string(other)}}).reply,
            before.reply);
  EXPECT_EQ(settings.Get<int32_t>(kFolderDefaultsTransferPriority), other);

  const Answer changed = Call("set_folder_prefs", {{"id", "5"},
                                                   {"use_relay_server", "0"},
                                                   {"use_tracker", "zero"},
                                                   {"search_lan", "0x0"},
                                                   {"use_hosts", "1"},
                                                   {"paused", "2"}});
  EXPECT_EQ(changed.reply,
            R"({"paused":1,"search_lan":0,"selective_vavo":0,"use_hosts":1,"use_relay_server":0,"use_tracker":0,)"
            R"("use_vavo_trash":0})");
  EXPECT_TRUE(folder.GetFolderState()->IsPausedBy(FolderState::kPausedByUser));
  EXPECT_EQ(Call("set_folder_prefs", {{"id", "5"}, {"paused", "0"}}).Dict().GetInt64("paused", -1), 0);

  // The relay reads off under the debug feature, whatever the setting.
  EXPECT_EQ(Call("set_folder_prefs", {{"id", "5"}, {"use_relay_server", "1"}}).Dict().GetInt64("use_relay_server"),
            1);
  CreateDebugOptions()->features_mask = 0x8;
  EXPECT_EQ(Call("get_folder_prefs", {{"id", "5"}}).Dict().GetInt64("use_relay_server", -1), 0);
  EXPECT_TRUE(folder.GetSettings()->Get<bool>(kFolderDefaultsUseRelay));
}

TEST_F(ApiV1FolderMethodsTest, WithoutPreferenceKeysSettingsAreAppliedByName) {
  TestTransfer& folder = Add(5, Key());
  const ScopedLogMask mask(kLogHttpApi);
  CaptureLog log;
  const int32_t events = folder.GetSettings()->Get<int32_t>(kHistoryMaxEvents);
  Call("set_folder_prefs", {{"id", "5"}, {"history_max_events", std::to_string(events + 7)},
                            {"lazy_indexing", "0"}});
  // A preference key was given: the names are not looked at.
  EXPECT_EQ(folder.GetSettings()->Get<int32_t>(kHistoryMaxEvents), events);

  Call("set_folder_prefs", {{"id", "5"}, {"history_max_events", std::to_string(events + 7)}, {"no_such", "1"}});
  EXPECT_EQ(folder.GetSettings()->Get<int32_t>(kHistoryMaxEvents), events + 7);
  EXPECT_TRUE(folder.GetSettings()->HasLocalValue(kHistoryMaxEvents));

  Call("set_folder_prefs", {{"id", "5"}, {"history_max_events", "many"}});
  EXPECT_EQ(folder.GetSettings()->Get<int32_t>(kHistoryMaxEvents), events + 7);
  EXPECT_TRUE(log.Contains("APIv1: failed to apply history_max_events - incompatible type"));
}

TEST_F(ApiV1FolderMethodsTest, JobsAreFoundWhereMethodsTakeThemAndLackTheFolderOnlyPreferences) {
  TestTransfer& job = Add(40, Key(), TransferType::kTransferJob);
  const Answer prefs = Call("get_folder_prefs", {{"id", "40"}});
  ASSERT_EQ(prefs.code, 0);
  EXPECT_FALSE(prefs.Dict().Find("use_vavo_trash")) << prefs.reply;
  EXPECT_FALSE(prefs.Dict().Find("selective_vavo")) << prefs.reply;
  EXPECT_TRUE(prefs.Dict().Find("use_tracker")) << prefs.reply;

  const Answer hosts = Call("set_folder_hosts", {{"id", "40"}, {"hosts", "10.0.0.1:4000"}});
  EXPECT_EQ(hosts.code, 0);
  EXPECT_EQ(job.GetSettings()->Get<std::string>(kFolderDefaultsKnownHosts), "10.0.0.1:4000");
  // Only folders have their hosts read, and a job is not a folder to list.
  EXPECT_EQ(Call("get_folder_hosts", {{"id", "40"}}).code, 3);
  EXPECT_EQ(Call("set_folder_hosts", {{"id", "40"}}).code, 2);
  EXPECT_EQ(Call("set_folder_path", {{"id", "40"}, {"dir", "/elsewhere"}}).code, 3);
  EXPECT_EQ(Call("add_folder_path", {{"id", "40"}, {"path", "/a"}, {"tree_path", "a"}}).code, 3);
}

TEST_F(ApiV1FolderMethodsTest, PathsJoinOnlyAVirtualFolderAndOnlyUnderPlainTreePaths) {
  TestTransfer& plain = Add(5, Key());
  TestTransfer& virtual_folder = Add(6, Key());
  for (TestTransfer* folder : {&plain, &virtual_folder}) {
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(folder->GetSettings());
    std::shared_ptr<VavoFilesController> files;
    if (folder == &plain) {
      files = VavoFilesController::Create(MakeRunContext(context), 0);
    } else {
      files = std::make_shared<VavoFilesControllerVirtual>(MakeRunContext(context));
    }
    CoreLock lock;
    folder->SetFilesController(files);
  }
  EXPECT_EQ(Call("add_folder_path", {{"id", "5"}, {"path", "/etc/hostname"}, {"tree_path", "a"}}).code, 3);
  EXPECT_EQ(Call("add_folder_path", {{"id", "6"}, {"path", "/etc/hostname"}}).code, 2);
  for (const std::string tree_path : {"", "/a", "a/", "a//b", ".", "a/./b", "..", "a/../b"}) {
    SCOPED_TRACE(tree_path);
    EXPECT_EQ(Call("add_folder_path", {{"id", "6"}, {"path", "/etc/hostname"}, {"tree_path", tree_path}}).code, 3);
  }
}

TEST_F(ApiV1FolderMethodsTest, TheRecordShowsKeysSizesAndState) {
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(kSecret);
  ASSERT_TRUE(secret);
  TestTransfer& read_only = Add(1, Key(secret->GetReadOnlyText()));
  TestTransfer& managed = Add(2, std::make_shared<ManagedKeyDouble>(ByteVector{0x01, 0x02}));

  BencodedDict counters;
  counters.SetInt64("treeSize_files", 4);
  counters.SetInt64("totalFolderSize_files", 10);
  counters.SetInt64("totalFolderSize_size", 1000);
  counters.SetInt64("payloadSizeOnDisk_files", 2);
  read_only.GetSizeStats().Load(counters);
  BencodedDict earlier_rounds;
  earlier_rounds.SetInt64("treeSize_files", 50);
  earlier_rounds.SetInt64("totalFolderSize_files", 3);
  earlier_rounds.SetInt64("totalFolderSize_size", 24);
  earlier_rounds.SetInt64("payloadSizeOnDisk_files", 1);
  read_only.GetAccumulatedSizeStats().Load(earlier_rounds);
  read_only.Pause(FolderState::kPausedByUser, "test");

  BencodedDict record;
  CoreLock lock;
  WriteApiFolder(read_only, record);
  EXPECT_EQ(record.GetString("type"), "read_only");
  EXPECT_EQ(record.GetString("secret"), secret->GetReadOnlyText());
  EXPECT_EQ(record.GetInt64("total_files"), 13);
  EXPECT_EQ(record.GetInt64("total_size"), 1024);
  EXPECT_EQ(record.GetInt64("files"), 3);
  EXPECT_EQ(record.GetInt64("paused"), 1);
  EXPECT_EQ(record.GetInt64("loaded"), 1);
  EXPECT_EQ(record.GetString("dir"), "/folders/1");
  EXPECT_EQ(record.GetString("share_id"), Base32Encode(read_only.GetKey()->GetKeyId()));
  // Not a sync folder object: no invites to list.
  EXPECT_FALSE(record.Find("invites"));

  BencodedDict managed_record;
  WriteApiFolder(managed, managed_record);
  EXPECT_FALSE(managed_record.Find("secret"));
  EXPECT_FALSE(managed_record.Find("type"));
  EXPECT_EQ(managed_record.GetString("share_id"), Base32Encode(ByteVector{0x01, 0x02}));
  EXPECT_EQ(managed_record.GetInt64("paused", -1), 0);
}

}  // namespace
}  // namespace zuza
