#include "torrent/vavo_peer_disconnect_thread_message.h"

#include <utility>

#include "file_jobs/files_controller_listener.h"
#include "files_controller/vavo_files_controller.h"
#include "peers/vavo_peer.h"

namespace zuza {

VavoPeerDisconnectThreadMessage::VavoPeerDisconnectThreadMessage(
    const std::shared_ptr<VavoPeer>& peer, const std::shared_ptr<VavoFilesController>& controller,
    VavoFileEntryRef entry, PeerConnectionChange change)
    : peer_(peer), controller_(controller), entry_(std::move(entry)), change_(std::move(change)) {}

void VavoPeerDisconnectThreadMessage::Run() {
  const std::shared_ptr<VavoPeer> peer = peer_.lock();
  if (!peer) return;
  const std::shared_ptr<VavoFilesController> controller = controller_.lock();
  if (!controller) return;
  FilesControllerListener* listener = controller->GetListener();
  if (!listener) return;
  listener->OnPeerConnectionChanged(entry_, peer->GetPeerID(), change_);
}

}  // namespace zuza
