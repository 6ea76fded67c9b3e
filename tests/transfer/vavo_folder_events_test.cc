// What a synchronised folder adds to the transfer's answers: its last
// modification time following the tree, the files a peer sent, the notices
// it passes on, the word shown for its status and its one-line state, who
// owns it, the listeners told that a restored folder loaded, and the edit
// conflict a download can be.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/localized_text_table.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/vavo_core_listener.h"
#include "entries/entry_extra.h"
#include "entries/entry_hash.h"
#include "entries/entry_test_keys.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "identity/managed_folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "support/temp_dir.h"
#include "transfer/folder_state.h"
#include "transfer/saved_entry.h"
#include "transfer/transfer_fixture.h"
#include "transfer/vavo_folder.h"
#include "transfer_errors/error_scope.h"

namespace zuza {

namespace {

using Names = std::vector<std::string>;

class FolderNoticeRecorder : public VavoCoreListener {
 public:
  void OnVavoFileEntryMatched(const VavoFileEntry& file, BaseTransfer* /*transfer*/) override {
    names.push_back("matched:" + file.GetPath());
  }
  void OnVavoFolderNotice(BaseTransfer* /*transfer*/) override { names.push_back("notice"); }
  void OnInvalidatedFileCountChanged(BaseTransfer* /*transfer*/, uint64_t count) override {
    names.push_back("invalidated:" + std::to_string(count));
  }
  void OnVavoFolderSelectiveVavoModeChanged(BaseTransfer* /*transfer*/, bool selective) override {
    names.push_back(std::string("selective:") + (selective ? "1" : "0"));
  }
  void OnRemoteFileAdded(const VavoFileEntry& file, BaseTransfer* /*transfer*/, const PeerID& peer) override {
    names.push_back("received:" + file.GetPath());
    peers.push_back(peer);
  }
  void OnRemoteFileChanged(const VavoFileEntry& file, BaseTransfer* /*transfer*/, const PeerID& peer) override {
    names.push_back("changed:" + file.GetPath());
    peers.push_back(peer);
  }
  void OnFileEditConflict(const VavoFileEntry& file, BaseTransfer* /*transfer*/) override {
    names.push_back("conflict:" + file.GetPath());
  }
  void OnVavoFolderLoaded(BaseTransfer* transfer, std::string_view path) override {
    names.push_back("loaded:" + std::string(path));
    loaded = transfer;
  }

  Names names;
  std::vector<PeerID> peers;
  BaseTransfer* loaded = nullptr;
};

class VavoFolderEventsTest : public TransferTest {
 protected:
  VavoFolderEventsTest() { folder_.AddListener(CoreListenerEntry(&recorder_, "recorder")); }
  ~VavoFolderEventsTest() override { folder_.RemoveListener(&recorder_); }

  // A standalone entry at the folder's root, made by the peer.
  static VavoFileEntry Entry(const char* name, EntryType type, EntryState state, int64_t time) {
    VavoFileEntry entry;
    entry.state = state;
    entry.type = type;
    entry.time = time;
    entry.owner = PeerOf(9);
    entry.GetOrCreateLocation().path = PathVector(name);
    return entry;
  }

  // A saved folder at path with the secret as its key and no files
  // controller.
  static BencodedDict Record(const std::string& path, const std::string& secret) {
    return ParseDict("d7:fc_typei4e3:keyd6:secret" + std::to_string(secret.size()) + ":" + secret +
                     "e4:path" + std::to_string(path.size()) + ":" + path + "e");
  }

