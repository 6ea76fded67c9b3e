#pragma once
// What the invites ask of the folder that owns them: the two callback
// interfaces. An issued invite (MasterInvite) reports every approval and
// reads the folder's key and members through MasterInviteCallback; a joining
// invite (SlaveInvite) reports its outcome through SlaveInviteCallback.
//
// Threads: the core message thread, under the core lock.
// Ownership: the folder owns its invites and outlives them; the invites hold
// the callback without owning it.

#include <cstdint>
#include <memory>

namespace zuza {

class FolderKey;
class FolderUsersController;
class MasterInvite;
class SlaveInvite;
class UserIdentity;

class MasterInviteCallback {
 public:
  // A requester was granted the permission through the invite.
  virtual void OnAccessGranted(MasterInvite& invite, const std::shared_ptr<UserIdentity>& identity,
                               int32_t permissions) = 0;
  // The folder's key as it is now; null without one.
  virtual std::shared_ptr<FolderKey> GetInviteFolderKey() const = 0;
  // A fresh snapshot of the folder's members; null unless the folder key is
  // certificate-managed.
  virtual std::shared_ptr<FolderUsersController> CreateInviteUsersController() const = 0;

 protected:
  ~MasterInviteCallback() = default;
};

class SlaveInviteCallback {
 public:
  // A key whose id is the one the link promised.
  virtual void OnAccessGranted(SlaveInvite& invite, const std::shared_ptr<FolderKey>& key) = 0;
  virtual void OnAccessRejected(SlaveInvite& invite) = 0;
  virtual void OnExpired(SlaveInvite& invite) = 0;

 protected:
  ~SlaveInviteCallback() = default;
};

}  // namespace zuza
