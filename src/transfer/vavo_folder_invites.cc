// VavoFolder's share links and invites: the link texts, the issued invites
// and their expiry, the folder made from an invite link, and what the
// invites report back.

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/strfmt.h"
#include "base/url.h"
#include "codec/base64.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "file_jobs/vavo_mutex_file.h"
#include "files/file_ops.h"
#include "files/folder_location.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/acl_entry.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "identity/folder_link.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "invites/invite_messages.h"
#include "invites/master_invite.h"
#include "invites/slave_invite.h"
#include "platform/clock_cache.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

constexpr int32_t kApplicationLink = 1;
constexpr int32_t kSecretInviteLink = 1;
constexpr int32_t kManagedInviteLink = 2;
constexpr int32_t kApproveNew = 1;
constexpr int kLinkVersionMajor = 3;
constexpr int kLinkVersionMinor = 1;

// A certificate-managed key without this device's access certificate in its
// list can back no invite.
bool BacksInvites(const FolderKey* key) {
  if (!key || !key->IsManaged()) return true;
  const auto* managed = dynamic_cast<const ManagedFolderKey*>(key);
  return managed && managed->GetOwnAccessEntry() != nullptr;
}

void ScheduleSave(const RunContext& context) {
  if (context.schedule_save_state()) context.schedule_save_state()();
}

}  // namespace

std::string VavoFolder::FormatCompactSize(uint64_t bytes) {
  if (bytes == 0) return "0";
  if (bytes < 1024) return "1E3";
  uint64_t value = bytes;
  uint32_t divisions = 0;
  while (value > 999) {
    value /= 10;
    ++divisions;
  }
  uint64_t mantissa = value / 10;
  uint32_t exponent = divisions + 1;
  if (mantissa % 10 == 0) {
    mantissa = value / 100;
    exponent = divisions + 2;
  }
  return FormatString("%uE%u", static_cast<unsigned>(mantissa), exponent);
}

std::string VavoFolder::CreateLink(int32_t access_permissions, int64_t expiry, int32_t use_limit,
                                   int32_t approval_mode, int32_t link_kind, bool use_mobile_proxy,
                                   const std::string& name) {
  CoreLock lock;
  const TransferHost* host = GetTransferHost();
  if (approval_mode == kApproveNew && !(host && host->HasMyDevicesFolder())) {
    LogMaskedStrict(kLogCore, "SF[%O]: Failed to create a link of type APPROVE_NEW, because MD is not set",
                    &GetLogKey());
    LOG_ASSERT(false);
    return {};
  }
  const std::shared_ptr<FolderKey>& key = GetKey();
  if (!LOG_ASSERT(key)) return {};
  std::string invite_text = VavoSecret::GenerateWithPrefixC().value_or("");
  // An expiry that would pass 32 bits stops at the largest time the link
  // parser takes back.
  const int64_t lifetime = expiry > 0 ? std::min<int64_t>(expiry, kInviteNoLimit - CachedWallNow()) : 0;
  auto invite = std::make_shared<MasterInvite>(GetRunContext(), invite_text, lifetime, access_permissions, use_limit,
                                               approval_mode, GetDiscoverySettings(), *this, use_mobile_proxy);
  if (!AddInvite(invite)) return {};
  GetListeners().Notify(&VavoCoreListener::OnVavoFolderInviteGenerated, static_cast<BaseTransfer*>(this),
                        std::shared_ptr<MasterInvite>(invite));

  const std::string share = Base32Encode(key->GetKeyId());
  const std::string folder_name = UrlEncode(name.empty() ? GetName() : name);
  const std::shared_ptr<VavoFilesController>& files = GetFilesController();
  const uint64_t size = files && files->indexing_jobs == 0 ? files->CountLocalFiles().bytes : 0;
  const std::string size_part = "&sz=" + FormatCompactSize(size);
  const std::string expiry_part =
      expiry > 0 ? FormatString("&e=%d", static_cast<int32_t>(invite->GetValidTill())) : std::string();
  const int32_t type = key->IsManaged() ? kManagedInviteLink : kSecretInviteLink;
  std::string link;
  if (link_kind == kApplicationLink) {
    link = FormatString("vandric://f=%s%s&t=%d&s=%s&i=%s%s", folder_name.c_str(), size_part.c_str(), type,
                        share.c_str(), invite_text.c_str(), expiry_part.c_str());
  } else {
    const std::string server = GetRunContext()->main_settings()->share_link_server.Get().value_or("");
    link = FormatString("%s#f=%s%s&t=%d&s=%s&i=%s%s", server.c_str(), folder_name.c_str(), size_part.c_str(), type,
                        share.c_str(), invite_text.c_str(), expiry_part.c_str());
  }
  VavoSecret::Wipe(invite_text);
  link += FormatString("&v=%d.%d", kLinkVersionMajor, kLinkVersionMinor);
  link += FormatString("&a=%d", access_permissions);
  GetListeners().Notify(&VavoCoreListener::OnShareLinkCreated, static_cast<BaseTransfer*>(this));
  return link;
}

