#include "mydevices/md_paths.h"
#include "mydevices/vavo_master_folder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/sockaddr.h"
#include "base/strfmt.h"
#include "base/version.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "entries/vavo_file_entry.h"
#include "files/file_ops.h"
#include "files/path_creation.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "identity/user_identity.h"
#include "mydevices/master_folder_host.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_record_files.h"
#include "netconfig/network_interfaces.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

constexpr const char* kListenerName = "VavoMasterFolder::Init";
constexpr const char* kFoldersListenerName = "VavoMasterFolder::InitWithCurrentFolders";
constexpr const char* kIdentityFile = "identity.dat";
constexpr const char* kIdentitiesDirectory = "identities";
constexpr const char* kUntrustedIdentitiesDirectory = "identities/untrusted";
// The oldest version that may share the device list with this one.
constexpr uint32_t kMinDeviceVersion = 0x02000000;
// The kind of device a daemon is.
constexpr int32_t kOwnDeviceType = 2;

// The own record's ip and mac name one interface: the one that carries the
// local address, asked once so that both come from the same answer.
void SetNetworkAddress(VavoMasterFolder::DeviceInfo& own) {
  const SockAddr address = GetLocalAddress(nullptr);
  own.SetIp(FormatString("%a", &address));
  own.SetMac(GetMacForAddress(address));
}

bool EnsureDirectory(const std::string& path) {
  return DirectoryExists(path.c_str()) || CreateDirectoryTree(path);
}

}  // namespace

VavoMasterFolder::VavoMasterFolder(const RunContext& creator, MasterFolderHost* host)
    : ServiceFolder(creator), host_(host) {
  SetFolderType(kFolderType);
}

VavoMasterFolder::~VavoMasterFolder() {
  if (GetMarkDirtyTarget() == &kind_state_) SetMarkDirtyTarget(nullptr);
  RemoveListener(this);
  UnregisterCoreListener(this);
}

void VavoMasterFolder::InitWithKey(const FolderLocation& location, const FolderCreateParams& params,
                                   bool secret_generated) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[init]: Master Folder: create");
  waiting_identity_ = true;
  initial_loading_ = true;
  ServiceFolder::InitWithKey(location, params, secret_generated);
  const VAVO_ERROR error = GetFolderState()->GetLastErrorCode();
  if (error != VAVO_ERROR::SE_NO_ERROR) {
    LogMasked(kLogMyDevices, "MD[init]: Master Folder: failed to create %d", static_cast<int>(error));
    return;
  }
  SetSelectiveVavoMode(false, false, {});
  Init();
}

bool VavoMasterFolder::LoadFolderState(const BencodedDict& saved,
                                       std::span<const CoreListenerEntry> listeners,
                                       std::shared_ptr<DiskIO> disk_io) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[init]: Master Folder: load");
  if (!ServiceFolder::LoadFolderState(saved, listeners, std::move(disk_io))) return false;
  waiting_identity_ = saved.GetInt("waiting_identity", 0) != 0;
  disconnected_ = saved.GetInt("disconnected", 0) != 0;
  already_connected_ = saved.GetInt("alreadyConnected", 0) != 0;
  vostrel_mode_initialized_ = saved.GetInt("isVostrelModeInitialized", 0) != 0;
  connect_state_ = kIdentityPresent;
  return Init();
}

bool VavoMasterFolder::SaveState(VavoSerializer& out) const {
  if (!ServiceFolder::SaveState(out)) return false;
  out.AppendString("waiting_identity").AppendInt(waiting_identity_ ? 1 : 0);
  out.AppendString("disconnected").AppendInt(disconnected_ ? 1 : 0);
  out.AppendString("alreadyConnected").AppendInt(already_connected_ ? 1 : 0);
  out.AppendString("isVostrelModeInitialized").AppendInt(vostrel_mode_initialized_ ? 1 : 0);
  return true;
}

bool VavoMasterFolder::Init() {
  CoreLock lock;
  // Files replaced or deleted here are never archived: the records are
  // the shared state itself, not the user's data.
  SetUsesSyncTrash(false);
  if (disconnected_) return true;
  if (!registered_) {
    AddListener(CoreListenerEntry(this, kListenerName));
    RegisterCoreListener(CoreListenerEntry(this, kListenerName));
    registered_ = true;
  }
  if (host_->IsStateLoaded()) CompleteInit();
  return true;
}

