// A source job on the real core message thread and disk I/O: its paths are
// indexed into the virtual tree and, once hashed, the commit is published as
// a signed symbolic link at the top of the tree whose payload names the
// tree, the expiration and the flattened commands; a receiver holding the
// same tree without the data takes the commit and waits in WORKING.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "codec/base64.h"
#include "core/core_listeners.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "entries/entry_signature.h"
#include "entries/vavo_file_entry.h"
#include "files/path_lookup.h"
#include "files/path_vector.h"
#include "hashing/hashing_budget.h"
#include "jobs/worker_pool.h"
#include "peers/vavo_peer.h"
#include "platform/monotonic_clock.h"
#include "scripts/script_launcher.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_registry.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_working_directory.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer_jobs/continuous_master_transfer_job.h"
#include "transfer_jobs/job_test_support.h"
#include "transfer_jobs/job_threads_fixture.h"
#include "transfer_jobs/master_transfer_job.h"
#include "transfer_jobs/share_files_transfer_jobs.h"
#include "transfer_jobs/slave_transfer_job.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

using job_test::kSecret;
using job_test::S;
using job_test::ShellCommand;
using job_test::StateRecorder;

class MasterCommitTest : public JobThreadsTest {
 protected:
  void SetUp() override {
    SetStoragePath(storage_.path());
    JobThreadsTest::SetUp();
    std::ofstream(source_.path() + "/a.txt") << "first file";
    ASSERT_EQ(mkdir((source_.path() + "/sub").c_str(), 0700), 0);
    std::ofstream(source_.path() + "/sub/b.txt") << "second file, a little longer";
  }

  void TearDown() override {
    OnCore([&] {
      master_.reset();
      receiver_.reset();
    });
    JobThreadsTest::TearDown();
  }

  // A receiver on the destination with the script, its controller
  // initialised; receiver_ holds it.
  SlaveTransferJob* NewReceiver(const std::shared_ptr<ScriptLauncher>& launcher, const std::string& script) {
    SlaveTransferJob* receiver = nullptr;
    OnCore([&] {
      receiver_ = TransferJob::Create(creator_, TransferJobType::kSlave, UnmanagedFolderKey::Create(kSecret),
                                      disk_io_, destination_.path(), nullptr, {});
      ASSERT_TRUE(receiver_);
      receiver = static_cast<SlaveTransferJob*>(receiver_.get());
      receiver_->SetScriptLauncher(launcher);
      receiver_->AddEnvVar("MARK", "from the job");
      receiver_->SetCommand(ShellCommand(script));
    });
    EXPECT_TRUE(WaitOnCore([&] {
      RefreshClockCache();
      return receiver_->GetFilesController() && receiver_->GetFilesController()->IsInitialized();
    }));
    return receiver;
  }

  // Publishes, in the receiver's tree, a commit naming the tree as it is.
  void CommitTreeAsItIs(int64_t expiration) {
    const std::shared_ptr<VavoFilesController>& controller = receiver_->GetFilesController();
    BencodedDict commit;
    commit.SetText("tree_hash", Base32Encode(controller->GetTree().GetTreeHash()));
    commit.SetInt64("expiration", expiration);
    commit.AddDict("command");
    commit.AddDict("complete_command");
    ASSERT_NE(receiver_->CreateServiceEntry(commit.ToJson(), "transfer_job_commit", -1), nullptr);
  }

  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  TempDir storage_;
  TempDir source_;
  TempDir destination_;
  std::shared_ptr<TransferJob> master_;
  std::shared_ptr<TransferJob> receiver_;
};

