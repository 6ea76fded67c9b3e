#include "torrent/vavo_peer_disconnect_thread_message.h"

#include <utility>

#include "file_jobs/files_controller_listener.h"

namespace zuza {

VavoPeerDisconnectThreadMessage::VavoPeerDisconnectThreadMessage(
    const std::shared_ptr<VavoPeer>& peer, const std::shared_ptr<VavoFilesController>& controller,
    VavoFileEntryRef entry, PeerConnectionChange change)
    : PeerListenerMessage(peer, controller, std::move(entry)), change_(std::move(change)) {}

void VavoPeerDisconnectThreadMessage::Deliver(FilesControllerListener& listener, const VavoFileEntryRef& entry,
                                              const PeerID& peer) {
  listener.OnPeerConnectionChanged(entry, peer, change_);
}

}  // namespace zuza
