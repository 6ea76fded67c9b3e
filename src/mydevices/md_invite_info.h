#pragma once
// The records of a folder's invites and access requests in the my-devices
// folder (kind 1, folders), kept in the folder's record so that every
// device of the owner can answer them.
//
// InviteInfo: one invite, named by the text of its invite secret.
//   "key"       the invite secret's text
//   "validTill" 64-bit end of validity, wall-clock seconds
//   "invite"    the invite's own saved dictionary (invites/master_invite.h)
// RequestInfo: one access request that came through an invite.
//   "userId"      Base32 id of the requesting user identity
//   "invite"      the invite secret's text the request presented
//   "permissions" the access granted or asked for; 0 none
//
// The texts become file names on every device of the owner (the invite's
// "<key>.dat", the request's "<invite><userId>.dat"), and they come from
// other devices' files: a key or request invite that is no secret text, or
// that could not stand as one path component, and a user id that is not
// the canonical Base32 text of some bytes, make the record invalid, so it
// is never written or applied.
//
// Made by the default constructor or from an invite, a record is dirty;
// read from a dictionary, clean. Reading never fails: a missing or mistyped
// key takes its default, and IsValid judges the result. Copying an invite
// hands the copy the source's dirty flag as SetDirty does, so a dirty
// invite's copy marks the folders kind again.
//
// Threads: under the core lock, as their owners.

#include <cstdint>
#include <string>

#include "codec/benc_entity.h"
#include "mydevices/md_serializable.h"
#include "mydevices/vavo_master_folder.h"

namespace zuza {

class MasterInvite;

class VavoMasterFolder::InviteInfo : public MdSerializable {
 public:
  InviteInfo();
  explicit InviteInfo(const BencodedDict& dict);
  InviteInfo(const InviteInfo& other);
  InviteInfo& operator=(const InviteInfo& other);

  // The invite of a folder with a secret-based key; for a folder whose key
  // is certificate-managed (or gone) the record stays empty, and so not
  // valid.
  static InviteInfo FromInvite(const MasterInvite& invite);

  int Load(const BencodedDict& dict) override;
  int Save(BencodedDict* dict) const override;
  MdRecordKind GetKind() const override { return MdRecordKind::kFolders; }

  // A key that is secret text, a saved invite, and the cached wall clock
  // still before validTill.
  bool IsValid() const;

  const std::string& GetKey() const { return key_; }
  int64_t GetValidTill() const { return valid_till_; }
  // A dictionary, or none.
  const BencEntity& GetInvite() const { return invite_; }

 private:
  std::string key_;
  int64_t valid_till_ = 0;
  BencEntity invite_;
};

class VavoMasterFolder::RequestInfo : public MdSerializable {
 public:
  RequestInfo();
  explicit RequestInfo(const BencodedDict& dict);
  // A new request record, dirty.
  RequestInfo(std::string user_id, std::string invite, int32_t permissions);

  int Load(const BencodedDict& dict) override;
  int Save(BencodedDict* dict) const override;
  MdRecordKind GetKind() const override { return MdRecordKind::kFolders; }

  // A Base32 user id, an invite that is secret text and a permission.
  bool IsValid() const;

  const std::string& GetUserId() const { return user_id_; }
  const std::string& GetInvite() const { return invite_; }
  int32_t GetPermissions() const { return permissions_; }
  // Marks the record dirty when the value changes.
  void SetPermissions(int32_t permissions) { StoreAndMark(permissions_, permissions); }

 private:
  std::string user_id_;
  std::string invite_;
  int32_t permissions_ = 0;
};

}  // namespace zuza
