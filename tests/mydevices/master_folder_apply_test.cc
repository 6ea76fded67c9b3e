// The my-devices folder's folder list on disk and applied to this device:
// which record files a load takes, how a reload merges them with what this
// device holds, how the save names and writes them (invites and requests
// beside them), and what applying the list does to this device's folders
// and folder modes. Each case starts a device of its own on the fake host,
// with record files the test writes as another device would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/vavo_core_listener.h"
#include "files/file_ops.h"
#include "files/path_creation.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "mydevices/fake_master_folder_host.h"
#include "mydevices/master_folder_fixture.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_invite_info.h"
#include "mydevices/md_kind_state.h"
#include "mydevices/md_record_files.h"
#include "mydevices/md_serializable.h"
#include "mydevices/scoped_test_device.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace master_folder_apply_test {

using FolderInfo = VavoMasterFolder::FolderInfo;
using FolderMode = VavoMasterFolder::FolderMode;

// One folder's secret in the forms a device may hold it: the two of a
// version-2 secret, and the two of a version-3 one that lack write access
// (one with the read key, one that only stores the data).
struct FolderSecrets {
  std::string read_write = *VavoSecret::GenerateReadWrite();
  std::string read_only = VavoSecret::Create(read_write)->GetReadOnlyText();
  std::string v3 = *VavoSecret::GenerateWithPrefixD();
  std::string v3_read_only = VavoSecret::Create(v3)->GetReadOnlyText();
  std::string v3_store_only = VavoSecret::Create(v3)->GetEncryptionText();
};

std::shared_ptr<FolderKey> Key(const std::string& text) { return UnmanagedFolderKey::Create(text); }

// Hears the folder list's change notification on the folder's own list.
struct FoldersChangedListener : VavoCoreListener {
  void OnMyDevicesFoldersChanged() override { ++changes; }
  int changes = 0;
};

// One device of the owner: its my-devices folder made new and past its
// first countdown, and what the test reads and writes in it.
class Device : public MasterFolderTestDevice {
 public:
  Device() = default;
  ~Device() {
    if (master_) master_->RemoveListener(&listener_);
  }

  // The folder of that id was removed once, from this device only, its
  // files kept.
  void ExpectLeftThisDeviceOnly(uint64_t id) {
    ASSERT_EQ(host_.removals.size(), 1u);
    EXPECT_EQ(host_.removals[0].id, id);
    EXPECT_FALSE(host_.removals[0].from_all_devices);
    EXPECT_FALSE(host_.removals[0].delete_files);
    EXPECT_EQ(host_.FindFolderById(id), nullptr);
  }

  // A folder of the user's, listed when it is there before Make.
  VavoFolder* AddFolder(const std::string& name, const std::string& secret) {
    return host_.AddSyncFolder(dir_.MakeDirs(name), Key(secret));
  }

  // The folder, ready to run its tasks; null (a failure) when it is not.
  TestMasterFolder* Make() {
    master_ = MasterFolderTestDevice::Make();
    if (!master_) return nullptr;
    master_->MasterSecondsTick();  // the first countdown ends
    EXPECT_FALSE(master_->IsInitialLoading());
    master_->AddListener(CoreListenerEntry(&listener_, "FoldersChangedListener"));
    return master_;
  }

  std::string RecordDirectory(const std::string& name) const {
    return master_->MakeMdPath("folders/" + name);
  }
  std::string RecordDirectory(uint64_t id) const { return RecordDirectory(VavoMasterFolder::FolderIdText(id)); }
  std::string OwnModeFile(uint64_t id) const {
    return master_->MakeMdPath("devices/" + OwnPeer().ToBase32() + "/folders/" +
                               VavoMasterFolder::FolderIdText(id));
  }

  static BencodedDict RecordDict(uint64_t id, const std::string& secret, const std::string& name, int32_t status,
                                 int64_t create_time) {
    FolderInfo info;
    info.SetId(id);
    info.SetKey(Key(secret));
    info.SetName(name);
    info.SetStatus(status);
    info.SetCreateTime(create_time);
    BencodedDict dict;
    EXPECT_EQ(info.Save(&dict), 0);
    return dict;
  }
  // "folders/<directory>/info.dat" as another device writes it.
  void WriteRecordFile(const std::string& directory, const BencodedDict& dict) const {
    const std::string path = RecordDirectory(directory);
    ASSERT_TRUE(CreateDirectoryTree(path));
    ASSERT_TRUE(SaveBencodeFile(path + "/info.dat", dict, nullptr));
  }
  void WriteRecord(uint64_t id, const std::string& secret, const std::string& name, int32_t status = 0,
                   int64_t create_time = 1000) const {
    WriteRecordFile(VavoMasterFolder::FolderIdText(id), RecordDict(id, secret, name, status, create_time));
  }
  std::optional<BencodedDict> ReadRecord(uint64_t id) const {
    BencodedDict dict;
    if (!LoadBencodeFile(RecordDirectory(id) + "/info.dat", &dict)) return std::nullopt;
    return dict;
  }

