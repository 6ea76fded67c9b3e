// The source and receiving kinds with the core lock held: the source's
// paths, its pre-indexing step, a failed source operation, its handshake
// and saved form; the receiver's answers to a peer's tree in each state, to
// a source's new round, and its saved form.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "base/url.h"
#include "entries/vavo_file_entry.h"
#include "entry_errors/file_entry_error.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/linux_vavo_platform_api.h"
#include "settings/setting_ids.h"
#include "files/path_lookup.h"
#include "identity/vavo_secret.h"
#include "platform/monotonic_clock.h"
#include "identity/unmanaged_folder_key.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer/folder_size_stats.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"
#include "transfer/warning_type.h"
#include "transfer_errors/transfer_error.h"
#include "transfer_jobs/job_test_support.h"
#include "transfer_jobs/master_transfer_job.h"
#include "transfer_jobs/slave_transfer_job.h"

namespace zuza {

namespace {

using job_test::kSecret;
using job_test::ParseDict;
using job_test::S;
using job_test::SavedText;
using job_test::ShellCommand;
using job_test::StateRecorder;

// The hooks the transfer calls, reachable from the test.
class ReachableMaster : public MasterTransferJob {
 public:
  using MasterTransferJob::Init;
  using MasterTransferJob::MasterTransferJob;
  using MasterTransferJob::OnSendPeerHandshake;
};

class ReachableReceiver : public SlaveTransferJob {
 public:
  using SlaveTransferJob::OnDownloadError;
  using SlaveTransferJob::Init;
  using SlaveTransferJob::OnFilesFromRemote;
  using SlaveTransferJob::OnRecvPeerHandshake;
  using SlaveTransferJob::SlaveTransferJob;
};

class SourceAndReceiverTest : public ::testing::Test {
 protected:
  SourceAndReceiverTest() {
    // The controllers' databases and ID records go to a storage folder of
    // the test's own: a leftover of an earlier test with the same key
    // would refuse the folder.
    SetStoragePath(storage_.path());
    RegisterSettings(settings_.get());
    creator_.set_settings(settings_);
    // Each controller's databases get names of their own, as the manager's
    // counter gives them.
    creator_.set_next_event_id([this] { return ++event_id_; });
    RefreshClockCache();
  }
  ~SourceAndReceiverTest() override {
    for (const std::shared_ptr<BaseTransfer>& transfer : made_) transfer->RemoveListener(&recorder_);
    made_.clear();
    SetStoragePath(previous_storage_);
  }