  FolderNoticeRecorder recorder_;
  VavoFolder folder_{creator_};
};

// Every tree event moves the folder's last modification time on to the
// entry's time; an older one never moves it back.
TEST_F(VavoFolderEventsTest, TreeEventsMoveTheLastModificationTimeOn) {
  VavoFileEntry other = Entry("other", EntryType::kFile, EntryState::kCreated, 1);
  struct Case {
    const char* name;
    std::function<void(VavoFileEntry*)> raise;
  };
  const Case cases[] = {
      {"added", [&](VavoFileEntry* e) { folder_.OnLocalFileAdded(e); }},
      {"changed", [&](VavoFileEntry* e) { folder_.OnLocalFileChanged(e); }},
      {"removed", [&](VavoFileEntry* e) { folder_.OnLocalFileRemoved(e); }},
      {"renamed", [&](VavoFileEntry* e) { folder_.OnLocalFileRenamed(e, &other); }},
      {"inserted by a peer", [&](VavoFileEntry* e) { folder_.OnPeerFileEntryInserted(e); }},
      {"added by a peer", [&](VavoFileEntry* e) { folder_.OnRemoteFileAdded(e); }},
      {"changed by a peer", [&](VavoFileEntry* e) { folder_.OnRemoteFileChanged(e); }},
      {"removed by a peer", [&](VavoFileEntry* e) { folder_.OnRemoteFileRemoved(e); }},
      {"taken from a peer", [&](VavoFileEntry* e) { folder_.OnGotNewFilesFromRemote(e); }},
  };
  int64_t time = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    time += 10;
    VavoFileEntry newer = Entry("f", EntryType::kFile, EntryState::kCreated, time);
    c.raise(&newer);
    EXPECT_EQ(folder_.GetLastModified(), time);
    VavoFileEntry older = Entry("f", EntryType::kFile, EntryState::kCreated, time - 5);
    c.raise(&older);
    EXPECT_EQ(folder_.GetLastModified(), time);
  }
}

// A peer's version is a received file only when it puts a file in place:
// new here an addition, over the file this device had a change. The
// listeners hear it with the device that made the version.
TEST_F(VavoFolderEventsTest, OnlyLiveFilesFromAPeerCountAsReceivedOrChanged) {
  struct Case {
    const char* name;
    EntryType type;
    EntryState state;
    bool told;
  };
  const Case cases[] = {
      {"file", EntryType::kFile, EntryState::kCreated, true},
      {"folder", EntryType::kFolder, EntryState::kCreated, false},
      {"deleted file", EntryType::kFile, EntryState::kDeleted, false},
  };
  struct Raise {
    const char* told_as;
    std::function<void(VavoFileEntry*)> raise;
  };
  const Raise raises[] = {
      {"received:x", [&](VavoFileEntry* e) { folder_.OnGotNewFilesFromRemote(e); }},
      {"received:x", [&](VavoFileEntry* e) { folder_.OnRemoteFileAdded(e); }},
      {"changed:x", [&](VavoFileEntry* e) { folder_.OnRemoteFileChanged(e); }},
  };
  for (const Raise& r : raises) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.told_as) + " " + c.name);
      recorder_.names.clear();
      recorder_.peers.clear();
      VavoFileEntry entry = Entry("x", c.type, c.state, 50);
      r.raise(&entry);
      EXPECT_EQ(recorder_.names, c.told ? Names{r.told_as} : Names{});
      if (c.told) {
        ASSERT_EQ(recorder_.peers.size(), 1u);
        EXPECT_EQ(recorder_.peers[0], PeerOf(9));
      }
      EXPECT_EQ(folder_.GetConnectMorePeersTask().GetReason(), "OnGotNewFilesFromRemote");
    }
  }
}

TEST_F(VavoFolderEventsTest, TheControllersNoticesReachTheListeners) {
  VavoFileEntry matched = Entry("m", EntryType::kFile, EntryState::kCreated, 5);
  folder_.OnLocalFileReplaced(&matched);
  folder_.OnFolderEvent();
  folder_.OnInvalidatedFileCountChanged(3);
  EXPECT_TRUE(folder_.GetUpdatePeersStatTask().IsArmed());
  EXPECT_EQ(folder_.GetUpdatePeersStatTask().GetReason(), "OnInvalidatedFileCountChanged");
  // A count below zero is no count.
  folder_.OnInvalidatedFileCountChanged(-1);
  EXPECT_EQ(recorder_.names, (Names{"matched:m", "notice", "invalidated:3", "invalidated:0"}));

  recorder_.names.clear();
  folder_.OnSelectiveVavoModeChanged(true, false);
  EXPECT_TRUE(folder_.IsSelective());
  folder_.OnSelectiveVavoModeChanged(false, true);
  EXPECT_FALSE(folder_.IsSelective());
  EXPECT_EQ(recorder_.names, (Names{"selective:1", "selective:0"}));
}

