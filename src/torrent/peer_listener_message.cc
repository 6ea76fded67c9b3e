#include "torrent/peer_listener_message.h"

#include <utility>

#include "file_jobs/files_controller_listener.h"
#include "files_controller/vavo_files_controller.h"
#include "peers/vavo_peer.h"

namespace zuza {

PeerListenerMessage::PeerListenerMessage(const std::shared_ptr<VavoPeer>& peer,
                                         const std::shared_ptr<VavoFilesController>& controller,
                                         VavoFileEntryRef entry)
    : peer_(peer), controller_(controller), entry_(std::move(entry)) {}

void PeerListenerMessage::Run() {
  const std::shared_ptr<VavoPeer> peer = peer_.lock();
  if (!peer) return;
  const std::shared_ptr<VavoFilesController> controller = controller_.lock();
  if (!controller) return;
  FilesControllerListener* listener = controller->GetListener();
  if (!listener) return;
  Deliver(*listener, entry_, peer->GetPeerID());
}

}  // namespace zuza
