#pragma once
// FolderUsersController: the members of a certificate-managed folder as the
// folder's access list sees them, one FolderUser per access entry, and the
// one way to change a member's rights: an owner issues, re-activates or
// revokes signed entries of the list.
//
// A controller is a snapshot of the list when it was built; the folder
// builds a new one for every question or change. Core message thread only,
// under the core lock, like the list it reads and changes.
//
// Ownership: users share the entries with the list's store, so an entry the
// list replaces stays readable through a user that held it, but no longer
// speaks for the list.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "identity/acl_entry.h"
#include "identity/managed_folder_key.h"

namespace zuza {

// What a member may do; the values are the ones the interfaces show.
enum class FolderAccessType : int32_t {
  kNoUser = 0,
  kNotValid = 1,  // the access entry is revoked
  kReadOnly = 2,
  kReadWrite = 3,
  kOwner = 4,
};

class FolderUser {
 public:
  // The access entry is null only for the self of a device the list does
  // not name; write and authority are the user's active ones, or null.
  FolderUser(std::shared_ptr<AccessACLEntry> access, std::shared_ptr<WriteACLEntry> write,
             std::shared_ptr<AuthorityACLEntry> authority);

  // First match wins: no access entry, an active authority, an active
  // write grant, an active access entry, else not valid.
  FolderAccessType GetAccessType() const;

  const std::shared_ptr<AccessACLEntry>& GetAccessEntry() const { return access_; }
  const std::shared_ptr<WriteACLEntry>& GetWriteEntry() const { return write_; }
  const std::shared_ptr<AuthorityACLEntry>& GetAuthorityEntry() const { return authority_; }

 private:
  friend class FolderUsersController;

  std::shared_ptr<AccessACLEntry> access_;
  std::shared_ptr<WriteACLEntry> write_;
  std::shared_ptr<AuthorityACLEntry> authority_;
};

class FolderUsersController {
 public:
  // next_event_id numbers the versions the controller signs and the
  // certificates it issues (VavoManager::NextEventId).
  FolderUsersController(std::shared_ptr<ManagedFolderKey> key, std::function<uint64_t()> next_event_id);

  // The first user whose identity has exactly these id bytes; null when none.
  std::shared_ptr<FolderUser> FindUser(const ByteVector& id) const;
  // The id in lenient Base32; null when it does not decode or names nobody.
  std::shared_ptr<FolderUser> FindUserByBase32(std::string_view text) const;
  // This device's identity has an access entry and an active authority.
  bool IsSelfOwner() const;

  // Changes the user's entries so that the user gets the requested type,
  // signed as this device's authority, then dumps the list and tells the
  // core listeners. False, nothing changed, when this device is not an
  // owner, the user has the type already, or the type is none a member can
  // be given (not valid to owner).
  bool SetUserAccessType(FolderUser& user, FolderAccessType requested);

  const std::shared_ptr<FolderUser>& GetSelf() const { return self_; }
  // In the list's key order.
  const std::vector<std::shared_ptr<FolderUser>>& GetUsers() const { return users_; }
  const std::shared_ptr<ManagedFolderKey>& GetKey() const { return key_; }

 private:
  // Revokes the user's active write grant (unless kept) and authority.
  void RevokeGrants(FolderUser& user, FolderACL& acl, const AuthorityACLEntry& revoker, bool keep_write);
  void ActivateAccess(FolderUser& user, const ACLSigner& signer);
  void GrantWrite(FolderUser& user, FolderACL& acl, const ACLSigner& signer);
  void GrantAuthority(FolderUser& user, FolderACL& acl, const ACLSigner& signer);

  // The key as "%O" prints it.
  const StringSerializable* LogId() const { return key_.get(); }

  std::shared_ptr<ManagedFolderKey> key_;
  std::function<uint64_t()> next_event_id_;
  std::shared_ptr<FolderUser> self_;
  std::vector<std::shared_ptr<FolderUser>> users_;
};

}  // namespace zuza
