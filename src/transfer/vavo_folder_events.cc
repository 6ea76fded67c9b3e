// VavoFolder as the files controller's listener: what a folder on disk adds
// to the transfer's reactions (its last modification time, the entries a
// peer sent, the notices it passes on to its listeners).
//
// Threads: the core message thread, under the core lock.

#include <algorithm>
#include <cstdint>

#include "core/core_sequence.h"
#include "core/vavo_core_listener.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "identity/folder_key.h"
#include "settings/setting_ids.h"
#include "transfer/transfer_host.h"
#include "transfer/vavo_folder.h"

namespace zuza {

void VavoFolder::OnFileAdded(VavoFileEntry* entry) {
  BaseTransfer::OnFileAdded(entry);
  if (entry) UpdateLastModified(entry->time);
}

void VavoFolder::OnFileUpdated(VavoFileEntry* entry) {
  BaseTransfer::OnFileUpdated(entry);
  if (entry) UpdateLastModified(entry->time);
}

void VavoFolder::OnFileDeleted(VavoFileEntry* entry) {
  BaseTransfer::OnFileDeleted(entry);
  if (entry) UpdateLastModified(entry->time);
}

void VavoFolder::OnFileRenamed(VavoFileEntry* destination, VavoFileEntry* source) {
  BaseTransfer::OnFileRenamed(destination, source);
  if (destination) UpdateLastModified(destination->time);
}

void VavoFolder::OnFileMetadataChanged(VavoFileEntry* entry) {
  BaseTransfer::OnFileMetadataChanged(entry);
  if (entry) UpdateLastModified(entry->time);
}

// The folder's directory may have moved: looked for when the mutex file
// finds it missing.
void VavoFolder::OnRootFolderEvent() {
  FixFolderPath(true);
}

void VavoFolder::OnLocalFileReplaced(VavoFileEntry* entry) {
  if (!entry) return;
  GetListeners().Notify(&VavoCoreListener::OnVavoFileEntryMatched, *entry, static_cast<BaseTransfer*>(this));
}

namespace {

using RemoteFileNotice = void (VavoCoreListener::*)(const VavoFileEntry&, BaseTransfer*, const PeerID&);

// The listeners hear of a file a peer's version put in place (nothing else
// counts as received), with the device that made the version.
void TellFileFromPeer(VavoFolder& folder, VavoFileEntry* entry, RemoteFileNotice notice) {
  if (!entry) return;
  folder.UpdateLastModified(entry->time);
  if (entry->type != EntryType::kFile || !entry->IsCreated(true)) return;
  folder.GetListeners().Notify(notice, *entry, static_cast<BaseTransfer*>(&folder), entry->owner);
}

}  // namespace

// The event history hears of a received file through the listeners' remote
// addition; it leaves out folders pending deletion itself.
void VavoFolder::OnGotNewFilesFromRemote(VavoFileEntry* entry) {
  BaseTransfer::OnGotNewFilesFromRemote(entry);
  TellFileFromPeer(*this, entry, &VavoCoreListener::OnRemoteFileAdded);
}

// A new version of a file this device had is a change, not an addition.
void VavoFolder::OnRemoteFileChanged(VavoFileEntry* entry) {
  BaseTransfer::OnGotNewFilesFromRemote(entry);
  TellFileFromPeer(*this, entry, &VavoCoreListener::OnRemoteFileChanged);
}

void VavoFolder::OnRemoteFileDeleted(VavoFileEntry* entry) {
  BaseTransfer::OnRemoteFileDeleted(entry);
  if (entry) UpdateLastModified(entry->time);
}

void VavoFolder::OnRemoteFileRemoved(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  BaseTransfer::OnRemoteFileRemoved(entry);
  if (entry) UpdateLastModified(entry->time);
}

void VavoFolder::OnFileDownloaded(VavoFileEntry* entry, bool transferred) {
  ZUZA_DCHECK_CORE_LOCKED();
  BaseTransfer::OnFileDownloaded(entry, transferred);
  if (!entry) return;
  if (entry->type == EntryType::kFile && selective_) {
    if (TransferHost* host = GetTransferHost()) host->CountSelectiveFileDownloaded();
  }
  CheckEditConflict(*entry);
}

// Another device's version replaced one this device made at about the same
// time: the user's edit went to the archive, which the user should hear of.
void VavoFolder::CheckEditConflict(const VavoFileEntry& entry) {
  const int64_t window = GetSettings()->Get<int32_t>(kNotifyFileEditConflictTimeDiff);
  if (window == 0 || !GetKey() || entry.IsOwner(*GetKey())) return;
  const VavoFileEntry::PVInfo& previous = entry.GetPVInfo();
  if (previous.type == EntryType::kUnknown || !previous.own_version) return;
  const bool same_content = !(previous.hash.IsEmpty() && entry.file_hash.IsEmpty()) &&
                            previous.hash.Equals(entry.file_hash);
  if (same_content) return;
  const int64_t difference = previous.mtime > entry.time ? previous.mtime - entry.time : entry.time - previous.mtime;
  if (difference >= window) return;
  GetListeners().Notify(&VavoCoreListener::OnFileEditConflict, entry, static_cast<BaseTransfer*>(this));
}

void VavoFolder::OnFolderEvent() {
  GetListeners().Notify(&VavoCoreListener::OnVavoFolderNotice, static_cast<BaseTransfer*>(this));
}

void VavoFolder::OnInvalidatedFileCountChanged(int32_t invalidated_files) {
  GetUpdatePeersStatTask().Schedule("OnInvalidatedFileCountChanged");
  const uint64_t count = static_cast<uint64_t>(std::max(invalidated_files, 0));
  GetListeners().Notify(&VavoCoreListener::OnInvalidatedFileCountChanged, static_cast<BaseTransfer*>(this),
                        count);
}

void VavoFolder::OnSelectiveVavoModeChanged(bool selective, bool /*manual*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  selective_ = selective;
  GetListeners().Notify(&VavoCoreListener::OnVavoFolderSelectiveVavoModeChanged,
                        static_cast<BaseTransfer*>(this), selective);
}

}  // namespace zuza
