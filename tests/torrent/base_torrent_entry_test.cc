// A torrent's copy of its entry and the folder tree: the copy stored into the
// tree with the peer that sent it, through the torrent's files-controller job,
// and entries built from a peer's dictionary with their signature checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "database/vavo_db.h"
#include "entries/entry_signature.h"
#include "entries/entry_test_keys.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_availability.h"
#include "files/path_vector.h"
#include "files_controller/job_queue_fixture.h"
#include "fs_probes/fs_bridge.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peers/vavo_peer.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/fixed_bytes.h"
#include "support/scoped_log_mask.h"
#include "torrent/base_torrent_fixture.h"
#include "torrent/test_torrent.h"
#include "torrent/torrent_fc_job.h"

namespace zuza {
namespace {

const ByteVector kFileHash(20, 0xAB);

class BaseTorrentEntryTest : public BaseTorrentTest {
 protected:
  // The metadata stored for the file hash, queued or saved already.
  ByteVector StoredMetadata(const ByteVector& hash) {
    VavoDb* database = folder_->GetDatabase();
    const PendingMetaLookup lookup = database->GetPendingMeta(hash);
    return lookup.missing ? database->LoadMeta(hash) : lookup.data;
  }

  static std::shared_ptr<VavoPeer> PeerNumbered(uint8_t fill) {
    auto peer = std::make_shared<VavoPeer>(nullptr, PeerOf(fill), 0, nullptr, SettingsView(g_main_settings));
    peer->SetSlotIndex(0);
    return peer;
  }