void VavoMasterFolder::CompleteInit() {
  InitWithCurrentFolders();
  if (DeviceInfo* own = FindOwnDevice(); !own || !SaveDevice(*own)) {
    LogMasked(kLogMyDevices, "MD[%O]: [init] Can't save self device", &GetLogKey());
    LogAssertFailed(__FILE__, __LINE__);
  }
  UpdateDefaultMode();
  tick_countdown_ = 1;
  initialised_ = true;
  GetCoreListenerList().Notify(&VavoCoreListener::OnMasterFolderInitialized,
                               static_cast<BaseTransfer*>(this));
}

void VavoMasterFolder::MasterSecondsTick() {
  ZUZA_DCHECK_CORE_LOCKED();
  const int64_t now = CachedNow();
  if (!disconnected_ &&
      now - last_self_refresh_ > g_main_settings.md_update_interval.load(std::memory_order_relaxed) &&
      UpdateSelfDeviceSpace()) {
    last_self_refresh_ = now;
    if (now - last_seen_refresh_ >
        g_main_settings.md_last_seen_update_interval.load(std::memory_order_relaxed)) {
      if (DeviceInfo* own = FindOwnDevice()) own->UpdateLastSeen();
      last_seen_refresh_ = now;
    }
  }
  if (tick_countdown_ <= 0) {
    SaveAll();
    return;
  }
  if (tick_countdown_ <= kCountdownWaitTicks && !IsSyncedWithPeers()) {
    ++tick_countdown_;
    return;
  }
  initial_loading_ = false;
  // While a listed device needs a newer program every tick reads the
  // device list again, and nothing else is read or written.
  if (incompatible_device_) {
    LoadDevices();
    if (incompatible_device_) return;
  }
  if (kind_state_[MdRecordKind::kDevices].changed || kind_state_[MdRecordKind::kFolders].changed) {
    PostThreadMessage(std::make_unique<ReloadMyDevicesMessage>(this));
  }
  if (kind_state_[MdRecordKind::kIdentities].changed) LoadIdentityDb();
  if (kind_state_[MdRecordKind::kNotifications].changed) LoadNotifications();
  if (kind_state_[MdRecordKind::kLocalStorage].changed) LoadLocalStorage();
  if (kind_state_[MdRecordKind::kCommands].changed) LoadCommands();
  tick_countdown_ = 0;
}

void VavoMasterFolder::SaveAll() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (kind_state_[MdRecordKind::kDevices].dirty) {
    LogMasked(kLogMyDevices, "MD[%O]: Saving devices", &GetLogKey());
    if (!host_->IsStateLoaded()) {
      LogMasked(kLogMyDevices, "MD[%O]: [save devices] sync manager is not initialized", &GetLogKey());
    } else {
      SaveDevices();
    }
  }
  if (kind_state_[MdRecordKind::kFolders].dirty) SaveFolders();
  if (kind_state_[MdRecordKind::kIdentities].dirty) SaveIdentityDb();
  if (kind_state_[MdRecordKind::kNotifications].dirty) SaveNotifications();
  if (kind_state_[MdRecordKind::kLocalStorage].dirty) SaveLocalStorage();
  if (kind_state_[MdRecordKind::kCommands].dirty) SaveCommands();
}

VavoMasterFolder::DeviceInfo* VavoMasterFolder::FindDevice(const PeerID& peer_id) {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::unique_ptr<DeviceInfo>& device : devices_) {
    if (device->GetPeerId() == peer_id) return device.get();
  }
  return nullptr;
}

VavoMasterFolder::DeviceInfo* VavoMasterFolder::FindOwnDevice() {
  return FindDevice(GetLocalPeerId());
}

void VavoMasterFolder::InitWithCurrentFolders() {
  ZUZA_DCHECK_CORE_LOCKED();
  folders_.clear();
  const std::shared_ptr<UserIdentity> identity = host_->GetUserIdentity();
  for (BaseTransfer* transfer : host_->GetSyncFolders()) {
    auto* folder = dynamic_cast<VavoFolder*>(transfer);
    // Kept between devices rather than only between paths of this one.
    if (!folder || !IsShareableFolder(*folder) || folder->IsLocalVavo()) continue;
    folder->AddListener(CoreListenerEntry(this, kFoldersListenerName));
    auto info = std::make_unique<FolderInfo>(*folder, identity);
    // Clean: a save writes the record where its file is missing, and
    // otherwise only once something changes it.
    info->ClearDirtyTree(true);
    folders_.push_back(std::move(info));
  }

  devices_.clear();
  std::unique_ptr<DeviceInfo> own = MakeOwnDevice();
  for (const std::unique_ptr<FolderInfo>& info : folders_) {
    FolderMode mode;
    mode.SetId(info->GetId());
    if (const auto* local = dynamic_cast<const VavoFolder*>(host_->FindFolderById(info->GetId()))) {
      mode.SetAdded(true);
      mode.SetMode(local->IsSelective() ? 1 : 2);
    } else {
      // Every record was just made from a listed folder: one without its
      // folder is a fault of the host's list. Kept, not added here.
      LogAssertFailed(__FILE__, __LINE__);
    }
    own->SetFolderMode(mode);
  }
  devices_.push_back(std::move(own));
  UpdateSelfDeviceSpace();
}