  std::shared_ptr<ReachableMaster> NewMaster() {
    auto job = std::make_shared<ReachableMaster>(creator_, UnmanagedFolderKey::Create(kSecret));
    EXPECT_TRUE(job->Init(UnmanagedFolderKey::Create(kSecret), nullptr, listeners_));
    made_.push_back(job);
    return job;
  }
  std::shared_ptr<ReachableReceiver> NewReceiver() {
    auto job = std::make_shared<ReachableReceiver>(creator_, UnmanagedFolderKey::Create(kSecret), dir_.path());
    EXPECT_TRUE(job->Init(UnmanagedFolderKey::Create(kSecret), nullptr, listeners_));
    made_.push_back(job);
    return job;
  }
  // A file of the job's tree that is selected for download and has no
  // data here yet.
  VavoFileEntry* InsertMissingFile(TransferJob& job, const std::string& name) {
    const std::shared_ptr<VavoFilesController>& controller = job.GetFilesController();
    VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
        *job.GetKey(), PathVector(name, controller->GetPathSeparator()), controller->GetRootPath(),
        ByteVector(20, 7), 2, 1000, EntryType::kFile);
    return controller->InsertEntry(entry);
  }
  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  CoreLock lock_;
  FakeClock clock_;
  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  TempDir dir_;
  TempDir storage_;
  const std::string previous_storage_ = GetStoragePath();
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  uint64_t event_id_ = 0;
  RunContext creator_{SettingsView(g_main_settings)};
  // What the file-error listeners hear.
  struct FileRecorder : StateRecorder {
    void OnFileModified(const VavoFileEntry& file, BaseTransfer* /*transfer*/) override {
      modified.push_back(file.GetName());
    }
    void OnFileVavoError(BaseTransfer* /*transfer*/, const VavoFileEntry& /*file*/, int32_t error) override {
      file_errors.push_back(error);
    }
    std::vector<std::string> modified;
    std::vector<int32_t> file_errors;
  };
  FileRecorder recorder_;
  std::vector<CoreListenerEntry> listeners_{CoreListenerEntry(&recorder_, "recorder")};
  // Kept until the recorder leaves their lists.
  std::vector<std::shared_ptr<BaseTransfer>> made_;
};

TEST_F(SourceAndReceiverTest, ASourceTakesItsPathsAndRunsItsPreIndexingStep) {
  std::shared_ptr<ReachableMaster> job = NewMaster();
  EXPECT_EQ(job->GetState(), TransferJobState::kWaitingCommit);
  job->BeginJob();
  EXPECT_EQ(LinesWith("paths is empty"), 1u);
  EXPECT_EQ(job->GetState(), TransferJobState::kWaitingCommit);

  EXPECT_TRUE(job->AddPath(dir_.path() + "/a/../b", "b"));
  EXPECT_TRUE(job->AddPath(dir_.path() + "/b", "b"));
  ASSERT_EQ(job->GetSourcePaths().size(), 2u);
  EXPECT_EQ(job->GetSourcePaths()[0].path, CanonicalizePath(dir_.path() + "/b"));
  EXPECT_EQ(job->GetJobPath(), CanonicalizePath(dir_.path() + "/b"));
  job->SetWorkingDir("/work/here");
  EXPECT_EQ(job->GetJobPath(), "/work/here");

  // No pre-indexing script: on to indexing at once.
  recorder_.states.clear();
  job->BeginJob();
  EXPECT_EQ(recorder_.states, (std::vector<int32_t>{S(TransferJobState::kExecutingPreScript),
                                                    S(TransferJobState::kWorking)}));
  EXPECT_EQ(LinesWith("queued apply_commit message"), 1u);
  EXPECT_EQ(job->GetScriptName(), "");
}

TEST_F(SourceAndReceiverTest, AFailedSourceOperationCompletesTheJobWithItsError) {
  std::shared_ptr<ReachableMaster> job = NewMaster();
  recorder_.states.clear();
  static_cast<BaseTransfer&>(*job).OnFileOperationFailed("/data/x", 2, "open failed");
  EXPECT_EQ(recorder_.states,
            (std::vector<int32_t>{S(TransferJobState::kCriticalError), S(TransferJobState::kCompleted)}));
  EXPECT_EQ(LinesWith("operation failed, path: \"/data/x\", error: 2, message: \"open failed\""), 1u);
  const std::shared_ptr<BaseTransferError> error =
      job->GetFolderState()->FindError(ErrorScope::kPersistent, VAVO_ERROR::SE_OPERATION_ABORTED);
  ASSERT_TRUE(error);
  EXPECT_EQ(static_cast<TransferError&>(*error).GetText(),
            "Error 2 (No such file or directory): \"open failed\" on path: \"/data/x\"");
}

TEST_F(SourceAndReceiverTest, WithoutAFilesLimitTheHandshakeStillCarriesZeros) {
  std::shared_ptr<ReachableMaster> job = NewMaster();
  BencodedDict extra;
  job->OnSendPeerHandshake(nullptr, extra);
  const BencodedDict* record = extra.GetDictConst("transfer_job_prefs.!vavo");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->ToJson(), "{\"accum_count\":0,\"accum_size\":0,\"iteration\":0}");
  EXPECT_EQ(job->FindServiceEntry("transfer_job_prefs.!vavo"), nullptr);
  // Without a limit no round ever ends.
  job->AddPath(dir_.path(), "files");
  EXPECT_FALSE(job->StartNextIteration());
  EXPECT_EQ(LinesWith("starting next iteration"), 0u);
  EXPECT_EQ(job->FindServiceEntry("transfer_job_prefs.!vavo"), nullptr);
}

