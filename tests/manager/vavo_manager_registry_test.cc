// The manager's registry of transfers: registration and its notifications,
// the lists' order, the lookups, removal, the expired-jobs clean-up and the
// event counter. Transfers are TestTransfers; the manager is made but not
// started.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/entry_test_keys.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/test_secret.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

// Records the registry's notifications as "<what> <id>".
class CoreListenerRecorder : public VavoCoreListener {
 public:
  void OnTransferAdded(BaseTransfer* transfer) override { Note("added", transfer); }
  void OnVavoFolderRegistered(BaseTransfer* transfer) override { Note("registered", transfer); }
  void OnServiceFolderAdded(BaseTransfer* transfer) override { Note("service", transfer); }
  void OnTransferRemoved(BaseTransfer* transfer, bool flag) override {
    Note(flag ? "removed-all" : "removed", transfer);
  }

  std::vector<std::string> events;

 private:
  void Note(const char* what, BaseTransfer* transfer) {
    events.push_back(std::string(what) + " " + std::to_string(transfer->GetId()));
  }
};

std::vector<uint64_t> Ids(const std::vector<BaseTransfer*>& list) {
  std::vector<uint64_t> ids;
  for (const BaseTransfer* transfer : list) ids.push_back(transfer->GetId());
  return ids;
}

std::vector<uint64_t> Ids(const std::vector<std::shared_ptr<BaseTransfer>>& list) {
  std::vector<uint64_t> ids;
  for (const std::shared_ptr<BaseTransfer>& transfer : list) ids.push_back(transfer->GetId());
  return ids;
}

class RegistryTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  RegistryTest() : locale_(setlocale(LC_ALL, nullptr)) {
    CreateVavoManager();
    manager_ = GetVavoManager();
    RegisterCoreListener(CoreListenerEntry(&recorder_, "CoreListenerRecorder"));
  }
  ~RegistryTest() override {
    UnregisterCoreListener(&recorder_);
    DestroyVavoManager();
    setlocale(LC_ALL, locale_.c_str());
  }

  std::shared_ptr<TestTransfer> Make(uint64_t id, int32_t priority = 0,
                                     std::shared_ptr<FolderKey> key = nullptr, const std::string& path = "") {
    auto transfer = std::make_shared<TestTransfer>(*manager_->GetRunContext(), std::move(key));
    transfer->SetId(id);
    transfer->SetPriority(priority);
    transfer->SetPath(path);
    return transfer;
  }

  static std::shared_ptr<FolderKey> Key(const char* secret) { return UnmanagedFolderKey::Create(secret); }

  const std::string locale_;
  VavoManager* manager_ = nullptr;
  CoreListenerRecorder recorder_;
};

TEST_F(RegistryTest, RegistrationKeepsEachListByPriorityAndAnnouncesOnce) {
  EXPECT_FALSE(manager_->RegisterTransfer(nullptr));
  auto low = Make(1, 1);
  auto high = Make(2, 5);
  auto middle = Make(3, 3);
  auto job = Make(4, 4);
  auto service = Make(5, 9);
  manager_->RegisterVavoFolder(low);
  manager_->RegisterVavoFolder(high);
  manager_->RegisterVavoFolder(middle);
  EXPECT_TRUE(manager_->RegisterTransferJob(job));
  manager_->RegisterServiceFolder(service);

  EXPECT_EQ(Ids(manager_->GetTransfers()), (std::vector<uint64_t>{5, 2, 4, 3, 1}));
  EXPECT_EQ(Ids(manager_->GetSyncFolders()), (std::vector<uint64_t>{5, 2, 3, 1}));
  EXPECT_EQ(Ids(manager_->GetTransferJobs()), (std::vector<uint64_t>{4}));
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"added 1", "registered 1", "added 2", "registered 2", "added 3",
                                      "registered 3", "added 4", "added 5", "service 5"}));

  // A second registration of anything changes nothing and raises nothing.
  recorder_.events.clear();
  EXPECT_FALSE(manager_->RegisterTransfer(low));
  manager_->RegisterVavoFolder(high);
  manager_->RegisterServiceFolder(service);
  EXPECT_FALSE(manager_->RegisterTransferJob(job));
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_EQ(manager_->GetTransfers().size(), 5u);
  EXPECT_EQ(manager_->GetSyncFolders().size(), 4u);
  EXPECT_EQ(manager_->GetTransferJobs().size(), 1u);
}

