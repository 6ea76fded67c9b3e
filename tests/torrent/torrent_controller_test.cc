// The torrent controller: ownership and deletion of the loaded torrents, the
// highest priority among them, the tick's unloading policy, the per-drive
// sums of unwritten bytes and the lookups the folders use.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/message_thread.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "torrent/test_torrent.h"
#include "torrent/torrent_controller.h"

namespace zuza {
namespace {

using TcState = BaseTorrentFile::State;

size_t TcLinesContaining(const CaptureLog& log, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : log.Lines()) count += line.find(text) != std::string::npos;
  return count;
}

// One folder: a files controller with a disk pool of its own (so each folder
// is a drive of its own) and a recording owner.
struct TcFolder {
  TcFolder(const std::shared_ptr<TransferSettings>& root_settings, const std::shared_ptr<DiskIO>& disk_io,
           std::shared_ptr<FolderKey> key)
      : settings(std::make_shared<TransferSettings>(root_settings)) {
    settings->SetByIndex(kDiskWorkerPerJob, true);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings);
    files = VavoFilesController::Create(MakeRunContext(context), 0);
    // Set up as its owner does, on the core thread.
    CoreLock core_lock;
    files->SetUpNew(dir.path(), std::move(key), false, &owner, disk_io, {});
  }
  ~TcFolder() {
    CoreLock core_lock;
    files->SetListener(nullptr);
  }

  VavoFileEntry* AddEntry(const std::string& path) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*files->GetFolderKey(), PathVector(path),
                                                          files->GetRootPath(), EntryType::kFile);
    entry.state = EntryState::kCreated;
    return files->InsertEntry(entry);
  }

  std::span<const uint8_t> ShareId() const { return files->GetFolderKey()->GetKeyId(); }

  TempDir dir;
  RecordingFilesControllerListener owner;
  std::shared_ptr<TransferSettings> settings;
  std::shared_ptr<VavoFilesController> files;
};

class TorrentControllerTest : public ::testing::Test {
 protected:
  TorrentControllerTest()
      : root_settings_(MakeRootSettings()),
        disk_io_(std::make_shared<DiskIO>(root_settings_, SettingsView(g_main_settings))),
        a_(root_settings_, disk_io_, SecretKey()),
        b_(root_settings_, disk_io_, UnmanagedFolderKey::Create("DCEMB6JRNGQ5UESKQK5PGK3DTPKAYRD4W")) {}

  static std::shared_ptr<TransferSettings> MakeRootSettings() {
    auto root = std::make_shared<TransferSettings>(nullptr);
    RegisterSettings(root.get());
    return root;
  }

  // A torrent for the entry at path of the folder, made as the files
  // controller makes one and handed to the controller; the pointer stays
  // valid until the controller deletes it.
  TestTorrent* Load(TcFolder& folder, const std::string& path, int32_t priority,
                    TcState state = TcState::kDownload) {
    VavoFileEntry* entry = folder.files->FindEntry(path);
    if (!entry) entry = folder.AddEntry(path);
    return Load(folder, entry, priority, state);
  }

  TestTorrent* Load(TcFolder& folder, VavoFileEntry* entry, int32_t priority,
                    TcState state = TcState::kDownload) {
    return Add(Make(folder, entry, priority, state));
  }

  std::unique_ptr<TestTorrent> Make(TcFolder& folder, VavoFileEntry* entry, int32_t priority, TcState state) {
    auto torrent = std::make_unique<TestTorrent>(folder.settings);
    torrent->InitFromEntry(entry, folder.files, nullptr);
    torrent->priority = priority;
    torrent->state = state;
    return torrent;
  }

  TestTorrent* Add(std::unique_ptr<TestTorrent> torrent) {
    TestTorrent* raw = torrent.get();
    raw->on_destroy = [this, raw] { deleted_.push_back(raw); };
    controller_.AddTorrent(std::move(torrent));
    return raw;
  }

  // Removes the torrent and asks for its deletion, as a finishing job does.
  void Delete(TestTorrent* torrent) {
    torrent->removed = true;
    controller_.TryDelete(torrent);
  }

  bool Deleted(const TestTorrent* torrent) const {
    return std::find(deleted_.begin(), deleted_.end(), torrent) != deleted_.end();
  }

