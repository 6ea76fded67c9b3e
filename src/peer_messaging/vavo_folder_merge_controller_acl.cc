// The access-list merge of a certificate-managed folder: before two devices
// compare their trees their access lists must agree. The master compares
// the entry summaries ("acl_nodes"), asks for what it lacks or holds in
// another version ("get_acl_entries"), both sides send their newer entries
// ("acl_entries"), and the master then starts the root exchange again.
//
// Every message here needs the folder's access list and a "list"; a merge
// without either has nothing to work on and ends as a bad message.

#include <cstddef>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "identity/acl_entry.h"
#include "identity/folder_acl.h"
#include "peer_messaging/concurrent_merge_controller.h"
#include "peer_messaging/vavo_folder_merge_controller.h"

namespace zuza {

void VavoFolderMergeController::WriteAclEntries(BencodedDict& reply) {
  reply.SetTextCStr("m", "acl_entries");
  BencodedList& list = *reply.AddList("list");
  for (const std::shared_ptr<BaseACLEntry>& entry : acl_entries_to_send_)
    entry->Serialize(*list.AddDict(), true);
  Log("will send 'acl_entries' with %d items", static_cast<int>(acl_entries_to_send_.size()));
  acl_entries_to_send_.clear();
}

bool VavoFolderMergeController::OnGetAclNodes(const BencodedDict&, BencodedDict& reply, const Call&) {
  if (!acl_) return BadMessage("get_acl_nodes");
  Log("processing 'get_acl_nodes' message");
  reply.SetTextCStr("m", "acl_nodes");
  BencodedList& list = *reply.AddList("list");
  acl_->GetNodes(list);
  Log("will send 'acl_nodes' message with %d items", static_cast<int>(list.Size()));
  return true;
}

bool VavoFolderMergeController::OnAclNodes(const BencodedDict& message, BencodedDict& reply, const Call&) {
  const BencodedList* remote = message.GetListConst("list");
  if (!acl_ || !remote) return BadMessage("acl_nodes");
  Log("processing 'acl_nodes' message with %d items", static_cast<int>(remote->Size()));
  std::vector<ByteVector> wanted;
  acl_->CompareNodes(*remote, wanted, acl_entries_to_send_);
  if (wanted.empty()) {
    WriteAclEntries(reply);
    Log("ACL merge finished, waiting 'root' message");
    acl_merge_finished_ = true;
    return true;
  }
  reply.SetTextCStr("m", "get_acl_entries");
  BencodedList& list = *reply.AddList("list");
  for (const ByteVector& id : wanted) list.AppendString(id.data(), static_cast<ptrdiff_t>(id.size()));
  Log("will send 'get_acl_entries' message with %d items", static_cast<int>(wanted.size()));
  return true;
}

bool VavoFolderMergeController::OnGetAclEntries(const BencodedDict& message, BencodedDict& reply,
                                                const Call&) {
  const BencodedList* requested = message.GetListConst("list");
  if (!acl_ || !requested) return BadMessage("get_acl_entries");
  std::vector<ByteVector> ids;
  ids.reserve(requested->Size());
  for (size_t i = 0; i < requested->Size(); ++i) {
    const BencEntity* id = requested->At(i);
    if (!id || !id->IsString()) return BadMessage("get_acl_entries");
    ids.push_back(id->GetBytes());
  }
  Log("processing get_acl_entries message with %d items", static_cast<int>(ids.size()));
  reply.SetTextCStr("m", "acl_entries");
  BencodedList& list = *reply.AddList("list");
  acl_->GetEntries(list, ids);
  Log("will send 'acl_entries' message with %d items", static_cast<int>(list.Size()));
  return true;
}

bool VavoFolderMergeController::OnAclEntries(const BencodedDict& message, BencodedDict& reply,
                                             const Call& call) {
  const BencodedList* remote = message.GetListConst("list");
  if (!acl_ || !remote) return BadMessage("acl_entries");
  Log("processing 'acl_entries' message with %d items", static_cast<int>(remote->Size()));
  // Refused entries end this merge alone and leave the list as it was; only
  // a list that will be taken makes the merge exclusive before it is stored.
  if (!acl_->WouldAcceptEntries(*remote)) {
    SetError(VAVO_ERROR::SE_MC_INVALID_ACL, "Failed process message. Invalid ACL");
    return false;
  }
  MakeExclusive(call);
  // The answering side sends nothing back but its acceptance.
  std::vector<std::shared_ptr<BaseACLEntry>> unused_newer;
  if (!acl_->ProcessEntries(*remote, master_, master_ ? acl_entries_to_send_ : unused_newer)) {
    SetError(VAVO_ERROR::SE_MC_INVALID_ACL, "Failed process message. Invalid ACL");
    return false;
  }
  if (!master_) {
    reply.SetTextCStr("m", "acl_entries_accepted");
    return true;
  }
  if (acl_entries_to_send_.empty()) {
    Log("ACL merge finished, will send 'root' message");
    acl_merge_finished_ = true;
    WriteGetRoot(reply);
    return true;
  }
  WriteAclEntries(reply);
  return true;
}

bool VavoFolderMergeController::OnAclEntriesAccepted(const BencodedDict&, BencodedDict& reply, const Call&) {
  Log("processing 'acl_entries_accepted' message");
  Log("ACL merge finished, will send 'root' message");
  acl_merge_finished_ = true;
  WriteGetRoot(reply);
  return true;
}

}  // namespace zuza