TEST_F(SourceAndReceiverTest, TheSourcesKeysComeFirstAndReadBack) {
  std::shared_ptr<ReachableMaster> job = NewMaster();
  job->AddPath(dir_.path(), "files");
  job->SetMasterCommand(ShellCommand("true"));
  job->SetWorkingDir("/w");
  const std::string text = SavedText(*job);
  const size_t paths = text.find("9:path_listld4:path");
  const size_t master = text.find("14:master_command");
  const size_t working = text.find("11:working_dir2:/w");
  const size_t finish = text.find("11:finish_time");
  ASSERT_NE(paths, std::string::npos);
  EXPECT_LT(paths, master);
  EXPECT_LT(master, working);
  EXPECT_LT(working, finish);
  EXPECT_NE(text.find("8:job_typei0e"), std::string::npos);

  std::shared_ptr<TransferJob> loaded = TransferJob::Load(creator_, ParseDict(text), nullptr, {});
  ASSERT_TRUE(loaded);
  auto* master_job = dynamic_cast<MasterTransferJob*>(loaded.get());
  ASSERT_NE(master_job, nullptr);
  EXPECT_EQ(master_job->GetSourcePaths(), job->GetSourcePaths());
  EXPECT_EQ(master_job->GetMasterCommand().ToJson(), ShellCommand("true").ToJson());
  EXPECT_EQ(master_job->GetJobPath(), "/w");
}

TEST_F(SourceAndReceiverTest, TheKeyLinkCarriesTheReadOnlySecretTheNameAndTheExpiry) {
  struct Case {
    const char* name;
    int64_t expires_in;
    const char* tail;
  };
  const Case cases[] = {
      {"my files", 0, "&v=3.1"},
      {"", 0, "&v=3.1"},
      {"x", 60, nullptr},
  };
  std::shared_ptr<ReachableMaster> job = NewMaster();
  job->SetUiName("job name");
  const std::string read_only = UnmanagedFolderKey::Create(kSecret)->GetSecret()->GetReadOnlyText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job->SetExpiration(c.expires_in);
    const std::string link = job->GetLink(c.name);
    const std::string name = *c.name ? UrlEncode(c.name) : UrlEncode("job name");
    const std::string head = g_main_settings.share_link_server.Get().value_or("") + "#f=" + name + "&t=6&i=" +
                             read_only;
    EXPECT_EQ(link.substr(0, head.size()), head);
    const std::string expiry = c.expires_in > 0 ? "&e=" + std::to_string(GetWallClockSeconds() + c.expires_in) : "";
    EXPECT_EQ(link.substr(head.size()), expiry + "&v=3.1");
  }
  // Without a files controller there is no link.
  std::shared_ptr<TransferJob> finished = TransferJob::Load(creator_, ParseDict([&] {
                                                              job->SetState(TransferJobState::kCompleted);
                                                              return SavedText(*job);
                                                            }()),
                                                            nullptr, {});
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->GetLink("x"), "");
}

TEST_F(SourceAndReceiverTest, AContinuousSourceSavesItsCommittedHashFirst) {
  std::shared_ptr<TransferJob> job = TransferJob::Create(creator_, TransferJobType::kContinuousMaster,
                                                         UnmanagedFolderKey::Create(kSecret), nullptr, dir_.path(),
                                                         nullptr, listeners_);
  ASSERT_TRUE(job);
  made_.push_back(job);
  EXPECT_EQ(job->GetJobTypeName(), "master_continuous");
  EXPECT_EQ(job->GetState(), TransferJobState::kWaitingCommit);
  EXPECT_EQ(job->GetJobPath(), dir_.path());
  const std::string text = SavedText(*job);
  EXPECT_EQ(text.rfind("d9:tree_hash0:9:path_listld4:path", 0), 0u) << text.substr(0, 80);
  std::shared_ptr<TransferJob> loaded = TransferJob::Load(creator_, ParseDict(text), nullptr, {});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetJobType(), 1);
  EXPECT_EQ(loaded->GetJobPath(), dir_.path());
}