  // The test body stands in for the core message thread, the controller's:
  // it holds the core lock, as that thread does for each pass. First, so it
  // is held until everything below has gone.
  CoreLock core_lock_;
  // Next, so destroyed after everything below: what the folders posted to
  // the message thread, which does not run here, goes with the test. Left
  // queued, it would be run by the next test that starts the thread, or by a
  // child forked from this process, where the threads of the folders' disk
  // workers are gone.
  struct DropPostedMessages {
    ~DropPostedMessages() { GetVavoMessageThread()->DropPendingMessages(); }
  } drop_posted_;
  ScopedLogMask mask_{0xFFFFFFFF};
  std::shared_ptr<TransferSettings> root_settings_;
  std::shared_ptr<DiskIO> disk_io_;
  TcFolder a_;
  TcFolder b_;
  std::vector<const TestTorrent*> deleted_;
  // Last: its torrents go before the folders they refer to.
  TorrentController controller_;
};

TEST_F(TorrentControllerTest, HighestPriorityFollowsLoadsAndDeletions) {
  CaptureLog log;
  EXPECT_EQ(controller_.GetMaxPriority(), INT_MIN);
  TestTorrent* three = Load(a_, "three", 3);
  TestTorrent* seven = Load(a_, "seven", 7);
  TestTorrent* five = Load(a_, "five", 5);
  EXPECT_EQ(TcLinesContaining(log, "TC: change prio from -2147483648 to 3 (tf load)"), 1u);
  EXPECT_EQ(TcLinesContaining(log, "TC: change prio from 3 to 7 (tf load)"), 1u);
  EXPECT_EQ(TcLinesContaining(log, "(tf load)"), 2u);
  EXPECT_EQ(controller_.GetMaxPriority(), 7);

  Delete(seven);
  EXPECT_TRUE(Deleted(seven));
  EXPECT_EQ(controller_.GetMaxPriority(), 5);
  EXPECT_EQ(TcLinesContaining(log, "TC: change prio from 7 to 5 (tf unload)"), 1u);
  EXPECT_EQ(TcLinesContaining(log, "(tf unload)"), 1u);

  TestTorrent* other_five = Load(b_, "five", 5);
  Delete(five);
  EXPECT_EQ(controller_.GetMaxPriority(), 5) << "another torrent holds the same priority";
  Delete(three);
  EXPECT_EQ(controller_.GetMaxPriority(), 5);
  EXPECT_EQ(TcLinesContaining(log, "(tf unload)"), 1u);

  Delete(other_five);
  EXPECT_EQ(controller_.GetTorrentCount(), 0u);
  EXPECT_EQ(controller_.GetMaxPriority(), INT_MIN);
  EXPECT_EQ(TcLinesContaining(log, "TC: change prio from 5 to -2147483648 (tf unload)"), 1u);
}

TEST_F(TorrentControllerTest, TryDeleteTakesOnlyRemovedTorrentsWithoutReferences) {
  TestTorrent* torrent = Load(a_, "file", 1);
  controller_.TryDelete(torrent);
  EXPECT_FALSE(Deleted(torrent)) << "not removed";
  torrent->removed = true;
  torrent->AddRef();
  controller_.TryDelete(torrent);
  EXPECT_FALSE(Deleted(torrent)) << "still referred to";
  torrent->Release();
  controller_.TryDelete(torrent);
  EXPECT_TRUE(Deleted(torrent));
  EXPECT_EQ(controller_.GetTorrentCount(), 0u);
  // A torrent the controller does not hold is left alone.
  TestTorrent stranger(a_.settings);
  stranger.removed = true;
  controller_.TryDelete(&stranger);
  EXPECT_EQ(controller_.GetTorrentCount(), 0u);
}

TEST_F(TorrentControllerTest, TheTickUnloadsDownloadsOfALowerPriorityOnly) {
  const struct {
    TcState state;
    int32_t priority;
    bool unloaded;
  } cases[] = {
      {TcState::kDownload, 5, true},    {TcState::kSeed, 5, false},        {TcState::kRecheck, 5, false},
      {TcState::kVerifyData, 5, false}, {TcState::kRecMetadata, 5, false}, {TcState::kDownload, 7, false},
  };
  Load(a_, "top", 7, TcState::kSeed);
  std::vector<TestTorrent*> torrents;
  for (size_t i = 0; i < std::size(cases); ++i) {
    torrents.push_back(Load(b_, "file" + std::to_string(i), cases[i].priority, cases[i].state));
    torrents.back()->AddRef();  // kept, to be looked at after the tick
  }
  CaptureLog log;
  controller_.Tick();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    TestTorrent* torrent = torrents[i];
    EXPECT_EQ(torrent->remove_reasons,
              cases[i].unloaded ? std::vector<std::string>{"priority"} : std::vector<std::string>{});
    EXPECT_EQ(torrent->ticks, 1);
    EXPECT_EQ(torrent->printed, 1);
    EXPECT_EQ(TcLinesContaining(log, "TC: Force unloading unprioritized torrent " + torrent->name),
              cases[i].unloaded ? 1u : 0u);
    torrent->Release();
  }
  controller_.Tick();
  EXPECT_TRUE(Deleted(torrents[0])) << "removed and no longer referred to";
  EXPECT_EQ(controller_.GetTorrentCount(), std::size(cases));
}

