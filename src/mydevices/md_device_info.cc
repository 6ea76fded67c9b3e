#include "mydevices/md_device_info.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "mydevices/md_dict_fields.h"
#include "mydevices/md_folder_info.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

// The stored seconds are 32 bits, read unsigned so that devices seen after
// 2038 do not read as seen long ago; all ones is "never".
int64_t LastSeenFromStored(int64_t stored) {
  const auto low = static_cast<uint32_t>(stored);
  return low == UINT32_MAX ? -1 : static_cast<int64_t>(low);
}

}  // namespace

VavoMasterFolder::FolderMode::FolderMode() {
  MarkDirty();
}

VavoMasterFolder::FolderMode::FolderMode(const BencodedDict& dict) {
  Load(dict);
}

int VavoMasterFolder::FolderMode::Load(const BencodedDict& dict) {
  id_ = static_cast<uint64_t>(dict.GetInt64("id"));
  mode_ = dict.GetInt("mode", -1);
  added_ = ReadMdFlag(dict, "added");
  LogMasked(kLogMyDevices, "MD[synclevel]: Initializing folder mode from md: id: %Lu, mode: %d, added: %d",
            id_, mode_, added_ ? 1 : 0);
  return 0;
}

int VavoMasterFolder::FolderMode::Save(BencodedDict* dict) const {
  PutMdInt64(*dict, "id", static_cast<int64_t>(id_));
  PutMdInt(*dict, "mode", mode_);
  PutMdInt(*dict, "added", added_ ? 1 : 0);
  return 0;
}

bool VavoMasterFolder::FolderMode::IsValid() const {
  return id_ != 0 && static_cast<uint32_t>(mode_) <= 2;
}

void VavoMasterFolder::FolderMode::SetMode(int32_t mode) {
  LogMasked(kLogMyDevices, "MD[synclevel]: Setting folder (%Lu) mode to %d", id_, mode);
  mode_ = mode;
  MarkDirty();
}

void VavoMasterFolder::FolderMode::ChangeMode(int32_t mode) {
  if (mode != mode_) SetMode(mode);
}

VavoMasterFolder::DeviceInfo::DeviceInfo() {
  MarkDirty();
}

VavoMasterFolder::DeviceInfo::DeviceInfo(const BencodedDict& dict) {
  Load(dict);
}

int VavoMasterFolder::DeviceInfo::Load(const BencodedDict& dict) {
  peer_id_ = PeerID::FromString(dict.GetString("peerid"));
  disconnected_ = ReadMdFlag(dict, "disconnected");
  name_.clear();
  cur_version_ = 0;
  min_version_ = 0;
  def_mode_ = -1;
  ip_.clear();
  mac_.clear();
  total_space_ = 0;
  free_space_ = 0;
  used_by_vavo_ = 0;
  type_ = 0;
  last_seen_ = -1;
  if (disconnected_) return 0;
  name_ = dict.GetString("name");
  cur_version_ = static_cast<uint32_t>(dict.GetInt64("cur_version"));
  min_version_ = static_cast<uint32_t>(dict.GetInt64("min_version"));
  def_mode_ = dict.GetInt("def_mode", -1);
  LogMasked(kLogMyDevices, "MD[synclevel]: device %s, initializing from md, sett default mode: %d",
            name_.c_str(), def_mode_);
  // Records of older versions tell only whether the device takes all files.
  if (def_mode_ == -1 && ReadMdFlag(dict, "aod")) {
    def_mode_ = 2;
    LogMasked(kLogMyDevices,
              "MD[synclevel]: device %s, initializing from md, aod is not 0, set default mode: %d",
              name_.c_str(), def_mode_);
  }
  ip_ = dict.GetString("ip");
  mac_ = dict.GetString("mac");
  total_space_ = static_cast<uint64_t>(dict.GetInt64("total_space"));
  free_space_ = static_cast<uint64_t>(dict.GetInt64("free_space"));
  used_by_vavo_ = static_cast<uint64_t>(dict.GetInt64("used_by_vavo"));
  type_ = dict.GetInt("type");
  last_seen_ = LastSeenFromStored(dict.GetInt64("last_seen", -1));
  return 0;
}

std::string VavoMasterFolder::DeviceInfo::GetCurVersionText() const {
  return std::to_string(cur_version_ >> 24) + "." + std::to_string((cur_version_ >> 16) & 0xFF) + "." +
         std::to_string(cur_version_ & 0xFF);
}

int VavoMasterFolder::DeviceInfo::LoadWithOverrides(const BencodedDict& base, const BencodedDict& overrides) {
  const int loaded = Load(base);
  if (loaded != 0) return loaded;
  if (const BencEntity* name = overrides.Find("name"); name && name->IsString()) name_ = name->GetString();
  return 0;
}

int VavoMasterFolder::DeviceInfo::Save(BencodedDict* dict) const {
  PutMdText(*dict, "peerid", peer_id_.ToBase32());
  PutMdInt(*dict, "disconnected", disconnected_ ? 1 : 0);
  if (disconnected_) return 0;
  PutMdText(*dict, "name", name_);
  PutMdInt(*dict, "aod", def_mode_ == 2 ? 1 : 0);
  PutMdInt64(*dict, "cur_version", cur_version_);
  PutMdInt64(*dict, "min_version", min_version_);
  PutMdInt(*dict, "def_mode", def_mode_);
  PutMdText(*dict, "ip", ip_);
  PutMdText(*dict, "mac", mac_);
  PutMdInt64(*dict, "total_space", static_cast<int64_t>(total_space_));
  PutMdInt64(*dict, "free_space", static_cast<int64_t>(free_space_));
  PutMdInt64(*dict, "used_by_vavo", static_cast<int64_t>(used_by_vavo_));
  PutMdInt(*dict, "type", type_);
  PutMdInt(*dict, "last_seen", static_cast<int32_t>(static_cast<uint32_t>(last_seen_)));
  return 0;
}

