// The manager's list of access requests and its part of vavo.dat.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "identity/user_identity.h"
#include "invites/invite_callbacks.h"
#include "manager/access_request.h"
#include "manager/vavo_manager.h"
#include "transfer/base_transfer.h"

namespace zuza {

std::shared_ptr<AccessRequest> VavoManager::AddAccessRequest(std::shared_ptr<AccessRequest> request) {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<AccessRequest>& listed : access_requests_) {
    if (listed->SameRequest(*request)) return listed;
  }
  access_requests_.push_back(request);
  GetCoreListenerList().Notify(&VavoCoreListener::OnNewAccessRequest, request);
  ScheduleSaveState();
  return request;
}

std::shared_ptr<InviteAccessRequest> VavoManager::AddInviteAccessRequest(
    MasterInviteCallback& folder, std::shared_ptr<UserIdentity> identity, int32_t requested_permissions,
    int32_t approval_mode, const SockAddr& address, std::string invite) {
  ZUZA_DCHECK_CORE_LOCKED();
  auto* transfer = dynamic_cast<BaseTransfer*>(&folder);
  if (!LOG_ASSERT(transfer) || !identity) return nullptr;
  return AddAccessRequest(std::make_shared<AccessRequest>(transfer, std::move(identity), requested_permissions,
                                                          approval_mode, address, std::move(invite)));
}

void VavoManager::SetAccessRequestStatus(const BaseTransfer* folder, const ByteVector& user_id,
                                         int32_t granted_permissions) {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<AccessRequest>& request : access_requests_) {
    if (request->GetFolder() != folder || request->GetIdentity()->GetId() != user_id) continue;
    request->SetStatus(granted_permissions);
    GetCoreListenerList().Notify(&VavoCoreListener::OnRequestStateChanged, request);
  }
  ScheduleSaveState();
}

void VavoManager::UpdateAccessRequest(const std::shared_ptr<AccessRequest>& request, int32_t granted_permissions) {
  ZUZA_DCHECK_CORE_LOCKED();
  request->SetStatus(granted_permissions);
  GetCoreListenerList().Notify(&VavoCoreListener::OnRequestStateChanged, request);
}

void VavoManager::RemoveFolderAccessRequests(const BaseTransfer* folder) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::vector<std::shared_ptr<AccessRequest>> removed;
  std::erase_if(access_requests_, [&](const std::shared_ptr<AccessRequest>& request) {
    if (request->GetFolder() != folder) return false;
    if (request->IsPending()) {
      removed.push_back(request);
      return true;
    }
    request->ClearFolder();
    return false;
  });
  NotifyDeletedAccessRequests(removed);
}

void VavoManager::RemoveInviteAccessRequests(std::string_view invite) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::vector<std::shared_ptr<AccessRequest>> removed;
  std::erase_if(access_requests_, [&](const std::shared_ptr<AccessRequest>& request) {
    if (request->GetInvite() != invite || !request->IsPending()) return false;
    removed.push_back(request);
    return true;
  });
  NotifyDeletedAccessRequests(removed);
}

void VavoManager::NotifyDeletedAccessRequests(const std::vector<std::shared_ptr<AccessRequest>>& removed) {
  if (removed.empty()) return;
  GetCoreListenerList().NotifyEach([&](const CoreListenerEntry& entry) {
    ZUZA_DCHECK_CORE_LOCKED();
    for (const std::shared_ptr<AccessRequest>& request : removed) entry.listener->OnAccessRequestDeleted(request);
  });
}

size_t VavoManager::CountPendingAccessRequests() const {
  CoreLock lock;
  return static_cast<size_t>(std::count_if(access_requests_.begin(), access_requests_.end(),
                                           [](const auto& request) { return request->IsPending(); }));
}

void VavoManager::LoadAccessRequests(const BencodedDict& state) {
  const BencodedList* saved = state.GetListConst("access_requests");
  if (!saved) return;
  for (size_t i = 0; i < saved->Size(); ++i) {
    const BencodedDict* dict = saved->GetDictConst(i);
    if (!dict) continue;
    auto request = std::make_shared<AccessRequest>(*dict, *this);
    if (request->GetRequestedPermissions() != 0) access_requests_.push_back(std::move(request));
  }
}

void VavoManager::SaveAccessRequests(VavoSerializer* out) const {
  BencodedList saved;
  for (const std::shared_ptr<AccessRequest>& request : access_requests_) {
    BencodedDict dict;
    // Listed requests hold a valid identity, which always serialises.
    if (LOG_ASSERT(request->Save(&dict))) saved.Append(BencEntity(std::move(dict)));
  }
  out->AppendString("access_requests").AppendEntity(saved);
}

}  // namespace zuza
