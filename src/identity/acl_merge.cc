// Merging the access list with a peer's: the node summaries compared, the
// entries exchanged, and the received ones applied. Every line here is a
// trace line of the list's category.

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "identity/acl_entry.h"
#include "identity/folder_acl.h"

namespace zuza {

namespace {

bool IsRevokedGrant(const BaseACLEntry& entry) {
  return entry.GetType() != ACLEntryType::kAccess && entry.GetState() == ACLEntryState::kRevoked;
}

bool Holds(const std::vector<std::shared_ptr<BaseACLEntry>>& entries, const BaseACLEntry* entry) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const std::shared_ptr<BaseACLEntry>& held) { return held.get() == entry; });
}

}  // namespace

void FolderACL::GetNodes(BencodedList& list) const {
  for (const auto& [id, entry] : store_.entries()) {
    BencodedDict& node = *list.AddDict();
    node.SetString("id", id.data(), static_cast<ptrdiff_t>(id.size()));
    const ByteVector& hash = entry->GetHash();
    node.SetString("hash", hash.data(), static_cast<ptrdiff_t>(hash.size()));
  }
}

void FolderACL::CompareNodes(const BencodedList& remoteNodes, std::vector<ByteVector>& requestIds,
                             std::vector<std::shared_ptr<BaseACLEntry>>& localOnly) const {
  ACLUserIds remote_ids;
  for (size_t i = 0; i < remoteNodes.Size(); ++i) {
    // Nothing to compare in an element that is no dictionary.
    const BencodedDict* node = remoteNodes.GetDictConst(i);
    if (!node) continue;
    ByteVector id = node->GetBytes("id");
    const std::shared_ptr<BaseACLEntry> local = store_.Find(id);
    if (!local || local->GetHash() != node->GetBytes("hash")) requestIds.push_back(id);
    remote_ids.insert(std::move(id));
  }
  for (const auto& [id, entry] : store_.entries()) {
    if (!remote_ids.contains(id)) localOnly.push_back(entry);
  }
}

void FolderACL::GetEntries(BencodedList& list, std::span<const ByteVector> ids) const {
  for (const ByteVector& id : ids) {
    const std::shared_ptr<BaseACLEntry> entry = store_.Find(id);
    if (!entry) return;
    entry->Serialize(*list.AddDict(), true);
  }
}

bool FolderACL::ProcessEntries(const BencodedList& remoteList, bool isInitiator,
                               std::vector<std::shared_ptr<BaseACLEntry>>& outNewer) {
  std::vector<std::shared_ptr<BaseACLEntry>> remote;
  for (size_t i = 0; i < remoteList.Size(); ++i) {
    const BencodedDict* dict = remoteList.GetDictConst(i);
    std::shared_ptr<BaseACLEntry> entry = dict ? BuildEntry(*dict, true) : nullptr;
    if (!entry) return false;
    remote.push_back(std::move(entry));
  }

  std::vector<std::shared_ptr<BaseACLEntry>> accepted;
  for (const std::shared_ptr<BaseACLEntry>& entry : remote) {
    entry->SetName(name_);
    LogMaskedStrict(kACLLogCategory, "ACL[%s]: ProcessEntries - processing remote entry:", name_.c_str());
    entry->Dump();
    const std::shared_ptr<BaseACLEntry> local = store_.Find(entry->GetId());
    if (!local) {
      accepted.push_back(entry);
    } else if (local->GetType() != entry->GetType()) {
      LogMaskedStrict(
          kACLLogCategory,
          "ACL[%s]: ProcessEntries - existing local entry has different type: %d, rejecting remote",
          name_.c_str(), static_cast<int>(local->GetType()));
    } else if (local->IsNewerThan(*entry)) {
      // The side that answers a merge received only what it asked for.
      LOG_ASSERT(isInitiator);
      LogMaskedStrict(kACLLogCategory,
                      "ACL[%s]: ProcessEntries - got older entry, will send newer version to remote",
                      name_.c_str());
      if (!Holds(outNewer, local.get())) outNewer.push_back(local);
    } else if (IsRevokedGrant(*local)) {
      LogMaskedStrict(kACLLogCategory,
                      "ACL[%s]: ProcessEntries - local entry of type %d is already revoked, rejecting remote",
                      name_.c_str(), static_cast<int>(local->GetType()));
    } else {
      accepted.push_back(entry);
    }
  }

  // Each accepted entry must verify beside all the others before any is
  // stored: one may be the authority that signed another.
  ACLEntryStore trial = store_;
  for (const std::shared_ptr<BaseACLEntry>& entry : accepted) trial.Put(entry);
  std::vector<std::shared_ptr<BaseACLEntry>> trial_removed;
  bool result = trial.Verify(trial_removed);

  ACLUserIds changed_users;
  bool changed = false;
  for (const std::shared_ptr<BaseACLEntry>& entry : accepted) {
    if (Holds(trial_removed, entry.get())) {
      const ByteVector id = entry->GetId();
      LogMaskedStrict(kACLLogCategory,
                      "ACL[%s]: ProcessEntries - failed to verify signature of remote entry %O",
                      name_.c_str(), static_cast<const StringSerializable*>(&id));
      continue;
    }
    Bind(*entry, store_.Put(entry));
    changed_users.insert(entry->GetUserId());
    changed = true;
  }

  if (changed) {
    std::vector<std::shared_ptr<BaseACLEntry>> removed;
    const bool verified = store_.Verify(removed);
    for (const std::shared_ptr<BaseACLEntry>& entry : removed) {
      changed_users.insert(entry->GetUserId());
      if (entry->GetACL() == this) entry->SetACL(nullptr);
    }
    UpdateHash();
    result = result && verified;
  }
  // A version replaced or removed here is no longer the list's to send.
  std::erase_if(outNewer, [&](const std::shared_ptr<BaseACLEntry>& entry) {
    return store_.Find(entry->GetId()) != entry;
  });

  if (!changed_users.empty() && listener_) listener_->OnACLUsersChanged(changed_users);
  Dump();
  return result;
}

bool FolderACL::WouldAcceptEntries(const BencodedList& remoteList) const {
  // The same choice of entries as ProcessEntries, tried on a copy of the
  // store.
  ACLEntryStore trial = store_;
  for (size_t i = 0; i < remoteList.Size(); ++i) {
    const BencodedDict* dict = remoteList.GetDictConst(i);
    std::shared_ptr<BaseACLEntry> entry = dict ? BuildEntry(*dict, true) : nullptr;
    if (!entry) return false;
    const std::shared_ptr<BaseACLEntry> local = store_.Find(entry->GetId());
    const bool taken = !local || (local->GetType() == entry->GetType() && !local->IsNewerThan(*entry) &&
                                  !IsRevokedGrant(*local));
    if (taken) trial.Put(std::move(entry));
  }
  std::vector<std::shared_ptr<BaseACLEntry>> removed;
  return trial.Verify(removed);
}

}  // namespace zuza
