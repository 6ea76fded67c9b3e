// VavoMasterFolder: invites and access requests carried across the owner's
// devices. The class contract is in mydevices/vavo_master_folder.h, the
// records' in mydevices/md_invite_info.h.
//
// Invite keys are secrets and name files: no line here prints one, nor a
// path below "invites" or "requests" (md_record_files.h masks those).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "files/file_ops.h"
#include "identity/folder_key.h"
#include "invites/master_invite.h"
#include "mydevices/master_folder_host.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_invite_info.h"
#include "mydevices/md_paths.h"
#include "mydevices/md_record_files.h"
#include "mydevices/vavo_master_folder.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

// The folder kind of a user's ordinary folder: only its requests are
// recorded.
constexpr int32_t kOrdinaryFolderType = 0;
// A rejection: the one recorded decision a later one may replace.
constexpr int32_t kRejected = 1;
// Owner rights given to a request nobody recorded stay on this device.
constexpr int32_t kOwnerPermission = 4;
// The decisions another device's record may put in place of a rejection.
constexpr int32_t kReadOnlyPermission = 2;
constexpr int32_t kReadWritePermission = 3;

bool IsRecordFileName(std::string_view name) {
  const std::string_view suffix = kRecordFileSuffix;
  return name.size() > suffix.size() && name.ends_with(suffix);
}

// The records of the ".dat" files of the directory that load as a
// dictionary and make a valid record, in listing order.
template <typename Record>
void LoadRecordDirectory(const std::string& directory, std::vector<Record>* records) {
  std::vector<std::string> names;
  if (!DirectoryExists(directory.c_str()) || !ListDirectory(&names, directory.c_str(), true)) return;
  for (const std::string& name : names) {
    if (!IsRecordFileName(name)) continue;
    BencodedDict dict;
    if (!LoadBencodeFile(directory + "/" + name, &dict)) continue;
    Record record(dict);
    if (record.IsValid()) records->push_back(std::move(record));
  }
}

// The key an issued invite is recorded under; empty for one that no
// record can hold.
std::string RecordedKeyOf(const MasterInvite& invite) {
  return VavoMasterFolder::InviteInfo::FromInvite(invite).GetKey();
}

bool IssuesInvite(const VavoFolder& folder, const std::string& key) {
  for (const std::shared_ptr<MasterInvite>& issued : folder.GetIssuedInvites()) {
    if (RecordedKeyOf(*issued) == key) return true;
  }
  return false;
}

}  // namespace

bool VavoMasterFolder::RestoreInvite(VavoFolder& folder, const InviteInfo& invite) {
  const BencodedDict* saved = invite.GetInvite().AsDict();
  const BencodedDict empty;
  auto restored = std::make_shared<MasterInvite>(folder.GetRunContext(), saved ? *saved : empty,
                                                 folder.GetDiscoverySettings(),
                                                 static_cast<MasterInviteCallback&>(folder));
  // The saved form names its own invite text: one that is not the key the
  // record is filed under would answer invitees of another invite.
  if (!restored->IsValid() || RecordedKeyOf(*restored) != invite.GetKey() || !folder.AddInvite(restored)) {
    LogMasked(kLogMyDevices, "MD[%O]: Folder (%Lu) failed to construct MasterInvite", &GetLogKey(),
              folder.GetId());
    return false;
  }
  return true;
}

void VavoMasterFolder::OnVavoFolderInviteGenerated(BaseTransfer* transfer,
                                                   const std::shared_ptr<MasterInvite>& invite) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!NotificationMayRun("OnVavoFolderInviteGenerated")) return;
  if (!transfer) return;
  if (FolderInfo* record = FindFolderInfo(transfer->GetId())) record->AddMasterInvite(invite);
}

