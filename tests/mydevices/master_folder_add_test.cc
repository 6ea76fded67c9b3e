// The my-devices folder adding a listed folder to this device or another,
// taking in folders made here, and letting folders go from one device or
// from all of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "files/file_ops.h"
#include "files/path_creation.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "mydevices/fake_master_folder_host.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/master_folder_fixture.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_kind_state.h"
#include "mydevices/md_record_files.h"
#include "mydevices/md_test_keys.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/global_settings_defaults.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_state.h"
#include "transfer/service_folder.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace master_folder_add_test {

// A key of the kind that stores a folder's data without reading it.
std::shared_ptr<FolderKey> EncryptionKey() {
  return UnmanagedFolderKey::Create(
      VavoSecret::Create(*VavoSecret::GenerateWithPrefixD())->GetEncryptionText());
}

using FolderInfo = VavoMasterFolder::FolderInfo;
using FolderMode = VavoMasterFolder::FolderMode;
using DeviceInfo = VavoMasterFolder::DeviceInfo;

class MasterFolderAddTest : public MasterFolderFixture {
 protected:
  MasterFolderAddTest() { host_.folders_storage_path = dir_.Path("Sync"); }

  static PeerID OtherPeer() { return PeerID::FromBytes(std::vector<uint8_t>(20, 0x22)); }

  TestMasterFolder* Make() {
    master_ = MasterFolderFixture::Make();
    return master_;
  }
  // A folder made here as the manager makes one (its listeners hear of it
  // and it joins the list); null when the host refused.
  VavoFolder* MakeHere(const std::string& path, uint64_t id,
                       std::shared_ptr<FolderKey> key = ReadWriteKey()) {
    FolderCreateParams params;
    params.path = path;
    params.key = std::move(key);
    params.folder_id = id;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    return dynamic_cast<VavoFolder*>(host_.AddFolder(params, &error));
  }
  // A listed folder that is not on this device: made here (so listed), then
  // gone from the host's list without a word, as if it lived elsewhere.
  uint64_t ListedElsewhere(const std::string& name, uint64_t id,
                           std::shared_ptr<FolderKey> key = ReadWriteKey()) {
    VavoFolder* folder = MakeHere(dir_.Path("elsewhere/" + name), id, std::move(key));
    EXPECT_NE(folder, nullptr) << name;
    std::erase_if(host_.sync_folders, [folder](const auto& listed) { return listed.get() == folder; });
    EXPECT_NE(master_->FindFolderInfo(id), nullptr) << name;
    host_.add_requests.clear();
    return id;
  }
  DeviceInfo* AddOtherDevice(int32_t default_mode) {
    auto device = std::make_unique<DeviceInfo>();
    device->SetPeerId(OtherPeer());
    device->SetName("Phone");
    device->SetDefaultMode(default_mode);
    DeviceInfo* added = device.get();
    master_->AddDevice(std::move(device));
    return added;
  }
  std::string ModesDir(const PeerID& peer) const {
    return master_->GetRootPath() + "/devices/" + peer.ToBase32() + "/folders";
  }
  // A folder mode's file, named by the id written signed.
  std::optional<BencodedDict> ModeFile(const PeerID& peer, uint64_t id) const {
    BencodedDict saved;
    if (!LoadBencodeFile(ModesDir(peer) + "/" + std::to_string(static_cast<int64_t>(id)), &saved))
      return std::nullopt;
    return saved;
  }
  // The countdown from the start ends and what is dirty is written.
  void Save() {
    master_->MasterSecondsTick();
    master_->MasterSecondsTick();
  }
  // The level a folder added elsewhere takes here: -1 while none was chosen.
  void ChooseLevel(bool auto_add, bool all_files) {
    g_main_settings.md_auto_add_folders.store(auto_add ? 1 : 0);
    g_main_settings.is_aod.store(all_files ? 1 : 0);
    master_->SetVostrelModeInitialized(true);
  }

  TestMasterFolder* master_ = nullptr;
};

