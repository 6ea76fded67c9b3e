#pragma once
// RemoveEntryTorrent: stops the transfer loaded for an entry, through the
// process's torrent controller that the controller's run context holds;
// UnloadFolderTorrents stops every transfer of the controller's folder.
//
// Threads: core message thread, under the core lock.

#include <string_view>

namespace zuza {

class VavoFileEntry;
class FilesControllerAccess;

// Remove (reason) on the torrent loaded for the entry; false when none is
// loaded, or when no torrent controller exists (before or after the
// manager's life).
bool RemoveEntryTorrent(const FilesControllerAccess& controller, const VavoFileEntry* entry,
                        std::string_view reason);

// The same as the entry leaves this device: a transfer that stopped, or
// pieces the entry still holds, send it to the repair (announced as
// updated, then QueueFixJob).
void RemoveEntryTorrentAndRepair(FilesControllerAccess& controller, VavoFileEntry* entry, std::string_view reason);

// UnloadByShareId with the id of the controller's folder key: every loaded
// torrent of the folder is unloaded. Nothing without a key or a torrent
// controller.
void UnloadFolderTorrents(const FilesControllerAccess& controller);

}  // namespace zuza
