// The my-devices folder's device list read back from the records the
// owner's devices wrote: which records join the list, which leave it, a
// device that needs a newer program, renames made here and elsewhere, this
// device's own record made anew, the folder modes read and merged, and the
// notifications of each load. Every record file is written by the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "files/file_ops.h"
#include "files/path_creation.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "mydevices/fake_master_folder_host.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/master_folder_fixture.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_dict_fields.h"
#include "mydevices/md_kind_state.h"
#include "mydevices/md_record_files.h"
#include "mydevices/md_test_keys.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/net_namespace.h"
#include "support/scoped_log_mask.h"
#include "support/system_files_root.h"
#include "support/temp_dir.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace master_folder_device_list_test {

using DeviceInfo = VavoMasterFolder::DeviceInfo;
using FolderMode = VavoMasterFolder::FolderMode;

constexpr uint32_t kThisVersion = 0x03010002;
constexpr int64_t kDay = 86400;

std::string Hex(uint64_t id) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
  return text;
}

PeerID Peer(uint8_t fill) {
  return PeerID::FromBytes(std::vector<uint8_t>(20, fill));
}

// The device-list notifications the folder raises on its own listeners.
class DeviceEvents : public VavoCoreListener {
 public:
  void OnMyDevicesDeviceAdded(const PeerID& peer) override { added.push_back(peer.ToBase32()); }
  void OnMyDevicesDevicesLoaded() override { ++loaded; }
  void OnMyDevicesIncompatibleDevice() override { ++incompatible; }
  void OnMyDevicesIncompatibleDeviceGone() override { ++incompatible_gone; }
  void Reset() {
    added.clear();
    loaded = 0;
    incompatible = 0;
    incompatible_gone = 0;
  }

  std::vector<std::string> added;
  int loaded = 0;
  int incompatible = 0;
  int incompatible_gone = 0;
};

// The fake clock runs before the device exists: records it writes carry
// the clock's times.
struct WithFakeClock {
  FakeClock clock_;
};

class MasterFolderDeviceListTest : public ::testing::Test, protected WithFakeClock, protected MasterFolderTestDevice {
 protected:
  ~MasterFolderDeviceListTest() override {
    if (master_) master_->RemoveListener(&events_);
  }

  // The folder made with the owner's identity, past its first countdown,
  // its events heard.
  TestMasterFolder* Make() {
    master_ = MasterFolderTestDevice::Make();
    if (!master_) return nullptr;
    master_->MasterSecondsTick();
    EXPECT_FALSE(master_->IsInitialLoading());
    master_->AddListener(CoreListenerEntry(&events_, "test"));
    return master_;
  }