// A listed folder is made here under its own id, in the folders storage
// path under its name, from the record's key, and is listed once; asked
// again, it is there already.
TEST_F(MasterFolderAddTest, AListedFolderIsMadeHereUnderItsIdAndOnlyOnce) {
  ASSERT_NE(Make(), nullptr);
  const uint64_t id = ListedElsewhere("Photos", 0x51);
  const std::shared_ptr<FolderKey> key = master_->FindFolderInfo(id)->GetKey();

  VAVO_ERROR error = VAVO_ERROR::SE_INVALID_ERROR;
  VavoFolder* folder = master_->AddFolder(id, false, &error, "", false, false);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(folder->GetId(), id);
  EXPECT_EQ(folder->GetPath(), dir_.Path("Sync/Photos"));
  EXPECT_TRUE(DirectoryExists(dir_.Path("Sync/Photos").c_str()));
  ASSERT_EQ(host_.add_requests.size(), 1u);
  const FolderCreateParams& request = host_.add_requests[0];
  EXPECT_EQ(request.key, key);
  EXPECT_EQ(request.folder_id, id);
  EXPECT_FALSE(request.selective_sync);
  EXPECT_FALSE(request.force);
  EXPECT_EQ(request.mode, 0);
  EXPECT_EQ(request.kind, 0);
  EXPECT_TRUE(log_.Contains("Folder (" + std::to_string(id) + ") successfully added"));
  ASSERT_EQ(master_->GetFolderList().size(), 1u);
  const FolderMode* mode = master_->FindOwnDevice()->FindFolderMode(id);
  ASSERT_NE(mode, nullptr);
  EXPECT_TRUE(mode->IsAdded());
  EXPECT_EQ(mode->GetMode(), 2);

  log_.Clear();
  error = VAVO_ERROR::SE_INVALID_ERROR;
  EXPECT_EQ(master_->AddFolder(id, false, &error, "", false, false), nullptr);
  EXPECT_EQ(error, VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);
  EXPECT_TRUE(log_.Contains("Folder is already added"));
  EXPECT_EQ(host_.add_requests.size(), 1u);
}

// Without a path the folder goes under the folders storage path by its
// name, numbered from 1 past the directories that exist; a name longer
// than a file name may be is cut; a given path is taken as it is.
TEST_F(MasterFolderAddTest, TheFolderGoesToTheFirstFreeDirectoryOrTheGivenPath) {
  ASSERT_NE(Make(), nullptr);
  const std::string long_name(300, 'n');
  const struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::string path;
    std::string expected;
  } cases[] = {
      {"Free", {}, "", "Sync/Free"},
      {"Taken", {"Taken"}, "", "Sync/Taken (1)"},
      {"Twice", {"Twice", "Twice (1)"}, "", "Sync/Twice (2)"},
      {"Gap", {"Gap (1)"}, "", "Sync/Gap"},
      {"Given", {"Given"}, dir_.Path("chosen"), "chosen"},
  };
  uint64_t id = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& existing : c.existing) dir_.MakeDirs("Sync/" + existing + "/");
    ListedElsewhere(c.name, ++id);
    VavoFolder* folder = master_->AddFolder(id, false, nullptr, c.path, false, false);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->GetPath(), dir_.Path(c.expected));
  }

  FolderInfo info;
  info.SetId(++id);
  info.SetKey(ReadWriteKey());
  info.SetName(long_name);
  VavoFolder* folder = master_->AddFolderToCurrentDevice(info, false, nullptr, "", false, false);
  ASSERT_NE(folder, nullptr);
  const std::string path = folder->GetPath();
  const std::string last = path.substr(path.rfind('/') + 1);
  EXPECT_LE(last.size(), 245u);
  EXPECT_EQ(last, std::string(last.size(), 'n'));
  EXPECT_EQ(path.substr(0, path.rfind('/')), dir_.Path("Sync"));
}

