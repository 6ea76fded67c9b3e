// A folder transfer's download scheduling: which files go to which peer in
// which order, the limits that hold it back, the torrent kind a download
// loads, and the failed downloads that block a file for a while.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "entry_errors/file_entry_error.h"
#include "folder_scanner/fs_event_subscriber.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "torrent/direct_torrent.h"
#include "transfer/download_scheduling_fixture.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

using PriorityType = BaseTransfer::PriorityType;

TEST_F(DownloadSchedulingTest, SmallestFirstConnectsOneFileAtATime) {
  transfer_->SetTransferPriority(PriorityType::kSmallestFirst);
  EXPECT_EQ(LinesWith("Changed priority from 0 to 1"), 1u);
  EXPECT_EQ(transfer_->GetSettings()->Get<int32_t>(kFolderDefaultsTransferPriority), 1);
  const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
  for (VavoFileEntry* file : {AddFile("five", 5 * kMiB), AddFile("one", kMiB), AddFile("three", 3 * kMiB)})
    Holds(peer, file);

  RunConnectMorePeers();
  EXPECT_EQ(loader_->LoadedPaths(), std::vector<std::string>{"one"});
  EXPECT_EQ(Downloading(*peer), std::vector<std::string>{"one"});
  // Sorted with the next best file last.
  EXPECT_EQ(Queued(*peer), (std::vector<std::string>{"five", "three"}));
  EXPECT_EQ(LinesWith("[0001]: Going to connect to peer 127.0.0.1:40001 for file \"one\""), 1u);

  // While it downloads the peer takes nothing more, run after run.
  RunConnectMorePeers();
  RunConnectMorePeers();
  EXPECT_EQ(loader_->loads.size(), 1u);
  EXPECT_EQ(Downloading(*peer), std::vector<std::string>{"one"});
}

// A registered folder that nests with this one.
class NestedFolder final : public FsEventSubscriber {
 public:
  explicit NestedFolder(std::string path) : path_(std::move(path)) {}
  std::string GetVavoPath() const override { return path_; }
  bool IsPathIgnored(const std::string& /*absolute_path*/) override { return false; }
  bool ProcessFsEvent(const std::string& /*absolute_path*/, uint8_t /*flags*/) override { return false; }
  void OnRootFolderEvent() override {}

 private:
  const std::string path_;
};

// When folders nest, a disk file another folder's torrent holds is marked
// failed for this one, which leaves it to the other; alone, a folder does
// not mark it.
TEST_F(DownloadSchedulingTest, ADiskFileAnotherFolderTransfersIsLeftToIt) {
  VavoFileEntry other;
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested);
    auto scanner = std::make_shared<VavoFolderScanner>();
    const auto outer = std::make_shared<NestedFolder>("/data");
    const auto inner = std::make_shared<NestedFolder>("/data/scheduled");
    if (nested) {
      scanner->AddFilesController(outer->GetVavoPath(), outer, true);
      scanner->AddFilesController(inner->GetVavoPath(), inner, true);
    }
    creator_.set_folder_scanner(scanner);
    loader_->held_paths.clear();
    ResetTransfer();
    const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
    VavoFileEntry* taken = AddFile("taken", kMiB);
    VavoFileEntry* free = AddFile("free", kMiB);
    Holds(peer, taken);
    Holds(peer, free);
    loader_->HoldDiskPath(taken->GetPathOnDisk(), &other, transfer_->GetSettings());
    loader_->loads.clear();

    RunConnectMorePeers();
    EXPECT_EQ(taken->HasFlag(VavoFileEntry::kDlFailed), nested);
    EXPECT_FALSE(free->HasFlag(VavoFileEntry::kDlFailed));
    // Alone, the load itself finds the path taken.
    EXPECT_EQ(loader_->LoadedPaths(), std::vector<std::string>{"free"});
    transfer_.reset();
    creator_.set_folder_scanner(nullptr);
  }
}