void VavoMasterFolder::OnRequestStateChanged(const std::shared_ptr<AccessRequest>& request) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!NotificationMayRun("OnRequestStateChanged")) return;
  if (!request) return;
  const MasterFolderHost::AccessRequestFacts facts = host_->DescribeAccessRequest(*request);
  if (facts.granted_permissions == 0 || !facts.folder) return;
  if (facts.folder->GetFolderType() != kOrdinaryFolderType) return;
  FolderInfo* record = FindFolderInfo(facts.folder->GetId());
  if (!record) return;
  if (RequestInfo* recorded = record->FindRequest(facts.user_id, facts.invite)) {
    // Only a rejection gives way: a permission once granted and recorded
    // stays what every device answers.
    if (recorded->GetPermissions() == kRejected && facts.granted_permissions != kRejected) {
      recorded->MarkDirty();
      recorded->SetPermissions(facts.granted_permissions);
    }
    return;
  }
  if (facts.granted_permissions == kOwnerPermission) return;
  const RequestInfo created(facts.user_id, facts.invite, facts.granted_permissions);
  // The texts become a file name on every device: a request whose invite
  // is no secret text is never recorded.
  if (!created.IsValid()) return;
  record->AddRequest(created);
  record->MarkDirty();
}

void VavoMasterFolder::OnNewAccessRequest(const std::shared_ptr<AccessRequest>& request) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!NotificationMayRun("OnNewAccessRequest")) return;
  if (!request) return;
  const MasterFolderHost::AccessRequestFacts facts = host_->DescribeAccessRequest(*request);
  if (!facts.folder) {
    LogMasked(kLogMyDevices, "MD[%O]: invalid folder", &GetLogKey());
    return;
  }
  const FolderInfo* record = FindFolderInfo(facts.folder->GetId());
  if (!record) {
    LogMasked(kLogMyDevices, "MD[%O]: unknown folder", &GetLogKey());
    return;
  }
  // A decision another device took answers the request here at once.
  const RequestInfo* recorded = record->FindRequest(facts.user_id, facts.invite);
  if (recorded && recorded->GetPermissions() != facts.granted_permissions)
    host_->SetAccessRequestPermissions(request, recorded->GetPermissions());
}

void VavoMasterFolder::OnRequestApproved(BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (VavoFolder* folder = ShareableFolderOf(transfer, "OnRequestApproved")) AddNewFolder(folder);
}

void VavoMasterFolder::LoadInvitesAndRequests(const std::string& folder_directory,
                                              std::vector<InviteInfo>* invites,
                                              std::vector<RequestInfo>* requests) const {
  LoadRecordDirectory(MakeMdPath(folder_directory + "/" + kInvitesDirectory), invites);
  LoadRecordDirectory(MakeMdPath(folder_directory + "/" + kRequestsDirectory), requests);
}

void VavoMasterFolder::ApplyInvitesAndRequests(FolderInfo& record, const std::vector<InviteInfo>& invites,
                                               const std::vector<RequestInfo>& requests) {
  for (const InviteInfo& invite : invites) {
    if (record.FindInvite(invite.GetKey())) continue;
    record.AddInvite(invite);
    if (!record.FindInvite(invite.GetKey())) continue;
    const std::shared_ptr<FolderKey>& key = record.GetKey();
    auto* local = key ? dynamic_cast<VavoFolder*>(host_->FindFolderByShareId(key->GetKeyId())) : nullptr;
    if (!local || local->IsServiceFolder() || IssuesInvite(*local, invite.GetKey())) continue;
    RestoreInvite(*local, invite);
  }

  for (const RequestInfo& request : requests) {
    const InviteInfo* invite = record.FindInvite(request.GetInvite());
    RequestInfo* recorded = record.FindRequest(request.GetUserId(), request.GetInvite());
    if (recorded && !invite) {
      // The invite is gone, and with it whatever was decided through it.
      record.RemoveRequest(request.GetUserId(), request.GetInvite());
    } else if (recorded) {
      const int32_t granted = request.GetPermissions();
      if (recorded->GetPermissions() == kRejected &&
          (granted == kReadOnlyPermission || granted == kReadWritePermission)) {
        recorded->MarkDirty();
        recorded->SetPermissions(granted);
      }
    } else if (invite) {
      record.AddRequest(request);
      // The same requester through the same invite, still waiting here,
      // gets the decision taken on the other device.
      for (const std::shared_ptr<AccessRequest>& pending : host_->GetAccessRequests()) {
        const MasterFolderHost::AccessRequestFacts facts = host_->DescribeAccessRequest(*pending);
        if (facts.granted_permissions != 0 || facts.user_id != request.GetUserId() ||
            facts.invite != request.GetInvite())
          continue;
        host_->SetAccessRequestPermissions(pending, request.GetPermissions());
        break;
      }
    }
  }
}

}  // namespace zuza
