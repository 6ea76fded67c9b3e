// The agent's workflow transfer and job folder: the workflow run's kind,
// path, empty record and removal that cancels its pending requests first;
// the folder's tree hash handed out only once indexed or received, and the
// files it still waits for.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/clock_cache.h"
#include "platform/path_macros.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/saved_entry.h"
#include "transfer/vostrel_cpu_job.h"
#include "transfer/vostrel_cpu_vavo_folder.h"

namespace zuza {
namespace agent_job_folder_test {

// The command processor's job as the workflow transfer uses it.
class RecordingJobImpl final : public VostrelCpu::IJobImpl {
 public:
  void OnNewTransfer(std::shared_ptr<FolderKey> key, const BencodedDict& policy) override {
    calls.push_back("transfer " + policy.GetString("workflowTransferId"));
    keys.push_back(std::move(key));
  }
  void ProcessCommand(const BencodedDict& request) override {
    calls.push_back("request " + request.GetString("cmd"));
    ++pending;
  }
  std::string GetJobId() const override { return "run-17"; }
  bool CancelAll() override {
    calls.push_back("cancel " + std::to_string(pending));
    pending = 0;
    return true;
  }
  std::vector<std::string> calls;
  std::vector<std::shared_ptr<FolderKey>> keys;
  int pending = 0;
};

class AgentJobTest : public ::testing::Test {
 protected:
  AgentJobTest() {
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
    RefreshClockCache();
    SetFoldersStoragePathValue(storage_.path());
  }
  ~AgentJobTest() override { SetFoldersStoragePathValue(previous_storage_); }

  static std::string Saved(const BaseTransfer& transfer) {
    VavoSerializer out;
    EXPECT_TRUE(transfer.Serialize(out));
    ByteVector bytes;
    EXPECT_EQ(out.CopyTo(&bytes), 0);
    return AsText(bytes);
  }
  // A file entry of the folder's tree with pieces present of total.
  static VavoFileEntry* AddFile(VavoFilesController& controller, const std::string& path, uint32_t present,
                                uint32_t total, int64_t size) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
        *SecretKey(), PathVector(path), controller.GetRootPath(), ByteVector(20, 7), total, size, EntryType::kFile);
    VavoFileEntry* inserted = controller.InsertEntry(entry);
    EXPECT_NE(inserted, nullptr);
    if (inserted) inserted->have_pieces = present;
    return inserted;
  }

  CoreLock lock_;
  FakeClock clock_;
  FakeTransferHost host_;
  TempDir storage_;
  const std::string previous_storage_ = GetFoldersStoragePath();
  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
};

TEST_F(AgentJobTest, AWorkflowRunIsAFilelessTransferThatCancelsItsRequestsBeforeItGoes) {
  auto impl = std::make_shared<RecordingJobImpl>();
  auto job = std::make_shared<VostrelCpu::Job>(creator_, impl);
  EXPECT_EQ(job->GetTransferType(), BaseTransfer::TransferType::kAgentJob);
  EXPECT_EQ(BaseTransfer::TransferTypeName(job->GetTransferType()), "workflow");
  EXPECT_EQ(job->GetPath(), storage_.path());
  EXPECT_EQ(job->GetJobId(), "run-17");
  EXPECT_FALSE(job->IsOwner());
  EXPECT_FALSE(job->GetFilesController());
  EXPECT_EQ(Saved(*job), "de");

  BencodedDict policy;
  policy.SetText("workflowTransferId", "t-1");
  std::shared_ptr<FolderKey> key = SecretKey();
  job->OnNewTransfer(key, policy);
  EXPECT_EQ(impl->keys.at(0), key);
  for (const char* cmd : {"send", "receive"}) {
    BencodedDict request;
    request.SetText("cmd", cmd);
    job->ProcessCommand(request);
  }
  job->Remove(false, false);
  EXPECT_EQ(impl->calls, (std::vector<std::string>{"transfer t-1", "request send", "request receive", "cancel 2"}));
  EXPECT_EQ(impl->pending, 0);
}