TEST_F(RegistryTest, OwnListenerListsFollowTheGlobalList) {
  auto folder = Make(1);
  auto service = Make(2);
  manager_->RegisterVavoFolder(folder);
  manager_->RegisterServiceFolder(service);

  // A sync folder starts with the global listeners, a service folder
  // without them.
  recorder_.events.clear();
  folder->GetListeners().Notify(&VavoCoreListener::OnTransferAdded, folder.get());
  service->GetListeners().Notify(&VavoCoreListener::OnTransferAdded, service.get());
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"added 1"}));

  // Later registrations and removals reach every registered transfer.
  CoreListenerRecorder late;
  ASSERT_TRUE(RegisterCoreListener(CoreListenerEntry(&late, "Late")));
  folder->GetListeners().Notify(&VavoCoreListener::OnTransferAdded, folder.get());
  service->GetListeners().Notify(&VavoCoreListener::OnTransferAdded, service.get());
  EXPECT_EQ(late.events, (std::vector<std::string>{"added 1", "added 2"}));
  ASSERT_TRUE(UnregisterCoreListener(&late));
  folder->GetListeners().Notify(&VavoCoreListener::OnTransferAdded, folder.get());
  EXPECT_EQ(late.events.size(), 2u);
}

TEST_F(RegistryTest, LookupsFindTheRegisteredTransfers) {
  TempDir dir;
  auto key = Key(kSecretA);
  auto origin = Make(1, 0, key, dir.path());
  auto copy = Make(2, 5, Key(kSecretA), dir.Path("copy"));
  copy->MakeInProcessCopy(*origin);
  auto job = Make(3, 9, Key(kSecretA));
  auto other = Make(4, 0, nullptr, "/outer");
  other->SetFilesController(
      MakeTestFilesController(other->GetSettings(), "/outer"));
  manager_->RegisterVavoFolder(origin);
  manager_->RegisterVavoFolder(copy);
  manager_->RegisterVavoFolder(other);
  manager_->RegisterTransferJob(job);
  const ByteVector& share_id = key->GetKeyId();
  const ByteVector unknown(share_id.size(), 0);

  EXPECT_EQ(manager_->FindTransferById(3), job.get());
  EXPECT_EQ(manager_->FindTransferById(7), nullptr);
  size_t index = 99;
  EXPECT_EQ(manager_->FindFolderById(3, &index), nullptr) << "a job is no sync folder";
  EXPECT_EQ(index, 99u);
  EXPECT_EQ(manager_->FindFolderById(1, &index), origin.get());
  EXPECT_EQ(manager_->GetSyncFolders()[index], origin.get());

  // The path is compared in its canonical form.
  EXPECT_EQ(manager_->FindFolderByPath(dir.path() + "//"), origin.get());
  EXPECT_EQ(manager_->FindFolderByPath(dir.Path("copy")), copy.get());
  EXPECT_EQ(manager_->FindFolderByPath(dir.Path("none")), nullptr);

  // In-process copies are skipped even when they come first.
  EXPECT_EQ(manager_->FindFolderByShareId(share_id), origin.get());
  EXPECT_EQ(manager_->FindTransferByShareId(share_id), job.get());
  EXPECT_EQ(manager_->FindFolderByShareId(unknown), nullptr);
  EXPECT_TRUE(manager_->HasFolderWithShareId(share_id));
  EXPECT_FALSE(manager_->HasFolderWithShareId(unknown));
  manager_->EraseFolder(origin.get(), false, false);
  EXPECT_EQ(manager_->FindFolderByShareId(share_id), nullptr);
  EXPECT_TRUE(manager_->HasFolderWithShareId(share_id)) << "the copy counts";

  // Only folders with a files controller hold paths.
  EXPECT_EQ(manager_->FindFolderContainingPath("/outer/a/b"), other.get());
  EXPECT_EQ(manager_->FindFolderContainingPath("/outer"), nullptr);
  EXPECT_EQ(manager_->FindFolderContainingPath(dir.Path("copy/x")), nullptr);
}

TEST_F(RegistryTest, RemovalHandsOnTheFlagsAndKeepsWhatRefuses) {
  auto stubborn = Make(1, 1);
  auto folder = Make(2, 2);
  auto job = Make(3, 3);
  stubborn->remove_answer = false;
  manager_->RegisterVavoFolder(stubborn);
  manager_->RegisterVavoFolder(folder);
  manager_->RegisterTransferJob(job);
  recorder_.events.clear();

  EXPECT_FALSE(manager_->RemoveFolder(stubborn.get(), true, true));
  EXPECT_EQ(stubborn->remove_calls, (std::vector<std::pair<bool, bool>>{{true, true}}));
  EXPECT_EQ(Ids(manager_->GetSyncFolders()), (std::vector<uint64_t>{2, 1})) << "put back in its place";
  EXPECT_EQ(manager_->GetTransfers().size(), 3u);

  EXPECT_FALSE(manager_->RemoveFolder(job.get(), false, false)) << "a job is no sync folder";
  EXPECT_TRUE(job->remove_calls.empty());
  EXPECT_FALSE(manager_->RemoveFolderById(42, false, false));

  std::weak_ptr<TestTransfer> gone = folder;
  folder.reset();
  EXPECT_TRUE(manager_->RemoveFolderById(2, false, true));
  EXPECT_TRUE(gone.expired()) << "the manager held the last reference";
  EXPECT_EQ(Ids(manager_->GetSyncFolders()), (std::vector<uint64_t>{1}));

  EXPECT_TRUE(manager_->EraseFolder(job.get(), false, false));
  EXPECT_TRUE(manager_->GetTransferJobs().empty());
  EXPECT_EQ(Ids(manager_->GetTransfers()), (std::vector<uint64_t>{1}));
  // Only the folder's own listeners hear of its removal; the job has none.
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"removed-all 1", "removed 2"}));
}

