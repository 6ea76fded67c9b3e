#pragma once
// The records of the owner's devices in the my-devices folder (kind 0,
// devices): DeviceInfo, one device as it last described itself, and
// FolderMode, how one folder is to be present on that device. A device's
// folder modes are records of their own.
//
// DeviceInfo dictionary (a device that left carries "peerid" and
// "disconnected" alone):
//   "peerid"        Base32 (40 hex digits are read too)
//   "disconnected"  1 for a device that left my devices
//   "name", "ip", "mac"
//   "aod"           1 when def_mode is 2; stands in for a missing def_mode
//   "cur_version", "min_version"  64-bit, major << 24 | minor << 16 | build
//   "def_mode"      the device's default folder mode
//   "total_space", "free_space", "used_by_vavo"  64-bit bytes; the two
//                   last rounded to three significant digits when set
//   "type"          device type code; this system's own devices are 2
//   "last_seen"     wall-clock seconds as a 32-bit integer, read unsigned:
//                   all ones is -1, never
// FolderMode dictionary: "id" (64-bit folder id), "mode", "added" (0 or 1).
//
// Folder modes: -1 not set, 0 not added, 1 selective sync, 2 all files.
//
// Made by the default constructor a record is dirty (a device: type 2,
// def_mode 0); read from a dictionary, clean (a device without those keys:
// type 0, def_mode -1). Reading never fails: a missing or mistyped key
// takes its default, and IsValid judges the result.
//
// Threads: under the core lock, as the device list that owns the records.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "identity/peer_id.h"
#include "mydevices/md_serializable.h"
#include "mydevices/vavo_master_folder.h"

namespace zuza {

class VavoMasterFolder::FolderMode : public MdSerializable {
 public:
  FolderMode();
  explicit FolderMode(const BencodedDict& dict);

  int Load(const BencodedDict& dict) override;
  int Save(BencodedDict* dict) const override;
  MdRecordKind GetKind() const override { return MdRecordKind::kDevices; }

  // An id and a mode of 0, 1 or 2.
  bool IsValid() const;

  uint64_t GetId() const { return id_; }
  int32_t GetMode() const { return mode_; }
  bool IsAdded() const { return added_; }
  // Each marks the record dirty when the value changes.
  void SetId(uint64_t id) { StoreAndMark(id_, id); }
  void SetAdded(bool added) { StoreAndMark(added_, added); }
  // Stores the mode and marks the record dirty, logged, even when it is the
  // stored one; ChangeMode does so only when it differs.
  void SetMode(int32_t mode);
  void ChangeMode(int32_t mode);

 private:
  uint64_t id_ = 0;
  int32_t mode_ = -1;
  bool added_ = false;
};

class VavoMasterFolder::DeviceInfo : public MdSerializable {
 public:
  DeviceInfo();
  explicit DeviceInfo(const BencodedDict& dict);

  int Load(const BencodedDict& dict) override;
  // The name a device gave its own record wins over the one in base.
  int LoadWithOverrides(const BencodedDict& base, const BencodedDict& overrides) override;
  int Save(BencodedDict* dict) const override;
  // Keeps in overrides the record's name where it differs from what base
  // or overrides hold; a device that left has none.
  int SaveOverrides(const BencodedDict& base, BencodedDict* overrides) const override;
  MdRecordKind GetKind() const override { return MdRecordKind::kDevices; }

  // A peer id, and a name unless the device left.
  bool IsValid() const;
  // Whether what the device reports of itself differs: versions, default
  // mode, addresses, space, type, last seen (not the name, the peer id, the
  // disconnected flag or the folder modes).
  bool Differs(const DeviceInfo& other) const;

  bool IsDisconnected() const { return disconnected_; }
  const std::string& GetName() const { return name_; }
  const PeerID& GetPeerId() const { return peer_id_; }
  uint32_t GetCurVersion() const { return cur_version_; }
  // The current version as the user interfaces show it: "major.minor.build"
  // from bits 24 to 31, 16 to 23 and 0 to 7 (bits 8 to 15 are not shown).
  std::string GetCurVersionText() const;
  uint32_t GetMinVersion() const { return min_version_; }
  int32_t GetDefaultMode() const { return def_mode_; }
  const std::string& GetIp() const { return ip_; }
  const std::string& GetMac() const { return mac_; }
  uint64_t GetTotalSpace() const { return total_space_; }
  uint64_t GetFreeSpace() const { return free_space_; }
  uint64_t GetUsedByVavo() const { return used_by_vavo_; }
  int32_t GetType() const { return type_; }
  // -1 while never seen.
  int64_t GetLastSeen() const { return last_seen_; }