bool VavoFolder::AddInvite(std::shared_ptr<MasterInvite> invite) {
  CoreLock lock;
  if (!BacksInvites(GetKey().get())) return false;
  if (!invite || !invite->IsValid()) return false;
  if (!GetFolderState()->IsStopped()) invite->StartDiscovery();
  issued_invites_.push_back(std::move(invite));
  ScheduleSave(*GetRunContext());
  return true;
}

void VavoFolder::RemoveExpiredInvites() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!BacksInvites(GetKey().get())) {
    issued_invites_.clear();
    return;
  }
  std::erase_if(issued_invites_, [](const std::shared_ptr<MasterInvite>& invite) { return invite->IsExpired(); });
}

void VavoFolder::InitFromLink(const FolderLocation& location, const std::string& pretty_path,
                              const FolderLink& link, bool force, bool /*link_option*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (link.type != kSecretInviteLink && link.type != kManagedInviteLink) {
    BaseTransfer::InitFromLink(location, pretty_path, link, force, false);
    return;
  }
  std::vector<CoreListenerEntry> listeners;
  GetCoreListenerList().NotifyEach([&listeners](const CoreListenerEntry& entry) { listeners.push_back(entry); });
  InitFromInvite(location, pretty_path, link.secret, link, GetRunContext()->disk_io(), force, listeners,
                 false, false);
}

bool VavoFolder::InitFromInvite(FolderLocation location, const std::string& pretty_path,
                                const std::string& invite_text, const FolderLink& link,
                                std::shared_ptr<DiskIO> disk_io, bool force,
                                std::span<const CoreListenerEntry> listeners, bool use_mobile_proxy,
                                bool archive) {
  ZUZA_DCHECK_CORE_LOCKED();
  SetArchive(archive);
  SetPath(location.GetPath());
  pretty_path_ = pretty_path;
  if (!DirectoryExists(GetPath().c_str())) {
    if (!EnsureFolderDirectory(location)) return false;
    location.Settle();
    SetPath(location.GetPath());
  } else {
    if (!delete_pending_ && !location.Permits(FolderPathPurpose::kLocation)) {
      ErSetError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_RESTRICTED_AREA, false, "");
      return false;
    }
    VavoMutexFile mutex_file(GetSettings());
    mutex_file.InitNew(GetPath(), link.key_id, 0, false, GetFolderState(), false);
    const std::string& mutex_path = mutex_file.GetMutexPath();
    const bool has_mutex_file = !mutex_path.empty() && IsRegularFile(mutex_path.c_str());
    if (force) {
      if (has_mutex_file) {
        if (DeleteFile(mutex_path.c_str())) {
          LogMaskedStrict(kLogCore, "SF[%O]: Mutex file \"%s\" was deleted due to force flag", &GetLogKey(),
                          mutex_path.c_str());
        } else {
          const int error = errno;
          LogMaskedStrict(kLogCore, "SF[%O]: Unable to delete mutex file \"%s\", error - %u", &GetLogKey(),
                          mutex_path.c_str(), static_cast<unsigned>(error));
          ErSetError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_PERMISSIONS, false, "");
        }
      }
    } else {
      const std::optional<bool> empty = IsDirectoryEmpty(GetPath().c_str());
      if (!empty) {
        ErSetError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_PERMISSIONS, false, "");
        return false;
      }
      if (!*empty) {
        ErSetError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_FOLDER_NOT_EMPTY, false, "");
        return false;
      }
      if (has_mutex_file && !mutex_file.Check(true)) {
        ErSetError(ErrorScope::kFolderPath, mutex_file.GetState(), false, "");
        return false;
      }
    }
  }

  SetKey(UnmanagedFolderKey::Create(invite_text));
  const TransferHost* host = GetTransferHost();
  auto invite = std::make_shared<SlaveInvite>(GetRunContext(), invite_text, host ? host->GetUserIdentity() : nullptr,
                                              link.key_id, link.ttl > 0 ? link.ttl : 0, link.peer_id, link.version,
                                              GetDiscoverySettings(), *this, use_mobile_proxy);
  if (invite->IsValid()) {
    joining_invite_ = std::move(invite);
    if (!GetFolderState()->IsStopped()) joining_invite_->StartDiscovery();
  }
  SetFilesControllerFlag(true);
  last_modified_ = CachedWallNow();
  if (!InitNew(std::move(disk_io), listeners, force)) return false;
  for (const CoreListenerEntry& entry : listeners) {
    if (entry.listener) entry.listener->OnVavoFolderAdded(this);
  }
  return true;
}

void VavoFolder::OnAccessGranted(SlaveInvite& /*invite*/, const std::shared_ptr<FolderKey>& key) {
  OnKeyReceived(key);
}

void VavoFolder::OnAccessRejected(SlaveInvite& /*invite*/) { OnAccessRejected(); }

void VavoFolder::OnExpired(SlaveInvite& /*invite*/) { OnInviteExpired(); }

