#pragma once
// PeersListMessage: hands the peers a peer listed for a file (its peer
// exchange message) to the folder transfer, as PeerListenerMessage says.

#include <memory>
#include <vector>

#include "entries/vavo_file_entry_ref.h"
#include "identity/peer_id.h"
#include "torrent/peer_listener_message.h"

namespace zuza {

class VavoFilesController;
class VavoPeer;

class PeersListMessage final : public PeerListenerMessage {
 public:
  PeersListMessage(const std::shared_ptr<VavoPeer>& sender, const std::shared_ptr<VavoFilesController>& controller,
                   VavoFileEntryRef entry, std::vector<PeerID> peers);

 private:
  void Deliver(FilesControllerListener& listener, const VavoFileEntryRef& entry, const PeerID& sender) override;

  const std::vector<PeerID> peers_;
};

}  // namespace zuza