  FolderInfo* Record(uint64_t id) const {
    for (const auto& info : master_->GetFolderList()) {
      if (info->GetId() == id) return info.get();
    }
    return nullptr;
  }
  std::vector<uint64_t> ListedIds() const {
    std::vector<uint64_t> ids;
    for (const auto& info : master_->GetFolderList()) ids.push_back(info->GetId());
    return ids;
  }
  VavoMasterFolder::DeviceInfo& Own() const { return *master_->FindOwnDevice(); }
  void SetOwnMode(uint64_t id, int32_t value, bool added) const {
    FolderMode mode;
    mode.SetId(id);
    mode.SetMode(value);
    mode.SetAdded(added);
    Own().SetFolderMode(mode);
  }
  // The level folders get when no mode says otherwise, chosen while the
  // list is still empty, so that the choice applies nothing.
  void ChooseLevel(int32_t level) const {
    g_main_settings.md_auto_add_folders.store(level != 0, std::memory_order_relaxed);
    g_main_settings.is_aod.store(level == 2, std::memory_order_relaxed);
    master_->SetVostrelModeInitialized(true);
    ASSERT_EQ(master_->GetDefaultVavoLevel(), level);
  }

  FakeMasterFolderHost& host() { return host_; }
  TestMasterFolder* master() const { return master_; }
  int changes() const { return listener_.changes; }
  CaptureLog& log() { return log_; }

 private:
  TestMasterFolder* master_ = nullptr;
  FoldersChangedListener listener_;
};

class MasterFolderApplyTest : public ::testing::Test {
 protected:
  CoreLock lock_;
  FolderSecrets secrets_;
};

// The load takes each directory under "folders" that a non-zero id names
// (signed decimal, or any base-0 form) and whose "info.dat" holds a valid
// record; anything else is passed over, and a record whose name could not
// be a folder's last path component is logged and never listed.
TEST_F(MasterFolderApplyTest, TheLoadTakesOnlyDirectoriesThatNameAValidRecord) {
  Device device;
  TestMasterFolder* master = device.Make();
  ASSERT_NE(master, nullptr);
  const std::string& secret = secrets_.read_write;
  const uint64_t negative = ~uint64_t{0} - 4;  // named "-5"
  const auto write_at = [&](const std::string& relative, const std::string& bytes) {
    const std::string path = master->MakeMdPath(relative);
    ASSERT_TRUE(CreateDirectoryTree(path.substr(0, path.rfind('/'))));
    std::ofstream(path, std::ios::binary) << bytes;
  };
  const struct Case {
    const char* directory;
    std::function<void()> write;
    std::optional<uint64_t> listed;
    bool logged_invalid;
  } cases[] = {
      {"4660", [&] { device.WriteRecord(4660, secret, "photos"); }, 4660, false},
      {"0x1235", [&] { device.WriteRecordFile("0x1235", Device::RecordDict(0x1235, secret, "hex", 0, 1)); }, 0x1235,
       false},
      {"-5", [&] { device.WriteRecord(negative, secret, "high"); }, negative, false},
      {"0", [&] { device.WriteRecordFile("0", Device::RecordDict(7, secret, "zero", 0, 1)); }, std::nullopt, false},
      {"photos", [&] { device.WriteRecordFile("photos", Device::RecordDict(8, secret, "text", 0, 1)); },
       std::nullopt, false},
      {"4661 as a file",
       [&] {
         write_at("folders/4661", "");
         ASSERT_TRUE(SaveBencodeFile(master->MakeMdPath("folders/4661"),
                                     Device::RecordDict(4661, secret, "file", 0, 1), nullptr));
       },
       std::nullopt, false},
      {"4662 without info.dat", [&] { ASSERT_TRUE(CreateDirectoryTree(device.RecordDirectory(4662))); },
       std::nullopt, false},
      {"4663 not bencoded", [&] { write_at("folders/4663/info.dat", "not a record"); }, std::nullopt, false},
      {"4664 status 2", [&] { device.WriteRecord(4664, secret, "status", 2); }, std::nullopt, true},
      {"4665 no key",
       [&] {
         BencodedDict dict = Device::RecordDict(4665, secret, "keyless", 0, 1);
         dict.Remove("key");
         device.WriteRecordFile("4665", dict);
       },
       std::nullopt, true},
      {"4666 empty name", [&] { device.WriteRecord(4666, secret, ""); }, std::nullopt, true},
      {"4667 dot", [&] { device.WriteRecord(4667, secret, "."); }, std::nullopt, true},
      {"4668 dot dot", [&] { device.WriteRecord(4668, secret, ".."); }, std::nullopt, true},
      {"4669 slash", [&] { device.WriteRecord(4669, secret, "../../etc"); }, std::nullopt, true},
      {"4671 of another id", [&] { device.WriteRecordFile("4671", Device::RecordDict(4672, secret, "moved", 0, 1)); },
       std::nullopt, true},
      {"4670 NUL",
       [&] {
         BencodedDict dict = Device::RecordDict(4670, secret, "x", 0, 1);
         dict.Remove("name");
         dict.SetString("name", "a\0b", 3);
         device.WriteRecordFile("4670", dict);
       },
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    c.write();
  }
  device.log().Clear();
  ASSERT_TRUE(master->LoadFolders());

  std::vector<uint64_t> expected;
  for (const Case& c : cases) {
    if (c.listed) expected.push_back(*c.listed);
  }
  std::vector<uint64_t> listed = device.ListedIds();
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(device.Record(negative)->GetName(), "high");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    const std::string name = std::string(c.directory).substr(0, std::string(c.directory).find(' '));
    EXPECT_EQ(device.log().Contains("Folder record " + name + " is not valid"), c.logged_invalid);
  }
  const MdKindFlags& flags = master->GetKindState()[MdRecordKind::kFolders];
  EXPECT_TRUE(flags.loaded);
  EXPECT_FALSE(flags.loading);
  EXPECT_FALSE(flags.changed);
  // Nothing listed is rewritten: the loaded records are clean.
  for (const auto& info : master->GetFolderList()) EXPECT_FALSE(info->IsDirtyTree(true));
  EXPECT_FALSE(device.log().Contains("assert failed"));
}

