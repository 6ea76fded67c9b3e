// A folder transfer as its files controller's listener: the tree events and
// the notifications, statistics and tasks that follow them, the remote
// changes, downloads, conflicts, archive copies, scans and the controller's
// readiness.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "core/scheduled_task.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "identity/peer_id.h"
#include "peers/vavo_peer.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "transfer/apply_availability_info.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_events_fixture.h"
#include "transfer/warning_type.h"

namespace zuza {

namespace {

using Names = std::vector<std::string>;

TEST_F(TransferEventsTest, TheControllerReportsToItsTransferUntilReleased) {
  EXPECT_EQ(controller_->GetListener(), static_cast<FilesControllerListener*>(transfer_.get()));
  transfer_->ReleaseFilesController();
  EXPECT_NE(controller_->GetListener(), static_cast<FilesControllerListener*>(transfer_.get()));
}

// Each local tree event: the tree-change step (peer statistics scheduled,
// the listeners told), then its own notification.
TEST_F(TransferEventsTest, LocalTreeEventsTellTheTreeChangeFirst) {
  VavoFileEntry* a = AddEntry("a");
  VavoFileEntry* b = AddEntry("b");
  struct Case {
    const char* name;
    std::function<void()> raise;
    Names expected;
  };
  const Case cases[] = {
      {"changed", [&] { controller_->GetListener()->OnLocalFileChanged(a); }, {"tree", "updated:a"}},
      {"removed", [&] { controller_->GetListener()->OnLocalFileRemoved(a); }, {"tree", "deleted:a"}},
      {"renamed", [&] { controller_->GetListener()->OnLocalFileRenamed(b, a); }, {"tree", "renamed:a>b"}},
      {"inserted by a peer",
       [&] { controller_->GetListener()->OnPeerFileEntryInserted(a); },
       {"tree", "metadata:a"}},
      {"replaced (left to the folder kinds)",
       [&] { controller_->GetListener()->OnLocalFileReplaced(a); },
       {}},
  };
  // A peer of the folder, told of every change through its state task.
  const PeerID peer = PeerID::FromString("2000000000000000000000000000000000000B0B");
  transfer_->OnPeerFound(peer, SockAddr::Parse("192.168.1.5:4000"), TRANSPORT::TCP, 0x0301000A, ByteVector(), false);
  const std::shared_ptr<ScheduledTask> state_task = transfer_->FindPeer(peer)->GetStateTask();
  ASSERT_NE(state_task, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.names.clear();
    transfer_->GetUpdatePeersStatTask().ScheduleWithReason("reset");
    transfer_->GetUpdatePeersStatTask().OnLoop();
    state_task->Schedule("reset");
    c.raise();
    EXPECT_EQ(recorder_.names, c.expected);
    if (!c.expected.empty()) {
      EXPECT_TRUE(transfer_->GetUpdatePeersStatTask().IsArmed());
      EXPECT_EQ(transfer_->GetUpdatePeersStatTask().GetReason(), "OnLocalTreeChanged");
    }
    EXPECT_EQ(state_task->GetReason(), c.expected.empty() ? "reset" : "OnLocalTreeChanged");
  }
}

TEST_F(TransferEventsTest, AnAddedFileEntersTheSizeStatistics) {
  VavoFileEntry* file = AddEntry("a", EntryType::kFile, 300);
  controller_->GetListener()->OnLocalFileAdded(file);
  EXPECT_EQ(recorder_.names, (Names{"tree", "added:a", "size"}));
  EXPECT_EQ(transfer_->GetSizeStats().TotalFolderSize().GetSize(), 300u);

  // A deleted entry is not counted: no size notification.
  VavoFileEntry* gone = AddEntry("b", EntryType::kFile, 50);
  gone->state = EntryState::kDeleted;
  recorder_.names.clear();
  controller_->GetListener()->OnLocalFileAdded(gone);
  EXPECT_EQ(recorder_.names, (Names{"tree", "added:b"}));
  EXPECT_EQ(transfer_->GetSizeStats().TotalFolderSize().GetSize(), 300u);
}

// A modification time further ahead than "vavo_max_time_diff" (600 s)
// warns after each local tree event of a synchronised folder.
TEST_F(TransferEventsTest, AModificationTimeTooFarAheadIsReported) {
  const int32_t saved_diff = g_main_settings.vavo_max_time_diff.load();
  g_main_settings.vavo_max_time_diff.store(600);
  VavoFileEntry* ahead = AddEntry("ahead");
  ahead->mtime = CachedWallClockSeconds.load() + 700;
  VavoFileEntry* near = AddEntry("near");
  near->mtime = CachedWallClockSeconds.load() + 500;
  FilesControllerListener* listener = controller_->GetListener();
  const std::function<void(VavoFileEntry*)> events[] = {
      [&](VavoFileEntry* e) { listener->OnLocalFileAdded(e); },
      [&](VavoFileEntry* e) { listener->OnLocalFileChanged(e); },
      [&](VavoFileEntry* e) { listener->OnLocalFileRemoved(e); },
      [&](VavoFileEntry* e) { listener->OnLocalFileRenamed(e, near); },
      [&](VavoFileEntry* e) { listener->OnPeerFileEntryInserted(e); },
  };
  for (size_t i = 0; i < std::size(events); ++i) {
    SCOPED_TRACE(i);
    recorder_.names.clear();
    events[i](ahead);
    ASSERT_FALSE(recorder_.names.empty());
    EXPECT_EQ(recorder_.names.back(), "time-in-future:ahead");
    recorder_.names.clear();
    events[i](near);
    for (const std::string& name : recorder_.names) EXPECT_EQ(name.find("time-in-future"), std::string::npos);
  }

  // The clock catches up: no longer too far ahead.
  Advance(200);
  recorder_.names.clear();
  listener->OnLocalFileChanged(ahead);
  EXPECT_EQ(recorder_.names, (Names{"tree", "updated:ahead"}));

  // Transfer jobs do not warn.
  ahead->mtime = CachedWallClockSeconds.load() + 700;
  transfer_->SetTransferType(BaseTransfer::TransferType::kTransferJob);
  recorder_.names.clear();
  listener->OnLocalFileChanged(ahead);
  EXPECT_EQ(recorder_.names, (Names{"tree", "updated:ahead"}));
  g_main_settings.vavo_max_time_diff.store(saved_diff);
}

TEST_F(TransferEventsTest, DownloadsAreCountedAndToldForFilesOnly) {
  struct Case {
    const char* name;
    EntryType type;
    bool complete;
    Names expected;
    uint64_t files_downloaded;
    uint64_t progress_down;
  };
  const Case cases[] = {
      // Clearing the path-conflict mark is told as a changed entry error,
      // with the mark among the flags it had.
      {"a complete file", EntryType::kFile, true, {"tree", "problems:f:64", "downloaded:f:1"}, 1, 1000},
      {"a file completed without a transfer", EntryType::kFile, false, {"tree", "downloaded:f:0"}, 0, 1000},
      {"a folder", EntryType::kFolder, true, {"tree", "problems:f:64"}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTransfer transfer(creator_, SecretKey());
    NotificationRecorder recorder;
    transfer.AddListener(CoreListenerEntry(&recorder, "recorder"));
    transfer.make_controller = [&] { return MakeTestFilesController(transfer.GetSettings(), "/data/g"); };
    transfer.RecreateFilesController(false);
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = c.type;
    entry.size = 1000;
    entry.GetOrCreateLocation().path = PathVector("f");
    VavoFileEntry* added = transfer.GetFilesController()->GetTree().AddEntry(entry);
    added->fs_error_type = kFsErrorPathConflict;

    transfer.OnFileDownloaded(added, c.complete);
    EXPECT_EQ(recorder.names, c.expected);
    EXPECT_EQ(transfer.GetCounters().files_downloaded, c.files_downloaded);
    EXPECT_EQ(transfer.GetCounters().progress_down, c.progress_down);
    EXPECT_EQ(added->HasFsErrorType(kFsErrorPathConflict), !c.complete) << "the path-conflict mark";
    transfer.RemoveListener(&recorder);
  }
}

TEST_F(TransferEventsTest, RemoteChangesWakeTheConnectionsTask) {
  VavoFileEntry* file = AddEntry("r");
  file->owner = PeerOf(7);
  FilesControllerListener* listener = controller_->GetListener();
  struct Case {
    const char* name;
    std::function<void()> raise;
    Names expected;
  };
  const Case cases[] = {
      {"added", [&] { listener->OnRemoteFileAdded(file); }, {"tree"}},
      {"changed", [&] { listener->OnRemoteFileChanged(file); }, {"tree"}},
      {"new files", [&] { listener->OnGotNewFilesFromRemote(file); }, {"tree"}},
      // One tree change, then the deletion and the removal, with the owner
      // of the version.
      {"removed", [&] { listener->OnRemoteFileRemoved(file); }, {"tree", "peer-deleted:r", "peer-removed:r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.names.clear();
    recorder_.peers.clear();
    transfer_->GetConnectMorePeersTask().ScheduleWithReason("reset");
    transfer_->GetConnectMorePeersTask().OnLoop();
    c.raise();
    EXPECT_EQ(recorder_.names, c.expected);
    EXPECT_TRUE(transfer_->GetConnectMorePeersTask().IsArmed());
    EXPECT_EQ(transfer_->GetConnectMorePeersTask().GetReason(), "OnGotNewFilesFromRemote");
    for (const PeerID& peer : recorder_.peers) EXPECT_EQ(peer, PeerOf(7));
  }
}

TEST_F(TransferEventsTest, ConflictsArchiveCopiesAndEntryErrorsAreTold) {
  VavoFileEntry* file = AddEntry("c");
  FilesControllerListener* listener = controller_->GetListener();

  listener->OnConflictNameAssigned(file);
  EXPECT_TRUE(transfer_->GetFolderState()->HasWarningOfType(WarningType::kConflict));

  listener->OnEntryPathConflict(file, "C");
  EXPECT_TRUE(transfer_->GetFolderState()->HasWarningOfType(WarningType::kConflictFileName));

  const ByteVector hash(20, 0xAB);
  listener->OnFileArchived(".archive/c", hash, 77);
  listener->OnArchiveFileRemoved(hash);
  listener->OnEntryLockStateChanged(file, kFsErrorLocked);
  listener->OnEntryInvalidated(file);
  listener->OnInvalidatedEntryCleared(file);
  listener->OnRemoteIndexingFinished();
  transfer_->OnFileTooBig(file);
  EXPECT_EQ(recorder_.names, (Names{"conflict:c", "global-added:.archive/c:20:77", "global-removed:20",
                                    "problems:c:1", "invalidated:c", "job-event", "too-big:c"}));
}

TEST_F(TransferEventsTest, ScansAndTheReadyControllerAreTold) {
  // A peer of the folder, told of a finished scan through its state task.
  const PeerID peer = PeerID::FromString("2000000000000000000000000000000000000B0B");
  transfer_->OnPeerFound(peer, SockAddr::Parse("192.168.1.5:4000"), TRANSPORT::TCP, 0x0301000A, ByteVector(), false);
  const std::shared_ptr<ScheduledTask> state_task = transfer_->FindPeer(peer)->GetStateTask();
  ASSERT_NE(state_task, nullptr);
  state_task->Schedule("reset");
  recorder_.names.clear();
  FilesControllerListener* listener = controller_->GetListener();
  listener->OnPeriodicScanStarted(true);
  EXPECT_EQ(state_task->GetReason(), "reset") << "a scan that starts tells the peers nothing";
  listener->OnPeriodicScanFinished();
  EXPECT_EQ(state_task->GetReason(), "OnPeriodicScanFinished");
  listener->OnFilesControllerInitialized(nullptr);
  EXPECT_EQ(recorder_.names, (Names{"indexing:1", "scan-done:0"})) << "no controller given: nothing";

  recorder_.names.clear();
  listener->OnFilesControllerInitialized(controller_.get());
  EXPECT_EQ(recorder_.names, (Names{"fc-created", "status"}));
}

// What a peer's availability record asks of this side: a file it would
// count as held without a content hash is indexed in full; with
// ignore_modified_files, an entry whose change on disk it ignores is marked
// so, and the tree counts as changed.
TEST_F(TransferEventsTest, APeersAvailabilityRequestsReachTheEntries) {
  // Held whole, as a file indexed without its hash is.
  VavoFileEntry* unhashed = AddEntry("unhashed", EntryType::kFile, 10);
  unhashed->total_pieces = 1;
  unhashed->have_pieces = 1;
  ASSERT_TRUE(unhashed->file_hash.IsEmpty());
  ASSERT_TRUE(unhashed->IsPresentLocally(true));
  VavoFileEntry* modified = AddEntry("modified", EntryType::kFile, 10);
  const VavoPeer peer(nullptr, PeerOf(0x42), 0, nullptr, SettingsView(g_main_settings));
  AppliedAvailability applied;
  applied.empty_hash_allowed = {unhashed};
  applied.modification_ignored = {modified};
  recorder_.names.clear();
  transfer_->ApplyAvailabilityRequests(peer, applied);
  EXPECT_TRUE(unhashed->HasFlag(VavoFileEntry::kForceUpdate));
  EXPECT_FALSE(modified->HasFlag(VavoFileEntry::kModificationIgnored)) << "the setting is off";
  EXPECT_TRUE(recorder_.names.empty());

  transfer_->GetSettings()->SetByIndex<bool>(kIgnoreModifiedFiles, true);
  transfer_->ApplyAvailabilityRequests(peer, applied);
  EXPECT_TRUE(modified->HasFlag(VavoFileEntry::kModificationIgnored));
  EXPECT_EQ(recorder_.names, (Names{"tree"}));
}

TEST_F(TransferEventsTest, AChangedPieceCountIsATreeChange) {
  VavoFileEntry* file = AddEntry("p", EntryType::kFile, 100);
  controller_->GetListener()->OnEntryPiecesChanged(file, std::nullopt);
  EXPECT_EQ(recorder_.names, (Names{"tree"}));
  EXPECT_EQ(transfer_->GetUpdatePeersStatTask().GetReason(), "OnLocalTreeChanged");
}

TEST_F(TransferEventsTest, TheNeutralAnswersOfTheListener) {
  FilesControllerListener* listener = controller_->GetListener();
  EXPECT_FALSE(listener->IsDeletePending());
  transfer_->ignores_global_pause = true;  // as a folder waiting for its removal
  EXPECT_TRUE(listener->IsDeletePending());
  transfer_->SetPriority(3);
  EXPECT_EQ(listener->GetPriorityIndex(), 3u);
}

}  // namespace

}  // namespace zuza