// A record that names no folder to make, a folder id the list does not
// hold, and the host's refusal: nothing is made, and each says why.
TEST_F(MasterFolderAddTest, WhatCannotBeMadeIsRefusedWithItsReason) {
  ASSERT_NE(Make(), nullptr);
  const struct Case {
    const char* label;
    std::string name;
    int32_t status;
  } invalid[] = {
      {"removed from all devices", "Removed", 1},
      {"empty name", "", 0},
      {"dot", ".", 0},
      {"dot dot", "..", 0},
      {"a path", "up/../../x", 0},
      {"a NUL", std::string("a\0b", 3), 0},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.label);
    log_.Clear();
    FolderInfo info;
    info.SetId(0x77);
    info.SetKey(ReadWriteKey());
    info.SetName(c.name);
    info.SetStatus(c.status);
    VAVO_ERROR error = VAVO_ERROR::SE_INVALID_ERROR;
    EXPECT_EQ(master_->AddFolderToCurrentDevice(info, false, &error, "", true, false), nullptr);
    EXPECT_EQ(error, VAVO_ERROR::SE_UNKNOWN_ERROR);
    EXPECT_TRUE(log_.Contains("Invalid folder specified"));
  }
  EXPECT_TRUE(host_.add_requests.empty());

  log_.Clear();
  VAVO_ERROR untouched = VAVO_ERROR::SE_INVALID_PARAMETER;
  EXPECT_EQ(master_->AddFolder(0x999, false, &untouched, "", false, false), nullptr);
  EXPECT_EQ(untouched, VAVO_ERROR::SE_INVALID_PARAMETER);
  EXPECT_TRUE(log_.Contains("[AddFolder] invalid folder id"));

  const uint64_t id = ListedElsewhere("Refused", 0x78);
  host_.add_folder_error = VAVO_ERROR::SE_FS_NO_PERMISSIONS;
  log_.Clear();
  VAVO_ERROR error = VAVO_ERROR::SE_INVALID_ERROR;
  EXPECT_EQ(master_->AddFolder(id, false, &error, "", false, false), nullptr);
  EXPECT_EQ(error, VAVO_ERROR::SE_FS_NO_PERMISSIONS);
  EXPECT_TRUE(
      log_.Contains("Folder not added. Error 101: " + GetVavoErrorText(VAVO_ERROR::SE_FS_NO_PERMISSIONS)));
  EXPECT_EQ(host_.add_requests.size(), 1u);
}

// The selective, force and archive wishes reach the request; a key that
// stores the data without reading it is always held in full.
TEST_F(MasterFolderAddTest, TheCallersWishesReachTheRequest) {
  ASSERT_NE(Make(), nullptr);
  const struct Case {
    const char* name;
    std::shared_ptr<FolderKey> key;
    bool selective;
    bool force;
    bool archive;
    bool selective_asked;
    int32_t mode;
    bool changed_line;
  } cases[] = {
      {"Selective", ReadWriteKey(), true, false, false, true, 0, false},
      {"Encrypted", EncryptionKey(), true, false, false, false, 0, true},
      {"Forced", ReadWriteKey(), false, true, false, false, 0, false},
      {"Archive", ReadWriteKey(), false, false, true, false, 5, false},
  };
  uint64_t id = 0x200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.key, nullptr);
    FolderInfo info;
    info.SetId(++id);
    info.SetKey(c.key);
    info.SetName(c.name);
    log_.Clear();
    host_.add_requests.clear();
    VavoFolder* folder =
        master_->AddFolderToCurrentDevice(info, c.selective, nullptr, "", c.force, c.archive);
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(host_.add_requests.size(), 1u);
    const FolderCreateParams& request = host_.add_requests[0];
    EXPECT_EQ(request.selective_sync, c.selective_asked);
    EXPECT_EQ(folder->IsSelective(), c.selective_asked);
    EXPECT_EQ(request.force, c.force);
    EXPECT_EQ(request.mode, c.mode);
    EXPECT_EQ(log_.Contains("Detected encrypted folder in selective sync mode. Changed to sync all."),
              c.changed_line);
  }
}