TEST_F(DownloadSchedulingTest, WithoutPriorityTheLastQueuedFileGoesFirstAndABatchFollows) {
  const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
  for (VavoFileEntry* file : {AddFile("a", 1000), AddFile("b", 1000), AddFile("c", 1000)}) Holds(peer, file);

  RunConnectMorePeers();
  EXPECT_EQ(loader_->LoadedPaths(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(Downloading(*peer).size(), 3u);
  EXPECT_TRUE(peer->GetDownloadRefs().empty());
  EXPECT_EQ(LinesWith("connect files to peer, queue:0 dowloading:3/"), 1u);
}

TEST_F(DownloadSchedulingTest, AHigherPriorityFilePreemptsAnOrdinaryDownloadButNotADirectOne) {
  struct Case {
    TorrentKind running_kind;
    bool preempted;
  };
  for (const Case& c : {Case{TorrentKind::kTorrentFile, true}, Case{TorrentKind::kDirect, false}}) {
    SCOPED_TRACE(static_cast<int>(c.running_kind));
    // The old transfer goes before the loader's records are cleared.
    transfer_ = nullptr;
    loader_->torrents.clear();
    loader_->removals.clear();
    ResetTransfer();

    transfer_->SetTransferPriority(PriorityType::kLargestFirst);
    const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
    VavoFileEntry* small = AddFile("small", kMiB);
    Holds(peer, small);
    // The small file is already downloading from the peer.
    auto running = std::make_unique<ScheduledTorrent>(transfer_->GetSettings(), c.running_kind);
    running->entry_ref.Reset(small);
    loader_->torrents.push_back(std::move(running));
    peer->AddToDownloading(*small);

    VavoFileEntry* big = AddFile("big", 10 * kMiB);
    Holds(peer, big);
    transfer_->OnGotNewFilesFromRemote(big);
    RunConnectMorePeers();

    if (c.preempted) {
      ASSERT_EQ(loader_->removals.size(), 1u);
      EXPECT_EQ(loader_->removals[0].path, "small");
      EXPECT_EQ(loader_->removals[0].reason, "Need to download torrent with higher priority");
      EXPECT_EQ(Downloading(*peer), std::vector<std::string>{"big"});
      EXPECT_EQ(Queued(*peer), std::vector<std::string>{"small"}) << "requeued";
    } else {
      EXPECT_TRUE(loader_->removals.empty());
      EXPECT_EQ(Downloading(*peer), std::vector<std::string>{"small"});
      EXPECT_EQ(Queued(*peer), std::vector<std::string>{"big"});
    }
  }
}

TEST_F(DownloadSchedulingTest, TheOrderOfEachPriorityType) {
  VavoFileEntry* old_big = AddFile("old_big", 3 * kMiB, 10);
  VavoFileEntry* new_small = AddFile("new_small", kMiB, 30);
  VavoFileEntry* mid = AddFile("mid", 2 * kMiB, 20);
  struct Case {
    PriorityType type;
    const char* first;
  };
  const Case cases[] = {
      {PriorityType::kSmallestFirst, "new_small"},
      {PriorityType::kLargestFirst, "old_big"},
      {PriorityType::kOldestFirst, "old_big"},
      {PriorityType::kNewestFirst, "new_small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    BaseTransfer::PriorityComparator order(c.type);
    std::vector<VavoFileEntryRef> queue = {VavoFileEntryRef(old_big), VavoFileEntryRef(new_small),
                                           VavoFileEntryRef(mid)};
    std::stable_sort(queue.begin(), queue.end(), order);
    EXPECT_EQ(queue.back().Resolve()->GetPath(), c.first);
  }
  // A file gone from the tree sorts beside nothing.
  BaseTransfer::PriorityComparator order(PriorityType::kSmallestFirst);
  const VavoFileEntryRef gone;
  EXPECT_FALSE(order(gone, VavoFileEntryRef(mid)));
  EXPECT_FALSE(order(VavoFileEntryRef(mid), gone));
  // Values outside the table leave the type; 0 drops the comparator.
  order.SetPriority(static_cast<PriorityType>(7));
  EXPECT_EQ(order.GetPriority(), PriorityType::kSmallestFirst);
  transfer_->SetTransferPriority(PriorityType::kOldestFirst);
  transfer_->SetTransferPriority(static_cast<PriorityType>(9));
  ASSERT_NE(transfer_->GetPriorityComparator(), nullptr);
  EXPECT_EQ(transfer_->GetPriorityComparator()->GetPriority(), PriorityType::kOldestFirst);
  transfer_->SetTransferPriority(PriorityType::kQueueOrder);
  EXPECT_EQ(transfer_->GetPriorityComparator(), nullptr);
  EXPECT_EQ(transfer_->GetConnectMorePeersTask().GetReason(), "OnSetTransferPriority");
}

TEST_F(DownloadSchedulingTest, TheBatchFollowsThePeerDownloadLimit) {
  struct Case {
    int64_t peer_max_active;
    size_t batch;
  };
  MainSettings settings;
  for (const Case& c : {Case{99, 10}, Case{100, 10}, Case{500, 50}}) {
    SCOPED_TRACE(c.peer_max_active);
    settings.peer_max_active_downloads.store(c.peer_max_active);
    EXPECT_EQ(BaseTransfer::ConnectBatchLimit(SettingsView(settings)), c.batch);
  }

  // One call connects no more than the batch.
  g_main_settings.peer_max_active_downloads.store(99);
  const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
  for (int i = 0; i < 12; ++i) Holds(peer, AddFile(("f" + std::to_string(i)).c_str(), 1000));
  RunConnectMorePeers();
  EXPECT_EQ(Downloading(*peer).size(), 10u);
  EXPECT_EQ(peer->GetDownloadRefs().size(), 2u);
}

TEST_F(DownloadSchedulingTest, TheTorrentKindOfADownload) {
  const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
  const std::shared_ptr<VavoPeer> old_peer = AddPeer(2, 1, 0x0205FFFF);
  const std::shared_ptr<VavoPeer> newer_peer = AddPeer(3, 2, 0x02060000);
  VavoFileEntry* file = AddFile("f", 0x100000);
  struct Case {
    const char* name;
    int64_t size;
    const std::shared_ptr<VavoPeer>* from;
    size_t setting;  // a bool setting turned to `value`, or 0
    bool value;
    TorrentKind kind;
  };
  const Case cases[] = {
      {"1 MiB without speed", 0x100000, &peer, 0, false, TorrentKind::kDirect},
      {"one byte more", 0x100001, &peer, 0, false, TorrentKind::kTorrentFile},
      {"a 2.5 peer", 0x1000, &old_peer, 0, false, TorrentKind::kTorrentFile},
      {"a 2.6 peer", 0x1000, &newer_peer, 0, false, TorrentKind::kDirect},
      {"verification on", 0x1000, &peer, kTransferJobVerifyDownloadedFiles, true, TorrentKind::kTorrentFile},
      {"direct torrents off", 0x1000, &peer, kDirectTorrentEnabled, false, TorrentKind::kTorrentFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file->size = c.size;
    if (c.setting != 0) transfer_->GetSettings()->SetByIndex<bool>(c.setting, c.value);
    EXPECT_EQ(transfer_->ChooseTorrentKind(*file, **c.from), c.kind);
    if (c.setting != 0) transfer_->GetSettings()->SetByIndex<bool>(c.setting, !c.value);
  }

  file->size = 0x1000;
  file->have_pieces = 1;
  EXPECT_EQ(transfer_->ChooseTorrentKind(*file, *peer), TorrentKind::kTorrentFile) << "holds pieces already";
  file->have_pieces = 0;
  file->SetDirectTransfer(true);
  EXPECT_EQ(transfer_->ChooseTorrentKind(*file, *peer), TorrentKind::kTorrentFile);
  file->SetDirectTransfer(false);
  VavoFileEntry* stream = AddFile("s", 0x1000);
  stream->type = EntryType::kStream;
  EXPECT_EQ(transfer_->ChooseTorrentKind(*stream, *peer), TorrentKind::kTorrentFile);

  // A measured speed: files smaller than one second of it go direct.
  peer->GetSpeedMeter().Add(0x800000, 0);
  clock_.AdvanceMilliseconds(1000);
  RefreshClockCache();
  peer->GetSpeedMeter().Update();
  const uint64_t speed = peer->GetSpeedMeter().GetDownSpeed();
  ASSERT_GT(speed, 0x100001u);
  file->size = static_cast<int64_t>(speed) - 1;
  EXPECT_EQ(transfer_->ChooseTorrentKind(*file, *peer), TorrentKind::kDirect);
  file->size = static_cast<int64_t>(speed);
  EXPECT_EQ(transfer_->ChooseTorrentKind(*file, *peer), TorrentKind::kTorrentFile);
}

TEST_F(DownloadSchedulingTest, ASmallFileLoadsADirectTorrentOfTheNewerFormWhileDirectMemoryIsWithinItsLimit) {
  const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
  VavoFileEntry* file = AddFile("small", 0x1000);
  Holds(peer, file);
  ASSERT_EQ(transfer_->ChooseTorrentKind(*file, *peer), TorrentKind::kDirect);

  // Payloads held in memory beyond the limit: no download starts at all.
  transfer_->GetSettings()->SetByIndex<int32_t>(kDirectTorrentMemLimit, 100);
  direct_torrent_memory() += 101;
  RunConnectMorePeers();
  direct_torrent_memory() -= 101;
  EXPECT_TRUE(loader_->loads.empty());

  direct_torrent_memory() += 100;
  RunConnectMorePeers();
  direct_torrent_memory() -= 100;
  ASSERT_EQ(loader_->loads.size(), 1u);
  EXPECT_EQ(loader_->loads[0].kind, TorrentKind::kDirect);
  EXPECT_TRUE(loader_->loads[0].direct_v2);
  EXPECT_EQ(Downloading(*peer), std::vector<std::string>{"small"});
}

TEST_F(DownloadSchedulingTest, ReadOnlyFolderSchedulesNothingQuietly) {
  const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
  Holds(peer, AddFile("f", 1000));
  transfer_->GetSettings()->SetByIndex<bool>(kFsReadOnly, true);
  log_.Clear();
  RunConnectMorePeers();
  EXPECT_TRUE(loader_->loads.empty());
  EXPECT_EQ(LinesWith("SF["), 0u);
  EXPECT_FALSE(transfer_->GetConnectMorePeersTask().IsArmed());
}

TEST_F(DownloadSchedulingTest, WhatHoldsTheRunBackIsLoggedAndRetried) {
  const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
  Holds(peer, AddFile("f", 1000));
  struct Case {
    const char* line;
    const char* reason;
    std::function<void()> hold;
    std::function<void()> release;
  };
  const Case cases[] = {
      {"Not loading torrents - priority", "ConnectMorePeers - priority", [this] { loader_->max_priority = 3; },
       [this] { loader_->max_priority = std::numeric_limits<int32_t>::min(); }},
      {"Not loading torrents - state: paused error description: \"", "ConnectMorePeers - sync is paused or fc error",
       [this] { transfer_->GetFolderState()->AddPauseReasons(FolderState::kPausedByUser); },
       [this] { transfer_->GetFolderState()->RemovePauseReasons(FolderState::kPausedByUser); }},
      {"Max number of active downloads reached (0/0)", "ConnectMorePeers - max number of torrents",
       [] { g_main_settings.max_active_downloads.store(0); },
       [] { g_main_settings.max_active_downloads.store(ScopedDownloadLimits::kMaxActiveDownloads); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    c.hold();
    RunConnectMorePeers();
    EXPECT_TRUE(loader_->loads.empty());
    EXPECT_GE(LinesWith(c.line), 1u);
    EXPECT_TRUE(transfer_->GetConnectMorePeersTask().IsArmed());
    EXPECT_EQ(transfer_->GetConnectMorePeersTask().GetReason(), c.reason);
    c.release();
  }
  RunConnectMorePeers();
  EXPECT_EQ(loader_->LoadedPaths(), std::vector<std::string>{"f"});
}

TEST_F(DownloadSchedulingTest, NothingToConnectUntilTheTreeAsksForADownload) {
  const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
  VavoFileEntry* file = AddFile("f", 1000);
  Holds(peer, file);
  // Every file is complete here: the run finds nothing for its peers.
  file->have_pieces = file->total_pieces;
  RunConnectMorePeers();
  EXPECT_TRUE(transfer_->IsNothingToConnect());
  RunConnectMorePeers();
  EXPECT_EQ(LinesWith("nothing to connect"), 1u);

  file->have_pieces = 0;
  transfer_->OnFileWantsDownload(file);
  EXPECT_FALSE(transfer_->IsNothingToConnect());
  EXPECT_EQ(transfer_->GetConnectMorePeersTask().GetReason(), "OnFileWantsDownload");
  RunConnectMorePeers();
  EXPECT_EQ(loader_->LoadedPaths(), std::vector<std::string>{"f"});
}

TEST_F(DownloadSchedulingTest, RefusedConnectionsAndFailedLoadsAreRetried) {
  const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
  VavoFileEntry* file = AddFile("f", 1000);
  Holds(peer, file);
  loader_->refuse_loads = true;
  RunConnectMorePeers();
  EXPECT_EQ(transfer_->GetConnectMorePeersTask().GetReason(), "LoadTorrent failed");
  EXPECT_TRUE(Downloading(*peer).empty());

  loader_->refuse_loads = false;
  auto refusing = std::make_unique<ScheduledTorrent>(transfer_->GetSettings(), TorrentKind::kTorrentFile);
  refusing->entry_ref.Reset(file);
  refusing->accept_connections = false;
  loader_->torrents.push_back(std::move(refusing));
  RunConnectMorePeers();
  EXPECT_EQ(LinesWith("[0001]: connection refused"), 1u);
  EXPECT_EQ(transfer_->GetConnectMorePeersTask().GetReason(), "ConnectMorePeers - not tried to connect");
  EXPECT_EQ(Queued(*peer), std::vector<std::string>{}) << "a refused file is taken off the queue";
}

TEST_F(DownloadSchedulingTest, AFileFailingThreeTimesIsBlockedForThatPeerUntilItsRecordExpires) {
  const std::shared_ptr<VavoPeer> blocked = AddPeer(1, 0);
  VavoFileEntry* file = AddFile("f", 1000);
  Holds(blocked, file);
  for (int i = 0; i < 3; ++i) {
    Advance(5);
    blocked->NoteFailedDownload(*file, "hash mismatch");
  }
  EXPECT_EQ(LinesWith("SP[0001] Blocked downloading file \"f\" due hash mismatch"), 1u);

  RunConnectMorePeers();
  EXPECT_GE(LinesWith("[0001]: Won't connect file \"f\", in failed downloads"), 1u);
  EXPECT_TRUE(loader_->loads.empty());
  ScheduledTask& expire = transfer_->GetExpireFailedDownloadsTask();
  EXPECT_TRUE(expire.IsArmed());

  // 59 seconds after the last failure the block holds.
  Advance(59);
  expire.ScheduleWithReason("test");
  expire.OnLoop();
  EXPECT_TRUE(expire.IsArmed()) << "runs again while a block is left";
  RunConnectMorePeers();
  EXPECT_TRUE(loader_->loads.empty());

  Advance(1);
  expire.ScheduleWithReason("test");
  expire.OnLoop();
  EXPECT_FALSE(expire.IsArmed());
  EXPECT_EQ(transfer_->GetConnectMorePeersTask().GetReason(), "ExpireFailedDownloads - re-try failed downloads");
  RunConnectMorePeers();
  EXPECT_EQ(loader_->LoadedPaths(), std::vector<std::string>{"f"});
  EXPECT_EQ(Downloading(*blocked), std::vector<std::string>{"f"});
}

TEST_F(DownloadSchedulingTest, ABlockedFileStillComesFromAnotherPeer) {
  const std::shared_ptr<VavoPeer> blocked = AddPeer(1, 0);
  const std::shared_ptr<VavoPeer> other = AddPeer(2, 1);
  VavoFileEntry* file = AddFile("f", 1000);
  Holds(blocked, file);
  Holds(other, file);
  for (int i = 0; i < 3; ++i) blocked->NoteFailedDownload(*file, "io");
  RunConnectMorePeers();
  EXPECT_TRUE(Downloading(*blocked).empty());
  EXPECT_EQ(Downloading(*other), std::vector<std::string>{"f"});
  ASSERT_EQ(loader_->torrents.size(), 1u);
  EXPECT_EQ(loader_->torrents[0]->connected, std::vector<std::shared_ptr<VavoPeer>>{other});
}

TEST_F(DownloadSchedulingTest, ADownloadErrorMarksTheFileOrGoesToTheDiskHandling) {
  struct Case {
    const char* name;
    FileEntryErrorKind kind;
    int32_t system_error;
    bool dl_failed;
    bool reported;  // the "torrent error" line
    bool in_history;
  };
  const Case cases[] = {
      {"no space", FileEntryErrorKind::kWriteToDisk, ENOSPC, false, false, false},
      {"too large", FileEntryErrorKind::kWriteToDisk, EFBIG, true, true, false},
      {"bad piece", FileEntryErrorKind::kBadPieceHash, 0, true, true, true},
      {"unnamed direct error", static_cast<FileEntryErrorKind>(9), 5, true, false, true},
  };
  FakeTransferHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    host.peer_events.failed_downloads.clear();
    VavoFileEntry* file = AddFile(c.name, 1000);
    ScheduledTorrent torrent(transfer_->GetSettings(), TorrentKind::kTorrentFile);
    torrent.entry_ref.Reset(file);
    torrent.entry.size = file->size;
    transfer_->OnTorrentError(&torrent, std::make_shared<FileEntryError>(c.kind, c.system_error));
    EXPECT_EQ(file->HasFlag(VavoFileEntry::kDlFailed), c.dl_failed);
    EXPECT_EQ(LinesWith(std::string("Error downloading file \"") + c.name + "\": "), c.dl_failed ? 1u : 0u);
    EXPECT_EQ(LinesWith("torrent error: "), c.reported ? 1u : 0u);
    if (c.system_error == ENOSPC) {
      EXPECT_EQ(transfer_->GetPendingDiskSpace().Resolve(), file);
    }
    if (c.system_error == EFBIG) {
      EXPECT_EQ(transfer_->GetFileTooLarge().Resolve(), file);
    }
    // The event history hears of a failure that is neither a full disk nor
    // a file too large, with the file's path.
    ASSERT_EQ(host.peer_events.failed_downloads.size(), c.in_history ? 1u : 0u);
    if (c.in_history) {
      EXPECT_EQ(host.peer_events.failed_downloads[0].first, c.name);
    }
  }

  // A torrent whose entry is gone changes nothing.
  ScheduledTorrent orphan(transfer_->GetSettings(), TorrentKind::kTorrentFile);
  log_.Clear();
  transfer_->OnTorrentError(&orphan, std::make_shared<FileEntryError>(FileEntryErrorKind::kBadPieceHash, 0));
  EXPECT_EQ(LinesWith("SF["), 0u);
}

TEST_F(DownloadSchedulingTest, AFileWhoseContentIsInTheTrashLoadsFromThere) {
  const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
  VavoFileEntry* file = AddFile("kept", 1000);
  Holds(peer, file);
  const std::vector<uint8_t> hash(20, 0xAB);
  file->file_hash.Assign(hash);
  VavoTrashFolder* trash = controller_->GetArchive();
  ASSERT_NE(trash, nullptr);
  trash->InsertDeletedFile("old/kept", ByteVector(hash.data(), hash.size()), 50, 60, 1000);

  RunConnectMorePeers();
  ASSERT_EQ(loader_->loads.size(), 1u);
  EXPECT_EQ(loader_->loads[0].kind, TorrentKind::kArchive);
  EXPECT_EQ(LinesWith("Found file \"kept\" with hash ABABABABABABABABABABABABABABABABABABABAB in trash, "
                      "will try to load torrent"),
            1u);
  EXPECT_EQ(LinesWith("Loaded torrent for file \"kept\" with hash"), 1u);
  EXPECT_TRUE(Downloading(*peer).empty()) << "nothing asked of the peer";

  // With the torrent loaded the trash is not asked again: the file goes to
  // the peer.
  transfer_->OnFileWantsDownload(file);
  RunConnectMorePeers();
  EXPECT_EQ(loader_->loads.size(), 1u);
  EXPECT_EQ(Downloading(*peer), std::vector<std::string>{"kept"});
}

TEST_F(DownloadSchedulingTest, AnUnloadedTorrentMakesRoomForTheNextQueuedFile) {
  transfer_->SetTransferPriority(PriorityType::kSmallestFirst);
  const std::shared_ptr<VavoPeer> peer = AddPeer(1, 0);
  VavoFileEntry* first = AddFile("first", 1000);
  VavoFileEntry* second = AddFile("second", 2000);
  Holds(peer, first);
  Holds(peer, second);
  RunConnectMorePeers();
  ASSERT_EQ(Downloading(*peer), std::vector<std::string>{"first"});

  // The connection closed and the torrent went.
  peer->RemoveFromDownloading(first->serial);
  loader_->RemoveTorrent(first, "done");
  first->have_pieces = first->total_pieces;
  transfer_->OnTorrentUnloaded(first, nullptr);
  EXPECT_EQ(Downloading(*peer), std::vector<std::string>{"second"});
  EXPECT_EQ(transfer_->GetConnectMorePeersTask().GetReason(), "OnTorrentUnloaded");
}

}  // namespace

}  // namespace zuza