  std::string DeviceDir(const PeerID& peer) const {
    return master_->GetRootPath() + "/devices/" + peer.ToBase32();
  }
  // A record as a device of this version writes its own, seen now.
  static DeviceInfo Record(const PeerID& peer, const std::string& name) {
    DeviceInfo device;
    device.SetPeerId(peer);
    device.SetName(name);
    device.SetCurVersion(kThisVersion);
    device.SetMinVersion(0x02000000);
    device.SetDefaultMode(2);
    device.UpdateLastSeen();
    return device;
  }
  void WriteFile(const std::string& path, const BencodedDict& dict) const {
    ASSERT_TRUE(CreateDirectoryTree(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(SaveBencodeFile(path, dict, nullptr));
  }
  // The device's "info.dat", its last seen moved back by age seconds when
  // given.
  void WriteDevice(const DeviceInfo& device, std::optional<int64_t> age = std::nullopt) const {
    BencodedDict dict;
    ASSERT_EQ(device.Save(&dict), 0);
    if (age) PutMdInt(dict, "last_seen", static_cast<int32_t>(CachedWallNow() - *age));
    WriteFile(DeviceDir(device.GetPeerId()) + "/info.dat", dict);
  }
  void WriteMode(const PeerID& peer, const std::string& name, uint64_t id, int32_t mode, bool added) const {
    FolderMode record;
    record.SetId(id);
    record.SetMode(mode);
    record.SetAdded(added);
    BencodedDict dict;
    ASSERT_EQ(record.Save(&dict), 0);
    WriteFile(DeviceDir(peer) + "/folders/" + name, dict);
  }
  std::vector<std::string> Listed() const {
    std::vector<std::string> peers;
    for (const auto& device : master_->GetDeviceList()) peers.push_back(device->GetPeerId().ToBase32());
    return peers;
  }
  BencodedDict Read(const std::string& path) const {
    BencodedDict dict;
    EXPECT_TRUE(LoadBencodeFile(path, &dict)) << path;
    return dict;
  }

  DeviceEvents events_;
  TestMasterFolder* master_ = nullptr;
};

// Which records on disk join the list: a valid record, whether its device
// was seen lately or never; not one seen more than thirty days ago, one
// that left before this device heard of it, one without a name, nor a file
// that holds no dictionary or is no file. Each new device is announced
// once, also when the next load reads it again.
TEST_F(MasterFolderDeviceListTest, ARecordOnDiskJoinsTheListWhenItIsALiveDevice) {
  ASSERT_NE(Make(), nullptr);
  // What takes the place of the record's file.
  enum class File { kRecord, kNoDictionary, kDirectory };
  const struct Case {
    const char* name;
    std::function<void(DeviceInfo&)> edit;
    std::optional<int64_t> age;  // of its last seen, in seconds
    File file;
    bool listed;
  } cases[] = {
      {"seen now", {}, std::nullopt, File::kRecord, true},
      {"seen 29 days ago", {}, 29 * kDay, File::kRecord, true},
      {"never seen", {}, CachedWallNow() + 1, File::kRecord, true},
      {"needs this version", [](DeviceInfo& device) { device.SetMinVersion(kThisVersion); }, std::nullopt,
       File::kRecord, true},
      {"seen 31 days ago", {}, 31 * kDay, File::kRecord, false},
      {"left", [](DeviceInfo& device) { device.SetDisconnected(true); }, std::nullopt, File::kRecord, false},
      {"no name", [](DeviceInfo& device) { device.SetName(""); }, std::nullopt, File::kRecord, false},
      {"no dictionary", {}, std::nullopt, File::kNoDictionary, false},
      {"a directory", {}, std::nullopt, File::kDirectory, false},
  };
  uint8_t fill = 0x30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PeerID peer = Peer(fill++);
    DeviceInfo device = Record(peer, "desk");
    if (c.edit) c.edit(device);
    const std::string record_path = DeviceDir(peer) + "/info.dat";
    if (c.file == File::kRecord) WriteDevice(device, c.age);
    if (c.file == File::kNoDictionary) {
      ASSERT_TRUE(CreateDirectoryTree(DeviceDir(peer)));
      std::ofstream(record_path.c_str()) << "li1ee";
    }
    if (c.file == File::kDirectory) {
      ASSERT_TRUE(CreateDirectoryTree(record_path));
    }
    events_.Reset();
    ASSERT_TRUE(master_->LoadDevices());
    ASSERT_TRUE(master_->LoadDevices());
    EXPECT_EQ(master_->FindDevice(peer) != nullptr, c.listed);
    EXPECT_EQ(events_.added,
              c.listed ? std::vector<std::string>{peer.ToBase32()} : std::vector<std::string>{});
    EXPECT_EQ(events_.loaded, 2);
    EXPECT_EQ(events_.incompatible, 0);
    EXPECT_FALSE(master_->HasIncompatibleDevice());
    EXPECT_NE(master_->FindOwnDevice(), nullptr);
  }
  // Only the first second device connects the owner's devices.
  EXPECT_EQ(host_.usage_events, std::vector<std::string>{"vavoMD/connect"});
  EXPECT_TRUE(master_->IsAlreadyConnected());
}

// A listed device leaves the list once its record says it left or once it
// was not seen for thirty days; this device's own record never expires,
// and when it says this device left (this device is still here) it is
// written again.
TEST_F(MasterFolderDeviceListTest, AListedDeviceLeavesWhenItLeftOrExpires) {
  ASSERT_NE(Make(), nullptr);
  const PeerID leaving = Peer(0x40);
  const PeerID expiring = Peer(0x41);
  WriteDevice(Record(leaving, "leaving"));
  WriteDevice(Record(expiring, "expiring"));
  ASSERT_TRUE(master_->LoadDevices());
  ASSERT_NE(master_->FindDevice(leaving), nullptr);
  ASSERT_NE(master_->FindDevice(expiring), nullptr);

  DeviceInfo left = Record(leaving, "leaving");
  left.SetDisconnected(true);
  WriteDevice(left);
  // Thirty-one days on, the other device wrote nothing; neither did this
  // one, whose record on disk is as old.
  clock_.AdvanceSeconds(31 * kDay);
  RefreshClockCache();
  log_.Clear();
  ASSERT_TRUE(master_->LoadDevices());
  EXPECT_EQ(Listed(), std::vector<std::string>{OwnPeer().ToBase32()});
  EXPECT_TRUE(log_.Contains("Ignore loading of expired device: " + expiring.ToBase32()));
  EXPECT_TRUE(log_.Contains("Unloading expired device"));
  EXPECT_FALSE(log_.Contains("Ignore loading of expired device: " + OwnPeer().ToBase32()));

  BencodedDict own_left;
  PutMdText(own_left, "peerid", OwnPeer().ToBase32());
  PutMdInt(own_left, "disconnected", 1);
  WriteFile(DeviceDir(OwnPeer()) + "/info.dat", own_left);
  ASSERT_TRUE(master_->LoadDevices());
  const BencodedDict own = Read(DeviceDir(OwnPeer()) + "/info.dat");
  EXPECT_EQ(own.GetInt("disconnected"), 0);
  EXPECT_EQ(own.GetString("name"), host_.device_name);
  EXPECT_NE(master_->FindOwnDevice(), nullptr);
}

// A device that needs a newer program is logged and blocks every save for
// as long as it is listed, through every load; the tick reads the list
// again each second, and once the record asks no more than this version
// the flag clears and saves resume.
TEST_F(MasterFolderDeviceListTest, ADeviceNeedingANewerProgramBlocksSavesWhileListed) {
  ASSERT_NE(Make(), nullptr);
  const PeerID other = Peer(0x50);
  DeviceInfo newer = Record(other, "newer");
  newer.SetMinVersion(kThisVersion + 1);
  WriteDevice(newer);
  ASSERT_TRUE(master_->LoadDevices());
  EXPECT_TRUE(log_.Contains("Incompatible device detected: newer (" + other.ToBase32() + ")"));
  EXPECT_TRUE(master_->HasIncompatibleDevice());
  EXPECT_EQ(events_.incompatible, 1);

  master_->RenameDevice(other, "renamed here");
  EXPECT_FALSE(master_->SaveDevices());
  EXPECT_FALSE(EntryExists(DeviceDir(other) + "/info_diff.dat"));
  // Nothing changed on disk: the device is still listed, still blocks,
  // and each tick of a countdown reads the list again.
  master_->OnFileDownloadCompleted("devices/x");
  for (int tick = 1; tick <= 3; ++tick) {
    SCOPED_TRACE(tick);
    events_.Reset();
    master_->MasterSecondsTick();
    EXPECT_EQ(events_.loaded, 1);
    EXPECT_EQ(master_->GetTickCountdown(), 1);
  }
  EXPECT_TRUE(master_->HasIncompatibleDevice());
  EXPECT_EQ(events_.incompatible, 0);
  EXPECT_FALSE(master_->SaveDevices());
  EXPECT_FALSE(master_->CanRunTask("load folders"));

  newer.SetMinVersion(kThisVersion);
  WriteDevice(newer);
  master_->MasterSecondsTick();
  EXPECT_FALSE(master_->HasIncompatibleDevice());
  EXPECT_EQ(events_.incompatible_gone, 1);
  EXPECT_EQ(master_->GetTickCountdown(), 0);
  // The rename made meanwhile is written by the next saving tick.
  master_->MasterSecondsTick();
  EXPECT_EQ(Read(DeviceDir(other) + "/info_diff.dat").GetString("name"), "renamed here");
}

// Another device renamed here: only its overrides file is written, a
// reload keeps the name, and a rename not saved yet survives a reload of
// the record it overrides.
TEST_F(MasterFolderDeviceListTest, ARenameOfAnotherDeviceLivesInItsOverridesFile) {
  ASSERT_NE(Make(), nullptr);
  const PeerID other = Peer(0x60);
  WriteDevice(Record(other, "desk"));
  ASSERT_TRUE(master_->LoadDevices());
  const std::string record_bytes = ContentsOf(DeviceDir(other) + "/info.dat");

  master_->RenameDevice(other, "office");
  ASSERT_TRUE(master_->SaveDevices());
  EXPECT_EQ(ContentsOf(DeviceDir(other) + "/info.dat"), record_bytes);
  EXPECT_EQ(Read(DeviceDir(other) + "/info_diff.dat").GetString("name"), "office");
  ASSERT_TRUE(master_->LoadDevices());
  EXPECT_EQ(master_->FindDevice(other)->GetName(), "office");

  master_->RenameDevice(other, "attic");
  ASSERT_TRUE(master_->LoadDevices());
  EXPECT_EQ(master_->FindDevice(other)->GetName(), "attic");
  ASSERT_TRUE(master_->SaveDevices());
  EXPECT_EQ(Read(DeviceDir(other) + "/info_diff.dat").GetString("name"), "attic");
  EXPECT_EQ(ContentsOf(DeviceDir(other) + "/info.dat"), record_bytes);
}

// A name another device gave this one (in this device's overrides file)
// becomes the device's name and its record's; the overrides file goes. A
// rename made here since the record was written is kept instead.
TEST_F(MasterFolderDeviceListTest, ANameGivenElsewhereBecomesThisDevicesName) {
  ASSERT_NE(Make(), nullptr);
  const std::string overrides = DeviceDir(OwnPeer()) + "/info_diff.dat";
  BencodedDict named;
  PutMdText(named, "name", "Named Elsewhere");
  WriteFile(overrides, named);
  ASSERT_TRUE(master_->LoadDevices());
  EXPECT_EQ(host_.device_name, "Named Elsewhere");
  EXPECT_EQ(master_->FindOwnDevice()->GetName(), "Named Elsewhere");
  EXPECT_EQ(Read(DeviceDir(OwnPeer()) + "/info.dat").GetString("name"), "Named Elsewhere");
  EXPECT_FALSE(EntryExists(overrides));

  master_->RenameDevice(OwnPeer(), "Named Here");
  PutMdText(named, "name", "Named Elsewhere Again");
  WriteFile(overrides, named);
  ASSERT_TRUE(master_->LoadDevices());
  EXPECT_EQ(master_->FindOwnDevice()->GetName(), "Named Here");
  EXPECT_EQ(host_.device_name, "Named Elsewhere");
  EXPECT_EQ(Read(DeviceDir(OwnPeer()) + "/info.dat").GetString("name"), "Named Here");
}

// Without its own record on disk this device's is made anew and written,
// with the mode of each folder it holds; the other devices stay listed.
TEST_F(MasterFolderDeviceListTest, AMissingOwnRecordIsMadeAnewAndSaved) {
  VavoFolder* local =
      host_.AddSyncFolder(dir_.Path("photos"), UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));
  ASSERT_NE(Make(), nullptr);
  const PeerID other = Peer(0x70);
  WriteDevice(Record(other, "desk"));
  ASSERT_TRUE(RemoveDirectoryTree(DeviceDir(OwnPeer()).c_str()));
  log_.Clear();
  ASSERT_TRUE(master_->LoadDevices());
  EXPECT_TRUE(log_.Contains("Recreate current device"));
  EXPECT_EQ(Listed(), (std::vector<std::string>{other.ToBase32(), OwnPeer().ToBase32()}));
  const BencodedDict own = Read(DeviceDir(OwnPeer()) + "/info.dat");
  EXPECT_EQ(own.GetString("name"), host_.device_name);
  const FolderMode* mode = master_->FindOwnDevice()->FindFolderMode(local->GetId());
  ASSERT_NE(mode, nullptr);
  EXPECT_TRUE(mode->IsAdded());
  EXPECT_EQ(mode->GetMode(), 2);
}