// A certificate-managed key takes the access list the record carries; a
// record without one leaves the key's own in place.
TEST_F(MasterFolderAddTest, AManagedKeyTakesTheRecordsAccessList) {
  ASSERT_NE(Make(), nullptr);
  // Only the key is looked at: the host makes no folder of it.
  host_.add_folder_error = VAVO_ERROR::SE_FS_NO_PERMISSIONS;
  const std::shared_ptr<ManagedFolderKey> key = TestWritableManagedKey(1600000000);
  const std::shared_ptr<FolderACL> own = key->GetACL();
  ASSERT_NE(own, nullptr);
  FolderInfo info;
  info.SetId(0xB00);
  info.SetKey(key);
  info.SetName("Managed");
  ASSERT_TRUE(info.IsValid());

  master_->AddFolderToCurrentDevice(info, false, nullptr, "", false, false);
  EXPECT_EQ(key->GetACL(), own);
  const auto recorded = std::make_shared<FolderACL>(key->GetRootCertificate());
  info.SetACL(recorded);
  master_->AddFolderToCurrentDevice(info, false, nullptr, "", false, false);
  EXPECT_EQ(key->GetACL(), recorded);
  ASSERT_EQ(host_.add_requests.size(), 2u);
  EXPECT_EQ(host_.add_requests[1].key, key);
}

// Another device's mode is recorded as asked: added for 1 and 2, not for
// 0 and -1; a mode it has already is updated in place. Nothing is made
// here.
TEST_F(MasterFolderAddTest, AnotherDevicesModeIsRecordedAsAsked) {
  ASSERT_NE(Make(), nullptr);
  const struct Case {
    int32_t mode;
    bool added;
  } steps[] = {{0, false}, {2, true}, {1, true}, {-1, false}, {2, true}};
  const uint64_t id = ListedElsewhere("Shared", 0x300);
  // Listed after the folder: it has no mode of it yet.
  DeviceInfo* other = AddOtherDevice(0);
  ASSERT_EQ(other->FindFolderMode(id), nullptr);
  bool first = true;
  for (const Case& c : steps) {
    SCOPED_TRACE(c.mode);
    log_.Clear();
    other->ClearDirtyTree(true);
    EXPECT_TRUE(master_->AddFolderRecordToDevice(*master_->FindFolderInfo(id), *other, c.mode));
    EXPECT_TRUE(log_.Contains("Add folder \"Shared\" (" + std::to_string(id) + ") to device \"Phone\" (" +
                              OtherPeer().ToBase32() + ") mode " + std::to_string(c.mode)));
    EXPECT_TRUE(log_.Contains(first ? "mode not found; creating new" : "mode on device; set added"));
    first = false;
    const FolderMode* mode = other->FindFolderMode(id);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->GetMode(), c.mode);
    EXPECT_EQ(mode->IsAdded(), c.added);
    EXPECT_TRUE(mode->IsDirty());
  }
  EXPECT_EQ(other->GetFolderModes().size(), 1u);
  EXPECT_TRUE(host_.add_requests.empty());
}