std::unique_ptr<VavoMasterFolder::DeviceInfo> VavoMasterFolder::MakeOwnDevice() const {
  auto own = std::make_unique<DeviceInfo>();
  own->SetPeerId(GetLocalPeerId());
  own->SetName(host_->GetDeviceName());
  own->SetDisconnected(disconnected_);
  own->SetCurVersion(GetPackedProgramVersion());
  own->SetMinVersion(kMinDeviceVersion);
  SetNetworkAddress(*own);
  own->SetType(kOwnDeviceType);
  own->UpdateLastSeen();
  return own;
}

bool VavoMasterFolder::UpdateSelfDeviceSpace() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (disconnected_) return false;
  DeviceInfo* own = FindOwnDevice();
  if (!own) return false;
  std::string path = host_->GetFoldersStoragePath();
  while (!path.empty() && !DirectoryExists(path.c_str())) {
    const size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : std::max<size_t>(slash, 1));
    if (path == "/") break;
  }
  if (path.empty() || !DirectoryExists(path.c_str())) path = host_->GetStoragePath();
  const std::optional<MasterFolderHost::DriveSpace> drive = host_->GetDriveSpace(path);
  if (!drive) return false;
  own->SetUsedByVavo(host_->GetUserFoldersSize());
  own->SetTotalSpace(drive->capacity);
  own->SetFreeSpace(drive->free);
  return true;
}

std::string VavoMasterFolder::DevicePath(const DeviceInfo& device) const {
  return GetRootPath() + "/" + kDevicesDirectory + "/" + device.GetPeerId().ToBase32();
}

std::string VavoMasterFolder::FolderModePath(const DeviceInfo& device, uint64_t folder_id) const {
  return DevicePath(device) + "/" + kFolderModesDirectory + "/" + FolderIdText(folder_id);
}

bool VavoMasterFolder::SaveDevices() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (waiting_identity_ || !host_->GetUserIdentity()) {
    LogMasked(kLogMyDevices, "MD[%O]: [save devices] no identity", &GetLogKey());
    return false;
  }
  if (incompatible_device_) {
    LogMasked(kLogMyDevices, "MD[%O]: [save devices] incompatible device detected", &GetLogKey());
    return false;
  }
  MdKindFlags& flags = kind_state_[MdRecordKind::kDevices];
  if (flags.loading) {
    LogMasked(kLogMyDevices, "MD[%O]: [save devices] loading devices is in progress", &GetLogKey());
    return false;
  }
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: [save devices] device is disconnected: save self device info",
              &GetLogKey());
    DeviceInfo* own = FindOwnDevice();
    return own && SaveDevice(*own);
  }
  kind_state_.BeginSave(MdRecordKind::kDevices);
  bool all_saved = true;
  for (const std::unique_ptr<DeviceInfo>& device : devices_) all_saved = SaveDevice(*device) && all_saved;
  // A device that could not be written is tried again only once it
  // changes: the others are written and the kind is clean.
  kind_state_.EndSave(MdRecordKind::kDevices, true);
  return all_saved;
}