// The mode files of another device: read when their name spells the id of
// a listed folder, in any base or in the signed form of an id from 2^63 on,
// and their mode is below 3. A new device holds the modes read; once it is
// listed, a folder it has no mode for takes the device's default.
TEST_F(MasterFolderDeviceListTest, AnotherDevicesModeFilesAreReadForListedFoldersOnly) {
  const auto key = [] { return UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()); };
  VavoFolder* small = host_.AddSyncFolder(dir_.Path("small"), key());
  VavoFolder* large = host_.AddSyncFolder(dir_.Path("large"), key());
  large->SetId(0x8000000000000005ull);
  ASSERT_NE(Make(), nullptr);
  const uint64_t small_id = small->GetId();
  const uint64_t large_id = large->GetId();
  // No mode of the folder.
  constexpr int32_t kNone = -9;
  const struct Case {
    const char* name;
    std::string file;
    uint64_t id;  // in the file
    int32_t mode;
    int32_t small_mode;  // what the new device holds
    int32_t large_mode;
  } cases[] = {
      {"decimal", std::to_string(small_id), small_id, 1, 1, kNone},
      {"hexadecimal", Hex(small_id), small_id, 1, 1, kNone},
      {"signed", std::to_string(static_cast<int64_t>(large_id)), large_id, 2, kNone, 2},
      {"unsigned", std::to_string(large_id), large_id, 2, kNone, 2},
      {"mode 3", std::to_string(small_id), small_id, 3, kNone, kNone},
      {"no id", "photos", small_id, 1, kNone, kNone},
      {"id 0", "0", small_id, 1, kNone, kNone},
      {"not listed", "77", 77, 1, kNone, kNone},
  };
  const auto mode_of = [](const DeviceInfo& device, uint64_t id) {
    const FolderMode* mode = device.FindFolderMode(id);
    return mode ? mode->GetMode() : kNone;
  };
  uint8_t fill = 0x80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PeerID peer = Peer(fill++);
    DeviceInfo device = Record(peer, c.name);
    device.SetDefaultMode(0);
    WriteDevice(device);
    WriteMode(peer, c.file, c.id, c.mode, c.mode > 0);
    ASSERT_TRUE(master_->LoadDevices());
    const DeviceInfo* read = master_->FindDevice(peer);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(mode_of(*read, small_id), c.small_mode);
    EXPECT_EQ(mode_of(*read, large_id), c.large_mode);
    EXPECT_EQ(read->FindFolderMode(77), nullptr);
    // Read again, the device's default fills the gaps.
    ASSERT_TRUE(master_->LoadDevices());
    read = master_->FindDevice(peer);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(mode_of(*read, small_id), c.small_mode == kNone ? 0 : c.small_mode);
    EXPECT_EQ(mode_of(*read, large_id), c.large_mode == kNone ? 0 : c.large_mode);
    EXPECT_EQ(read->FindFolderMode(77), nullptr);
  }
  // This device's modes are written under the signed form of the id.
  master_->FindOwnDevice()->FindFolderMode(large_id)->ChangeMode(1);
  ASSERT_TRUE(master_->SaveDevices());
  EXPECT_EQ(Read(DeviceDir(OwnPeer()) + "/folders/" + std::to_string(static_cast<int64_t>(large_id)))
                .GetInt("mode"),
            1);
  EXPECT_FALSE(EntryExists(DeviceDir(OwnPeer()) + "/folders/" + std::to_string(large_id)));
}