  ScopedLogMask mask_{0xFFFFFFFF};
};

TEST_F(BaseTorrentEntryTest, InsertStoresTheCopyAndRecordsOnlyTheOwningPeer) {
  const struct {
    const char* name;
    uint8_t peer;   // 0: none
    uint8_t owner;  // of the torrent's copy
    const char* short_id;
    bool recorded;
  } cases[] = {
      {"no peer", 0, 7, "[0000]", false},
      {"peer that owns the entry", 7, 7, "[0707]", true},
      {"peer that does not own it", 7, 9, "[0707]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    const std::string path = std::string("f-") + std::to_string(&c - cases);
    const std::shared_ptr<VavoPeer> peer = c.peer ? PeerNumbered(c.peer) : nullptr;
    OnCore([&] {
      VavoFileEntry* tree_entry = AddTreeFile(path, kFileHash, 5, 5 * 1024);
      std::unique_ptr<TestTorrent> torrent = MakeTorrent(tree_entry);
      torrent->entry.owner = PeerOf(c.owner);
      torrent->entry.size = 5000;
      torrent->metadata = ByteVector(10, 0x5A);
      owner_.calls.clear();
      torrents_->try_deletes.clear();

      EXPECT_TRUE(torrent->InsertFileEntryFromPeer(peer, 3));

      // The tree holds the torrent's copy, and the torrent follows it.
      EXPECT_EQ(tree_entry->size, 5000);
      EXPECT_EQ(tree_entry->owner, PeerOf(c.owner));
      EXPECT_EQ(torrent->entry_ref.Resolve(), tree_entry);
      EXPECT_EQ(StoredMetadata(kFileHash), ByteVector(10, 0x5A));
      EXPECT_EQ(owner_.calls, std::vector<std::string>{"OnPeerFileEntryInserted " + path});
      EXPECT_TRUE(log.Contains("insert file entry from peer " + std::string(c.short_id) + ": "));
      EXPECT_EQ(torrents_->try_deletes, std::vector<BaseTorrentFile*>{torrent.get()});

      const std::vector<PeerAvailability>& peers = folder_->GetPeerAvailability().GetPeers();
      const auto serial = static_cast<size_t>(tree_entry->serial);
      const bool has_record = !peers.empty() && peers[0].files.size() > serial && peers[0].files[serial].have == 3;
      EXPECT_EQ(has_record, c.recorded);
      EXPECT_EQ(tree_entry->HasFlag(VavoFileEntry::kHasRemoteCopy), c.recorded);
      EXPECT_EQ(tree_entry->HasFlag(VavoFileEntry::kEverHadRemoteCopy), c.recorded);
    });
  }
}

TEST_F(BaseTorrentEntryTest, InsertForAnEntryGoneFromTheTreeOnlyAsksToDelete) {
  CaptureLog log;
  OnCore([&] {
    VavoFileEntry* tree_entry = AddTreeFile("gone.bin", kFileHash, 1, 100);
    std::unique_ptr<TestTorrent> torrent = MakeTorrent(tree_entry);
    torrent->entry_ref = VavoFileEntryRef();
    torrent->entry.size = 5000;
    owner_.calls.clear();
    EXPECT_FALSE(torrent->InsertFileEntryFromPeer(PeerNumbered(7), 1));
    EXPECT_EQ(tree_entry->size, 100);
    EXPECT_TRUE(owner_.calls.empty());
    EXPECT_FALSE(log.Contains("insert file entry from peer"));
    EXPECT_EQ(torrents_->try_deletes, std::vector<BaseTorrentFile*>{torrent.get()});
  });
}

TEST_F(BaseTorrentEntryTest, TreeUpdateRunsAsATorrentJobHoldingTheTorrent) {
  CaptureLog log;
  std::unique_ptr<TestTorrent> torrent;
  OnCore([&] {
    torrent = MakeTorrent(AddTreeFile("a.bin", kFileHash, 2, 2048));
    torrent->entry.size = 2000;
    torrent->UpdateVavoTreeFileEntry(PeerNumbered(7), 2);
  });
  WaitUntilControllerIdle(*folder_);
  OnCore([&] {
    EXPECT_EQ(folder_->FindEntry("a.bin")->size, 2000);
    // The job still held the torrent when it asked for its deletion.
    EXPECT_EQ(torrents_->refs_at_try_delete, std::vector<int32_t>{1});
    EXPECT_EQ(torrent->GetRefCount(), 0);
  });
  EXPECT_TRUE(log.Contains("Setup entry job \"TorrentJob\" for path \"a.bin\", next state is \"SKIP\""));
  EXPECT_TRUE(log.Contains("insert file entry from peer [0707]: "));
  DestroyOnCore(torrent);
}

TEST_F(BaseTorrentEntryTest, TorrentJobRunsDiskWorkThenCoreWorkAndHoldsTheTorrentUntilDestroyed) {
  CaptureLog log;
  std::unique_ptr<TestTorrent> torrent;
  std::string disk_thread;
  std::string core_thread;
  int32_t refs_in_core_work = -1;
  OnCore([&] {
    torrent = MakeTorrent(AddTreeFile("b.bin"));
    {
      // A job that never starts gives its reference back when destroyed.
      VavoFilesController::EntryJobPtr unstarted(new BaseTorrentFile::FCJob(torrent.get(), nullptr, [] {}));
      EXPECT_EQ(torrent->GetRefCount(), 1);
    }
    EXPECT_EQ(torrent->GetRefCount(), 0);
    TestTorrent* held = torrent.get();
    folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(new BaseTorrentFile::FCJob(
        held, [&] { disk_thread = WhereNow(); },
        [&, held] {
          core_thread = WhereNow();
          refs_in_core_work = held->GetRefCount();
        })));
  });
  WaitUntilControllerIdle(*folder_);
  EXPECT_EQ(disk_thread, "pool");
  EXPECT_EQ(core_thread, "core");
  EXPECT_EQ(refs_in_core_work, 1);
  OnCore([&] { EXPECT_EQ(torrent->GetRefCount(), 0); });
  EXPECT_TRUE(log.Contains("Setup entry job \"TorrentJob\" for path \"b.bin\", next state is \"PERFORM_DISK\""));
  DestroyOnCore(torrent);
}

// Storage that writes downloads in place, as the cloud back ends do.
class InPlaceBridge final : public FSBridgeImpl {
 public:
  using FSBridgeImpl::FSBridgeImpl;
  bool UsesInplaceDownloads() const override { return true; }
};

TEST_F(BaseTorrentEntryTest, DataPathIsTheDownloadFileUnlessWrittenInPlace) {
  SetFSBridgeFactory([](const std::string& root) -> std::shared_ptr<FSBridgeImplBase> {
    return std::make_shared<InPlaceBridge>(root);
  });
  std::shared_ptr<VavoFilesController> in_place = NewController();
  InitNewFolder(*in_place, dir_.MakeDirs("cloud"), key_);
  SetFSBridgeFactory(nullptr);
  WaitUntilControllerIdle(*in_place);

  std::unique_ptr<TestTorrent> local;
  std::unique_ptr<TestTorrent> cloud;
  OnCore([&] {
    local = MakeTorrent(AddTreeFile("a.bin"));
    const std::string data_path = local->GetDataPath();
    EXPECT_TRUE(data_path.starts_with(root_ + "/")) << data_path;
    EXPECT_TRUE(data_path.ends_with(VavoFileEntry::kTempDownloadSuffix)) << data_path;
    EXPECT_EQ(data_path.find("a.bin"), std::string::npos) << data_path;

    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*in_place->GetFolderKey(), PathVector("a.bin"),
                                                          in_place->GetRootPath(), EntryType::kFile);
    entry.state = EntryState::kCreated;
    cloud = std::make_unique<TestTorrent>(in_place->settings());
    cloud->InitFromEntry(in_place->InsertEntry(entry), in_place, nullptr);
    EXPECT_EQ(cloud->GetDataPath(), "");
  });
  DestroyOnCore(local);
  DestroyOnCore(cloud);
}

// A folder whose key signs, and the same folder on another device.
class BaseTorrentDictTest : public BaseTorrentEntryTest {
 protected:
  BaseTorrentDictTest() {
    key_ = UnmanagedFolderKey::Create(secret_);
    other_->SetPeerId(PeerOf(9));
  }