TEST_F(MasterCommitTest, TheCommitIsASignedLinkNamingTheIndexedTree) {
  OnCore([&] {
    master_ = TransferJob::Create(creator_, TransferJobType::kMaster, UnmanagedFolderKey::Create(kSecret), disk_io_,
                                  "", nullptr, {});
    ASSERT_TRUE(master_);
    BencodedDict command = ShellCommand("./post.sh");
    command.AddDict("win")->SetText("script", "");
    command.AddDict("osx")->SetText("script", "post");
    master_->SetCommand(command);
    master_->SetExpiration(3600);
    EXPECT_TRUE(master_->AddPath(source_.path() + "/a.txt", "a.txt"));
    EXPECT_TRUE(master_->AddPath(source_.path() + "/sub", "sub"));
    master_->BeginJob();
  });
  // The network thread that refreshes the clock cache in the daemon is not
  // here: the waiting does it, so that the retrying tasks see seconds pass.
  const bool seeded = WaitOnCore([&] {
    RefreshClockCache();
    return master_->GetState() == TransferJobState::kSeeding;
  });
  ASSERT_TRUE(seeded);
  OnCore([&] {
    auto* source = static_cast<MasterTransferJob*>(master_.get());
    EXPECT_TRUE(source->IsCommitApplied());
    EXPECT_FALSE(source->AddPath(source_.path() + "/c.txt", "c.txt"));
    EXPECT_EQ(source->GetSourcePaths().size(), 2u);
    const VavoFileEntry* commit = master_->FindServiceEntry("transfer_job_commit");
    ASSERT_NE(commit, nullptr);
    EXPECT_EQ(commit->type, EntryType::kSymlink);
    EXPECT_EQ(commit->perm, 0755u);
    // Signed with refresh: the version takes the next event id.
    EXPECT_EQ(commit->otime, static_cast<int64_t>(event_id_.load()));
    EXPECT_NE(commit->otime, 0);
    const std::optional<BencodedDict> payload = ParseJsonObject(commit->GetLinkContent());
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->GetDictConst("command")->ToJson(), "{\"linux\":\"./post.sh\",\"osx\":\"post\"}");
    EXPECT_EQ(payload->GetDictConst("complete_command")->ToJson(), "{}");
    EXPECT_EQ(payload->GetInt64("expiration"), master_->GetExpiration());
    // The named tree is the tree without the commit entry itself.
    const std::string named = payload->GetString("tree_hash");
    const VavoFileEntry copy = *commit;
    const std::shared_ptr<VavoFilesController>& controller = master_->GetFilesController();
    controller->DropEntry(controller->FindEntryByComponents(PathVector("transfer_job_commit")));
    EXPECT_EQ(named, Base32Encode(controller->GetTree().GetTreeHash()));
    EXPECT_NE(controller->InsertEntry(copy), nullptr);
    EXPECT_NE(controller->FindEntryByComponents(PathVector("a.txt")), nullptr);
    EXPECT_NE(controller->FindEntryByComponents(PathVector("sub/b.txt")), nullptr);
  });
  EXPECT_TRUE(log_.Contains("created service entry \"transfer_job_commit\" with payload"));
}

TEST_F(MasterCommitTest, AContinuousSourceCommitsEachChangeAndRestsBetween) {
  StateRecorder recorder;
  const std::vector<CoreListenerEntry> listeners{CoreListenerEntry(&recorder, "recorder")};
  OnCore([&] {
    master_ = TransferJob::Create(creator_, TransferJobType::kContinuousMaster, UnmanagedFolderKey::Create(kSecret),
                                  disk_io_, source_.path(), nullptr, listeners);
    ASSERT_TRUE(master_);
  });
  auto* source = static_cast<ContinuousMasterTransferJob*>(master_.get());
  // Scans are the manager's to start; here the test starts them.
  ASSERT_TRUE(WaitOnCore([&] { return master_->GetFilesController()->IsInitialized(); }));
  OnCore([&] { master_->GetFilesController()->StartPeriodicScan(true); });
  // The first indexing changes the tree: committed, then at rest.
  const bool rested = WaitOnCore([&] {
    RefreshClockCache();
    return !source->GetCommittedTreeHash().empty() && master_->GetState() == TransferJobState::kWaitingCommit;
  });
  ASSERT_TRUE(rested);
  ByteVector first;
  OnCore([&] {
    EXPECT_EQ(recorder.states, (std::vector<int32_t>{S(TransferJobState::kWaitingCommit), S(TransferJobState::kWorking),
                                                     S(TransferJobState::kSeeding),
                                                     S(TransferJobState::kWaitingCommit)}));
    EXPECT_NE(master_->FindServiceEntry("transfer_job_commit"), nullptr);
    first = source->GetCommittedTreeHash();
    recorder.states.clear();
    // Unchanged: it stays.
    EXPECT_TRUE(source->CheckTree());
    EXPECT_TRUE(recorder.states.empty());
  });
  std::ofstream(source_.path() + "/c.txt") << "a third file";
  OnCore([&] { master_->GetFilesController()->StartPeriodicScan(true); });
  ASSERT_TRUE(WaitOnCore([&] {
    RefreshClockCache();
    return source->GetCommittedTreeHash() != first && master_->GetState() == TransferJobState::kWaitingCommit;
  }));
  OnCore([&] {
    EXPECT_EQ(recorder.states, (std::vector<int32_t>{S(TransferJobState::kWorking), S(TransferJobState::kSeeding),
                                                     S(TransferJobState::kWaitingCommit)}));
    master_->RemoveListener(&recorder);
  });
}