void VavoFolder::OnAccessGranted(MasterInvite& invite, const std::shared_ptr<UserIdentity>& identity,
                                 int32_t permissions) {
  OnInviteUsed(invite, identity, permissions);
}

void VavoFolder::OnKeyReceived(const std::shared_ptr<FolderKey>& key) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!key || !key->IsValid()) {
    LogMaskedStrict(kLogCore, "SF[%O]: Received bad key for folder: %s", &GetLogKey(), GetPath().c_str());
    return;
  }
  LogMaskedStrict(kLogCore, "SF[%O]: Received key for folder: %s", &GetLogKey(), GetPath().c_str());
  const TransferHost* host = GetTransferHost();
  if (host && host->HasFolderWithKeyId(key->GetKeyId())) {
    LogMaskedStrict(kLogCore, "SF[%O]: Got secret for folder %s, but secret already exists - skipping it",
                    &GetLogKey(), GetPath().c_str());
    return;
  }
  if (GetKey() && GetKey()->IsPending()) {
    // The invite is done: it goes once this call returns to it.
    const std::shared_ptr<SlaveInvite> finished = std::move(joining_invite_);
    SetFilesControllerFlag(true);
    std::vector<CoreListenerEntry> listeners;
    GetCoreListenerList().NotifyEach([&listeners](const CoreListenerEntry& entry) { listeners.push_back(entry); });
    if (!BaseTransfer::Init(key, GetRunContext()->disk_io(), listeners, false)) return;
    ImportAccessListIdentities();
    ApplyDeleteToTrash();
    GetListeners().Notify(&VavoCoreListener::OnRequestApproved, static_cast<BaseTransfer*>(this));
    ScheduleSave(*GetRunContext());
  }
  if (GetFolderState()->GetErrorForScope(ErrorScope::kAccess) == VAVO_ERROR::SE_FS_ACCESS_REVOKED)
    ErSetError(ErrorScope::kAccess, VAVO_ERROR::SE_NO_ERROR, false, "");
  GetListeners().Notify(&VavoCoreListener::OnVavoFolderAccessChanged, static_cast<BaseTransfer*>(this));
}

void VavoFolder::ImportAccessListIdentities() {
  TransferHost* host = GetTransferHost();
  if (!host || !GetACL()) return;
  for (const auto& [id, entry] : GetACL()->GetStore().entries()) {
    if (entry->GetType() != ACLEntryType::kAccess) continue;
    const auto& access = static_cast<const AccessACLEntry&>(*entry);
    if (access.GetIdentity()) host->AddIdentityToDB(access.GetIdentity());
  }
}

void VavoFolder::OnAccessRejected() {
  GetListeners().Notify(&VavoCoreListener::OnRequestRejected, static_cast<BaseTransfer*>(this));
}

void VavoFolder::OnInviteExpired() {
  GetListeners().Notify(&VavoCoreListener::OnRequestExpired, static_cast<BaseTransfer*>(this));
}

void VavoFolder::OnInviteUsed(MasterInvite& /*invite*/, const std::shared_ptr<UserIdentity>& identity,
                              int32_t /*permissions*/) {
  TransferHost* host = GetTransferHost();
  if (!host) return;
  host->AddIdentityToDB(identity);
  host->ReportMasterFolderCreate("link");
}

void VavoFolder::Start(bool force) {
  CoreLock lock;
  if (joining_invite_) joining_invite_->StartDiscovery();
  for (const std::shared_ptr<MasterInvite>& invite : issued_invites_) invite->StartDiscovery();
  BaseTransfer::Start(force);
}

void VavoFolder::Stop(bool keep_state) {
  ZUZA_DCHECK_CORE_LOCKED();
  BaseTransfer::Stop(keep_state);
  if (joining_invite_) joining_invite_->StopDiscovery();
  for (const std::shared_ptr<MasterInvite>& invite : issued_invites_) invite->StopDiscovery();
}

void VavoFolder::ScheduleStateVavoWithPeers() {
  ZUZA_DCHECK_CORE_LOCKED();
  BaseTransfer::ScheduleStateVavoWithPeers();
  RemoveExpiredInvites();
  // Each invite's tick may end it (a key received, a rejection): the
  // folder's lists are taken as they stand.
  if (const std::shared_ptr<SlaveInvite> joining = joining_invite_) {
    joining->ApplyKnownHosts(GetKnownHosts());
    joining->SecondsTick();
  }
  const std::vector<std::shared_ptr<MasterInvite>> issued = issued_invites_;
  for (const std::shared_ptr<MasterInvite>& invite : issued) {
    invite->ApplyKnownHosts(GetKnownHosts());
    invite->SecondsTick();
  }
  // While the directory is missing, each second looks for it where it was
  // (nothing once path auto-fix is off).
  if (GetFolderState()->GetErrorForScope(ErrorScope::kFolderPath) == VAVO_ERROR::SE_FS_NO_FOLDER)
    FixFolderPath(false);
}

}  // namespace zuza