// A downloaded version of another device that replaced a different one
// this device made shortly before (or after) is an edit conflict; the
// setting's 0 turns the check off.
TEST_F(VavoFolderEventsTest, ADownloadReplacingThisDevicesRecentEditIsAnEditConflict) {
  VavoFolder folder(creator_);
  ASSERT_TRUE(folder.LoadFolderState(Record("/data/edited", *VavoSecret::GenerateReadWrite()), {}, nullptr));
  ASSERT_TRUE(folder.AddListener(CoreListenerEntry(&recorder_, "recorder")));
  const ByteVector mine(EntryHash::kSha1Size, 0x01);
  const ByteVector theirs(EntryHash::kSha1Size, 0x02);
  constexpr int64_t kTheirTime = 1700000000;
  struct Case {
    const char* name;
    int32_t window;
    bool owned_here;       // this device made the downloaded version
    EntryType record_type;  // kUnknown: no record of the local copy
    bool own_version;       // the record's version was made here
    int64_t record_time;
    const ByteVector* record_hash;
    const ByteVector* entry_hash;
    bool conflict;
  };
  const ByteVector none;
  const Case cases[] = {
      {"an edit 30 s before theirs", 60, false, EntryType::kFile, true, kTheirTime - 30, &mine, &theirs, true},
      {"an edit 30 s after theirs", 60, false, EntryType::kFile, true, kTheirTime + 30, &mine, &theirs, true},
      {"59 s apart", 60, false, EntryType::kFile, true, kTheirTime - 59, &mine, &theirs, true},
      {"60 s apart", 60, false, EntryType::kFile, true, kTheirTime - 60, &mine, &theirs, false},
      {"the setting at 0", 0, false, EntryType::kFile, true, kTheirTime, &mine, &theirs, false},
      {"this device's own version", 60, true, EntryType::kFile, true, kTheirTime, &mine, &theirs, false},
      {"no record of the local copy", 60, false, EntryType::kUnknown, true, kTheirTime, &mine, &theirs, false},
      {"a copy another device made", 60, false, EntryType::kFile, false, kTheirTime, &mine, &theirs, false},
      {"the same content", 60, false, EntryType::kFile, true, kTheirTime, &theirs, &theirs, false},
      {"neither has a hash", 60, false, EntryType::kFile, true, kTheirTime, &none, &none, true},
      {"only the download has a hash", 60, false, EntryType::kFile, true, kTheirTime, &none, &theirs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(folder.GetSettings()->SetByIndex<int32_t>(kNotifyFileEditConflictTimeDiff, c.window));
    VavoFileEntry entry = Entry("notes.txt", EntryType::kFile, EntryState::kCreated, kTheirTime);
    if (c.owned_here) entry.owner = GetLocalPeerId();
    entry.file_hash.Assign(*c.entry_hash);
    VavoFileEntry::PVInfo record;
    record.type = c.record_type;
    record.mtime = c.record_time;
    record.own_version = c.own_version;
    record.hash.Assign(*c.record_hash);
    entry.SetPVInfo(record);
    recorder_.names.clear();
    folder.OnFileDownloaded(&entry, true);
    EXPECT_EQ(recorder_.names, c.conflict ? Names{"conflict:notes.txt"} : Names{});
  }
  folder.RemoveListener(&recorder_);
}

TEST_F(VavoFolderEventsTest, TheStatusWordFollowsTheFirstStateThatApplies) {
  struct Case {
    const char* name;
    std::function<void(VavoFolder&)> set_up;
    const char* expected;
  };
  const Case cases[] = {
      {"no peer connected", [](VavoFolder&) {}, "no peers"},
      {"nothing left to fetch", [](VavoFolder& f) { f.GetCounters().connected_peers = 1; }, "synced"},
      {"bytes to fetch",
       [](VavoFolder& f) {
         f.GetCounters().connected_peers = 1;
         f.GetCounters().download_remaining = 10;
       },
       "syncing"},
      {"paused", [](VavoFolder& f) { f.GetFolderState()->AddPauseReasons(FolderState::kPausedByUser); },
       "paused"},
      {"a critical error",
       [](VavoFolder& f) {
         f.ErSetError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER, false, "");
         f.GetFolderState()->AddPauseReasons(FolderState::kPausedByUser);
       },
       "error"},
      {"a text of its own",
       [](VavoFolder& f) {
         f.SetStatusText("seeding");
         f.ErSetError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER, false, "");
       },
       "seeding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VavoFolder folder(creator_);
    c.set_up(folder);
    EXPECT_EQ(folder.GetStatusText(), c.expected);
  }
}

TEST_F(VavoFolderEventsTest, ANewStatusTextIsLoggedAndAnnouncedOnce) {
  struct StatusRecorder : VavoCoreListener {
    void OnTransferStatusChanged(BaseTransfer* /*transfer*/) override { ++changes; }
    int changes = 0;
  } status;
  folder_.AddListener(CoreListenerEntry(&status, "status"));
  folder_.SetStatusText("seeding");
  folder_.SetStatusText("seeding");
  folder_.RemoveListener(&status);
  EXPECT_EQ(status.changes, 1);
  EXPECT_EQ(LinesWith("]: Update transfer status from '' to 'seeding'"), 1u);
  EXPECT_EQ(folder_.GetStatusTextField(), "seeding");
}