TEST_F(RegistryTest, RemovalWithCopiesTakesTheFolderAndItsCopies) {
  auto origin = Make(1, 0, Key(kSecretA), "/f/origin");
  auto first = Make(2, 0, Key(kSecretA), "/f/first");
  auto second = Make(3, 0, Key(kSecretA), "/f/second");
  auto stranger = Make(4, 0, Key(VavoSecret::GenerateReadWrite()->c_str()), "/f/stranger");
  for (const auto& copy : {first, second, stranger}) copy->MakeInProcessCopy(*origin);
  auto twin = Make(5, 0, Key(kSecretA), "/f/twin");  // same key, no copy
  for (const auto& folder : {origin, first, second, stranger, twin}) manager_->RegisterVavoFolder(folder);
  second->remove_answer = false;

  // A copy given alone goes alone.
  EXPECT_EQ(manager_->RemoveFolderWithCopies(first.get(), false, false),
            (std::vector<std::string>{"/f/first"}));
  std::vector<std::string> removed = manager_->RemoveFolderWithCopies(origin.get(), true, false);
  EXPECT_EQ(removed, (std::vector<std::string>{"/f/origin"})) << "the copy that refused stays";
  EXPECT_EQ(second->remove_calls, (std::vector<std::pair<bool, bool>>{{true, false}}));
  std::vector<uint64_t> left = Ids(manager_->GetSyncFolders());
  std::sort(left.begin(), left.end());  // equal priorities: no fixed order
  EXPECT_EQ(left, (std::vector<uint64_t>{3, 4, 5}));

  CaptureLog log;
  EXPECT_TRUE(manager_->RemoveFolderWithCopies(nullptr, false, false).empty());
  EXPECT_TRUE(log.Contains("assert"));
}

class PurgeTest : public RegistryTest {
 protected:
  PurgeTest() : saved_now_(CachedNowSeconds.load()) { CachedNowSeconds = 1000000; }
  ~PurgeTest() override {
    CachedNowSeconds = saved_now_;
    manager_->GetRunContext()->settings()->SetByIndex<int32_t>(kKeepExpiredTransferDays, 0);
  }

  const int64_t saved_now_;
};

TEST_F(PurgeTest, ExpiredJobsGoAtMostOnceADayWhileKept) {
  auto expired = Make(1);
  auto fresh = Make(2);
  auto folder = Make(3);
  expired->expired = true;
  manager_->RegisterTransferJob(expired);
  manager_->RegisterTransferJob(fresh);
  manager_->RegisterVavoFolder(folder);

  manager_->PurgeExpiredTransferJobs();
  EXPECT_EQ(manager_->GetTransferJobs().size(), 2u) << "keep_expired_transfer_days 0: never";

  manager_->GetRunContext()->settings()->SetByIndex<int32_t>(kKeepExpiredTransferDays, 3);
  manager_->PurgeExpiredTransferJobs();
  EXPECT_EQ(Ids(manager_->GetTransferJobs()), (std::vector<uint64_t>{2}));
  EXPECT_EQ(expired->remove_calls, (std::vector<std::pair<bool, bool>>{{false, false}}));

  fresh->expired = true;
  CachedNowSeconds += 86399;
  manager_->PurgeExpiredTransferJobs();
  EXPECT_EQ(manager_->GetTransferJobs().size(), 1u) << "within a day of the last run";
  CachedNowSeconds += 1;
  manager_->PurgeExpiredTransferJobs();
  EXPECT_TRUE(manager_->GetTransferJobs().empty());
  EXPECT_EQ(manager_->GetSyncFolders().size(), 1u);
}

TEST_F(RegistryTest, EventCounterWrapsRisesAndHandsOutEachIdOnce) {
  {
    // Before vavo.dat is loaded the counter holds all bits.
    CaptureLog log;
    EXPECT_EQ(manager_->NextEventId(), 0u);
    EXPECT_TRUE(log.Contains("assert"));
  }
  EXPECT_EQ(manager_->NextEventId(), 1u);
  manager_->RaiseEventId(100);
  manager_->RaiseEventId(50);
  EXPECT_EQ(manager_->GetEventCounter(), 100u);
  EXPECT_EQ(manager_->NextEventId(), 101u);

  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::vector<uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, &taken, t] {
      for (int i = 0; i < kPerThread; ++i) taken[t].push_back(manager_->NextEventId());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uint64_t> all;
  for (const auto& ids : taken) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(*all.begin(), 102u);
  EXPECT_EQ(*all.rbegin(), 101u + kThreads * kPerThread);
}

}  // namespace

}  // namespace zuza