TEST_F(TorrentControllerTest, AnUnloadableTorrentIsRemovedEveryTickUntilItGoes) {
  TestTorrent* torrent = Load(a_, "file", 1, TcState::kSeed);
  torrent->should_unload = true;
  torrent->AddRef();
  CaptureLog log;
  for (int i = 0; i < 3; ++i) controller_.Tick();
  EXPECT_EQ(torrent->remove_reasons, (std::vector<std::string>{"unloadable", "unloadable", "unloadable"}));
  EXPECT_EQ(TcLinesContaining(log, "TC: Force unloading torrent " + torrent->name), 3u);
  EXPECT_FALSE(Deleted(torrent));
  torrent->Release();
  controller_.Tick();
  EXPECT_TRUE(Deleted(torrent));
  EXPECT_EQ(controller_.GetTorrentCount(), 0u);
}

TEST_F(TorrentControllerTest, UnwrittenBytesAreSummedPerDriveByEachTick) {
  ASSERT_NE(a_.files->GetDiskIoKey(), b_.files->GetDiskIoKey());
  Load(a_, "one", 1)->unwritten = 100;
  Load(a_, "two", 1)->unwritten = 50;
  TestTorrent* on_b = Load(b_, "one", 1);
  on_b->unwritten = 7;
  EXPECT_EQ(controller_.FindValueByKey(a_.files->GetDiskIoKey()), 0u) << "no tick yet";
  controller_.Tick();
  EXPECT_EQ(controller_.FindValueByKey(a_.files->GetDiskIoKey()), 150u);
  EXPECT_EQ(controller_.FindValueByKey(b_.files->GetDiskIoKey()), 7u);
  EXPECT_EQ(controller_.FindValueByKey(12345), 0u) << "a drive without torrents";
  // A torrent deleted by the tick no longer counts.
  on_b->removed = true;
  controller_.Tick();
  EXPECT_TRUE(Deleted(on_b));
  EXPECT_EQ(controller_.FindValueByKey(b_.files->GetDiskIoKey()), 0u);
  EXPECT_EQ(controller_.FindValueByKey(a_.files->GetDiskIoKey()), 150u);
}

TEST_F(TorrentControllerTest, SharePriorityChangesTheShareTorrentsAndTheHighest) {
  TestTorrent* a1 = Load(a_, "one", 3);
  TestTorrent* a2 = Load(a_, "two", 3);
  TestTorrent* b1 = Load(b_, "one", 5);
  CaptureLog log;
  controller_.SetPriorityForShare(9, a_.ShareId());
  EXPECT_EQ(a1->priority, 9);
  EXPECT_EQ(a2->priority, 9);
  EXPECT_EQ(b1->priority, 5);
  const ByteVector share_a(a_.ShareId().data(), a_.ShareId().size());
  EXPECT_EQ(TcLinesContaining(log, "TC: change prio for share " + share_a.ToString() + " to 9"), 1u);
  EXPECT_EQ(TcLinesContaining(log, "TC: change prio from 5 to 9 (force change)"), 1u);
  EXPECT_EQ(controller_.GetMaxPriority(), 9);

  controller_.SetPriorityForShare(1, a_.ShareId());
  EXPECT_EQ(controller_.GetMaxPriority(), 5);
  EXPECT_EQ(TcLinesContaining(log, "TC: change prio from 9 to 5 (force change)"), 1u);

  // A share without loaded torrents still logs and recomputes, to no change.
  log.Clear();
  const uint8_t unknown[] = {1, 2, 3};
  controller_.SetPriorityForShare(20, unknown);
  EXPECT_EQ(TcLinesContaining(log, "TC: change prio for share 010203 to 20"), 1u);
  EXPECT_EQ(TcLinesContaining(log, "(force change)"), 0u);
  EXPECT_EQ(controller_.GetMaxPriority(), 5);
}