TEST_F(SourceAndReceiverTest, AReceiverAnswersAPeersTreeByItsState) {
  std::shared_ptr<ReachableReceiver> job = NewReceiver();
  struct Case {
    TransferJobState state;
    const char* line;
    TransferJobState after;
  };
  const Case cases[] = {
      {TransferJobState::kWaitingCommit, nullptr, TransferJobState::kWaitingCommit},
      {TransferJobState::kExecutingPostScript, "won't accept files from remote in state \"EXECUTING_POST_SCRIPT\"",
       TransferJobState::kExecutingPostScript},
      {TransferJobState::kExecutingCompleteScript,
       "won't accept files from remote in state \"EXECUTING_COMPLETE_SCRIPT\"",
       TransferJobState::kExecutingCompleteScript},
      {TransferJobState::kSeeding, "tree cnaged in state \"SEEDING\", aborting", TransferJobState::kWaitingCommit},
      {TransferJobState::kWorking, "tree cnaged in state \"WORKING\", aborting", TransferJobState::kWaitingCommit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    job->SetState(c.state);
    log_.Clear();
    job->OnFilesFromRemote({}, nullptr);
    EXPECT_EQ(job->GetState(), c.after);
    if (c.line) {
      EXPECT_EQ(LinesWith(c.line), 1u);
    } else {
      EXPECT_EQ(LinesWith("files from remote"), 0u);
      EXPECT_EQ(LinesWith("tree cnaged"), 0u);
    }
  }
}

TEST_F(SourceAndReceiverTest, AReceiverFollowsTheSourcesRoundsFromItsHandshake) {
  std::shared_ptr<ReachableReceiver> job = NewReceiver();
  BencodedDict none;
  EXPECT_FALSE(job->OnRecvPeerHandshake(nullptr, none));
  BencodedDict same;
  same.AddDict("transfer_job_prefs.!vavo")->SetInt("iteration", 0);
  EXPECT_FALSE(job->OnRecvPeerHandshake(nullptr, same));
  // Held, so that the new controller cannot take the old one's address.
  const std::shared_ptr<VavoFilesController> before = job->GetFilesController();
  BencodedDict next;
  BencodedDict* record = next.AddDict("transfer_job_prefs.!vavo");
  record->SetInt("iteration", 2);
  record->SetInt64("accum_size", 500);
  record->SetInt64("accum_count", 5);
  EXPECT_TRUE(job->OnRecvPeerHandshake(nullptr, next));
  EXPECT_EQ(job->GetIteration(), 2);
  EXPECT_EQ(LinesWith("master node started next iteration 2"), 1u);
  EXPECT_NE(job->GetFilesController(), before);
  ASSERT_TRUE(job->GetFilesController());
  EXPECT_EQ(job->GetState(), TransferJobState::kWaitingCommit);
  // The files synchronised in earlier rounds stay known to the next one.
  ASSERT_TRUE(before->GetSyncedFilesDb());
  EXPECT_EQ(job->GetFilesController()->GetSyncedFilesDb(), before->GetSyncedFilesDb());
  // The round's sizes start over; what the source moved so far is the
  // accumulated record.
  EXPECT_EQ(job->GetSizeStats(), FolderSizeStats{});
  const FolderSizeStats& accumulated = job->GetAccumulatedSizeStats();
  for (const FolderSizeCounter* counter : {&accumulated.TotalFolderSize(), &accumulated.SelectedSizeOnPeer(),
                                           &accumulated.CurrentSizeOnDisk(), &accumulated.PayloadSizeOnDisk()}) {
    EXPECT_EQ(counter->GetSize(), 500u);
    EXPECT_EQ(counter->GetFiles(), 5u);
  }
  EXPECT_EQ(accumulated.TreeSize(), FolderSizeCounter{});
  EXPECT_EQ(accumulated.UnsyncedSizeOnPeer(), FolderSizeCounter{});

  // Figures from a peer that no size can have count as none.
  BencodedDict odd;
  BencodedDict* bad = odd.AddDict("transfer_job_prefs.!vavo");
  bad->SetInt("iteration", 3);
  bad->SetInt64("accum_size", -7);
  bad->SetInt64("accum_count", int64_t{1} << 40);
  EXPECT_TRUE(job->OnRecvPeerHandshake(nullptr, odd));
  EXPECT_EQ(job->GetAccumulatedSizeStats().TotalFolderSize().GetSize(), 0u);
  EXPECT_EQ(job->GetAccumulatedSizeStats().TotalFolderSize().GetFiles(), UINT32_MAX);
}

TEST_F(SourceAndReceiverTest, TheReceiversKeysComeLastAndReadBack) {
  std::shared_ptr<ReachableReceiver> job = NewReceiver();
  BencodedDict next;
  next.AddDict("transfer_job_prefs.!vavo")->SetInt("iteration", 3);
  job->OnRecvPeerHandshake(nullptr, next);
  job->SetCommand(ShellCommand("echo hi"));
  const std::string text = SavedText(*job);
  const size_t path = text.rfind("4:path");
  const size_t desired = text.find("17:desired_tree_hash0:");
  const size_t iteration = text.find("9:iterationi3e");
  ASSERT_NE(desired, std::string::npos);
  EXPECT_LT(text.find("9:folder_id"), path);
  EXPECT_LT(path, desired);
  EXPECT_LT(desired, iteration);

  std::shared_ptr<TransferJob> loaded = TransferJob::Load(creator_, ParseDict(text), nullptr, {});
  ASSERT_TRUE(loaded);
  auto* receiver = dynamic_cast<SlaveTransferJob*>(loaded.get());
  ASSERT_NE(receiver, nullptr);
  EXPECT_EQ(receiver->GetIteration(), 3);
  EXPECT_EQ(receiver->GetPath(), dir_.path());
  EXPECT_EQ(receiver->GetCommand().ToJson(), ShellCommand("echo hi").ToJson());

  // Loaded in a final state a receiver has no files controller.
  BencodedDict completed = ParseDict(text);
  completed.Remove("job_state");
  completed.SetInt("job_state", 10);
  std::shared_ptr<TransferJob> finished = TransferJob::Load(creator_, completed, nullptr, {});
  ASSERT_TRUE(finished);
  EXPECT_FALSE(finished->GetFilesController());
  EXPECT_EQ(finished->GetState(), TransferJobState::kCompleted);
}

TEST_F(SourceAndReceiverTest, AJobsStatusCodeFollowsItsStateItsControllerAndItsPeers) {
  std::shared_ptr<ReachableReceiver> job = NewReceiver();
  // Working, with a controller: the folder's own code.
  EXPECT_EQ(job->GetTransferStatus(), job->BaseTransfer::GetTransferStatus());
  EXPECT_NE(job->GetTransferStatus(), TransferStatusCode::kCannotGoOn);

  // A disk-space error holds up only a job that still needs a file.
  job->GetFolderState()->SetError(
      std::make_shared<TransferError>(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, ""));
  EXPECT_NE(job->GetTransferStatus(), TransferStatusCode::kCannotGoOn);
  ASSERT_TRUE(InsertMissingFile(*job, "big.bin"));
  EXPECT_EQ(job->GetTransferStatus(), TransferStatusCode::kCannotGoOn);

  // Finished: never connected, then no peers.
  job->SetState(TransferJobState::kCompleted);
  EXPECT_EQ(job->GetTransferStatus(), TransferStatusCode::kNeverConnected);
  job->GetCounters().ever_connected = true;
  EXPECT_EQ(job->GetTransferStatus(), TransferStatusCode::kNoPeers);

  // Loaded finished, a job has no controller: it cannot go on below
  // COMPLETED.
  std::shared_ptr<TransferJob> loaded = TransferJob::Load(creator_, ParseDict(SavedText(*job)), nullptr, {});
  ASSERT_TRUE(loaded);
  loaded->SetState(TransferJobState::kSeeding);
  EXPECT_EQ(loaded->GetTransferStatus(), TransferStatusCode::kCannotGoOn);
}

TEST_F(SourceAndReceiverTest, DataStaysWhileTheJobsScriptsRun) {
  struct Case {
    TransferJobState state;
    TransferAllowance allowed;
  };
  const Case cases[] = {
      {TransferJobState::kWaitingCommit, {true, true}},
      {TransferJobState::kExecutingPreScript, {false, false}},
      {TransferJobState::kWorking, {true, true}},
      {TransferJobState::kExecutingPostScript, {false, false}},
      {TransferJobState::kSeeding, {true, true}},
      {TransferJobState::kExecutingCompleteScript, {false, true}},
      {TransferJobState::kArchivingLogs, {false, true}},
      {TransferJobState::kCompleted, {true, true}},
  };
  std::shared_ptr<ReachableReceiver> job = NewReceiver();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    job->SetState(c.state);
    EXPECT_EQ(job->IsTransferAllowed(), c.allowed);
  }
}

