#pragma once
// AccessRequest: a user's request, with an invite, for access to one of the
// owner's folders: who asks, for which folder, with which invite, from which
// address, for which permission, and what was decided. The core manager keeps
// every request in one list (VavoManager::GetAccessRequestList), saves it in
// vavo.dat and lets the owner decide.
//
// Permissions: 2 read-only, 3 read-write, 4 owner, 5 encrypted, 6 archive.
// The granted permission is 0 while pending, 1 when rejected, else the
// permission granted.
//
// The saved form holds the requester's identity without private keys.
//
// Threads: under the core lock. Shared through std::shared_ptr; the folder
// pointer does not own the folder: the manager clears it (or drops a pending
// request) before the folder goes.

#include <cstdint>
#include <memory>
#include <string>

#include "base/sockaddr.h"
#include "invites/invite_access_requests.h"

namespace zuza {

class BaseTransfer;
class BencodedDict;
class UserIdentity;
class VavoManager;

class AccessRequest final : public InviteAccessRequest {
 public:
  // A new request, made now. Approval mode 0 approves it at once; 1 does
  // when the identity database trusts the requester; others leave it
  // pending. Approval here adds nobody to the identity database.
  AccessRequest(BaseTransfer* folder, std::shared_ptr<UserIdentity> identity, int32_t requested_permissions,
                int32_t approval_mode, const SockAddr& address, std::string invite);
  // A saved request; its folder is found among the manager's folders (none
  // when it is not there). Without a usable identity the request stays
  // empty, with requested permissions 0.
  AccessRequest(const BencodedDict& saved, const VavoManager& manager);

  // Fills an empty dictionary with the saved form; false when the identity
  // does not serialise.
  bool Save(BencodedDict* dict) const;
  // Records the decision; a granted permission adds the requester to the
  // identity database as trusted.
  void SetStatus(int32_t granted_permissions) override;
  // The same folder, requester id and invite text.
  bool SameRequest(const AccessRequest& other) const;
  bool IsPending() const { return granted_permissions_ == 0; }

  BaseTransfer* GetFolder() const { return folder_; }
  // The folder is going away.
  void ClearFolder() { folder_ = nullptr; }
  const std::shared_ptr<UserIdentity>& GetIdentity() const { return identity_; }
  int32_t GetRequestedPermissions() const { return requested_permissions_; }
  int32_t GetGrantedPermissions() const override { return granted_permissions_; }
  int64_t GetRequestTime() const { return request_time_; }
  const SockAddr& GetAddress() const { return address_; }
  const std::string& GetInvite() const { return invite_; }
  bool IsNewRequest() const override { return new_request_; }
  void ClearNewRequest() override { new_request_ = false; }

 private:
  BaseTransfer* folder_ = nullptr;
  std::shared_ptr<UserIdentity> identity_;
  int32_t requested_permissions_ = 0;
  int32_t granted_permissions_ = 0;
  int64_t request_time_ = 0;  // wall clock, seconds
  SockAddr address_;
  std::string invite_;
  bool new_request_ = false;
};

}  // namespace zuza
