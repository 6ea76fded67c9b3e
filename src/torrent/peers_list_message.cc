#include "torrent/peers_list_message.h"

#include <utility>

#include "file_jobs/files_controller_listener.h"
#include "files_controller/vavo_files_controller.h"
#include "peers/vavo_peer.h"

namespace zuza {

PeersListMessage::PeersListMessage(const std::shared_ptr<VavoPeer>& sender,
                                   const std::shared_ptr<VavoFilesController>& controller, VavoFileEntryRef entry,
                                   std::vector<PeerID> peers)
    : sender_(sender), controller_(controller), entry_(std::move(entry)), peers_(std::move(peers)) {}

void PeersListMessage::Run() {
  const std::shared_ptr<VavoPeer> sender = sender_.lock();
  if (!sender) return;
  const std::shared_ptr<VavoFilesController> controller = controller_.lock();
  if (!controller) return;
  FilesControllerListener* listener = controller->GetListener();
  if (!listener) return;
  listener->OnPeersListReceived(entry_, sender->GetPeerID(), peers_);
}

}  // namespace zuza