// A mode changed here and not saved yet outlives the reload of the record
// it belongs to, on this device and on another; a clean one takes what
// the file says.
TEST_F(MasterFolderDeviceListTest, AModeChangedHereOutlivesAReload) {
  VavoFolder* local =
      host_.AddSyncFolder(dir_.Path("photos"), UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));
  ASSERT_NE(Make(), nullptr);
  const uint64_t id = local->GetId();
  const PeerID other = Peer(0x90);
  WriteDevice(Record(other, "desk"));
  WriteMode(other, std::to_string(id), id, 2, true);
  ASSERT_TRUE(master_->LoadDevices());
  ASSERT_EQ(master_->FindDevice(other)->FindFolderMode(id)->GetMode(), 2);

  // Changed here, not saved; the other device's own file then says 1 for
  // it, and this device's file says 2 for this one.
  master_->FindDevice(other)->FindFolderMode(id)->ChangeMode(0);
  master_->OnVavoFolderSelectiveVavoModeChanged(local, true);
  WriteMode(other, std::to_string(id), id, 1, true);
  WriteMode(OwnPeer(), std::to_string(id), id, 2, true);
  ASSERT_TRUE(master_->LoadDevices());
  EXPECT_EQ(master_->FindDevice(other)->FindFolderMode(id)->GetMode(), 0);
  EXPECT_EQ(master_->FindOwnDevice()->FindFolderMode(id)->GetMode(), 1);
  // The load saved them.
  EXPECT_EQ(Read(DeviceDir(other) + "/folders/" + std::to_string(id)).GetInt("mode"), 0);
  EXPECT_EQ(Read(DeviceDir(OwnPeer()) + "/folders/" + std::to_string(id)).GetInt("mode"), 1);

  // Clean now: the other device's next word on it counts.
  WriteMode(other, std::to_string(id), id, 1, true);
  ASSERT_TRUE(master_->LoadDevices());
  EXPECT_EQ(master_->FindDevice(other)->FindFolderMode(id)->GetMode(), 1);
}