  // Each marks the record dirty when the stored value changes; the two
  // space figures are rounded first (RoundSpace), total space is not.
  void SetDisconnected(bool disconnected) { StoreAndMark(disconnected_, disconnected); }
  void SetName(const std::string& name) { StoreAndMark(name_, name); }
  void SetPeerId(const PeerID& peer_id) { StoreAndMark(peer_id_, peer_id); }
  void SetCurVersion(uint32_t version) { StoreAndMark(cur_version_, version); }
  void SetMinVersion(uint32_t version) { StoreAndMark(min_version_, version); }
  void SetIp(const std::string& ip) { StoreAndMark(ip_, ip); }
  void SetMac(const std::string& mac) { StoreAndMark(mac_, mac); }
  void SetTotalSpace(uint64_t bytes) { StoreAndMark(total_space_, bytes); }
  void SetFreeSpace(uint64_t bytes) { StoreAndMark(free_space_, RoundSpace(bytes)); }
  void SetUsedByVavo(uint64_t bytes) { StoreAndMark(used_by_vavo_, RoundSpace(bytes)); }
  void SetType(int32_t type) { StoreAndMark(type_, type); }
  // Seen now (the cached wall clock); always marks the record dirty.
  void UpdateLastSeen();
  // A new default marks the device and every one of its folder modes
  // dirty, so a save pass reconsiders them.
  void SetDefaultMode(int32_t mode);

  // Three significant digits for figures above 1000, so that a device's
  // record changes only when its space does noticeably: 12345 is 12300,
  // 10010 is 10000; 1000 and less stay.
  static uint64_t RoundSpace(uint64_t bytes);

  const std::vector<FolderMode>& GetFolderModes() const { return folder_modes_; }
  // The first mode with the folder id, or null; valid until the list
  // changes.
  const FolderMode* FindFolderMode(uint64_t folder_id) const;
  FolderMode* FindFolderMode(uint64_t folder_id) { return FindFolderModeOf(folder_id); }
  // Updates the listed mode of the same id (added, then mode, each marking
  // that mode dirty when it changes), or appends a copy with its dirty flag.
  void SetFolderMode(const FolderMode& mode);
  void SetFolderModes(const std::vector<FolderMode>& modes);
  // Marks the device dirty and erases the mode, keeping the order of the
  // others; nothing without such a mode.
  void RemoveFolderMode(uint64_t folder_id);
  // A mode for every folder that is not removed and has none yet, from the
  // device's default: added unless the default is 0 or -1. Modes filled in
  // so start clean: a save pass writes them only once something marks them.
  void FillDefaultModeForFolders(const std::vector<FolderInfo>& folders);
  // The same over the folder list as the my-devices folder holds it.
  void FillDefaultModeForFolders(const std::vector<std::unique_ptr<FolderInfo>>& folders);

  // The record's own flag; with modes, while that is clear, whether a
  // folder mode is dirty.
  bool IsDirtyTree(bool with_modes) const;
  void ClearDirtyTree(bool with_modes);

 private:
  FolderMode* FindFolderModeOf(uint64_t folder_id);
  void FillDefaultModeForFolder(const FolderInfo& folder);

  bool disconnected_ = false;
  std::string name_;
  PeerID peer_id_;
  uint32_t cur_version_ = 0;
  uint32_t min_version_ = 0;
  int32_t def_mode_ = 0;
  std::string ip_;
  std::string mac_;
  uint64_t total_space_ = 0;
  uint64_t free_space_ = 0;
  uint64_t used_by_vavo_ = 0;
  int32_t type_ = 2;
  int64_t last_seen_ = -1;
  std::vector<FolderMode> folder_modes_;
};

}  // namespace zuza