TEST_F(AgentJobTest, TheFoldersTreeHashComesOnlyOnceIndexed) {
  VostrelCpuVavoFolder folder(creator_);
  EXPECT_EQ(folder.GetFolderType(), 3);
  // Without a controller nothing is indexed or received.
  EXPECT_EQ(folder.GetIndexedTreeHash().busy, VostrelCpuVavoFolder::Busy::kIndexing);
  EXPECT_EQ(folder.GetReceivedTreeHash().busy, VostrelCpuVavoFolder::Busy::kReceiving);
  EXPECT_TRUE(folder.GetMissingFiles().empty());

  std::shared_ptr<VavoFilesController> controller = MakeTestFilesController(folder.GetSettings(), "/data/agent");
  folder.SetFilesController(controller);
  AddFile(*controller, "a.bin", 4, 4, 4000);
  const ByteVector hash = controller->GetTree().GetTreeHash();
  ASSERT_FALSE(hash.empty());

  // Never scanned.
  VostrelCpuVavoFolder::TreeHashAnswer answer = folder.GetIndexedTreeHash();
  EXPECT_EQ(answer.busy, VostrelCpuVavoFolder::Busy::kIndexing);
  EXPECT_EQ(VostrelCpuVavoFolder::BusyText(*answer.busy), "busy indexing folder");
  EXPECT_TRUE(folder.GetTreeHash().empty());
  controller->NoteActivity();
  controller->indexing_jobs = 1;
  EXPECT_EQ(folder.GetIndexedTreeHash().busy, VostrelCpuVavoFolder::Busy::kIndexing);
  controller->indexing_jobs = 0;
  controller->StartTrashScan();
  EXPECT_EQ(folder.GetIndexedTreeHash().busy, VostrelCpuVavoFolder::Busy::kIndexing);
  EXPECT_TRUE(folder.GetTreeHash().empty());
  controller->OnTrashScanFinished(0);
  answer = folder.GetIndexedTreeHash();
  EXPECT_FALSE(answer.busy);
  EXPECT_EQ(answer.hash, hash);
  EXPECT_EQ(folder.GetTreeHash(), hash);

  // A changed tree: the kept hash stays until the next update.
  AddFile(*controller, "b.bin", 4, 4, 4000);
  EXPECT_EQ(folder.GetTreeHash(), hash);
  EXPECT_EQ(folder.UpdateTreeHash(), controller->GetTree().GetTreeHash());
  EXPECT_NE(folder.GetTreeHash(), hash);
}

TEST_F(AgentJobTest, FilesWaitingForDataAreListedAndHoldTheReceivedHashBack) {
  VostrelCpuVavoFolder folder(creator_);
  std::shared_ptr<VavoFilesController> controller = MakeTestFilesController(folder.GetSettings(), "/data/agent");
  folder.SetFilesController(controller);
  EXPECT_TRUE(folder.GetMissingFiles().empty());
  EXPECT_FALSE(folder.GetReceivedTreeHash().busy);

  AddFile(*controller, "complete.bin", 4, 4, 4000);
  AddFile(*controller, "empty.bin", 0, 1, 0);
  VavoFileEntry folder_entry = VavoFileEntry::ConstructForPath(*SecretKey(), PathVector("dir"),
                                                               controller->GetRootPath(), EntryType::kFolder);
  ASSERT_NE(controller->InsertEntry(folder_entry), nullptr);
  EXPECT_TRUE(folder.GetMissingFiles().empty());
  EXPECT_FALSE(folder.GetReceivedTreeHash().busy);

  VavoFileEntry* partial = AddFile(*controller, "dir/partial.bin", 3, 4, 4000);
  VavoFileEntry* deleted = AddFile(*controller, "gone.bin", 1, 4, 4000);
  deleted->state = EntryState::kDeleted;
  VavoFileEntry* bound = AddFile(*controller, "bound.bin", 0, 2, 2000);
  bound->SetNameOnDisk("/elsewhere/bound.bin");
  const std::vector<std::string> missing = folder.GetMissingFiles();
  EXPECT_EQ(missing.size(), 3u);
  for (const std::string& path :
       {std::string("dir/partial.bin"), std::string("gone.bin"), std::string("/elsewhere/bound.bin")})
    EXPECT_NE(std::find(missing.begin(), missing.end(), path), missing.end()) << path;

  const ByteVector before = folder.GetTreeHash();
  ASSERT_FALSE(before.empty());
  const VostrelCpuVavoFolder::TreeHashAnswer answer = folder.GetReceivedTreeHash();
  EXPECT_EQ(answer.busy, VostrelCpuVavoFolder::Busy::kReceiving);
  EXPECT_EQ(VostrelCpuVavoFolder::BusyText(*answer.busy), "busy receiving data");
  // The kept hash stays the one handed out before.
  EXPECT_EQ(folder.GetTreeHash(), before);
  for (VavoFileEntry* entry : {partial, deleted, bound}) entry->have_pieces = entry->total_pieces;
  EXPECT_TRUE(folder.GetMissingFiles().empty());
  const VostrelCpuVavoFolder::TreeHashAnswer received = folder.GetReceivedTreeHash();
  EXPECT_FALSE(received.busy);
  EXPECT_EQ(received.hash, controller->GetTree().GetTreeHash());
}

TEST_F(AgentJobTest, ALoadedFolderKeepsItsTypeAndStartsWithoutAHash) {
  VostrelCpuVavoFolder folder(creator_);
  ASSERT_TRUE(folder.InitWithKey(storage_.Path("agent"), storage_.Path("agent"),
                                 UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()), {}, nullptr, false,
                                 4, false, 0x0102030405060708ull));
  const BencodedDict saved = ParseDict(Saved(folder));
  EXPECT_EQ(saved.GetInt("folder_type"), 3);
  VostrelCpuVavoFolder loaded(creator_);
  ASSERT_TRUE(loaded.LoadFolderState(saved, {}, nullptr));
  EXPECT_EQ(loaded.GetFolderType(), 3);
  EXPECT_TRUE(loaded.GetTreeHash().empty());
}

}  // namespace agent_job_folder_test
}  // namespace zuza