int VavoMasterFolder::DeviceInfo::SaveOverrides(const BencodedDict& base, BencodedDict* overrides) const {
  if (disconnected_) return 0;
  if (const BencEntity* name = overrides->Find("name"); name && name->GetString() != name_) {
    PutMdText(*overrides, "name", name_);
    return 0;
  }
  if (base.GetString("name") != name_) PutMdText(*overrides, "name", name_);
  return 0;
}

bool VavoMasterFolder::DeviceInfo::IsValid() const {
  if (!peer_id_.IsSet()) return false;
  return disconnected_ || !name_.empty();
}

bool VavoMasterFolder::DeviceInfo::Differs(const DeviceInfo& other) const {
  return cur_version_ != other.cur_version_ || min_version_ != other.min_version_ ||
         def_mode_ != other.def_mode_ || ip_ != other.ip_ || mac_ != other.mac_ ||
         total_space_ != other.total_space_ || free_space_ != other.free_space_ ||
         used_by_vavo_ != other.used_by_vavo_ || type_ != other.type_ || last_seen_ != other.last_seen_;
}

void VavoMasterFolder::DeviceInfo::UpdateLastSeen() {
  last_seen_ = CachedWallNow();
  MarkDirty();
}

void VavoMasterFolder::DeviceInfo::SetDefaultMode(int32_t mode) {
  if (mode == def_mode_) return;
  LogMasked(kLogMyDevices, "MD[synclevel]: device: %s set default folder mode: %d", name_.c_str(), mode);
  def_mode_ = mode;
  MarkDirty();
  for (FolderMode& folder_mode : folder_modes_) folder_mode.MarkDirty();
}

uint64_t VavoMasterFolder::DeviceInfo::RoundSpace(uint64_t bytes) {
  if (bytes <= 1000) return bytes;
  uint64_t scale = 1;
  uint64_t divided;
  do {
    divided = bytes;
    bytes /= 10;
    scale *= 10;
  } while (divided > 10009);
  return bytes * scale;
}

const VavoMasterFolder::FolderMode* VavoMasterFolder::DeviceInfo::FindFolderMode(uint64_t folder_id) const {
  const auto found = std::find_if(folder_modes_.begin(), folder_modes_.end(),
                                  [folder_id](const FolderMode& mode) { return mode.GetId() == folder_id; });
  return found == folder_modes_.end() ? nullptr : &*found;
}

VavoMasterFolder::FolderMode* VavoMasterFolder::DeviceInfo::FindFolderModeOf(uint64_t folder_id) {
  return const_cast<FolderMode*>(std::as_const(*this).FindFolderMode(folder_id));
}

void VavoMasterFolder::DeviceInfo::SetFolderMode(const FolderMode& mode) {
  FolderMode* listed = FindFolderModeOf(mode.GetId());
  if (!listed) {
    folder_modes_.push_back(mode);
    return;
  }
  listed->SetAdded(mode.IsAdded());
  listed->ChangeMode(mode.GetMode());
}

void VavoMasterFolder::DeviceInfo::SetFolderModes(const std::vector<FolderMode>& modes) {
  folder_modes_ = modes;
}

void VavoMasterFolder::DeviceInfo::RemoveFolderMode(uint64_t folder_id) {
  const auto found = std::find_if(folder_modes_.begin(), folder_modes_.end(),
                                  [folder_id](const FolderMode& mode) { return mode.GetId() == folder_id; });
  if (found == folder_modes_.end()) return;
  MarkDirty();
  folder_modes_.erase(found);
}

void VavoMasterFolder::DeviceInfo::FillDefaultModeForFolders(const std::vector<FolderInfo>& folders) {
  for (const FolderInfo& folder : folders) FillDefaultModeForFolder(folder);
}

void VavoMasterFolder::DeviceInfo::FillDefaultModeForFolders(
    const std::vector<std::unique_ptr<FolderInfo>>& folders) {
  for (const std::unique_ptr<FolderInfo>& folder : folders) FillDefaultModeForFolder(*folder);
}

void VavoMasterFolder::DeviceInfo::FillDefaultModeForFolder(const FolderInfo& folder) {
  if (folder.IsRemoved() || FindFolderMode(folder.GetId())) return;
  FolderMode mode;
  if (folder.GetId() != 0) mode.SetId(folder.GetId());
  if (def_mode_ != -1) mode.SetMode(def_mode_);
  mode.SetAdded(def_mode_ != 0 && def_mode_ != -1);
  mode.ClearDirty();
  SetFolderMode(mode);
  LogMasked(kLogMyDevices, "MD[synclevel]: device: %s, FillDefaultModeForFolders: id: %Lu, mode: %d, added: %d",
            name_.c_str(), mode.GetId(), mode.GetMode(), mode.IsAdded() ? 1 : 0);
}

bool VavoMasterFolder::DeviceInfo::IsDirtyTree(bool with_modes) const {
  if (IsDirty() || !with_modes) return IsDirty();
  return std::any_of(folder_modes_.begin(), folder_modes_.end(),
                     [](const FolderMode& mode) { return mode.IsDirty(); });
}

void VavoMasterFolder::DeviceInfo::ClearDirtyTree(bool with_modes) {
  ClearDirty();
  if (!with_modes) return;
  for (FolderMode& mode : folder_modes_) mode.ClearDirty();
}

}  // namespace zuza
