#include "file_jobs/remove_entry_torrent.h"

#include <memory>

#include "core/run_context.h"
#include "entries/vavo_file_entry.h"
#include "identity/folder_key.h"
#include "file_jobs/torrent_controller_interface.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

bool RemoveEntryTorrent(const FilesControllerAccess& controller, const VavoFileEntry* entry,
                        std::string_view reason) {
  const std::shared_ptr<RunContext>& context = controller.GetRunContext();
  if (!context) return false;
  const std::shared_ptr<TorrentControllerInterface> torrents = context->torrent_controller();
  return torrents && torrents->RemoveTorrent(entry, reason);
}

void RemoveEntryTorrentAndRepair(FilesControllerAccess& controller, VavoFileEntry* entry, std::string_view reason) {
  const bool dropped = RemoveEntryTorrent(controller, entry, reason);
  if (dropped || (entry->HasContent() && entry->have_pieces > 0)) {
    controller.NotifyEntryUpdated(entry);
    controller.QueueFixJob(entry);
  }
}

void UnloadFolderTorrents(const FilesControllerAccess& controller) {
  const std::shared_ptr<RunContext>& context = controller.GetRunContext();
  const std::shared_ptr<FolderKey>& key = controller.GetFolderKey();
  if (!context || !key) return;
  if (const std::shared_ptr<TorrentControllerInterface> torrents = context->torrent_controller())
    torrents->UnloadByShareId(key->GetKeyId());
}

}  // namespace zuza