// A folder id, device or record that names nothing to add, and a mode no
// folder mode holds: false, nothing recorded.
TEST_F(MasterFolderAddTest, AnUnknownFolderOrDeviceOrModeIsRefused) {
  ASSERT_NE(Make(), nullptr);
  const uint64_t id = ListedElsewhere("Listed", 0x310);
  const uint64_t removed = ListedElsewhere("Removed", 0x311);
  DeviceInfo* other = AddOtherDevice(0);
  master_->FindFolderInfo(removed)->SetStatus(1);
  const struct Case {
    uint64_t id;
    PeerID peer;
    int32_t mode;
    const char* line;
  } cases[] = {
      {0x999, OtherPeer(), 2, "[AddFolderToDevice] invalid folder id"},
      {id, PeerID::FromBytes(std::vector<uint8_t>(20, 0x33)), 2, "[AddFolderToDevice] invalid peer id"},
      {removed, OtherPeer(), 2, "[AddFolderToDevice] Invalid folder specified"},
      {removed, OwnPeer(), 2, "[AddFolderToDevice] Invalid folder specified"},
      {id, OtherPeer(), 3, "[AddFolderToDevice] invalid mode 3"},
      {id, OwnPeer(), -2, "[AddFolderToDevice] invalid mode -2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log_.Clear();
    EXPECT_FALSE(master_->AddFolderToDevice(c.id, c.peer, c.mode));
    EXPECT_TRUE(log_.Contains(c.line));
  }
  EXPECT_TRUE(other->GetFolderModes().empty());
  EXPECT_TRUE(host_.add_requests.empty());
}

// On this device the mode decides: -1 takes the default level, which
// makes nothing while none was chosen and is a fault when it is 0; 1 and
// 2 make the folder, selective for 1.
TEST_F(MasterFolderAddTest, ThisDevicesModeDecidesWhetherTheFolderIsMade) {
  ASSERT_NE(Make(), nullptr);
  const struct Case {
    const char* name;
    std::optional<bool> auto_add;  // none: no level chosen
    int32_t mode;
    bool made;
    bool selective;
    bool fault;
  } cases[] = {
      {"NoLevel", std::nullopt, -1, false, false, false}, {"LevelNotAdded", false, -1, false, false, true},
      {"NotAdded", false, 0, false, false, true},         {"LevelAllFiles", true, -1, true, false, false},
      {"Selective", std::nullopt, 1, true, true, false},  {"AllFiles", std::nullopt, 2, true, false, false},
  };
  uint64_t id = 0x400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    master_->SetVostrelModeInitialized(false);
    if (c.auto_add) ChooseLevel(*c.auto_add, true);
    ListedElsewhere(c.name, ++id);
    log_.Clear();
    EXPECT_TRUE(master_->AddFolderToDevice(id, OwnPeer(), c.mode));
    EXPECT_EQ(log_.Contains("mode == NONE setting it to default"), c.mode == -1);
    EXPECT_EQ(log_.Contains("assert failed"), c.fault);
    BaseTransfer* local = host_.FindFolderById(id);
    ASSERT_EQ(local != nullptr, c.made);
    ASSERT_EQ(host_.add_requests.size(), c.made ? 1u : 0u);
    if (!c.made) continue;
    EXPECT_EQ(host_.add_requests[0].selective_sync, c.selective);
    EXPECT_EQ(host_.add_requests[0].path, dir_.Path(std::string("Sync/") + c.name));
    EXPECT_EQ(local->GetId(), id);
    EXPECT_EQ(static_cast<VavoFolder*>(local)->IsSelective(), c.selective);
  }
}

// A folder made here joins the list once, with an added own mode at its
// level; every device gets its default for the folder (clean: the
// devices fill it in themselves); a mode of it that was not added is
// added and follows the folder's level.
TEST_F(MasterFolderAddTest, AFolderMadeHereJoinsTheListAndEveryDevicesModes) {
  ASSERT_NE(Make(), nullptr);
  DeviceInfo* other = AddOtherDevice(2);
  other->ClearDirtyTree(true);
  log_.Clear();
  VavoFolder* folder = MakeHere(dir_.Path("local/Music"), 0x500);
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(log_.Contains("OnVavoFolderAdded"));
  EXPECT_TRUE(
      log_.Contains("FillDefaultModeForFolders for device '" + OtherPeer().ToBase32() + "' mode = 2"));
  const FolderInfo* info = master_->FindFolderInfo(0x500);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetName(), "Music");
  EXPECT_EQ(info->GetKey(), folder->GetKey());
  EXPECT_TRUE(info->IsDirty());
  const FolderMode* own = master_->FindOwnDevice()->FindFolderMode(0x500);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->IsAdded());
  EXPECT_EQ(own->GetMode(), 2);
  EXPECT_TRUE(own->IsDirty());
  const FolderMode* filled = other->FindFolderMode(0x500);
  ASSERT_NE(filled, nullptr);
  EXPECT_TRUE(filled->IsAdded());
  EXPECT_EQ(filled->GetMode(), 2);
  EXPECT_FALSE(filled->IsDirty());

  master_->OnVavoFolderAdded(folder);
  EXPECT_EQ(master_->GetFolderList().size(), 1u);

  // Withdrawn here, then switched to selective sync and made again.
  master_->FindOwnDevice()->FindFolderMode(0x500)->SetAdded(false);
  ASSERT_EQ(folder->SetSelectiveVavoMode(true, false, nullptr), VAVO_ERROR::SE_NO_ERROR);
  log_.Clear();
  master_->AddNewFolder(folder);
  own = master_->FindOwnDevice()->FindFolderMode(0x500);
  EXPECT_TRUE(own->IsAdded());
  EXPECT_EQ(own->GetMode(), 1);
  EXPECT_TRUE(log_.Contains("MD[synclevel]: Setting folder (" + std::to_string(0x500) + ") mode to 1"));
  EXPECT_EQ(master_->GetFolderList().size(), 1u);
}