bool VavoMasterFolder::SaveDevice(DeviceInfo& device) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!device.IsDirtyTree(true)) return true;
  VavoFolderScanner* scanner = GetRunContext()->folder_scanner().get();
  const std::string directory = DevicePath(device);
  bool saved = EnsureDirectory(directory);
  const bool own = device.GetPeerId() == GetLocalPeerId();
  if (saved && device.IsDirty()) {
    if (own) {
      saved = UpdateBencodedFile(device, directory + "/" + kDeviceRecordFile, scanner) == 0;
    } else {
      BencodedDict base;
      BencodedDict overrides;
      LoadBencodeFile(directory + "/" + kDeviceRecordFile, &base);
      LoadBencodeFile(directory + "/" + kDeviceOverridesFile, &overrides);
      saved = device.SaveOverrides(base, &overrides) == 0 &&
              SaveBencodeFile(directory + "/" + kDeviceOverridesFile, overrides, scanner);
    }
  }
  const std::string modes_directory = directory + "/" + kFolderModesDirectory;
  if (saved && !device.IsDisconnected()) {
    bool modes_saved = EnsureDirectory(modes_directory);
    for (const FolderMode& mode : device.GetFolderModes()) {
      if (!modes_saved || !mode.IsDirty()) continue;
      const std::string path = FolderModePath(device, mode.GetId());
      if (own && !IsRegularFile(path.c_str())) {
        // A new mode of this device that the default gives anyway stays in
        // memory: other devices fill it in from the default themselves.
        const int32_t def_mode = device.GetDefaultMode();
        const bool differs = mode.IsAdded() ? mode.GetMode() != def_mode : def_mode != -1 && def_mode != 0;
        if (!differs) continue;
      }
      modes_saved = UpdateBencodedFile(mode, path, scanner) == 0;
    }
    saved = modes_saved;
  } else if (saved && DirectoryExists(modes_directory.c_str())) {
    if (IsDirectoryEmpty(modes_directory.c_str()).value_or(false) &&
        RemoveDirectory(modes_directory.c_str()) && scanner)
      scanner->NotifyPathChanged(modes_directory, true);
  }
  device.ClearDirtyTree(true);
  return saved;
}

int32_t VavoMasterFolder::GetDefaultVavoLevel() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!vostrel_mode_initialized_) return -1;
  if (!g_main_settings.md_auto_add_folders.load(std::memory_order_relaxed)) return 0;
  return g_main_settings.is_aod.load(std::memory_order_relaxed) ? 2 : 1;
}

void VavoMasterFolder::UpdateDefaultMode() {
  ZUZA_DCHECK_CORE_LOCKED();
  DeviceInfo* own = FindOwnDevice();
  if (!own) return;
  const int32_t level = GetDefaultVavoLevel();
  if (level != own->GetDefaultMode()) {
    LogMasked(kLogMyDevices, "MD[synclevel]: device: %s set default folder mode: %d", own->GetName().c_str(),
              level);
    own->SetDefaultMode(level);
  }
  LogMasked(kLogMyDevices, "MD[%O]: Updated default mode to: %d", &GetLogKey(), own->GetDefaultMode());
}

void VavoMasterFolder::SetAod(bool aod) {
  LogMasked(kLogMyDevices, "MD[%O]: Set AOD %d", &GetLogKey(), aod ? 1 : 0);
  UpdateDefaultMode();
}

void VavoMasterFolder::SetVostrelModeInitialized(bool initialized) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (initialized == vostrel_mode_initialized_) return;
  vostrel_mode_initialized_ = initialized;
  UpdateDefaultMode();
  if (initialized) ApplyFolderChanges();
}

void VavoMasterFolder::CleanSelfFolderModes() {
  LogMasked(kLogMyDevices, "MD[%O]: [clean self folder modes] start", &GetLogKey());
  const std::string directory = GetRootPath() + "/" + kDevicesDirectory + "/" + GetLocalPeerId().ToBase32() +
                                "/" + kFolderModesDirectory;
  if (!DirectoryExists(directory.c_str())) {
    LogMasked(kLogMyDevices,
              "MD[%O]: [clean self folder modes] can't clean folder modes: directory does'n exists",
              &GetLogKey());
    return;
  }
  std::vector<std::string> names;
  if (!ListDirectory(&names, directory.c_str(), true)) return;
  VavoFolderScanner* scanner = GetRunContext()->folder_scanner().get();
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    LogMasked(kLogMyDevices, "MD[%O]: [clean self folder modes] remove file %s", &GetLogKey(), name.c_str());
    DeleteFile(path.c_str());
    if (scanner) scanner->NotifyPathChanged(path, true);
  }
}

void VavoMasterFolder::RenameDevice(const PeerID& peer_id, const std::string& name) {
  const std::string text = peer_id.ToBase32();
  LogMasked(kLogMyDevices, "MD[%O]: Rename device (%s)", &GetLogKey(), text.c_str());
  if (DeviceInfo* device = FindDevice(peer_id)) device->SetName(name);
}

void VavoMasterFolder::OnNetworkChanged() {
  DeviceInfo* own = FindOwnDevice();
  if (own) SetNetworkAddress(*own);
}