TEST_F(SourceAndReceiverTest, TheTopLevelListingLeavesOutWhatTheJobIgnores) {
  std::shared_ptr<ReachableReceiver> job = NewReceiver();
  ASSERT_TRUE(InsertMissingFile(*job, "report.txt"));
  ASSERT_TRUE(InsertMissingFile(*job, ".DS_Store"));
  const TransferJob::TopLevelPaths listing = job->GetTopLevelPaths();
  EXPECT_EQ(listing.local_path, dir_.path());
  EXPECT_EQ(listing.paths, (std::vector<std::string>{"report.txt"}));
  EXPECT_EQ(job->GetTopLevelItemPaths(), (std::vector<std::string>{"report.txt"}));

  job->Finish(TransferJobState::kExpired);
  EXPECT_TRUE(job->GetTopLevelPaths().paths.empty());
  EXPECT_TRUE(job->GetTopLevelItemPaths().empty());
}

TEST_F(SourceAndReceiverTest, AChangedFileIsToldOnceAndIgnoredWhenTheFolderSaysSo) {
  std::shared_ptr<ReachableReceiver> job = NewReceiver();
  VavoFileEntry* entry = InsertMissingFile(*job, "a.txt");
  ASSERT_TRUE(entry);
  const auto changed = std::make_shared<FileEntryError>(FileEntryErrorKind::kFileChanged, 0);
  job->OnTorrentUnloaded(entry, changed);
  job->OnTorrentUnloaded(entry, changed);
  EXPECT_EQ(recorder_.modified, (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(recorder_.file_errors, (std::vector<int32_t>{2}));
  EXPECT_FALSE(entry->HasFlag(VavoFileEntry::kModificationIgnored));
  EXPECT_EQ(LinesWith("Will ignore modified files"), 0u);

  settings_->SetByIndex<bool>(kIgnoreModifiedFiles, true);
  job->OnTorrentUnloaded(entry, std::make_shared<FileEntryError>(FileEntryErrorKind::kParentChanged, 0));
  EXPECT_TRUE(entry->HasFlag(VavoFileEntry::kModificationIgnored));
  EXPECT_EQ(entry->have_pieces, 0u);
  EXPECT_EQ(LinesWith("Will ignore modified files"), 1u);

  // A locked file is recorded; other errors add nothing.
  job->OnTorrentUnloaded(entry, std::make_shared<FileEntryError>(FileEntryErrorKind::kFileLocked, 0));
  EXPECT_TRUE(job->GetFolderState()->HasWarningOfType(WarningType::kFileLocked));
  job->OnTorrentUnloaded(entry, std::make_shared<FileEntryError>(FileEntryErrorKind::kNoError, 5));
  EXPECT_EQ(recorder_.modified.size(), 1u);
}

TEST_F(SourceAndReceiverTest, AReceiverMovesToANewDestinationWithANewController) {
  std::shared_ptr<ReachableReceiver> job = NewReceiver();
  ASSERT_TRUE(job->GetFilesController());
  // The job's files come from the source, never from watching the folder.
  EXPECT_FALSE(job->GetFilesController()->HasFsNotifications());
  const std::shared_ptr<VavoFilesController> before = job->GetFilesController();
  TempDir other;
  EXPECT_EQ(job->SetPath(LocateUnderHostRules(other.path() + "/./"), true), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(job->GetPath(), CanonicalizePath(other.path()));
  ASSERT_TRUE(job->GetFilesController());
  EXPECT_NE(job->GetFilesController(), before);
  EXPECT_TRUE(before->IsStopped());
  EXPECT_EQ(job->GetFilesController()->GetRootPath(), CanonicalizePath(other.path()));
}

TEST_F(SourceAndReceiverTest, AJobInTheCloudRunsItsScriptsInTheTemporaryFolder) {
  auto receiver = std::make_shared<ReachableReceiver>(creator_, UnmanagedFolderKey::Create(kSecret),
                                                      "cloud:s3/acct/bucket/x");
  EXPECT_EQ(receiver->GetJobPath(), "cloud:s3/acct/bucket/x");
  EXPECT_EQ(receiver->GetLocalPath(), VavoPlatformAPI::GetTempPath());

  std::shared_ptr<ReachableMaster> master = NewMaster();
  master->AddPath("cloud:s3/acct/bucket/src", "src");
  EXPECT_EQ(master->GetLocalPath(), VavoPlatformAPI::GetTempPath());
  EXPECT_EQ(master->GetStatusFilePath().rfind(VavoPlatformAPI::GetTempPath(), 0), 0u);
  master->SetWorkingDir("/w");
  EXPECT_EQ(master->GetLocalPath(), "/w");
}

}  // namespace

}  // namespace zuza
