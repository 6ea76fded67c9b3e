#pragma once
// RemoveEntryTorrent: stops the transfer loaded for an entry, through the
// process's torrent controller that the controller's run context holds.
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

}  // namespace zuza