void VavoMasterFolder::OnDeviceNameChanged(std::string_view name) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[%O]: Device name changed", &GetLogKey());
  if (disconnected_ || !host_->IsStateLoaded() || devices_.empty()) return;
  if (DeviceInfo* own = FindOwnDevice()) own->SetName(std::string(name));
}

void VavoMasterFolder::OnVavoFolderSelectiveVavoModeChanged(BaseTransfer* transfer, bool selective) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[%O]: OnVavoFolderSelectiveVavoModeChanged", &GetLogKey());
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: MD is disconnected", &GetLogKey());
    return;
  }
  if (!transfer || transfer->IsServiceFolder()) return;
  DeviceInfo* own = FindOwnDevice();
  if (!own) return;
  if (FolderMode* mode = own->FindFolderMode(transfer->GetId())) mode->ChangeMode(selective ? 1 : 2);
}

void VavoMasterFolder::Shutdown() {
  LogMasked(kLogMyDevices, "MD[%O]: shutdown Master Folder", &GetLogKey());
  CoreLock lock;
  SaveAll();
  UnregisterCoreListener(this);
  registered_ = false;
}

bool VavoMasterFolder::Disconnect() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (disconnected_) return true;
  if (already_connected_) {
    host_->ReportUsageEvent("vavoMD", "disconnect");
  }
  LogMasked(kLogMyDevices, "MD[%O]: Disconnect from my devices", &GetLogKey());
  if (!waiting_identity_) {
    DeviceInfo* own = FindOwnDevice();
    if (!own) {
      LogMasked(kLogMyDevices, "MD[%O]: [disconnect] Can't find self device info", &GetLogKey());
      LogAssertFailed(__FILE__, __LINE__);
      return false;
    }
    own->SetDisconnected(true);
    if (!SaveDevice(*own)) {
      LogMasked(kLogMyDevices, "MD[%O]: [disconnect] Can't save updated info", &GetLogKey());
      LogAssertFailed(__FILE__, __LINE__);
    }
    CleanSelfFolderModes();
  }
  disconnected_ = true;
  return true;
}

bool VavoMasterFolder::RemoveMasterFolder(bool from_all_devices) {
  LogMasked(kLogMyDevices, "MD[%O]: remove Master Folder", &GetLogKey());
  const std::string root = GetRootPath();
  if (!ServiceFolder::Remove(from_all_devices, false)) return false;
  RemoveDirectoryTree(root.c_str());
  return true;
}

std::optional<VavoMasterFolder::Guard> VavoMasterFolder::FirstRefusal(bool busy) const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (disconnected_) return Guard::kDisconnected;
  if (!host_->IsStateLoaded()) return Guard::kNotInitialized;
  if (waiting_identity_ || !host_->GetUserIdentity()) return Guard::kNoIdentity;
  if (busy) return Guard::kBusy;
  if (initial_loading_) return Guard::kInitialLoading;
  return std::nullopt;
}

bool VavoMasterFolder::CanRunTask(std::string_view task) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<Guard> refused = FirstRefusal(incompatible_device_);
  if (!refused) return true;
  // By guard, in the order FirstRefusal checks them.
  static constexpr std::array<const char*, 5> kReasons = {
      "MD[%O]: [%s] Aborted: master folder is disconnected",
      "MD[%O]: [%s] Aborted: sync manager is not initialized", "MD[%O]: [%s] Aborted: no identity",
      "MD[%O]: [%s] Aborted: incompatible device detected", "MD[%O]: [%s] Waiting for initial loading"};
  const std::string name(task);
  LogMasked(kLogMyDevices, kReasons[static_cast<size_t>(*refused)], &GetLogKey(), name.c_str());
  return false;
}

bool VavoMasterFolder::TaskMayRun(const char* starting, std::string_view task, const char* failed) const {
  LogMasked(kLogMyDevices, starting, &GetLogKey());
  if (CanRunTask(task)) return true;
  LogMasked(kLogMyDevices, failed, &GetLogKey());
  return false;
}

std::optional<MdRecordKind> VavoMasterFolder::KindOfPath(std::string_view relative_path) {
  const std::string_view first = relative_path.substr(0, relative_path.find('/'));
  if (first == kDevicesDirectory) return MdRecordKind::kDevices;
  if (first == kFoldersDirectory) return MdRecordKind::kFolders;
  if (first == "identities") return MdRecordKind::kIdentities;
  if (first == "notifications") return MdRecordKind::kNotifications;
  if (first == "localstorage") return MdRecordKind::kLocalStorage;
  if (first == "commands") return MdRecordKind::kCommands;
  return std::nullopt;
}