// Ids from 2^63 on are named with a minus sign, for the record's directory
// and the own mode file alike, and read back to the same id.
TEST_F(MasterFolderApplyTest, FolderIdsAreNamedSignedAndReadBackAsTheSameId) {
  const struct {
    uint64_t id;
    const char* name;
  } cases[] = {
      {1, "1"},
      {0x7fffffffffffffffull, "9223372036854775807"},
      {0x8000000000000000ull, "-9223372036854775808"},
      {0xffffffffffffffffull, "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VavoMasterFolder::FolderIdText(c.id), c.name);
    EXPECT_EQ(VavoMasterFolder::ParseFolderIdText(c.name), c.id);
  }
  EXPECT_EQ(VavoMasterFolder::ParseFolderIdText("0x10"), 16u);
  EXPECT_EQ(VavoMasterFolder::ParseFolderIdText("010"), 8u);
  EXPECT_FALSE(VavoMasterFolder::ParseFolderIdText("12a").has_value());
  EXPECT_FALSE(VavoMasterFolder::ParseFolderIdText("").has_value());

  Device device;
  TestMasterFolder* master = device.Make();
  ASSERT_NE(master, nullptr);
  for (const auto& c : cases) device.WriteRecord(c.id, secrets_.read_write, "f");
  ASSERT_TRUE(master->LoadFolders());
  ASSERT_EQ(device.ListedIds().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device.Record(c.id)->SetName(std::string("renamed ") + c.name);
    device.SetOwnMode(c.id, 1, true);
  }
  ASSERT_TRUE(master->SaveFolderRecords());
  ASSERT_TRUE(master->SaveDevices());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<BencodedDict> record = device.ReadRecord(c.id);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->GetString("name"), std::string("renamed ") + c.name);
    EXPECT_EQ(static_cast<uint64_t>(record->GetInt64("id")), c.id);
    EXPECT_TRUE(IsRegularFile(device.OwnModeFile(c.id).c_str()));
  }
}

// A reload merges the files into the records this device holds: a change
// made here and not yet written wins over the file (and is written), a
// removal from all devices is never undone, the earliest creation time
// wins; otherwise the file's record is taken, clean.
TEST_F(MasterFolderApplyTest, AReloadKeepsWhatThisDeviceDecided) {
  const struct Case {
    const char* name;
    // The record held in memory, changed from the listed folder's.
    std::function<void(FolderInfo&)> held;
    // The file, as another device left it.
    int32_t file_status;
    int64_t file_create_time;
    const char* expected_name;
    int32_t expected_status;
    int64_t expected_create_time;
  } cases[] = {
      {"unsaved rename",
       [](FolderInfo& r) {
         r.SetCreateTime(500);
         r.SetName("renamed here");
       },
       0, 500, "renamed here", 0, 500},
      {"renamed by the peer", [](FolderInfo& r) { r.SetCreateTime(900); }, 0, 500, "from the peer", 0, 500},
      {"removed from all devices here",
       [](FolderInfo& r) {
         r.SetCreateTime(900);
         r.SetStatus(1);
       },
       0, 500, "from the peer", 1, 500},
      {"removed by the peer", [](FolderInfo& r) { r.SetCreateTime(900); }, 1, 500, "from the peer", 1, 500},
      {"earlier here", [](FolderInfo& r) { r.SetCreateTime(100); }, 0, 500, "from the peer", 0, 100},
      {"no time here", [](FolderInfo& r) { r.SetCreateTime(0); }, 0, 500, "from the peer", 0, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    const uint64_t id = device.AddFolder("shared", secrets_.read_write)->GetId();
    TestMasterFolder* master = device.Make();
    ASSERT_NE(master, nullptr);
    ASSERT_NE(device.Record(id), nullptr);
    c.held(*device.Record(id));
    // Only a change not yet written keeps the record out of the merge.
    if (std::string(c.name) != "unsaved rename") device.Record(id)->ClearDirtyTree(true);
    device.WriteRecord(id, secrets_.read_write, "from the peer", c.file_status, c.file_create_time);
    device.log().Clear();
    ASSERT_TRUE(master->LoadFolders());

    ASSERT_EQ(device.ListedIds(), std::vector<uint64_t>{id});
    const FolderInfo& record = *device.Record(id);
    EXPECT_EQ(record.GetName(), c.expected_name);
    EXPECT_EQ(record.GetStatus(), c.expected_status);
    EXPECT_EQ(record.GetCreateTime(), c.expected_create_time);
    EXPECT_FALSE(record.IsDirtyTree(true));
    EXPECT_EQ(device.log().Contains("is updated in memory, don't load it"),
              std::string(c.name) == "unsaved rename");
    const std::optional<BencodedDict> file = device.ReadRecord(id);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->GetString("name"), c.expected_name);
    EXPECT_EQ(file->GetInt("status"), c.expected_status);
    EXPECT_EQ(file->GetInt64("createTime"), c.expected_create_time);
    // A removal a peer made takes this device's copy at once, the files kept.
    if (c.file_status == 1) {
      device.ExpectLeftThisDeviceOnly(id);
    } else {
      EXPECT_TRUE(device.host().removals.empty());
      EXPECT_NE(device.host().FindFolderById(id), nullptr);
    }
  }
}

