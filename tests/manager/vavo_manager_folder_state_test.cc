// The manager's folders across a restart: each saved in vavo.dat, restored,
// registered once and counted by the load progress.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "files_controller/vavo_files_controller.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"

namespace zuza {

namespace {

// The folder's saved record as JSON, without its files controller's scan
// record: the folder's first scan may start at any moment, also between the
// last save of a run and its end, and a scan cut short by the restart is
// restored as such.
std::string WithoutScanRecord(const BencodedDict& record) {
  BencodedDict holder;
  holder.SetCopy("record", BencView(record));
  BencodedDict* copy = holder.GetDict("record");
  if (BencodedDict* controller = copy->GetDict("fc")) {
    controller->Remove("scan_history");
    controller->Remove("scan_ever_started");
  }
  return copy->ToJson();
}

class RestartFolderEvents : public VavoCoreListener {
 public:
  void OnVavoFolderAdded(BaseTransfer* /*transfer*/) override { ++added; }
  void OnVavoFolderRegistered(BaseTransfer* /*transfer*/) override { ++registered; }
  int added = 0;
  int registered = 0;
};

class ManagerFolderStateTest : public VavoManagerTest {
 protected:
  // Starts a manager with the events among the core listeners and waits
  // until its state is loaded.
  VavoManager* Start(RestartFolderEvents* events) {
    loaded_ = std::make_unique<RecordingListener>();
    CreateVavoManager();
    RegisterCoreListener(CoreListenerEntry(loaded_.get(), "RecordingListener"));
    RegisterCoreListener(CoreListenerEntry(events, "RestartFolderEvents"));
    GetVavoManager()->Start(nullptr);
    loaded_->loaded.get_future().wait();
    return GetVavoManager();
  }

  // "folders" of the vavo.dat on disk.
  BencodedList SavedFolders() const {
    const std::string bytes = ContentsOf(StatePath());
    BencEntity state;
    EXPECT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &state));
    const BencodedList* folders = state.AsDict() ? state.AsDict()->GetListConst("folders") : nullptr;
    return folders ? *folders : BencodedList();
  }

  // Waits until the folder's database is open and its jobs have all run.
  static void WaitUntilSettled(const std::shared_ptr<VavoFilesController>& controller) {
    bool settled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!settled && std::chrono::steady_clock::now() < deadline) {
      {
        CoreLock lock;
        settled = controller->IsInitialized() && controller->IsQueueIdle();
      }
      if (!settled) std::this_thread::yield();
    }
    EXPECT_TRUE(settled);
  }

  std::unique_ptr<RecordingListener> loaded_;
};

TEST_F(ManagerFolderStateTest, AFolderIsSavedRestoredAndRegisteredOnce) {
  // Time stands still: the network thread refreshes the clock cache, and the
  // saved times must not move between the two runs.
  FakeClock clock;
  RefreshClockCache();  // a new folder's date added is the clock's
  const std::string path = dir_.Path("synced");
  uint64_t id = 0;
  std::shared_ptr<VavoFilesController> controller;
  {
    RestartFolderEvents events;
    VavoManager* manager = Start(&events);
    {
      CoreLock lock;
      FolderCreateParams params;
      params.path = path;
      VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
      BaseTransfer* folder = manager->AddFolder(params, &error);
      ASSERT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
      ASSERT_NE(folder, nullptr);
      id = folder->GetId();
      EXPECT_EQ(events.added, 1);
      EXPECT_EQ(events.registered, 1);
      controller = folder->GetFilesController();
      ASSERT_TRUE(controller);
    }
    WaitUntilSettled(controller);
    {
      CoreLock lock;
      EXPECT_TRUE(manager->SaveState());
      controller.reset();
    }
    UnregisterCoreListener(&events);
  }
  DestroyVavoManager();
  ASSERT_TRUE(DirectoryExists(path.c_str()));
  const BencodedList saved = SavedFolders();
  ASSERT_EQ(saved.Size(), 1u);
  EXPECT_EQ(saved.GetDictConst(0)->GetString("path"), CanonicalizePath(path));

  EXPECT_FALSE(log_.Contains("Setup entry job \"CleanTempFilesJob\"")) << "a new folder has none to clean";

  RestartFolderEvents events;
  VavoManager* manager = Start(&events);
  {
    CoreLock lock;
    ASSERT_EQ(manager->GetSyncFolders().size(), 1u);
    const BaseTransfer* folder = manager->GetSyncFolders()[0];
    EXPECT_EQ(folder->GetId(), id);
    EXPECT_EQ(folder->GetPath(), CanonicalizePath(path));
    EXPECT_EQ(events.registered, 1);
    EXPECT_EQ(events.added, 0) << "a restored folder is not new";
    controller = folder->GetFilesController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(manager->GetLoadProgress().GetExpected(), 1);
    EXPECT_EQ(manager->GetLoadProgress().GetLoaded(), 1);
  }
  // The folder's database opens again on the worker threads, and the
  // partial downloads a stopped daemon left are looked for.
  WaitUntilSettled(controller);
  EXPECT_TRUE(log_.Contains("Setup entry job \"CleanTempFilesJob\""));
  {
    CoreLock lock;
    EXPECT_TRUE(manager->SaveState());
  }
  const BencodedList resaved = SavedFolders();
  ASSERT_EQ(resaved.Size(), 1u);
  const BencodedDict& first = *saved.GetDictConst(0);
  const BencodedDict& second = *resaved.GetDictConst(0);
  EXPECT_NE(first.GetInt64("date_added"), 0);
  EXPECT_EQ(WithoutScanRecord(second), WithoutScanRecord(first));
  UnregisterCoreListener(&events);
  controller.reset();
  DestroyVavoManager();
}

TEST_F(ManagerFolderStateTest, FoldersThatDoNotLoadAreDroppedFromTheProgress) {
  // One record without a path, one of a kind no folder object is made for.
  BencodedDict state;
  state.SetTextCStr("version", "3.1.2");
  BencodedList* list = state.AddList("folders");
  list->AddDict()->SetTextCStr("path", "");
  BencodedDict* other_kind = list->AddDict();
  other_kind->SetInt("folder_type", 7);
  other_kind->SetTextCStr("path", dir_.path().c_str());
  state.SetInt64("total_entries", 12);
  const ByteVector bytes = state.Encode();
  dir_.WriteFile("vavo.dat", std::string(bytes.begin(), bytes.end()));

  RestartFolderEvents events;
  VavoManager* manager = Start(&events);
  {
    CoreLock lock;
    EXPECT_TRUE(manager->GetSyncFolders().empty());
    EXPECT_EQ(events.registered, 0);
    EXPECT_EQ(manager->GetLoadProgress().GetExpected(), 0);
    EXPECT_EQ(manager->GetLoadProgress().GetLoaded(), 0);
    EXPECT_EQ(manager->GetLoadProgress().GetTotalEntries(), 12);
  }
  UnregisterCoreListener(&events);
  DestroyVavoManager();
}

}  // namespace

}  // namespace zuza