void VavoMasterFolder::MarkChanged(std::string_view relative_path) {
  if (relative_path.empty()) {
    LogAssertFailed(__FILE__, __LINE__);
    return;
  }
  if (const std::optional<MdRecordKind> kind = KindOfPath(relative_path)) kind_state_[*kind].changed = true;
}

void VavoMasterFolder::OnFileDownloadCompleted(std::string_view relative_path) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[%O]: OnFileDownloadCompleted", &GetLogKey());
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: MD is disconnected", &GetLogKey());
    return;
  }
  if (waiting_identity_) LoadIdentity();
  if (relative_path.empty()) {
    LogAssertFailed(__FILE__, __LINE__);
    return;
  }
  MarkChanged(relative_path);
  tick_countdown_ = 1;
}

void VavoMasterFolder::OnServiceFileDownloaded(const VavoFileEntry& entry) {
  OnFileDownloadCompleted(entry.GetPathVector().ToSlashString());
}

void VavoMasterFolder::OnServiceFileRemovedByPeer(const VavoFileEntry& entry) {
  OnRemoteFileRemoved(entry.GetPathVector().ToSlashString());
}

void VavoMasterFolder::OnRemoteFileRemoved(std::string_view relative_path) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (disconnected_) return;
  MarkChanged(relative_path);
  remote_removal_seen_ = true;
}

void VavoMasterFolder::OnFinishedProcessingFilesFromRemote() {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[%O]: OnFinishedProcessingFilesFromRemote", &GetLogKey());
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: MD is disconnected", &GetLogKey());
    return;
  }
  if (!remote_removal_seen_) return;
  remote_removal_seen_ = false;
  if (waiting_identity_) LoadIdentity();
  tick_countdown_ = 1;
}

// The folder list is read before the devices, so that the modes the
// devices bring find their folders; applying comes last.
void VavoMasterFolder::ReloadDevicesAndFolders() {
  ZUZA_DCHECK_CORE_LOCKED();
  LoadFolders();
  LoadDevices();
  ApplyFolderChanges();
}

void VavoMasterFolder::OnCoreStateLoaded() {
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: MD is disconnected", &GetLogKey());
    return;
  }
  if (waiting_identity_) LoadIdentity();
  if (!initialised_) CompleteInit();
}

bool VavoMasterFolder::SaveIdentity() {
  LogMasked(kLogMyDevices, "MD[%O]: Saving identity", &GetLogKey());
  if (!host_->IsStateLoaded()) {
    LogMasked(kLogMyDevices, "MD[%O]: [save identity] sync manager is not initialized", &GetLogKey());
    return false;
  }
  const std::shared_ptr<UserIdentity> identity = host_->GetUserIdentity();
  if (!identity) {
    LogMasked(kLogMyDevices, "MD[%O]: [save identity] no identity", &GetLogKey());
    return false;
  }
  BencodedDict record;
  bool saved = identity->ToDict(&record);
  if (saved)
    saved =
        SaveBencodeFile(GetRootPath() + "/" + kIdentityFile, record, GetRunContext()->folder_scanner().get());
  LogMasked(
      kLogMyDevices,
      saved ? "MD[%O]: [save identity] identity saved" : "MD[%O]: [save identity] failed to save identity",
      &GetLogKey());
  waiting_identity_ = false;
  connect_state_ = kIdentityPresent;
  CompleteInit();
  return saved;
}