  // The other device's signed version of a file, as a peer sends it.
  BencodedDict SignedVersion(const std::string& path, bool corrupt) {
    VavoFileEntry version =
        VavoFileEntry::ConstructForPath(*other_, PathVector(path), root_, EntryType::kFile);
    version.state = EntryState::kCreated;
    version.mtime = 1700000000;
    SignableFileEntry signable(version, [] { return int64_t{1}; });
    EXPECT_TRUE(other_->SignEntry(signable, false));
    if (corrupt) {
      std::array<uint8_t, VavoFileEntry::kSignatureSize> sig = CopyOfBytes(version.GetSig());
      sig[10] ^= 0x01;
      version.SetSig(sig);
    }
    BencodedDict dict;
    version.ToPeerDict(dict, false, *other_);
    return dict;
  }

  const std::string secret_ = VavoSecret::GenerateReadWrite().value();
  std::shared_ptr<FolderKey> other_ = UnmanagedFolderKey::Create(secret_);
};

TEST_F(BaseTorrentDictTest, EntriesFromDictionariesAreCheckedBeforeUse) {
  const struct {
    const char* name;
    bool empty_dict;
    bool corrupt;
    bool bad;
    const char* line;
  } cases[] = {
      {"no entry in the dictionary", true, false, true, "unable to construct file entry from dict"},
      {"signature of another version", false, true, true, "unable to verify file entry signature"},
      {"signed by the folder", false, false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    const std::string path = std::string("d-") + std::to_string(&c - cases);
    const BencodedDict dict = c.empty_dict ? BencodedDict() : SignedVersion(path, c.corrupt);
    OnCore([&] {
      std::unique_ptr<TestTorrent> torrent = MakeTorrent(AddTreeFile(path));
      torrent->entry.SetPVInfo(VavoFileEntry::PVInfo(EntryType::kFile, 42, 1600000000));
      const VavoFileEntry before = torrent->entry;
      bool bad = !c.bad;
      const VavoFileEntry built = torrent->ConstructFileEntryFromDict(dict, &bad);
      EXPECT_EQ(bad, c.bad);
      if (c.line) {
        EXPECT_TRUE(log.Contains(c.line));
      }
      // The torrent's own copy never changes here.
      EXPECT_EQ(torrent->entry.owner, before.owner);
      EXPECT_TRUE(std::ranges::equal(torrent->entry.GetSig(), before.GetSig()));
      if (!c.bad) {
        EXPECT_EQ(built.GetPath(), path);
        EXPECT_EQ(built.owner, PeerOf(9));
        // The built version carries what this device knows of the file.
        EXPECT_EQ(built.GetPVInfo().type, EntryType::kFile);
        EXPECT_FALSE(log.Contains("unable to"));
      }
    });
  }
}

}  // namespace
}  // namespace zuza