// A folder the owner's devices cannot share is never listed: kept only
// between paths of this device, with a key that does not read its data,
// without a key, or a service folder; nor is any once this device left.
TEST_F(MasterFolderAddTest, FoldersThatCannotBeSharedAreNeverListed) {
  std::vector<VavoFolder*> unshared;
  VavoFolder* local = host_.AddSyncFolder(dir_.Path("local"), ReadWriteKey());
  local->EnableLocalVavoMode();
  unshared.push_back(local);
  unshared.push_back(host_.AddSyncFolder(dir_.Path("encrypted"), EncryptionKey()));
  unshared.push_back(host_.AddSyncFolder(dir_.Path("keyless"), nullptr));
  auto service = std::make_shared<ServiceFolder>(*host_.GetRunContext());
  FolderCreateParams params;
  params.key = ReadWriteKey();
  params.mode = FakeMasterFolderHost::kNoControllerKind;
  params.force = true;
  params.folder_id = 0x9001;
  service->InitWithKey(FolderLocation(dir_.Path("service")), params, false);
  host_.sync_folders.push_back(service);
  unshared.push_back(service.get());
  VavoFolder* plain = host_.AddSyncFolder(dir_.Path("plain"), ReadWriteKey());

  ASSERT_NE(Make(), nullptr);
  ASSERT_EQ(master_->GetFolderList().size(), 1u);
  for (VavoFolder* folder : unshared) {
    SCOPED_TRACE(folder->GetPath());
    master_->OnVavoFolderAdded(folder);
    EXPECT_EQ(master_->FindFolderInfo(folder->GetId()), nullptr);
    EXPECT_EQ(master_->FindOwnDevice()->FindFolderMode(folder->GetId()), nullptr);
  }
  EXPECT_EQ(master_->GetFolderList().size(), 1u);

  EXPECT_NE(master_->FindFolderInfo(plain->GetId()), nullptr);
  ASSERT_TRUE(master_->Disconnect());
  log_.Clear();
  VavoFolder* later = MakeHere(dir_.Path("later"), 0x600);
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(log_.Contains("MD is disconnected"));
  EXPECT_EQ(master_->FindFolderInfo(0x600), nullptr);
}

// Every folder whose key reads its data is listed, whatever the version of
// its secret and read-only too (a version-3 secret may let encryption peers
// store the folder, yet this device reads it); only an encrypted replica is
// not. Both ways into the list: a folder there when the list is first
// built, and one made here later.
TEST_F(MasterFolderAddTest, EveryFolderWhoseKeyReadsItsDataIsListed) {
  const std::vector<SecretKeyKind> first_kinds = SecretKeyKinds();
  std::vector<VavoFolder*> first;
  for (const SecretKeyKind& kind : first_kinds) {
    ASSERT_NE(kind.key, nullptr) << kind.name;
    first.push_back(host_.AddSyncFolder(dir_.Path(std::string("first ") + kind.name), kind.key));
  }
  ASSERT_NE(Make(), nullptr);
  const std::vector<SecretKeyKind> later_kinds = SecretKeyKinds();
  std::vector<VavoFolder*> later;
  for (const SecretKeyKind& kind : later_kinds) {
    ASSERT_NE(kind.key, nullptr) << kind.name;
    later.push_back(host_.AddSyncFolder(dir_.Path(std::string("later ") + kind.name), kind.key));
    master_->OnVavoFolderAdded(later.back());
  }

  const auto expect_listed = [&](const VavoFolder& folder, bool listed) {
    EXPECT_EQ(master_->FindFolderInfo(folder.GetId()) != nullptr, listed);
    const FolderMode* mode = master_->FindOwnDevice()->FindFolderMode(folder.GetId());
    EXPECT_EQ(mode != nullptr && mode->IsAdded(), listed);
  };
  for (size_t i = 0; i < first_kinds.size(); ++i) {
    SCOPED_TRACE(first_kinds[i].name);
    expect_listed(*first[i], first_kinds[i].reads_data);
    expect_listed(*later[i], later_kinds[i].reads_data);
  }
}

