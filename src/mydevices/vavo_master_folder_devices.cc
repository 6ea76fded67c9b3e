// The device list's load: the records the owner's devices wrote under
// "devices" merged into the list held in memory.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/version.h"
#include "codec/benc_dict.h"
#include "core/core_sequence.h"
#include "files/file_ops.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "identity/peer_id.h"
#include "mydevices/master_folder_host.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_paths.h"
#include "mydevices/md_record_files.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"
#include "transfer/vavo_folder.h"

namespace zuza {

void VavoMasterFolder::LoadFolderModes(const std::string& directory, DeviceInfo& device) const {
  if (!DirectoryExists(directory.c_str())) return;
  std::vector<std::string> names;
  if (!ListDirectory(&names, directory.c_str(), true)) return;
  for (const std::string& name : names) {
    // Named with the signed form of the id (negative from 2^63 on); any
    // base the name spells is read.
    const std::optional<uint64_t> id = ParseFolderIdText(name);
    if (!id || *id == 0 || !FindFolderInfo(*id)) continue;
    BencodedDict dict;
    if (!LoadBencodeFile(directory + "/" + name, &dict)) continue;
    const FolderMode mode(dict);
    if (mode.GetId() != 0 && mode.GetMode() < 3) device.SetFolderMode(mode);
  }
}

bool VavoMasterFolder::MergeDevice(std::unique_ptr<DeviceInfo> read, const std::string& written_name,
                                   bool overrides_read, const std::string& directory) {
  DeviceInfo* listed = FindDevice(read->GetPeerId());
  const bool own = read->GetPeerId() == GetLocalPeerId();
  bool save = false;
  if (!own) {
    // A rename made here and not saved yet outlives the other device's
    // record: its override is written by the next save.
    if (listed->IsDirty()) {
      read->SetName(listed->GetName());
      read->SetDirty(true);
    }
  } else {
    // A name another device gave this one (its override of the record)
    // becomes the device's name, unless this device was renamed since it
    // last wrote its record: that rename is the later one.
    if (listed->GetName() == written_name && listed->GetName() != read->GetName()) {
      listed->SetName(read->GetName());
      host_->SetDeviceName(read->GetName());
    }
    // This device's own figures win over what its file says.
    if (listed->Differs(*read)) listed->SetDirty(true);
    if (vostrel_mode_initialized_ && listed->GetDefaultMode() != read->GetDefaultMode())
      read->SetDefaultMode(listed->GetDefaultMode());
  }
  if (!own || vostrel_mode_initialized_) {
    const std::string peer = read->GetPeerId().ToBase32();
    LogMasked(kLogMyDevices, "MD[%O]: FillDefaultModeForFolders for device '%s' mode = %d", &GetLogKey(),
              peer.c_str(), read->GetDefaultMode());
    read->FillDefaultModeForFolders(folders_);
  }

  // The listed modes changed here and not saved yet, and those the record
  // read lacks, stay for folders still listed as present; every other mode
  // is the record's.
  std::vector<FolderMode> merged;
  for (const FolderMode& mode : listed->GetFolderModes()) {
    const FolderMode* from_read = read->FindFolderMode(mode.GetId());
    const FolderInfo* folder = FindFolderInfo(mode.GetId());
    if ((mode.IsDirty() || !from_read) && folder && folder->GetStatus() == 0) {
      merged.push_back(mode);
      save = true;
    } else if (from_read) {
      merged.push_back(*from_read);
    }
  }
  for (const FolderMode& mode : read->GetFolderModes()) {
    const bool taken = std::any_of(merged.begin(), merged.end(),
                                   [&](const FolderMode& kept) { return kept.GetId() == mode.GetId(); });
    if (!taken) merged.push_back(mode);
  }

  if (!own) {
    read->SetFolderModes(merged);
    const int32_t def_mode = read->GetDefaultMode();
    std::erase_if(devices_,
                  [listed](const std::unique_ptr<DeviceInfo>& device) { return device.get() == listed; });
    devices_.push_back(std::move(read));
    LogMasked(kLogMyDevices, "MD[%O]: Replace device info with a new defmode %d", &GetLogKey(), def_mode);
    return save;
  }
  listed->SetFolderModes(merged);
  if (listed->IsDirtyTree(true)) save = true;
  if (overrides_read) {
    // No device keeps overrides of its own record: the name they held is
    // the record's now.
    const std::string path = directory + "/" + kDeviceOverridesFile;
    if (DeleteFile(path.c_str())) {
      if (VavoFolderScanner* scanner = GetRunContext()->folder_scanner().get())
        scanner->NotifyPathChanged(path, true);
    }
  }
  return save;
}

bool VavoMasterFolder::LoadDevices() {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[%O]: Loading devices", &GetLogKey());
  MdKindFlags& flags = kind_state_[MdRecordKind::kDevices];
  // By guard, in the order FirstRefusal checks them.
  static constexpr std::array<const char*, 5> kRefusals = {
      "MD[%O]: [load devices] aborted: MD is disconnected",
      "MD[%O]: [load devices] sync manager is not initialized", "MD[%O]: [load devices] no identity",
      "MD[%O]: loading devices is already in progress", "MD[%O]: [load devices] Waiting for initial loading"};
  if (const std::optional<Guard> refused = FirstRefusal(flags.loading)) {
    LogMasked(kLogMyDevices, kRefusals[static_cast<size_t>(*refused)], &GetLogKey());
    return false;
  }

  kind_state_.BeginLoad(MdRecordKind::kDevices);
  bool save = true;
  const size_t held_before = devices_.size();
  size_t matched = 0;
  bool own_seen = false;
  const PeerID& own_peer = GetLocalPeerId();
  const std::string devices_directory = GetRootPath() + "/" + kDevicesDirectory;
  std::vector<std::string> entries;
  const bool listed =
      DirectoryExists(devices_directory.c_str()) && ListDirectory(&entries, devices_directory.c_str(), true);
  if (listed) {
    save = !entries.empty();
    const int64_t expiration = g_main_settings.md_device_expiration_time.load(std::memory_order_relaxed);
    for (const std::string& entry : entries) {
      const std::string directory = devices_directory + "/" + entry;
      const std::string record_path = directory + "/" + kDeviceRecordFile;
      const std::string overrides_path = directory + "/" + kDeviceOverridesFile;
      BencodedDict base;
      if (!IsRegularFile(record_path.c_str()) || !LoadBencodeFile(record_path, &base)) continue;
      BencodedDict overrides;
      const bool overrides_read = IsRegularFile(overrides_path.c_str());
      if (overrides_read) LoadBencodeFile(overrides_path, &overrides);
      // Read from a dictionary the record starts clean: only what this
      // device changes is written back.
      auto read = std::make_unique<DeviceInfo>(BencodedDict());
      read->LoadWithOverrides(base, overrides);
      if (!read->IsValid()) continue;
      const bool own = read->GetPeerId() == own_peer;
      if (own) own_seen = true;
      const std::string peer = read->GetPeerId().ToBase32();

      if (!own && read->GetLastSeen() != -1 && CachedWallNow() - read->GetLastSeen() > expiration) {
        LogMasked(kLogMyDevices, "MD[%O]: Ignore loading of expired device: %s", &GetLogKey(), peer.c_str());
        if (DeviceInfo* expired = FindDevice(read->GetPeerId())) {
          LogMasked(kLogMyDevices, "MD[%O]: Unloading expired device", &GetLogKey());
          std::erase_if(devices_, [expired](const std::unique_ptr<DeviceInfo>& device) {
            return device.get() == expired;
          });
        }
        continue;
      }
      if (!read->IsDisconnected()) LoadFolderModes(directory + "/" + kFolderModesDirectory, *read);

      DeviceInfo* listed_device = FindDevice(read->GetPeerId());
      if (!listed_device) {
        // A device that left before this one ever heard of it.
        if (read->IsDisconnected()) continue;
        LogMasked(kLogMyDevices, "MD[%O]: new device found  %s (%s)", &GetLogKey(), read->GetName().c_str(),
                  peer.c_str());
        if (read->GetMinVersion() > GetPackedProgramVersion())
          LogMasked(kLogMyDevices, "MD[%O]: Incompatible device detected: %s (%s)", &GetLogKey(),
                    read->GetName().c_str(), peer.c_str());
        const PeerID added = read->GetPeerId();
        devices_.push_back(std::move(read));
        GetListeners().Notify(&VavoCoreListener::OnMyDevicesDeviceAdded, added);
        if (!already_connected_ && devices_.size() >= 2) {
          already_connected_ = true;
          host_->ReportUsageEvent("vavoMD", "connect");
        }
        continue;
      }
      if (read->IsDisconnected()) {
        if (own) {
          // This device is still here: its record is written again (the
          // save writes only what is marked).
          listed_device->SetDirty(true);
          ++matched;
          save = true;
        } else {
          std::erase_if(devices_, [listed_device](const std::unique_ptr<DeviceInfo>& device) {
            return device.get() == listed_device;
          });
        }
        continue;
      }
      if (!own && read->GetMinVersion() != listed_device->GetMinVersion() &&
          read->GetMinVersion() > GetPackedProgramVersion())
        LogMasked(kLogMyDevices, "MD[%O]: Incompatible device detected: %s (%s)", &GetLogKey(),
                  read->GetName().c_str(), peer.c_str());
      if (MergeDevice(std::move(read), base.GetString("name"), overrides_read, directory)) save = true;
      ++matched;
    }

    if (!own_seen) {
      LogMasked(kLogMyDevices, "MD[%O]: Recreate current device", &GetLogKey());
      std::erase_if(devices_, [&](const std::unique_ptr<DeviceInfo>& device) {
        return device->GetPeerId() == own_peer;
      });
      std::unique_ptr<DeviceInfo> own = MakeOwnDevice();
      // The folders this device holds are added in their mode here; the
      // others are left to the default mode.
      for (const std::unique_ptr<FolderInfo>& info : folders_) {
        const auto* local = dynamic_cast<const VavoFolder*>(host_->FindFolderById(info->GetId()));
        if (!local) continue;
        FolderMode mode;
        mode.SetId(info->GetId());
        mode.SetAdded(true);
        mode.SetMode(local->IsSelective() ? 1 : 2);
        own->SetFolderMode(mode);
      }
      devices_.push_back(std::move(own));
      UpdateSelfDeviceSpace();
      UpdateDefaultMode();
    }
    if (matched != held_before) save = true;
  }

  // A device that needs a newer program blocks every save for as long as
  // it is listed, not only in the load that first read it.
  const bool incompatible = std::any_of(
      devices_.begin(), devices_.end(),
      [](const std::unique_ptr<DeviceInfo>& device) { return device->GetMinVersion() > GetPackedProgramVersion(); });
  if (incompatible && !incompatible_device_) {
    incompatible_device_ = true;
    GetListeners().Notify(&VavoCoreListener::OnMyDevicesIncompatibleDevice);
  } else if (!incompatible && incompatible_device_) {
    incompatible_device_ = false;
    GetListeners().Notify(&VavoCoreListener::OnMyDevicesIncompatibleDeviceGone);
  }

  kind_state_.EndLoad(MdRecordKind::kDevices);
  if (save && !incompatible_device_) {
    LogMasked(kLogMyDevices, "MD[%O]: Saving devices", &GetLogKey());
    if (host_->IsStateLoaded()) {
      SaveDevices();
    } else {
      LogMasked(kLogMyDevices, "MD[%O]: [save devices] sync manager is not initialized", &GetLogKey());
    }
  }
  GetListeners().Notify(&VavoCoreListener::OnMyDevicesDevicesLoaded);
  return true;
}

}  // namespace zuza