bool VavoMasterFolder::LoadIdentity() {
  LogMasked(kLogMyDevices, "MD[%O]: Loading identity", &GetLogKey());
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] aborted: MD is disconnected", &GetLogKey());
    return false;
  }
  if (!host_->IsStateLoaded()) {
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] sync manager is not initialized", &GetLogKey());
    return false;
  }
  BencodedDict record;
  if (!LoadBencodeFile(GetRootPath() + "/" + kIdentityFile, &record)) {
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] no identity", &GetLogKey());
    return false;
  }
  std::shared_ptr<UserIdentity> loaded = UserIdentity::FromDict(record);
  if (!loaded || !loaded->IsValid()) {
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] identity not valid", &GetLogKey());
    return false;
  }
  const std::shared_ptr<UserIdentity> current = host_->GetUserIdentity();
  const std::string current_id = current ? current->GetIdBase32() : std::string();
  const std::string loaded_id = loaded->GetIdBase32();
  if (!current_id.empty() && current_id == loaded_id) {
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] %s | %s", &GetLogKey(), current_id.c_str(),
              loaded_id.c_str());
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] identity not updated", &GetLogKey());
  } else {
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] %s | %s", &GetLogKey(),
              current_id.empty() ? "---" : current_id.c_str(), loaded_id.c_str());
    LogMasked(kLogMyDevices, "MD[%O]: [load identity] identity updated", &GetLogKey());
    host_->SetIdentity(std::move(loaded));
  }
  connect_state_ = kIdentityPresent;
  if (waiting_identity_) {
    waiting_identity_ = false;
    GetCoreListenerList().Notify(&VavoCoreListener::OnMasterFolderIdentityReceived,
                                 static_cast<BaseTransfer*>(this));
  }
  CleanSelfFolderModes();
  CompleteInit();
  return true;
}

void VavoMasterFolder::TryLoadIdentity() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!LoadIdentity()) waiting_identity_ = true;
}

void VavoMasterFolder::LoadIdentityDirectory(const std::string& directory, bool trusted) {
  if (!DirectoryExists(directory.c_str())) return;
  std::vector<std::string> names;
  ListDirectory(&names, directory.c_str(), true);
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    if (!IsRegularFile(path.c_str())) continue;
    BencodedDict record;
    if (!LoadBencodeFile(path, &record)) continue;
    std::shared_ptr<UserIdentity> identity = UserIdentity::FromDict(record);
    if (identity && identity->IsValid()) identity_db_.AddIdentity(identity, trusted);
  }
}

bool VavoMasterFolder::IdentityDbTaskMayRun(bool save) {
  if (!TaskMayRun(save ? "MD[%O]: Saving identity DB" : "MD[%O]: Loading identity DB",
                  save ? "save identity DB" : "load identity DB",
                  save ? "MD[%O]: Failed to save identity DB" : "MD[%O]: Failed to load identity DB"))
    return false;
  if (kind_state_[MdRecordKind::kIdentities].loading) {
    LogMasked(kLogMyDevices,
              save ? "MD[%O]: saving identity DB is already in progress"
                   : "MD[%O]: loading identity DB is already in progress",
              &GetLogKey());
    return false;
  }
  return true;
}

bool VavoMasterFolder::LoadIdentityDb() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!IdentityDbTaskMayRun(false)) return false;
  kind_state_.BeginLoad(MdRecordKind::kIdentities);
  LoadIdentityDirectory(GetRootPath() + "/" + kIdentitiesDirectory, true);
  LoadIdentityDirectory(GetRootPath() + "/" + kUntrustedIdentitiesDirectory, false);
  // The device's identity may have been set before this folder existed.
  if (const std::shared_ptr<UserIdentity> own = host_->GetUserIdentity()) identity_db_.AddIdentity(own, true);
  kind_state_.EndLoad(MdRecordKind::kIdentities);
  return true;
}

bool VavoMasterFolder::SaveIdentityDb() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!IdentityDbTaskMayRun(true)) return false;
  kind_state_.BeginSave(MdRecordKind::kIdentities);
  const std::string trusted_directory = GetRootPath() + "/" + kIdentitiesDirectory;
  const std::string untrusted_directory = GetRootPath() + "/" + kUntrustedIdentitiesDirectory;
  EnsureDirectory(trusted_directory);
  EnsureDirectory(untrusted_directory);
  VavoFolderScanner* scanner = GetRunContext()->folder_scanner().get();
  const std::shared_ptr<UserIdentity> own = host_->GetUserIdentity();
  const IdentityDB& db = *GetIdentityDb();
  for (const auto& [id, record] : db.GetRecords()) {
    const std::shared_ptr<UserIdentity>& identity = record->GetIdentity();
    if (!identity || (own && id == own->GetId())) continue;
    const std::string name = identity->GetIdBase32();
    const std::string untrusted_path = untrusted_directory + "/" + name;
    std::string target = untrusted_path;
    if (record->IsTrusted()) {
      if (IsRegularFile(untrusted_path.c_str())) {
        DeleteFile(untrusted_path.c_str());
        if (scanner) scanner->NotifyPathChanged(untrusted_path, true);
      }
      target = trusted_directory + "/" + name;
    }
    // A file keeps the form its identity was first recorded in: the owner's
    // devices would otherwise trade rewrites of one another's copies.
    if (IsRegularFile(target.c_str())) continue;
    // Only the public record travels: an identity other than the current
    // one may still hold the private keys of a former owner.
    BencodedDict dict;
    if (identity->ToPublicDict(&dict)) SaveBencodeFile(target, dict, scanner);
  }
  kind_state_.EndSave(MdRecordKind::kIdentities, true);
  return true;
}

