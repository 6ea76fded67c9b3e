// The manager's work over all folders for other components: the speed
// schedule's holds, and the count and sizes of the user's folders. Service
// folders are the system's own and stay out of all of it. The manager is
// made but not started.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "manager/vavo_manager.h"
#include "support/capture_log.h"
#include "transfer/folder_size_stats.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

// Every size counter of the record is base plus its position, each file
// count base / 10 plus its position, so a wrong sum shows in any of them.
FolderSizeStats Sizes(uint64_t base) {
  static const char* const kNames[] = {
      "treeSize",          "totalFolderSize",    "selectedSizeOnPeer",  "currentSizeOnDisk",
      "payloadSizeOnDisk", "unsyncedSizeOnPeer", "everSyncedSizeOnPeer"};
  BencodedDict saved;
  for (size_t i = 0; i < std::size(kNames); ++i) {
    saved.SetInt64((std::string(kNames[i]) + "_size").c_str(), static_cast<int64_t>(base + i));
    saved.SetInt64((std::string(kNames[i]) + "_files").c_str(), static_cast<int64_t>(base / 10 + i));
  }
  FolderSizeStats stats;
  stats.Load(saved);
  return stats;
}

class FolderTotalsTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  FolderTotalsTest() : locale_(setlocale(LC_ALL, nullptr)) {
    CreateVavoManager();
    manager_ = GetVavoManager();
  }
  ~FolderTotalsTest() override {
    DestroyVavoManager();
    setlocale(LC_ALL, locale_.c_str());
  }

  std::shared_ptr<TestTransfer> Make(uint64_t id, uint64_t size_base, bool service = false,
                                     TestTransfer::TransferType type = TestTransfer::TransferType::kFolder) {
    auto transfer = std::make_shared<TestTransfer>(*manager_->GetRunContext(), nullptr, type);
    transfer->SetId(id);
    transfer->service_folder = service;
    transfer->GetSizeStats() = Sizes(size_base);
    return transfer;
  }

  static int64_t Flag(const BaseTransfer& transfer, const char* key) {
    BencodedDict status;
    transfer.GetFolderState()->GetStatus(status);
    return status.GetInt64(key);
  }

  CaptureLog log_;
  const std::string locale_;
  VavoManager* manager_ = nullptr;
};

TEST_F(FolderTotalsTest, ScheduleHoldsReachEveryTransferButServiceFolders) {
  auto folder = Make(1, 0);
  auto job = Make(2, 0, false, TestTransfer::TransferType::kTransferJob);
  auto service = Make(3, 0, true);
  manager_->RegisterVavoFolder(folder);
  manager_->RegisterTransferJob(job);
  manager_->RegisterServiceFolder(service);

  struct Case {
    const char* key;
    const char* other_key;
    bool upload;
  };
  const Case cases[] = {
      {"uploadPaused", "downloadPaused", true},
      {"downloadPaused", "uploadPaused", false},
  };
  const auto set = [this](bool upload, bool blocked) {
    if (upload)
      manager_->SetUploadBlockedBySchedule(blocked);
    else
      manager_->SetDownloadBlockedBySchedule(blocked);
  };
  const auto get = [this](bool upload) {
    return upload ? manager_->IsUploadBlockedBySchedule() : manager_->IsDownloadBlockedBySchedule();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    set(c.upload, true);
    EXPECT_TRUE(get(c.upload));
    EXPECT_EQ(Flag(*folder, c.key), 1);
    EXPECT_EQ(Flag(*job, c.key), 1);
    EXPECT_EQ(Flag(*service, c.key), 0) << "a service folder keeps serving";
    EXPECT_EQ(Flag(*folder, c.other_key), 0) << "the holds are independent";

    set(c.upload, false);
    EXPECT_FALSE(get(c.upload));
    EXPECT_EQ(Flag(*folder, c.key), 0);
    EXPECT_EQ(Flag(*job, c.key), 0);
  }
}

TEST_F(FolderTotalsTest, CountAndSizesSkipServiceFolders) {
  EXPECT_EQ(manager_->CountUserFolders(), 0u);
  EXPECT_EQ(manager_->GetFolderSizeTotal(), FolderSizeStats());

  manager_->RegisterVavoFolder(Make(1, 1000));
  manager_->RegisterVavoFolder(Make(2, 20000));
  manager_->RegisterServiceFolder(Make(3, 300000, true));
  manager_->RegisterTransferJob(Make(4, 4000000, false, TestTransfer::TransferType::kTransferJob));

  // Folders are counted from the sync folders, which hold no jobs; sizes
  // from every transfer.
  EXPECT_EQ(manager_->CountUserFolders(), 2u);
  const FolderSizeStats total = manager_->GetFolderSizeTotal();
  using Accessor = const FolderSizeCounter& (FolderSizeStats::*)() const;
  const Accessor counters[] = {&FolderSizeStats::TreeSize,
                               &FolderSizeStats::TotalFolderSize,
                               &FolderSizeStats::SelectedSizeOnPeer,
                               &FolderSizeStats::CurrentSizeOnDisk,
                               &FolderSizeStats::PayloadSizeOnDisk,
                               &FolderSizeStats::UnsyncedSizeOnPeer,
                               &FolderSizeStats::EverSyncedSizeOnPeer};
  for (uint32_t i = 0; i < std::size(counters); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((total.*counters[i])().GetSize(), 1000u + 20000u + 4000000u + 3 * i);
    EXPECT_EQ((total.*counters[i])().GetFiles(), 100u + 2000u + 400000u + 3 * i);
  }
}

}  // namespace

}  // namespace zuza