// A load is refused, read nothing and announce nothing while the folder
// left, before the manager's state is loaded, without the owner's
// identity, during another load, or during the initial download. A
// missing "devices" directory still completes a load.
TEST_F(MasterFolderDeviceListTest, ALoadIsRefusedForEachReasonAndCompletesWithoutRecords) {
  ASSERT_NE(Make(), nullptr);
  const PeerID other = Peer(0xa0);
  WriteDevice(Record(other, "desk"));
  const struct Case {
    const char* name;
    std::function<void()> set;
    std::function<void()> reset;
    const char* line;
  } cases[] = {
      {"state not loaded", [&] { host_.state_loaded = false; }, [&] { host_.state_loaded = true; },
       "[load devices] sync manager is not initialized"},
      {"no identity", [&] { host_.identity = nullptr; }, [&] { host_.identity = TestOwner(); },
       "[load devices] no identity"},
      {"waiting identity", [&] { master_->SetWaitingIdentity(true); },
       [&] { master_->SetWaitingIdentity(false); }, "[load devices] no identity"},
      {"loading", [&] { master_->GetKindState()[MdRecordKind::kDevices].loading = true; },
       [&] { master_->GetKindState()[MdRecordKind::kDevices].loading = false; },
       "loading devices is already in progress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    log_.Clear();
    events_.Reset();
    EXPECT_FALSE(master_->LoadDevices());
    EXPECT_TRUE(log_.Contains(c.line));
    EXPECT_EQ(events_.loaded, 0);
    EXPECT_EQ(master_->FindDevice(other), nullptr);
    c.reset();
  }

  ASSERT_TRUE(RemoveDirectoryTree((master_->GetRootPath() + "/devices").c_str()));
  events_.Reset();
  ASSERT_TRUE(master_->LoadDevices());
  EXPECT_EQ(events_.loaded, 1);
  EXPECT_TRUE(master_->GetKindState()[MdRecordKind::kDevices].loaded);
  EXPECT_NE(master_->FindOwnDevice(), nullptr);

  ASSERT_TRUE(master_->Disconnect());
  log_.Clear();
  EXPECT_FALSE(master_->LoadDevices());
  EXPECT_TRUE(log_.Contains("[load devices] aborted: MD is disconnected"));
}

// A folder joined from a secret reads no devices until its first download
// is through.
TEST_F(MasterFolderDeviceListTest, AJoinedFolderWaitsForItsInitialDownload) {
  host_.identity = nullptr;
  ASSERT_EQ(controller_.SetSecret(*VavoSecret::GenerateWithPrefixM(), 60, 60), VAVO_ERROR::SE_NO_ERROR);
  master_ = host_.Folder(controller_.GetMasterFolder()->GetId());
  ASSERT_NE(master_, nullptr);
  // The owner's identity came; the download is not through.
  host_.identity = TestOwner();
  master_->SetWaitingIdentity(false);
  ASSERT_TRUE(master_->IsInitialLoading());
  EXPECT_FALSE(master_->LoadDevices());
  EXPECT_TRUE(log_.Contains("[load devices] Waiting for initial loading"));
}

// This device in a network namespace of the test's own, whose interface
// table (the MAC files the system lists) the test writes. First, so that
// the folder and the device go before the namespace does.
class InOwnNetwork {
 protected:
  // The interface table's MAC text for the interface.
  void SetMac(const std::string& interface, const std::string& mac) const {
    table_.MakeDirs("sys/class/net/" + interface);
    table_.WriteFile("sys/class/net/" + interface + "/address", mac + "\n");
  }

  ScopedNetworkNamespace network_;
  TempDir table_;
  ScopedSystemFilesRoot root_{table_.path()};
};

class OwnDeviceAddressTest : public ::testing::Test, protected InOwnNetwork, protected MasterFolderTestDevice {};

// The own record's address and MAC name one interface, the one that carries
// the local address, however many others have a MAC: when that interface
// gets a new MAC or the address moves to another one, a network change
// makes the record follow.
TEST_F(OwnDeviceAddressTest, TheOwnRecordTakesTheMacOfTheInterfaceCarryingItsAddress) {
  if (!network_.entered() ||
      system("ip link add zy0 type veth peer name zy1 && ip link add zz0 type veth peer name zz1 && "
             "ip addr add 10.9.8.7/20 dev zz0 && ip link set zz0 up && ip link set zy0 up") != 0) {
    GTEST_SKIP() << "no network namespace with veth pairs here";
  }
  SetMac("lo", "02:00:5e:10:00:99");
  SetMac("zy0", "02:00:5e:10:00:01");
  SetMac("zy1", "02:00:5e:10:00:02");
  SetMac("zz0", "02:00:5e:10:00:07");
  SetMac("zz1", "02:00:5e:10:00:08");
  TestMasterFolder* master = Make();
  ASSERT_NE(master, nullptr);
  DeviceInfo* own = master->FindOwnDevice();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->GetIp(), "10.9.8.7");
  EXPECT_EQ(own->GetMac(), "02:00:5e:10:00:07");

  SetMac("zz0", "02:00:5e:10:00:17");
  master->OnNetworkChanged();
  EXPECT_EQ(own->GetMac(), "02:00:5e:10:00:17");

  ASSERT_EQ(system("ip addr del 10.9.8.7/20 dev zz0 && ip addr add 10.9.8.7/20 dev zy0"), 0);
  master->OnNetworkChanged();
  EXPECT_EQ(own->GetIp(), "10.9.8.7");
  EXPECT_EQ(own->GetMac(), "02:00:5e:10:00:01");
}

}  // namespace master_folder_device_list_test
}  // namespace zuza