// Removed from all devices while it is not here: the record takes status
// 1 (never to be made again), and the own mode and its file go. The id is
// one that files name with a minus sign.
TEST_F(MasterFolderAddTest, RemovingFromAllDevicesAFolderNotHereWithdrawsTheOwnMode) {
  ASSERT_NE(Make(), nullptr);
  const uint64_t id = ListedElsewhere("Away", 0x8000000000000700);
  Save();
  ASSERT_TRUE(IsRegularFile((ModesDir(OwnPeer()) + "/-9223372036854774016").c_str()));
  ASSERT_TRUE(ModeFile(OwnPeer(), id).has_value());
  master_->FindFolderInfo(id)->ClearDirty();

  log_.Clear();
  master_->RemoveFolderFromAllDevices(id, false);
  EXPECT_TRUE(log_.Contains("Remove folder (" + std::to_string(id) + ") from all devices"));
  EXPECT_TRUE(log_.Contains("Master Folder: remove from all devices"));
  EXPECT_TRUE(host_.removals.empty());
  const FolderInfo* info = master_->FindFolderInfo(id);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->IsRemoved());
  EXPECT_TRUE(info->IsDirty());
  EXPECT_EQ(master_->FindOwnDevice()->FindFolderMode(id), nullptr);
  EXPECT_FALSE(ModeFile(OwnPeer(), id).has_value());

  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
  EXPECT_EQ(master_->AddFolder(id, false, &error, "", false, false), nullptr);
  EXPECT_EQ(error, VAVO_ERROR::SE_UNKNOWN_ERROR);
  // A second removal finds no mode and leaves the status as it is.
  log_.Clear();
  master_->RemoveFolder(id, true);
  EXPECT_TRUE(log_.Contains("did not find folder mode file for folder " + std::to_string(id)));
  EXPECT_TRUE(master_->FindFolderInfo(id)->IsRemoved());
}

// The local folder's own removal carries the folder off this device, from
// here only or from all devices: the host removes it with the flags, and
// the own mode follows once the removal is heard.
TEST_F(MasterFolderAddTest, ALocalFolderLeavesThroughItsRemoval) {
  ASSERT_NE(Make(), nullptr);
  const struct Case {
    const char* name;
    bool from_all;
    bool delete_files;
  } cases[] = {{"ThisDevice", false, false}, {"AllDevices", true, true}, {"AllKeepingFiles", true, false}};
  uint64_t id = 0x800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_NE(MakeHere(dir_.Path(std::string("here/") + c.name), id), nullptr);
    Save();
    ASSERT_TRUE(ModeFile(OwnPeer(), id).has_value());
    master_->GetKindState() = MdKindState();
    host_.removals.clear();

    if (c.from_all)
      master_->RemoveFolderFromAllDevices(id, c.delete_files);
    else
      master_->RemoveFolderFromDevice(id, OwnPeer());
    ASSERT_EQ(host_.removals.size(), 1u);
    EXPECT_EQ(host_.removals[0].id, id);
    EXPECT_EQ(host_.removals[0].from_all_devices, c.from_all);
    EXPECT_EQ(host_.removals[0].delete_files, c.delete_files);
    EXPECT_EQ(host_.FindFolderById(id), nullptr);
    EXPECT_TRUE(log_.Contains("OnTransferRemoved"));
    EXPECT_EQ(master_->FindFolderInfo(id)->IsRemoved(), c.from_all);
    const FolderMode* mode = master_->FindOwnDevice()->FindFolderMode(id);
    if (c.from_all) {
      EXPECT_EQ(mode, nullptr);
      EXPECT_FALSE(ModeFile(OwnPeer(), id).has_value());
      continue;
    }
    // Other devices keep it: the mode and its file stay, no longer added.
    ASSERT_NE(mode, nullptr);
    EXPECT_FALSE(mode->IsAdded());
    EXPECT_EQ(mode->GetMode(), 2);
    EXPECT_TRUE(master_->GetKindState()[MdRecordKind::kDevices].dirty);
    EXPECT_TRUE(master_->GetKindState()[MdRecordKind::kFolders].dirty);
    Save();
    const std::optional<BencodedDict> file = ModeFile(OwnPeer(), id);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->GetInt("added"), 0);
    EXPECT_EQ(file->GetInt("mode"), 2);
  }
}

