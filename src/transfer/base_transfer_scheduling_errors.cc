// BaseTransfer's handling of a failed download: the disk-full and
// file-too-large paths, the entry's dl_failed mark and system error, and
// the file error shown in the folder state.
//
// Threads: the core message thread, under the core lock.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "base/log.h"
#include "entries/vavo_file_entry.h"
#include "entry_errors/file_entry_error.h"
#include "entry_errors/transfer_error_file_entry.h"
#include "history/peer_event_sink.h"
#include "torrent/base_torrent_file.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"

namespace zuza {

void BaseTransfer::OnDownloadError(BaseTorrentFile* torrent, const std::shared_ptr<BaseFileEntryError>& error) {
  if (!torrent || !error) return;
  VavoFileEntry* entry = torrent->entry_ref.Resolve();
  if (!entry) return;
  const int32_t system_error = error->code();
  if (system_error == ENOSPC) {
    OnNotEnoughDiskSpace(entry, torrent->GetRequiredDiskSpace());
    return;
  }
  if (!entry->HasFlag(VavoFileEntry::kDlFailed)) {
    const std::unique_ptr<StringSerializable> path = entry->GetPathFmt();
    const std::string text(FileEntryErrorName(error->kind()));
    LogMaskedStrict(kLogCore, "SF[%O]: Error downloading file %O: %s", &GetLogKey(), path.get(),
                    text.c_str());
    entry->SetDlFailed(true);
    if (system_error == EFBIG) {
      if (GetFileTooLarge().IsNull()) {
        SetFileTooLarge(entry, static_cast<uint64_t>(entry->size > 0 ? entry->size : 0));
        OnFileTooBig(entry);
      }
    } else if (!IgnoresGlobalPause()) {
      if (PeerEventSink* events = GetPeerEventSink())
        events->OnFileDownloadFailed(this, entry->GetPath(), error->GetDescription());
      if (files_controller_) files_controller_->SetEntryErrorFromSystem(entry, system_error, false);
    }
  }
  if (entry->fs_error_type != 0) return;
  if (IsSilentKind(error->kind()) && system_error != 0) return;

  error->SetEntry(torrent->entry_ref, files_controller_ ? files_controller_->settings() : nullptr);
  const std::string description = error->GetDescription();
  LogMaskedStrict(kLogCore, "SF[%O]: torrent error: %s, system error: %d, description: %s", &GetLogKey(),
                  std::string(FileEntryErrorName(error->kind())).c_str(), system_error, description.c_str());
  if (!IsSilentKind(error->kind())) folder_state_->SetError(std::make_shared<TransferErrorFileEntry>(error));
}

}  // namespace zuza