TEST_F(TorrentControllerTest, UnloadingByShareAndAll) {
  TestTorrent* a1 = Load(a_, "one", 1);
  TestTorrent* a2 = Load(a_, "two", 1);
  TestTorrent* b1 = Load(b_, "one", 1);
  b1->AddRef();
  const uint8_t unknown[] = {1, 2, 3};
  EXPECT_TRUE(controller_.HasTorrentsForShare(a_.ShareId()));
  EXPECT_TRUE(controller_.HasTorrentsForShare(b_.ShareId()));
  EXPECT_FALSE(controller_.HasTorrentsForShare(unknown));
  EXPECT_FALSE(controller_.HasTorrentsForShare({}));

  controller_.UnloadByShareId(a_.ShareId());
  EXPECT_EQ(a1->remove_reasons, std::vector<std::string>{"unload by share id"});
  EXPECT_EQ(a2->remove_reasons, std::vector<std::string>{"unload by share id"});
  EXPECT_TRUE(b1->remove_reasons.empty());
  EXPECT_TRUE(controller_.HasTorrentsForShare(a_.ShareId())) << "removed, not yet deleted";
  controller_.Tick();
  EXPECT_FALSE(controller_.HasTorrentsForShare(a_.ShareId()));

  controller_.UnloadAll();
  EXPECT_EQ(b1->remove_reasons, std::vector<std::string>{"unload all"});
  b1->Release();
  controller_.Tick();
  EXPECT_EQ(controller_.GetTorrentCount(), 0u);
}

TEST_F(TorrentControllerTest, LookupsByEntryAndPath) {
  VavoFileEntry* entry = a_.AddEntry("file");
  VavoFileEntry* idle = a_.AddEntry("idle");
  EXPECT_FALSE(controller_.RemoveTorrent(entry, "nothing loaded"));
  TestTorrent* torrent = Load(a_, entry, 1);
  EXPECT_EQ(torrent->controller_key, entry->GetPathOnDisk());
  EXPECT_EQ(controller_.FindTorrent(entry), torrent);
  EXPECT_EQ(controller_.FindTorrent(idle), nullptr);
  EXPECT_EQ(controller_.FindTorrentByPath(entry->GetPathOnDisk()), torrent);
  EXPECT_EQ(controller_.FindTorrentByPath(idle->GetPathOnDisk()), nullptr);
  EXPECT_TRUE(controller_.RemoveTorrent(entry, "torrent removed: gone"));
  EXPECT_EQ(torrent->remove_reasons, std::vector<std::string>{"torrent removed: gone"});
  EXPECT_FALSE(controller_.RemoveTorrent(idle, "nothing loaded"));
}

TEST_F(TorrentControllerTest, ThePathStaysIndexedWhileAnyOfItsTorrentsIsLoaded) {
  VavoFileEntry* entry = a_.AddEntry("file");
  const std::string path = entry->GetPathOnDisk();
  TestTorrent* first = Load(a_, entry, 1);
  TestTorrent* second = Load(a_, entry, 1);
  TestTorrent* elsewhere = Load(a_, "other", 1);
  EXPECT_EQ(controller_.FindTorrentByPath(path), first) << "the first of a path keeps it";
  Delete(first);
  EXPECT_EQ(controller_.FindTorrentByPath(path), second);
  EXPECT_EQ(controller_.FindTorrent(entry), second);
  EXPECT_EQ(controller_.FindTorrentByPath(elsewhere->controller_key), elsewhere);
  Delete(second);
  EXPECT_EQ(controller_.FindTorrentByPath(path), nullptr);

  // Forgetting the survivor first leaves the first indexed as well.
  TestTorrent* third = Load(a_, entry, 1);
  TestTorrent* fourth = Load(a_, entry, 1);
  Delete(fourth);
  EXPECT_EQ(controller_.FindTorrentByPath(path), third);

  // Of three, one from the middle goes first: the path passes on in load
  // order, to the last once the first has gone too.
  TestTorrent* fifth = Load(a_, entry, 1);
  TestTorrent* sixth = Load(a_, entry, 1);
  Delete(fifth);
  EXPECT_EQ(controller_.FindTorrentByPath(path), third);
  Delete(third);
  EXPECT_EQ(controller_.FindTorrentByPath(path), sixth);
  EXPECT_EQ(controller_.FindTorrentByPath(path.substr(0, path.size() - 1)), nullptr) << "a prefix is no path";
  Delete(sixth);
  EXPECT_EQ(controller_.FindTorrentByPath(path), nullptr);
}