// Records of one folder (one key id) become one: the copy that can write
// wins, else the one that can read, else the larger id. The loser's id
// leaves the list and its directory; this device's mode and folder move to
// the winner's id. Records removed from all devices take no part.
TEST_F(MasterFolderApplyTest, RecordsOfOneFolderBecomeOne) {
  struct File {
    uint64_t id;
    std::string secret;
    int32_t status;
  };
  const struct Case {
    const char* name;
    // The folder this device holds (listed first, under the smallest id).
    std::string local_secret;
    std::vector<File> files;
    // The ids that stay listed, and which of them the local folder takes
    // (0: the local folder's own id).
    std::vector<uint64_t> listed;
    uint64_t local_id;
    int processing_lines;
  } cases[] = {
      {"one record", secrets_.read_write, {}, {0}, 0, 0},
      {"both write: the larger id wins", secrets_.read_write, {{0x5001, secrets_.read_write, 0}}, {0x5001}, 0x5001, 1},
      {"only the smaller id writes", secrets_.read_write, {{0x5001, secrets_.read_only, 0}}, {0}, 0, 1},
      {"only the larger id writes", secrets_.read_only, {{0x5001, secrets_.read_write, 0}}, {0x5001}, 0x5001, 1},
      {"removed from all devices", secrets_.read_write, {{0x5001, secrets_.read_write, 1}}, {0, 0x5001}, 0, 1},
      {"another folder", secrets_.read_write, {{0x5001, *VavoSecret::GenerateReadWrite(), 0}}, {0, 0x5001}, 0, 1},
      // The first record loses to the second, and the record that takes its
      // place loses to the third: the first place is looked at again.
      {"the first place twice",
       secrets_.read_only,
       {{0x5001, secrets_.read_write, 0}, {0x5002, secrets_.read_write, 0}},
       {0x5002},
       0x5002,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    VavoFolder* local = device.AddFolder("local", c.local_secret);
    const uint64_t local_id = local->GetId();
    TestMasterFolder* master = device.Make();
    ASSERT_NE(master, nullptr);
    for (const File& f : c.files) device.WriteRecord(f.id, f.secret, "copy", f.status);
    ASSERT_TRUE(master->LoadFolders());
    ASSERT_EQ(device.ListedIds().size(), 1 + c.files.size());
    ASSERT_TRUE(IsRegularFile((device.RecordDirectory(local_id) + "/info.dat").c_str()));
    ASSERT_TRUE(master->SaveDevices());
    ASSERT_TRUE(IsRegularFile(device.OwnModeFile(local_id).c_str()));
    device.log().Clear();

    ASSERT_TRUE(master->ApplyFolderChanges());
    std::vector<uint64_t> expected;
    for (uint64_t id : c.listed) expected.push_back(id == 0 ? local_id : id);
    std::vector<uint64_t> listed = device.ListedIds();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    const uint64_t now_local = c.local_id == 0 ? local_id : c.local_id;
    EXPECT_EQ(local->GetId(), now_local);
    const FolderMode* mode = device.Own().FindFolderMode(now_local);
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(mode->IsAdded());
    EXPECT_EQ(mode->GetMode(), 2);
    if (now_local != local_id) {
      EXPECT_EQ(device.Own().FindFolderMode(local_id), nullptr);
      EXPECT_FALSE(DirectoryExists(device.RecordDirectory(local_id).c_str()));
      EXPECT_FALSE(IsRegularFile(device.OwnModeFile(local_id).c_str()));
    }
    for (const File& f : c.files) {
      if (std::find(expected.begin(), expected.end(), f.id) == expected.end()) {
        EXPECT_FALSE(DirectoryExists(device.RecordDirectory(f.id).c_str())) << f.id;
      }
    }
    int processing = 0;
    for (const std::string& line : device.log().Lines()) {
      if (line.find("[apply] Processing folder") != std::string::npos) ++processing;
    }
    EXPECT_EQ(processing, c.processing_lines);
    if (c.processing_lines > 0) {
      EXPECT_TRUE(device.log().Contains("[apply] Processing folder \"local\" (" + std::to_string(local_id) + ")"));
    }
    // The local folder is where it was, in the mode it had: nothing to do.
    EXPECT_TRUE(device.host().removals.empty());
    EXPECT_EQ(device.host().sync_folders.size(), 1u);
    EXPECT_FALSE(device.log().Contains("assert failed"));
  }
}

// Neither copy can write: the one that holds the folder's read key wins
// over the one that only stores the data, whichever id is larger.
TEST_F(MasterFolderApplyTest, WithoutWriteAccessTheCopyThatReadsWins) {
  const struct {
    const char* name;
    std::string smaller;
    std::string larger;
    uint64_t winner;
  } cases[] = {
      {"the smaller reads", secrets_.v3_read_only, secrets_.v3_store_only, 0x5001},
      {"the larger reads", secrets_.v3_store_only, secrets_.v3_read_only, 0x5002},
      {"both read", secrets_.v3_read_only, secrets_.v3_read_only, 0x5002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    TestMasterFolder* master = device.Make();
    ASSERT_NE(master, nullptr);
    device.WriteRecord(0x5001, c.smaller, "smaller");
    device.WriteRecord(0x5002, c.larger, "larger");
    ASSERT_TRUE(master->LoadFolders());
    ASSERT_EQ(device.ListedIds().size(), 2u);
    ASSERT_TRUE(master->ApplyFolderChanges());
    EXPECT_EQ(device.ListedIds(), std::vector<uint64_t>{c.winner});
    EXPECT_FALSE(DirectoryExists(device.RecordDirectory(c.winner == 0x5001 ? 0x5002 : 0x5001).c_str()));
  }
}

// What one listed record does to this device, by its state and this
// device's mode of it.
TEST_F(MasterFolderApplyTest, EachRecordDecidesItsFolderOnThisDevice) {
  const uint64_t kRecord = 0x5001;
  struct Setup {
    Device& device;
    // The listed folder's id, when the case has one.
    uint64_t local_id;
    VavoFolder* local;
  };
  // The listed folder asked for here under the record's id, selective or
  // not as its mode or the level says.
  const auto expect_made_here = [&](Setup& s, bool selective) {
    ASSERT_EQ(s.device.host().add_requests.size(), 1u);
    EXPECT_EQ(s.device.host().add_requests[0].folder_id, kRecord);
    EXPECT_EQ(s.device.host().add_requests[0].selective_sync, selective);
  };
  const struct Case {
    const char* name;
    // Whether this device holds the folder before the master folder is
    // made (and so lists it), and its selective sync then.
    bool local;
    bool local_selective;
    // The rest of the picture, from the made folder on.
    std::function<void(Setup&)> setup;
    const char* line;
    bool removed;
    bool notified;
    std::function<void(Setup&)> check;
  } cases[] = {
      {"removed from all devices, here", true, false,
       [](Setup& s) { s.device.Record(s.local_id)->SetStatus(1); },
       "because it was remotely removed from all devices", true, true, nullptr},
      {"removed from all devices, not here", false, false,
       [&](Setup& s) {
         s.device.WriteRecord(kRecord, *VavoSecret::GenerateReadWrite(), "gone", 1);
         s.device.SetOwnMode(kRecord, 2, true);
       },
       nullptr, false, false, nullptr},
      {"no mode before a level was chosen", false, false,
       [&](Setup& s) { s.device.WriteRecord(kRecord, *VavoSecret::GenerateReadWrite(), "new"); },
       "[apply] skip \"new\" (20481), default mode is not initialized", false, true,
       [&](Setup& s) { EXPECT_EQ(s.device.Own().FindFolderMode(kRecord), nullptr); }},
      {"no mode at level 0", false, false,
       [&](Setup& s) {
         s.device.ChooseLevel(0);
         s.device.WriteRecord(kRecord, *VavoSecret::GenerateReadWrite(), "new");
       },
       "[apply] add folder \"new\" (20481) in default mode 0", false, true,
       [&](Setup& s) {
         const FolderMode* mode = s.device.Own().FindFolderMode(kRecord);
         ASSERT_NE(mode, nullptr);
         EXPECT_EQ(mode->GetMode(), 0);
         EXPECT_FALSE(mode->IsAdded());
         EXPECT_TRUE(mode->IsDirty());
         EXPECT_TRUE(s.device.log().Contains("MD[synclevel]: Setting folder (20481) mode to 0"));
         EXPECT_TRUE(s.device.host().sync_folders.empty());
       }},
      {"not added here", true, false,
       [](Setup& s) { s.device.SetOwnMode(s.local_id, 2, false); },
       "because of custom mode: autoadd = 0", true, true, nullptr},
      {"selective mode", true, false,
       [](Setup& s) { s.device.SetOwnMode(s.local_id, 1, true); },
       "to custom mode: autoadd = 1 ss = 1", false, true,
       [](Setup& s) { EXPECT_TRUE(s.local->IsSelective()); }},
      {"full mode", true, true,
       [](Setup& s) { s.device.SetOwnMode(s.local_id, 2, true); },
       "to custom mode: autoadd = 1 ss = 0", false, true,
       [](Setup& s) { EXPECT_FALSE(s.local->IsSelective()); }},
      {"the mode the folder has", true, true,
       [](Setup& s) { s.device.SetOwnMode(s.local_id, 1, true); },
       nullptr, false, false,
       [](Setup& s) { EXPECT_TRUE(s.local->IsSelective()); }},
      {"a mode with no sync level", true, true,
       [](Setup& s) { s.device.SetOwnMode(s.local_id, 0, true); },
       "Trying to get selective sync flag from unconvertable value 0", false, true,
       [](Setup& s) {
         EXPECT_FALSE(s.local->IsSelective());
         EXPECT_TRUE(s.device.log().Contains("to custom mode: autoadd = 1 ss = 0"));
       }},
      {"added elsewhere, not here yet", false, false,
       [&](Setup& s) {
         s.device.WriteRecord(kRecord, *VavoSecret::GenerateReadWrite(), "elsewhere");
         s.device.SetOwnMode(kRecord, 1, true);
       },
       "[apply] add folder \"elsewhere\" (20481) in custom mode: autoadd = 1 ss = 1", false, true,
       [&](Setup& s) { expect_made_here(s, true); }},
      {"no mode at level 2", false, false,
       [&](Setup& s) {
         s.device.ChooseLevel(2);
         s.device.WriteRecord(kRecord, *VavoSecret::GenerateReadWrite(), "new");
       },
       "[apply] add folder \"new\" (20481) in default mode 2", false, true,
       [&](Setup& s) { expect_made_here(s, false); }},
      // A peer's record that names the my-devices folder's own id.
      {"the my-devices folder's id, removed from all devices", false, false,
       [&](Setup& s) {
         s.device.WriteRecord(s.device.master()->GetId(), *VavoSecret::GenerateReadWrite(), "md", 1);
       },
       nullptr, false, false,
       [](Setup& s) { EXPECT_NE(s.device.host().Folder(s.device.master()->GetId()), nullptr); }},
      {"the my-devices folder's id, not added here", false, false,
       [&](Setup& s) {
         s.device.WriteRecord(s.device.master()->GetId(), *VavoSecret::GenerateReadWrite(), "md");
         s.device.SetOwnMode(s.device.master()->GetId(), 2, false);
       },
       nullptr, false, false,
       [](Setup& s) { EXPECT_NE(s.device.host().Folder(s.device.master()->GetId()), nullptr); }},
      {"listed not added, not here", false, false,
       [&](Setup& s) {
         s.device.WriteRecord(kRecord, *VavoSecret::GenerateReadWrite(), "elsewhere");
         s.device.SetOwnMode(kRecord, 2, false);
       },
       nullptr, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    VavoFolder* local = nullptr;
    if (c.local) {
      local = device.AddFolder("local", *VavoSecret::GenerateReadWrite());
      ASSERT_EQ(local->SetSelectiveVavoMode(c.local_selective, true, nullptr), VAVO_ERROR::SE_NO_ERROR);
    }
    TestMasterFolder* master = device.Make();
    ASSERT_NE(master, nullptr);
    Setup setup{device, local ? local->GetId() : 0, local};
    c.setup(setup);
    ASSERT_TRUE(master->LoadFolders());
    ASSERT_EQ(device.ListedIds().size(), 1u);
    const uint64_t id = device.ListedIds()[0];
    const int changes = device.changes();
    device.log().Clear();

    ASSERT_TRUE(master->ApplyFolderChanges());
    if (c.line) {
      EXPECT_TRUE(device.log().Contains(c.line)) << c.line;
    }
    EXPECT_EQ(device.changes() - changes, c.notified ? 1 : 0);
    if (c.removed) {
      device.ExpectLeftThisDeviceOnly(id);
    } else {
      EXPECT_TRUE(device.host().removals.empty());
    }
    if (c.check) c.check(setup);
    // The list itself stays as it was.
    EXPECT_EQ(device.ListedIds(), std::vector<uint64_t>{id});
  }
}

// A folder this device holds under another id than the record of its key:
// it is not added again. By default it takes the record's id, mode and
// folder alike; when only the local copy can write, the record's mode moves
// to the local id instead and the folder keeps its id.
TEST_F(MasterFolderApplyTest, ALocalCopyUnderAnotherIdIsRenumberedNotAddedTwice) {
  const uint64_t kRecord = 0x5001;
  const struct {
    const char* name;
    std::string local_secret;
    std::string record_secret;
    bool takes_record_id;
  } cases[] = {
      {"both write", secrets_.read_write, secrets_.read_write, true},
      {"only the record writes", secrets_.read_only, secrets_.read_write, true},
      {"only the local copy writes", secrets_.read_write, secrets_.read_only, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    TestMasterFolder* master = device.Make();
    ASSERT_NE(master, nullptr);
    device.WriteRecord(kRecord, c.record_secret, "shared");
    ASSERT_TRUE(master->LoadFolders());
    device.SetOwnMode(kRecord, 2, true);
    // Made here while the my-devices folder did not hear (as before it was
    // joined): not in the list.
    UnregisterCoreListener(master);
    VavoFolder* local = device.AddFolder("joined", c.local_secret);
    RegisterCoreListener(CoreListenerEntry(master, "VavoMasterFolder::Init"));
    const uint64_t local_id = local->GetId();
    ASSERT_EQ(device.ListedIds(), std::vector<uint64_t>{kRecord});
    device.log().Clear();

    ASSERT_TRUE(master->ApplyFolderChanges());
    EXPECT_EQ(local->GetId(), c.takes_record_id ? kRecord : local_id);
    EXPECT_EQ(device.host().sync_folders.size(), 1u);
    EXPECT_TRUE(device.host().removals.empty());
    EXPECT_FALSE(device.log().Contains("in custom mode: autoadd = 1"));
    EXPECT_TRUE(device.log().Contains("ChangeInternalFolderId from " +
                                      std::to_string(c.takes_record_id ? local_id : kRecord) + " to " +
                                      std::to_string(c.takes_record_id ? kRecord : local_id)));
    if (c.takes_record_id) {
      ASSERT_NE(device.Own().FindFolderMode(kRecord), nullptr);
      EXPECT_TRUE(device.Own().FindFolderMode(kRecord)->IsAdded());
    }
    EXPECT_EQ(device.ListedIds(), std::vector<uint64_t>{kRecord});
  }
}

// Applying needs a folder that may run its tasks, an own record and a
// list: without them it does nothing and says why.
TEST_F(MasterFolderApplyTest, ApplyingRefusesWithoutWhatItNeeds) {
  const struct {
    const char* name;
    std::function<void(Device&)> setup;
    const char* line;
  } cases[] = {
      {"empty list", [](Device&) {}, "[apply] there is no folders in array"},
      {"state not loaded", [](Device& d) { d.host().state_loaded = false; }, "Failed to apply folder changes"},
      {"disconnected", [](Device& d) { ASSERT_TRUE(d.master()->Disconnect()); }, "Failed to apply folder changes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    TestMasterFolder* master = device.Make();
    ASSERT_NE(master, nullptr);
    c.setup(device);
    device.log().Clear();
    EXPECT_FALSE(master->ApplyFolderChanges());
    EXPECT_TRUE(device.log().Contains(c.line));
    EXPECT_EQ(device.changes(), 0);
  }
}

// The folders that waited for a level get it once one is chosen; the
// devices' missing modes are filled in from their defaults, this device's
// only once a level was chosen.
TEST_F(MasterFolderApplyTest, ChoosingALevelAppliesTheFoldersThatWaitedForIt) {
  const uint64_t kRecord = 0x5001;
  Device device;
  TestMasterFolder* master = device.Make();
  ASSERT_NE(master, nullptr);
  device.WriteRecord(kRecord, secrets_.read_write, "waiting");
  ASSERT_TRUE(master->ReloadFoldersAndApply());
  EXPECT_TRUE(device.log().Contains("default mode is not initialized"));
  EXPECT_FALSE(device.log().Contains("FillDefaultModeForFolders for device"));
  EXPECT_EQ(device.Own().FindFolderMode(kRecord), nullptr);

  device.log().Clear();
  g_main_settings.md_auto_add_folders.store(false, std::memory_order_relaxed);
  master->SetVostrelModeInitialized(true);
  EXPECT_TRUE(device.log().Contains("[apply] settings: VostrelModeInitialized 1, defaultsynclevel 0"));
  EXPECT_TRUE(device.log().Contains("FillDefaultModeForFolders for device \"My Laptop\""));
  const FolderMode* mode = device.Own().FindFolderMode(kRecord);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->GetMode(), 0);
  EXPECT_FALSE(mode->IsAdded());
}

// The tick writes a dirty folder list, and the reload a peer's change asks
// for reads the list and applies it.
TEST_F(MasterFolderApplyTest, TheTickSavesTheListAndTheReloadReadsAndAppliesIt) {
  Device device;
  const uint64_t id = device.AddFolder("shared", secrets_.read_write)->GetId();
  TestMasterFolder* master = device.Make();
  ASSERT_NE(master, nullptr);
  master->MasterSecondsTick();

  device.Record(id)->SetName("renamed");
  EXPECT_TRUE(master->GetKindState()[MdRecordKind::kFolders].dirty);
  master->MasterSecondsTick();
  EXPECT_EQ(device.ReadRecord(id)->GetString("name"), "renamed");
  EXPECT_FALSE(master->GetKindState()[MdRecordKind::kFolders].dirty);

  device.WriteRecord(0x5001, *VavoSecret::GenerateReadWrite(), "from a peer");
  device.log().Clear();
  master->ReloadDevicesAndFolders();
  EXPECT_NE(device.Record(0x5001), nullptr);
  EXPECT_TRUE(device.log().Contains("Master Folder: new folder found"));
  EXPECT_TRUE(device.log().Contains("[apply] skip \"from a peer\" (20481)"));
}

// A record whose file cannot be written stays dirty, and so does the
// folders kind: the next save pass writes it; the other records are
// written meanwhile.
TEST_F(MasterFolderApplyTest, ARecordThatCouldNotBeWrittenIsWrittenByTheNextSave) {
  Device device;
  const uint64_t blocked = device.AddFolder("blocked", secrets_.read_write)->GetId();
  const uint64_t other = device.AddFolder("other", *VavoSecret::GenerateReadWrite())->GetId();
  TestMasterFolder* master = device.Make();
  ASSERT_NE(master, nullptr);
  // A directory where the record's file goes: no file can be written there.
  const std::string in_the_way = device.RecordDirectory(blocked) + "/info.dat";
  ASSERT_TRUE(CreateDirectoryTree(in_the_way));
  device.Record(blocked)->SetName("renamed");
  device.Record(other)->SetName("renamed too");

  EXPECT_FALSE(master->SaveFolderRecords());
  EXPECT_TRUE(device.Record(blocked)->IsDirty());
  EXPECT_TRUE(master->GetKindState()[MdRecordKind::kFolders].dirty);
  EXPECT_FALSE(master->GetKindState()[MdRecordKind::kFolders].saving);
  EXPECT_FALSE(device.Record(other)->IsDirty());
  ASSERT_TRUE(device.ReadRecord(other).has_value());
  EXPECT_EQ(device.ReadRecord(other)->GetString("name"), "renamed too");

  ASSERT_TRUE(RemoveDirectory(in_the_way.c_str()));
  master->MasterSecondsTick();
  ASSERT_TRUE(device.ReadRecord(blocked).has_value());
  EXPECT_EQ(device.ReadRecord(blocked)->GetString("name"), "renamed");
  EXPECT_FALSE(device.Record(blocked)->IsDirty());
  EXPECT_FALSE(master->GetKindState()[MdRecordKind::kFolders].dirty);
}

// Invites are written while they are valid and leave the record once they
// are not; a record's requests are written only beside invites, even when
// every invite just expired.
TEST_F(MasterFolderApplyTest, TheSaveWritesValidInvitesAndRequestsBesideThem) {
  FakeClock clock;
  RefreshClockCache();
  const int64_t now = CachedWallNow();
  const std::string keep = *VavoSecret::GenerateWithPrefixC();
  const std::string gone = *VavoSecret::GenerateWithPrefixC();
  const std::string user = Base32Encode(std::vector<uint8_t>(32, 0x42));
  const auto invite = [&](const std::string& key, int64_t valid_till) {
    BencodedDict dict;
    dict.SetStringObj("key", key);
    dict.SetInt64("validTill", valid_till);
    dict.AddDict("invite")->SetInt("v", 1);
    VavoMasterFolder::InviteInfo info(dict);
    info.MarkDirty();
    return info;
  };
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> invites;
    bool request;
    std::vector<std::string> invite_files;
    bool request_file;
  } cases[] = {
      {"valid and expiring invites", {{keep, now + 1000}, {gone, now + 10}}, true, {keep + ".dat"}, true},
      {"requests alone", {}, true, {}, false},
      {"only expiring invites", {{gone, now + 10}}, true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CachedWallClockSeconds.store(now, std::memory_order_relaxed);
    Device device;
    const uint64_t id = device.AddFolder("shared", secrets_.read_write)->GetId();
    TestMasterFolder* master = device.Make();
    ASSERT_NE(master, nullptr);
    FolderInfo& record = *device.Record(id);
    for (const auto& [key, till] : c.invites) record.AddInvite(invite(key, till));
    ASSERT_EQ(record.GetInvites().size(), c.invites.size());
    if (c.request) record.AddRequest(VavoMasterFolder::RequestInfo(user, keep, 1));
    CachedWallClockSeconds.store(now + 100, std::memory_order_relaxed);

    ASSERT_TRUE(master->SaveFolderRecords());
    std::vector<std::string> names;
    ListDirectory(&names, (device.RecordDirectory(id) + "/invites").c_str(), true);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.invite_files);
    EXPECT_EQ(record.GetInvites().size(), c.invite_files.size());
    const std::string request_file = device.RecordDirectory(id) + "/requests/" + keep + user + ".dat";
    EXPECT_EQ(IsRegularFile(request_file.c_str()), c.request_file);
    EXPECT_FALSE(record.IsDirtyTree(true));
  }
}

}  // namespace master_folder_apply_test
}  // namespace zuza