const VavoMasterFolder::StoreTexts VavoMasterFolder::kLocalStorageTexts = {
    "localstorage",
    "MD[%O]: Loading local storage",
    "load localstorage",
    "MD[%O]: Failed to load local storage",
    "MD[%O]: Saving local storage",
    "save localstorage",
    "MD[%O]: Failed to save local storage",
};

const VavoMasterFolder::StoreTexts VavoMasterFolder::kCommandsTexts = {
    "commands",
    "MD[%O]: Loading commands",
    "load commands",
    "MD[%O]: Failed to load commands",
    "MD[%O]: Saving commands",
    "save commands",
    "MD[%O]: Failed to save commands",
};

std::string VavoMasterFolder::StoreDirectory(const StoreTexts& texts) const {
  std::string directory = GetRootPath() + "/" + texts.directory;
  EnsureDirectory(directory);
  return directory + "/";
}

bool VavoMasterFolder::LoadStore(MdSharedStorage& store, const StoreTexts& texts) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!TaskMayRun(texts.loading, texts.load_task, texts.load_failed)) return false;
  const std::string directory = StoreDirectory(texts);
  kind_state_.BeginLoad(store.GetKind());
  store.Load(directory);
  kind_state_.EndLoad(store.GetKind());
  return true;
}

bool VavoMasterFolder::SaveStore(MdSharedStorage& store, const StoreTexts& texts) {
  if (!TaskMayRun(texts.saving, texts.save_task, texts.save_failed)) return false;
  const std::string directory = StoreDirectory(texts);
  kind_state_.BeginSave(store.GetKind());
  // An entry that failed to write keeps the kind dirty: the next saving
  // tick tries it again.
  const bool all_written = store.Save(directory, GetRunContext()->folder_scanner().get());
  kind_state_.EndSave(store.GetKind(), all_written);
  return true;
}

bool VavoMasterFolder::LoadLocalStorage() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!LoadStore(local_storage_, kLocalStorageTexts)) return false;
  GetCoreListenerList().Notify(&VavoCoreListener::OnMyDevicesLocalStorageLoaded);
  return true;
}

bool VavoMasterFolder::LoadCommands() { return LoadStore(commands_, kCommandsTexts); }

bool VavoMasterFolder::SaveLocalStorage() { return SaveStore(local_storage_, kLocalStorageTexts); }

bool VavoMasterFolder::SaveCommands() {
  ZUZA_DCHECK_CORE_LOCKED();
  return SaveStore(commands_, kCommandsTexts);
}

IdentityDB* VavoMasterFolder::GetIdentityDb() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!kind_state_[MdRecordKind::kIdentities].loaded) LoadIdentityDb();
  return &identity_db_;
}

void VavoMasterFolder::OnNewIdentityAdded(const std::shared_ptr<UserIdentity>& /*identity*/) {
  LogMasked(kLogMyDevices, "MD[%O]: OnNewIdentityAdded", &GetLogKey());
  if (disconnected_) {
    LogMasked(kLogMyDevices, "MD[%O]: MD is disconnected", &GetLogKey());
    return;
  }
  kind_state_[MdRecordKind::kIdentities].dirty = true;
}

ReloadMyDevicesMessage::ReloadMyDevicesMessage(VavoMasterFolder* folder)
    : folder_(folder), host_(folder ? folder->host() : nullptr), folder_id_(folder ? folder->GetId() : 0) {}

void ReloadMyDevicesMessage::Run() {
  if (!folder_ || !host_ || !host_->IsStateLoaded()) return;
  // Compared as an address only: the folder is not read until the list
  // proves it still exists.
  BaseTransfer* listed = host_->FindFolderById(folder_id_);
  if (!listed || listed != static_cast<BaseTransfer*>(folder_) ||
      listed->GetFolderType() != VavoMasterFolder::kFolderType)
    return;
  if (folder_->IsInitialLoading()) {
    LogMasked(kLogMyDevices, "MD[%O]: [reload] Waiting for initial loading", &folder_->GetLogKey());
    return;
  }
  folder_->ReloadDevicesAndFolders();
}

}  // namespace zuza