TEST_F(MasterCommitTest, AReceiverTakesTheCommitWaitsForTheDataThenRunsItsScriptAndSeeds) {
  auto launcher = std::make_shared<ScriptLauncher>(MakeRunContext(creator_));
  SlaveTransferJob* receiver = NewReceiver(launcher, "printf '%s' \"$MARK\" > marker");
  ASSERT_NE(receiver, nullptr);
  OnCore([&] {
    const std::shared_ptr<VavoFilesController>& controller = receiver_->GetFilesController();
    const std::shared_ptr<FolderKey>& key = receiver_->GetKey();
    const ByteVector content(20, 7);
    VavoFileEntry file = VavoFileEntry::ConstructForPathWithContent(*key, PathVector("a.txt"), destination_.path(),
                                                                    content, 1, 10, EntryType::kFile);
    ASSERT_NE(controller->InsertEntry(file), nullptr);
    CommitTreeAsItIs(4000000000);
    receiver->CheckCompletion();
    // The tree is the committed one, but the file's data is not here.
    EXPECT_EQ(receiver_->GetState(), TransferJobState::kWorking);
    EXPECT_EQ(receiver_->GetExpiration(), 4000000000);
    receiver->CheckCompletion();
    EXPECT_EQ(receiver_->GetState(), TransferJobState::kWorking);
    // Without the file only the commit entry is left, which never counts.
    controller->DropEntry(controller->FindEntryByComponents(PathVector("a.txt")));
    receiver->CheckCompletion();
    EXPECT_EQ(receiver_->GetState(), TransferJobState::kExecutingPostScript);
  });
  ASSERT_TRUE(WaitOnCore([&] { return receiver_->GetState() == TransferJobState::kSeeding; }));
  std::ifstream marker(destination_.path() + "/marker");
  std::string text;
  std::getline(marker, text);
  EXPECT_EQ(text, "from the job");
  EXPECT_TRUE(log_.Contains("got commit entry with payload"));
  // Past its expiration the tick queues the expiry on the files controller,
  // whose queue moves the job to EXPIRED.
  OnCore([&] {
    receiver_->SetExpirationTime(GetWallClockSeconds() - 1);
    receiver_->ScheduleStateVavoWithPeers();
  });
  ASSERT_TRUE(WaitOnCore([&] { return receiver_->GetState() == TransferJobState::kExpired; }));
  EXPECT_TRUE(log_.Contains("\"CommitMessage\""));
  OnCore([&] {
    EXPECT_FALSE(receiver_->GetFilesController());
    receiver_.reset();
    launcher.reset();
  });
}

TEST_F(MasterCommitTest, AReceiverThatDeletesUnknownFilesCleansUpBeforeItsScript) {
  auto launcher = std::make_shared<ScriptLauncher>(MakeRunContext(creator_));
  std::ofstream(destination_.path() + "/stranger.txt") << "not part of the transfer";
  SlaveTransferJob* receiver = NewReceiver(launcher, "ls > listing");
  ASSERT_NE(receiver, nullptr);
  StateRecorder recorder;
  OnCore([&] {
    receiver_->AddListener(CoreListenerEntry(&recorder, "recorder"));
    receiver_->GetSettings()->SetByIndex<bool>(kFolderDefaultsDeleteUnknownFiles, true);
    CommitTreeAsItIs(0);
    receiver->CheckCompletion();
  });
  ASSERT_TRUE(WaitOnCore([&] { return receiver_->GetState() == TransferJobState::kSeeding; }));
  OnCore([&] {
    EXPECT_EQ(recorder.states, (std::vector<int32_t>{S(TransferJobState::kWorking), S(TransferJobState::kCleaningUp),
                                                     S(TransferJobState::kExecutingPostScript),
                                                     S(TransferJobState::kSeeding)}));
    receiver_->RemoveListener(&recorder);
    receiver_.reset();
    launcher.reset();
  });
  struct stat info {};
  EXPECT_NE(stat((destination_.path() + "/stranger.txt").c_str(), &info), 0);
}

