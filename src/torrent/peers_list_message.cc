#include "torrent/peers_list_message.h"

#include <utility>

#include "file_jobs/files_controller_listener.h"

namespace zuza {

PeersListMessage::PeersListMessage(const std::shared_ptr<VavoPeer>& sender,
                                   const std::shared_ptr<VavoFilesController>& controller, VavoFileEntryRef entry,
                                   std::vector<PeerID> peers)
    : PeerListenerMessage(sender, controller, std::move(entry)), peers_(std::move(peers)) {}

void PeersListMessage::Deliver(FilesControllerListener& listener, const VavoFileEntryRef& entry,
                               const PeerID& sender) {
  listener.OnPeersListReceived(entry, sender, peers_);
}

}  // namespace zuza
