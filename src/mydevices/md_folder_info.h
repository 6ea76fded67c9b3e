#pragma once
// FolderInfo: one folder of the my-devices folder list (kind 1, folders),
// shared among the owner's devices, with the folder's invites and access
// requests (mydevices/md_invite_info.h), which are records of their own.
//
// Dictionary:
//   "key"        the folder key's shared form (identity/folder_key.h):
//                nothing device-local
//   "acl"        the access list (identity/folder_acl.h), only beside a
//                certificate-managed key
//   "id"         64-bit folder id, the id the folder carries on each device
//   "name"       the folder's name: the last component of its path
//   "status"     0 listed, 1 removed from all devices; any other value
//                makes the record invalid
//   "createTime" 64-bit seconds
//
// A record read from a dictionary is clean; one made new or from a local
// folder is dirty. Reading fails (1, logged) only when no key can be made,
// and then the fields after the key are not read. A copy shares the key
// and the access list with its source: both are shared objects.
//
// Threads: under the core lock, as the folder list that owns the records.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mydevices/md_invite_info.h"
#include "mydevices/md_serializable.h"
#include "mydevices/vavo_master_folder.h"

namespace zuza {

class FolderACL;
class FolderKey;
class MasterInvite;
class UserIdentity;
class VavoFolder;

class VavoMasterFolder::FolderInfo : public MdSerializable {
 public:
  FolderInfo();
  // A certificate-managed key opens under the identity (the device's user
  // identity when the record is read; may be null), also on later Loads.
  FolderInfo(const BencodedDict& dict, std::shared_ptr<UserIdentity> identity);
  // The record of a local folder: its id, name, creation time and key. A
  // folder whose key is an encryption secret gets a fresh key of its own
  // made from the secret's text. A certificate-managed key brings a copy of
  // its access list, while the device has a user identity. The folder's
  // issued invites are offered to AddMasterInvite.
  FolderInfo(const VavoFolder& folder, const std::shared_ptr<UserIdentity>& identity);
  FolderInfo(const FolderInfo& other) = default;
  FolderInfo& operator=(const FolderInfo& other) = default;

  int Load(const BencodedDict& dict) override;
  // 1, nothing written, when the key cannot write its saved form.
  int Save(BencodedDict* dict) const override;
  MdRecordKind GetKind() const override { return MdRecordKind::kFolders; }

  bool IsRemoved() const { return status_ == 1; }
  // A key that holds its key material (a managed one with its certificates
  // complete), an id, a name that names an item inside a directory (not
  // empty, ".", ".." or holding "/" or NUL) and status 0 or 1.
  bool IsValid() const;

  uint64_t GetId() const { return id_; }
  const std::shared_ptr<FolderKey>& GetKey() const { return key_; }
  const std::string& GetName() const { return name_; }
  int32_t GetStatus() const { return status_; }
  int64_t GetCreateTime() const { return create_time_; }
  const std::shared_ptr<FolderACL>& GetACL() const { return acl_; }

  // Each marks the record dirty when the value changes; the key and the
  // access list compare as objects, not by content.
  void SetId(uint64_t id) { StoreAndMark(id_, id); }
  void SetName(const std::string& name) { StoreAndMark(name_, name); }
  void SetStatus(int32_t status) { StoreAndMark(status_, status); }
  void SetCreateTime(int64_t create_time) { StoreAndMark(create_time_, create_time); }
  void SetKey(std::shared_ptr<FolderKey> key) { StoreAndMark(key_, key); }
  void SetACL(std::shared_ptr<FolderACL> acl) { StoreAndMark(acl_, acl); }

  const std::vector<InviteInfo>& GetInvites() const { return invites_; }
  const std::vector<RequestInfo>& GetRequests() const { return requests_; }
  // A valid invite whose key is not listed yet is appended (its dirty flag
  // kept) and the record marked dirty; any other is dropped.
  void AddInvite(const InviteInfo& invite);
  // An invite this device issued, recorded only when it may be used any
  // number of times (an invite of limited use answers on the device that
  // counts its uses): converted (InviteInfo::FromInvite) and added as
  // AddInvite adds.
  void AddMasterInvite(const std::shared_ptr<MasterInvite>& invite);
  // A request not listed yet under its user id and invite is appended (its
  // dirty flag kept); the record itself stays as it is.
  void AddRequest(const RequestInfo& request);
  // The first match in list order, or null; valid until the list changes.
  const InviteInfo* FindInvite(std::string_view key) const;
  const RequestInfo* FindRequest(std::string_view user_id, std::string_view invite) const;
  RequestInfo* FindRequest(std::string_view user_id, std::string_view invite);
  // Erases the first match, keeping the order of the others.
  void RemoveRequest(std::string_view user_id, std::string_view invite);
  // Erases the invite at the index, keeping the order of the others.
  void EraseInvite(size_t index);

  // The record's own flag; with children, while that is clear, whether an
  // invite or a request is dirty.
  bool IsDirtyTree(bool with_children) const;
  void ClearDirtyTree(bool with_children);
  void ClearChildrenDirty();

 private:
  uint64_t id_ = 0;
  std::shared_ptr<FolderKey> key_;
  std::string name_;
  int32_t status_ = 0;
  int64_t create_time_ = 0;
  std::shared_ptr<FolderACL> acl_;
  std::vector<InviteInfo> invites_;
  std::vector<RequestInfo> requests_;
  std::shared_ptr<UserIdentity> identity_;
};

}  // namespace zuza