// Under a files limit the service entries are no files: three files fill a
// limit of 3 and hold the commit back, two leave room and commit. A round
// ends only once a receiver has it: without peers the files stay.
TEST_F(MasterCommitTest, UnderAFilesLimitOnlyFilesCountAndARoundWaitsForAReceiver) {
  settings_->SetByIndex<int32_t>(kTransferJobFilesLimit, 3);
  for (int i = 1; i <= 3; ++i) std::ofstream(source_.path() + "/f" + std::to_string(i)) << std::string(i * 10, 'x');
  struct Case {
    int files;
    bool commits;
  };
  for (const Case& c : {Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE(c.files);
    log_.Clear();
    OnCore([&] {
      master_ = TransferJob::Create(creator_, TransferJobType::kMaster, UnmanagedFolderKey::Create(kSecret),
                                    disk_io_, "", nullptr, {});
      ASSERT_TRUE(master_);
      // The first round record is there from the start.
      const TransferJob::IterationPrefs first = master_->ReadIterationPrefs();
      EXPECT_TRUE(first.valid);
      EXPECT_EQ(first.iteration, 0);
      for (int i = 1; i <= c.files; ++i)
        master_->AddPath(source_.path() + "/f" + std::to_string(i), "f" + std::to_string(i));
      master_->BeginJob();
    });
    size_t files = 0;
    ASSERT_TRUE(WaitOnCore([&] {
      RefreshClockCache();
      const std::shared_ptr<VavoFilesController>& controller = master_->GetFilesController();
      files = 0;
      const VavoFileEntryTree& tree = controller->GetTree();
      for (auto it = tree.Begin(); it != tree.End(); it.Next())
        if (const VavoFileEntry* entry = it.Get()->GetData(); entry && entry->type == EntryType::kFile) ++files;
      return controller->IsQueueIdle() && files == static_cast<size_t>(c.files) &&
             (!c.commits || master_->GetState() == TransferJobState::kSeeding);
    }));
    OnCore([&] {
      auto* master = static_cast<MasterTransferJob*>(master_.get());
      EXPECT_EQ(master->GetFilesController()->IsFilesLimitReached(), !c.commits);
      // The tasks' bodies once more: the full round neither commits nor,
      // without a receiver, ends.
      if (!c.commits) {
        EXPECT_FALSE(master->ApplyCommit());
      }
      EXPECT_FALSE(master->StartNextIteration());
      EXPECT_EQ(master_->GetState(), c.commits ? TransferJobState::kSeeding : TransferJobState::kWorking);
      EXPECT_EQ(master_->ReadIterationPrefs().iteration, 0);
      master_.reset();
    });
    EXPECT_FALSE(log_.Contains("starting next iteration"));
  }
}

TEST_F(MasterCommitTest, ASharedSetIsNamedListedCommittedAndExpiresCountingFromItsCommit) {
  const int32_t ttl = g_main_settings.share_file_ttl.exchange(3);
  TempDir elsewhere;
  std::ofstream(elsewhere.path() + "/x.bin") << "shared from elsewhere";
  int64_t created = 0;
  OnCore([&] {
    created = GetWallClockSeconds();
    master_ = TransferJob::Create(creator_, TransferJobType::kMasterShareFiles, UnmanagedFolderKey::Create(kSecret),
                                  disk_io_, "", nullptr, {});
    ASSERT_TRUE(master_);
    EXPECT_GE(master_->GetExpiration(), created + 259200);
    EXPECT_LE(master_->GetExpiration(), GetWallClockSeconds() + 259200);
    EXPECT_TRUE(master_->AddPath(source_.path() + "/a.txt", ""));
    EXPECT_TRUE(master_->AddPath(source_.path() + "/sub", "sub"));
    EXPECT_TRUE(master_->AddPath(elsewhere.path() + "/x.bin", ""));
    master_->BeginJob();
    EXPECT_EQ(master_->GetName(), "a.txt and 2 more");
    EXPECT_EQ(master_->GetJobPath(), CanonicalizePath(source_.path()));
  });
  g_main_settings.share_file_ttl = ttl;
  ASSERT_TRUE(WaitOnCore([&] {
    RefreshClockCache();
    return master_->GetState() == TransferJobState::kSeeding;
  }));
  int64_t committed = 0;
  OnCore([&] {
    const TransferJob::TopLevelPaths listing = master_->GetTopLevelPaths();
    EXPECT_EQ(listing.local_path, CanonicalizePath(source_.path()));
    EXPECT_EQ(std::set<std::string>(listing.paths.begin(), listing.paths.end()),
              (std::set<std::string>{"a.txt", "sub"}));
    // No files-limited rounds for a share.
    EXPECT_EQ(master_->FindServiceEntry("transfer_job_prefs.!vavo"), nullptr);
    committed = master_->FindServiceEntry("transfer_job_commit")->time;
  });
  // From here on the expiry counts from the commit, not from now.
  ASSERT_TRUE(WaitOnCore([&] {
    RefreshClockCache();
    return GetWallClockSeconds() > committed;
  }));
  const auto commit_expiration = [&] {
    const VavoFileEntry* commit = master_->FindServiceEntry("transfer_job_commit");
    const std::optional<BencodedDict> payload =
        commit ? ParseJsonObject(commit->GetLinkContent()) : std::optional<BencodedDict>();
    return payload ? payload->GetInt64("expiration", -2) : int64_t{-2};
  };
  OnCore([&] {
    master_->SetExpiration(100);
    EXPECT_EQ(master_->GetExpiration(), committed + 100);
    master_->SetExpiration(100000000);
    EXPECT_EQ(master_->GetExpiration(), committed + 86400000);
    master_->SetExpiration(0);
    EXPECT_EQ(master_->GetExpiration(), 0);
  });
  // The commit is written again with the new expiration, keeping its time.
  ASSERT_TRUE(WaitOnCore([&] {
    RefreshClockCache();
    return commit_expiration() == 0;
  }));
  EXPECT_TRUE(log_.Contains("created service entry \"transfer_job_commit\" with payload"));
  OnCore([&] {
    EXPECT_EQ(master_->FindServiceEntry("transfer_job_commit")->time, committed);
    // Completing a share ends it in EXPIRED, with no finish time and with
    // its tree and files kept.
    master_->Complete();
    EXPECT_EQ(master_->GetState(), TransferJobState::kExpired);
    EXPECT_EQ(master_->GetFinishTime(), 0);
    EXPECT_TRUE(master_->GetFilesController());
  });
  struct stat info {};
  EXPECT_EQ(stat((source_.path() + "/a.txt").c_str(), &info), 0);
  EXPECT_EQ(stat((elsewhere.path() + "/x.bin").c_str(), &info), 0);
}


// A peer's folders reach a share's receiver through the real remote-entry
// jobs and are made below the destination. Once the user has put a link in
// place of one of them, a new folder below it is made nowhere: not through
// the link, not relative to the working directory.
TEST_F(MasterCommitTest, AReceivedFolderThatCannotBePlacedIsMadeNowhere) {
  const std::string destination = CanonicalizePath(destination_.path());
  TempDir outside;
  TempDir working;
  ScopedWorkingDirectory cwd(working.path());
  // A secret whose devices sign what they make.
  const std::string secret = VavoSecret::GenerateReadWrite().value();
  OnCore([&] {
    receiver_ = TransferJob::Create(creator_, TransferJobType::kSlaveShareFiles, UnmanagedFolderKey::Create(secret),
                                    disk_io_, destination, nullptr, {});
    ASSERT_TRUE(receiver_);
  });
  ASSERT_TRUE(WaitOnCore([&] {
    RefreshClockCache();
    return receiver_->GetFilesController() && receiver_->GetFilesController()->IsInitialized();
  }));
  const std::shared_ptr<VavoFilesController> controller = receiver_->GetFilesController();
  // Made and signed by another device of the same secret.
  std::shared_ptr<FolderKey> other = UnmanagedFolderKey::Create(secret);
  other->SetPeerId(PeerID::FromBytes(ByteVector(PeerID::kSize, 7)));
  auto peer =
      std::make_shared<VavoPeer>(nullptr, other->GetPeerId(), 0, nullptr, SettingsView(g_main_settings));
  SockAddr address;
  address.SetIPv4(0x7F000001, 4000);
  const auto send = [&](std::initializer_list<const char*> paths) {
    std::vector<VavoFileEntry> entries;
    for (const char* path : paths) {
      VavoFileEntry entry = VavoFileEntry::ConstructForPath(*other, PathVector(path, '/'), "", EntryType::kFolder);
      SignableFileEntry signable(entry, [] { return int64_t{1}; });
      ASSERT_TRUE(other->SignEntry(signable, false));
      entries.push_back(std::move(entry));
    }
    const std::string last = *(paths.end() - 1);
    OnCore([&] { controller->OnRemoteFiles(std::move(entries), peer, address); });
    ASSERT_TRUE(WaitOnCore([&] {
      RefreshClockCache();
      return controller->GetRemoteBatches().empty() && controller->IsQueueIdle() &&
             controller->FindEntryByComponents(PathVector(last, '/'));
    }));
  };
  struct stat info {};
  ASSERT_NO_FATAL_FAILURE(send({"fine", "fine/inner"}));
  ASSERT_EQ(stat((destination + "/fine/inner").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));

  ASSERT_EQ(rmdir((destination + "/fine/inner").c_str()), 0);
  ASSERT_EQ(rmdir((destination + "/fine").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), (destination + "/fine").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(send({"fine/made_here"}));
  EXPECT_TRUE(log_.Contains("would lead outside"));
  EXPECT_NE(stat((outside.path() + "/made_here").c_str(), &info), 0);
  EXPECT_NE(lstat((working.path() + "/fine").c_str(), &info), 0);
}

}  // namespace

}  // namespace zuza