// Another device's mode is withdrawn as the record says: no longer added
// while the folder is listed, erased with its file once it is removed
// from all devices; a device that writes no modes is left alone.
TEST_F(MasterFolderAddTest, AnotherDevicesModeIsWithdrawnAsTheRecordSays) {
  ASSERT_NE(Make(), nullptr);
  DeviceInfo* other = AddOtherDevice(0);
  const uint64_t id = ListedElsewhere("Both", 0x900);
  ASSERT_TRUE(master_->AddFolderToDevice(id, OtherPeer(), 2));

  // No folder-modes directory of that device yet: nothing changes.
  master_->RemoveFolderIdFromDevice(id, OtherPeer());
  EXPECT_TRUE(other->FindFolderMode(id)->IsAdded());

  ASSERT_TRUE(CreateDirectoryTree(ModesDir(OtherPeer())));
  const std::string file = ModesDir(OtherPeer()) + "/" + std::to_string(id);
  BencodedDict written;
  ASSERT_EQ(other->FindFolderMode(id)->Save(&written), 0);
  ASSERT_TRUE(SaveBencodeFile(file, written, nullptr));

  master_->RemoveFolderFromDevice(id, OtherPeer());
  ASSERT_NE(other->FindFolderMode(id), nullptr);
  EXPECT_FALSE(other->FindFolderMode(id)->IsAdded());
  EXPECT_EQ(other->FindFolderMode(id)->GetMode(), 2);
  EXPECT_TRUE(IsRegularFile(file.c_str()));
  EXPECT_TRUE(master_->GetKindState()[MdRecordKind::kDevices].dirty);

  master_->FindFolderInfo(id)->SetStatus(1);
  master_->RemoveFolderFromDevice(id, OtherPeer());
  EXPECT_EQ(other->FindFolderMode(id), nullptr);
  EXPECT_FALSE(IsRegularFile(file.c_str()));
  EXPECT_TRUE(host_.removals.empty());

  log_.Clear();
  master_->RemoveFolderFromDevice(0x999, OtherPeer());
  EXPECT_TRUE(log_.Contains("Invalid folder or device specified"));
  log_.Clear();
  master_->RemoveFolderFromDevice(id, PeerID::FromBytes(std::vector<uint8_t>(20, 0x33)));
  EXPECT_TRUE(log_.Contains("Invalid folder or device specified"));
}

// Once this device left, removals record nothing: the record keeps its
// status and the own mode stays.
TEST_F(MasterFolderAddTest, RemovalsAreNotRecordedOnceThisDeviceLeft) {
  ASSERT_NE(Make(), nullptr);
  const uint64_t id = ListedElsewhere("Kept", 0xA00);
  ASSERT_TRUE(master_->Disconnect());
  const struct {
    const char* name;
    std::function<void()> remove;
  } removals[] = {
      {"RemoveFolder", [&] { master_->RemoveFolder(id, true); }},
      {"RemoveFolderFromAllDevices", [&] { master_->RemoveFolderFromAllDevices(id, false); }},
  };
  for (const auto& r : removals) {
    SCOPED_TRACE(r.name);
    log_.Clear();
    r.remove();
    EXPECT_TRUE(log_.Contains("MD is disconnected"));
    EXPECT_FALSE(master_->FindFolderInfo(id)->IsRemoved());
    EXPECT_NE(master_->FindOwnDevice()->FindFolderMode(id), nullptr);
  }
}

}  // namespace master_folder_add_test
}  // namespace zuza
