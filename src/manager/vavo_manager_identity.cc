// Who the user is and how this device describes itself: the user identity,
// the device name and the management agent's tags. Changing the identity
// drops what belonged to the old one; the tags go to every transfer.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_list.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/tag_map.h"
#include "identity/folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "mydevices/identity_db.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/vavo_master_folder.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

// The same name and the same keys (the id digests the public keys); no
// identity is the same as no identity.
bool SameIdentity(const std::shared_ptr<UserIdentity>& a, const std::shared_ptr<UserIdentity>& b) {
  if (!a || !b) return !a && !b;
  return a->GetName() == b->GetName() && a->GetId() == b->GetId();
}

// A folder of the old identity: without a key, managed, or joined through an
// invitation.
bool BelongsToIdentity(const BaseTransfer& folder) {
  const std::shared_ptr<FolderKey>& key = folder.GetKey();
  if (!key || key->IsManaged()) return true;
  const std::shared_ptr<VavoSecret> secret = key->GetSecret();
  return secret && secret->GetType() == SecretType::kInvite;
}

}  // namespace

VAVO_ERROR VavoManager::SetIdentity(std::shared_ptr<UserIdentity> identity) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!core_ready_notified_) return VAVO_ERROR::SE_SM_NOT_INITIALIZED;
  // The my-devices folder, once it joins, refuses the change (SE_OPERATION_DENIED) while it is not ready.
  if (identity && !identity->IsValid()) return VAVO_ERROR::SE_SM_INVALID_IDENTITY;
  if (identity && SameIdentity(identity, user_identity_)) {
    LOG_ASSERT(false);
    return VAVO_ERROR::SE_NO_ERROR;
  }
  LogLine("Set new identity: %s", identity ? identity->GetIdBase32().c_str() : "NULL");

  if (!SameIdentity(identity, user_identity_)) {
    // Removal notifies listeners, which may remove further transfers: each
    // is looked up again before it goes.
    const std::vector<BaseTransfer*> folders = sync_folders_;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      if (std::find(sync_folders_.begin(), sync_folders_.end(), *it) != sync_folders_.end() && BelongsToIdentity(**it)) RemoveFolder(*it, true, false);
    }
    const std::vector<BaseTransfer*> jobs = transfer_jobs_;
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
      if (std::find(transfer_jobs_.begin(), transfer_jobs_.end(), *it) == transfer_jobs_.end()) continue;
      const std::shared_ptr<FolderKey>& key = (*it)->GetKey();
      if (key && key->IsManaged()) EraseFolder(*it, false, false);
    }
  }
  user_identity_ = std::move(identity);
  if (user_identity_) AddIdentityToDB(user_identity_, true);
  GetCoreListenerList().Notify(&VavoCoreListener::OnIdentityChanged);
  if (user_identity_) GetStat().AddEvent("vavoMD", "userIdentitySet", nullptr, false, Stat::kEventId);
  return VAVO_ERROR::SE_NO_ERROR;
}

IdentityDB* VavoManager::GetIdentityDB() const {
  VavoMasterFolder* folder = master_folder_controller_->GetMasterFolder();
  return folder ? folder->GetIdentityDb() : nullptr;
}

void VavoManager::AddIdentityToDB(const std::shared_ptr<UserIdentity>& identity, bool trusted) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!LOG_ASSERT(identity)) return;
  // The database is the my-devices folder's; without that folder there is none.
  IdentityDB* db = GetIdentityDB();
  if (db == nullptr) {
    LogLine("Unable to add identity '%s' to DB, DB is NULL", identity->GetIdBase32().c_str());
    return;
  }
  db->AddIdentity(identity, trusted);
}

void VavoManager::SetDeviceName(std::string name) {
  CoreLock lock;
  if (name == device_name_) return;
  device_name_ = std::move(name);
  GetCoreListenerList().Notify(&VavoCoreListener::OnDeviceNameChanged, std::string_view(device_name_));
}

void VavoManager::SetAgentTags(const BencodedList* list) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!list) return;
  std::optional<TagMap> tags = TagsFromBencodedList(*list);
  if (!tags) {
    const ByteVector text = list->Encode();
    LogMasked(kLogCore, "Invalid agent tags: %S", std::string(text.begin(), text.end()).c_str());
    tags.emplace();
  }
  ReplaceAgentTags(std::move(*tags), true);
}

void VavoManager::ReplaceAgentTags(TagMap tags, bool notify) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The periodic save reads the tags on the core thread.
  if (tags.Equals(agent_tags_)) return;
  LogMasked(kLogCore, "update agent tags, old: %S, new: %S", TagsToText(agent_tags_).c_str(),
            TagsToText(tags).c_str());
  agent_tags_ = std::move(tags);
  if (notify) GetCoreListenerList().Notify(&VavoCoreListener::OnAgentTagsChanged, agent_tags_);
  HandAgentTagsToTransfers();
}

void VavoManager::MergeAgentTags(const TagMap& values) {
  CoreLock lock;
  if (values.Equals(agent_tags_)) return;
  LogMasked(kLogCore, "update agent tags %S with new values %S", TagsToText(agent_tags_).c_str(),
            TagsToText(values).c_str());
  agent_tags_.MergeNewValues(values);
  LogMasked(kLogCore, "new agent tags: %S", TagsToText(agent_tags_).c_str());
  GetCoreListenerList().Notify(&VavoCoreListener::OnAgentTagsChanged, agent_tags_);
  HandAgentTagsToTransfers();
}

void VavoManager::HandAgentTagsToTransfers() {
  // A transfer applying the tags may change the list: walk a copy.
  const std::vector<std::shared_ptr<BaseTransfer>> transfers = transfers_;
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers) transfer->OnAgentTagsChanged(agent_tags_);
}

}  // namespace zuza
