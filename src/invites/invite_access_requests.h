#pragma once
// The device's list of access requests as the issued invites see it. The
// list itself belongs to the core manager, which implements the interface
// and installs it (SetInviteAccessRequests) while it exists; without one an
// invite approves nothing.
//
// Permissions: 2 read-only, 3 read-write, 4 owner, 5 encrypted, 6 archive.
// A request's granted permission is 0 while pending, 1 when rejected, else
// the permission granted.
//
// Threads: the core message thread, under the core lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zuza {

class MasterInviteCallback;
struct SockAddr;
class UserIdentity;

// One listed request.
class InviteAccessRequest {
 public:
  virtual ~InviteAccessRequest() = default;
  virtual int32_t GetGrantedPermissions() const = 0;
  // Records the decision.
  virtual void SetStatus(int32_t granted_permissions) = 0;
  // Set when the request was made, until the invite has applied it once.
  virtual bool IsNewRequest() const = 0;
  virtual void ClearNewRequest() = 0;
};

class InviteAccessRequests {
 public:
  // A request of the requester for the folder (the owning folder's
  // callback) through the invite text. approval_mode is the invite's
  // ask-for-approval value: 0 grants at once, 1 grants at once a requester
  // the identity database knows, others leave the request pending. Answers
  // the request the list holds from now on: an equal one listed before
  // (same folder, requester and invite text), whose decision stands, or the
  // new one. Null when no request can be listed.
  virtual std::shared_ptr<InviteAccessRequest> AddInviteAccessRequest(
      MasterInviteCallback& folder, std::shared_ptr<UserIdentity> identity, int32_t requested_permissions,
      int32_t approval_mode, const SockAddr& address, std::string invite) = 0;
  // Withdraws every pending request made through the invite text.
  virtual void RemoveInviteAccessRequests(std::string_view invite) = 0;

 protected:
  ~InviteAccessRequests() = default;
};

void SetInviteAccessRequests(InviteAccessRequests* requests);
// Null while none is installed.
InviteAccessRequests* GetInviteAccessRequests();

}  // namespace zuza