// Each entry answers with the first of its torrents still loaded, whatever
// else was loaded between them; a torrent whose reference lost its entry
// after loading still leaves the lookup when it goes.
TEST_F(TorrentControllerTest, AnEntryFindsTheFirstOfItsTorrentsStillLoaded) {
  VavoFileEntry* one = a_.AddEntry("one");
  VavoFileEntry* two = a_.AddEntry("two");
  TestTorrent* one_first = Load(a_, one, 1);
  TestTorrent* two_first = Load(a_, two, 1);
  TestTorrent* one_second = Load(a_, one, 1);
  TestTorrent* two_second = Load(a_, two, 1);
  TestTorrent* one_third = Load(a_, one, 1);
  EXPECT_EQ(controller_.FindTorrent(one), one_first);
  EXPECT_EQ(controller_.FindTorrent(two), two_first);

  one_first->entry_ref = VavoFileEntryRef();
  Delete(one_first);
  EXPECT_EQ(controller_.FindTorrent(one), one_second);
  Delete(one_third);
  EXPECT_EQ(controller_.FindTorrent(one), one_second);
  Delete(two_first);
  EXPECT_EQ(controller_.FindTorrent(two), two_second);
  Delete(one_second);
  Delete(two_second);
  EXPECT_EQ(controller_.FindTorrent(one), nullptr);
  EXPECT_EQ(controller_.FindTorrent(two), nullptr);
  EXPECT_EQ(controller_.FindTorrent(nullptr), nullptr);
}

TEST_F(TorrentControllerTest, PresentTorrentsAreCounted) {
  std::unique_ptr<TestTorrent> made = Make(a_, a_.AddEntry("one"), 1, TcState::kSeed);
  made->present_locally = true;
  TestTorrent* present = Add(std::move(made));
  TestTorrent* absent = Load(a_, "two", 1);
  EXPECT_FALSE(absent->present_locally) << "a new entry without data";
  EXPECT_EQ(controller_.GetPresentCount(), 1u);
  Delete(absent);
  EXPECT_EQ(controller_.GetPresentCount(), 1u);
  Delete(present);
  EXPECT_EQ(controller_.GetPresentCount(), 0u);
}

// A torrent's own calls may ask for deletions while the controller walks its
// list: every torrent is still visited once and none is used after it goes.
TEST_F(TorrentControllerTest, DeletionsAskedForDuringAWalkWaitForItsEnd) {
  TestTorrent* held = Load(a_, "held", 1);
  TestTorrent* releasing = Load(a_, "releasing", 1);
  TestTorrent* last = Load(a_, "last", 1);
  TestTorrent* self = Load(a_, "self", 1);
  held->removed = true;
  held->AddRef();
  // Lets go of an earlier torrent that the walk kept, as a completing job
  // does, and asks for its deletion.
  releasing->on_tick = [this, held] {
    held->Release();
    controller_.TryDelete(held);
  };
  // Removes itself from its own tick and asks for its deletion at once.
  self->on_tick = [this, self] {
    self->removed = true;
    controller_.TryDelete(self);
    self->printed += 100;  // still alive while its own call runs
  };
  controller_.Tick();
  EXPECT_EQ(releasing->ticks, 1);
  EXPECT_EQ(last->ticks, 1) << "a deletion behind the walk must not skip a torrent";
  EXPECT_TRUE(Deleted(held));
  EXPECT_TRUE(Deleted(self));
  EXPECT_EQ(controller_.GetTorrentCount(), 2u);

  // A Remove that asks for its own deletion, during UnloadAll.
  for (TestTorrent* torrent : {releasing, last}) {
    torrent->on_tick = nullptr;
    torrent->on_remove = [this, torrent] {
      controller_.TryDelete(torrent);
      torrent->printed += 100;
    };
  }
  controller_.UnloadAll();
  EXPECT_TRUE(Deleted(releasing));
  EXPECT_TRUE(Deleted(last)) << "every torrent is told to unload";
  EXPECT_EQ(controller_.GetTorrentCount(), 0u);
}

// The same through RemoveTorrent, where the removed torrent is the one the
// caller found.
TEST_F(TorrentControllerTest, ARemoveThatDeletesItselfEndsFirst) {
  VavoFileEntry* entry = a_.AddEntry("file");
  TestTorrent* torrent = Load(a_, entry, 1);
  torrent->on_remove = [this, torrent] {
    controller_.TryDelete(torrent);
    torrent->printed += 100;
  };
  EXPECT_TRUE(controller_.RemoveTorrent(entry, "file changed"));
  EXPECT_TRUE(Deleted(torrent));
  EXPECT_EQ(controller_.GetTorrentCount(), 0u);
}

using TorrentControllerDeathTest = TorrentControllerTest;

TEST_F(TorrentControllerDeathTest, APriorityAboveTheHighestStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestTorrent* torrent = Load(a_, "file", 1);
  torrent->priority = 2;  // raised behind the controller's back
  torrent->removed = true;
  EXPECT_DEATH(controller_.TryDelete(torrent), "assert failed torrent/TorrentController");
  torrent->priority = 1;
}

}  // namespace
}  // namespace zuza