TEST_F(VavoFolderEventsTest, TheOneLineStateShowsAnErrorBeforeTheSize) {
  // The two texts in English, as they were afterwards.
  const std::string size_text = LocalizedTextTable::Get(136);
  const std::string indexing_text = LocalizedTextTable::Get(65);
  LocalizedTextTable::Set(136, LocalizedTextTable::DefaultText(136));
  LocalizedTextTable::Set(65, LocalizedTextTable::DefaultText(65));
  EXPECT_EQ(folder_.GetStatusMessage(), "0 in 0 files");
  folder_.ErSetError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER, false, "");
  EXPECT_EQ(folder_.GetStatusMessage(), GetVavoErrorText(VAVO_ERROR::SE_FS_NO_FOLDER));
  LocalizedTextTable::Set(136, size_text);
  LocalizedTextTable::Set(65, indexing_text);
}

// A managed folder belongs to this device while its access entry is in
// force, also without a write entry; any other key by its write access.
TEST_F(VavoFolderEventsTest, OwnershipFollowsTheKindOfKey) {
  EXPECT_FALSE(folder_.IsOwner()) << "no key";

  const std::string secret = *VavoSecret::GenerateReadWrite();
  struct SecretCase {
    const char* name;
    std::string text;
    bool owner;
  };
  const SecretCase secrets[] = {
      {"read-write secret", secret, true},
      {"read-only secret", VavoSecret::Create(secret)->GetReadOnlyText(), false},
  };
  for (const SecretCase& c : secrets) {
    SCOPED_TRACE(c.name);
    VavoFolder folder(creator_);
    ASSERT_TRUE(folder.LoadFolderState(Record("/data/owned", c.text), {}, nullptr));
    EXPECT_EQ(folder.IsOwner(), c.owner);
  }

  const std::shared_ptr<UserIdentity>& identity = TestIdentity(0);
  const int64_t now = CachedWallClockSeconds.load();
  struct ManagedCase {
    const char* name;
    std::optional<int64_t> access_time;  // none: no access entry
    bool owner;
  };
  const ManagedCase managed[] = {
      {"access entry in force", now, true},
      {"access entry dated later", now + 100, false},
      {"no access entry", std::nullopt, false},
  };
  for (const ManagedCase& c : managed) {
    SCOPED_TRACE(c.name);
    auto acl = std::make_shared<FolderACL>(TestRootCertificate());
    if (c.access_time) {
      acl->AddEntry(
          std::make_shared<AccessACLEntry>(identity, TestSigner(TestRootCertificate()), *c.access_time));
    }
    auto key = std::make_shared<ManagedFolderKey>(
        identity, TestRootCertificate(), IssueTestAccessCertificate(TestRootCertificate(), *identity));
    key->SetACL(acl);
    EXPECT_FALSE(key->CanWrite()) << "no write entry";
    VavoFolder folder(creator_);
    TempDir dir;
    ASSERT_TRUE(folder.InitWithKey(dir.Path("m"), "m", key, {}, nullptr, false, 4, false, 1));
    EXPECT_EQ(folder.IsOwner(), c.owner);
  }
}

TEST_F(VavoFolderEventsTest, ANewFolderTakesTheSyncTrashOption) {
  const uint8_t saved = g_main_settings.use_synctrash_folder.load();
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    g_main_settings.use_synctrash_folder.store(on ? 1 : 0);
    VavoFolder folder(creator_);
    TempDir dir;
    ASSERT_TRUE(folder.InitWithKey(dir.Path("t"), "t",
                                   UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()), {}, nullptr,
                                   false, 4, false, 1));
    EXPECT_EQ(folder.UsesSyncTrash(), on);
  }
  g_main_settings.use_synctrash_folder.store(saved);
}

TEST_F(VavoFolderEventsTest, ARestoredFolderTellsTheGivenListenersItLoaded) {
  TempDir dir;
  const std::string path = dir.MakeDirs("restored");
  FolderNoticeRecorder given;
  const std::vector<CoreListenerEntry> listeners{CoreListenerEntry(&given, "given")};
  VavoFolder folder(creator_);
  ASSERT_TRUE(folder.LoadFolderState(Record(path, *VavoSecret::GenerateReadWrite()), listeners, nullptr));
  EXPECT_EQ(given.names, Names{"loaded:" + folder.GetPath()});
  EXPECT_EQ(given.loaded, &folder);
  EXPECT_TRUE(recorder_.names.empty()) << "only the given list";
}

}  // namespace

}  // namespace zuza
