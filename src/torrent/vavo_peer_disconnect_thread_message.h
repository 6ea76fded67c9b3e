#pragma once
// VavoPeerDisconnectThreadMessage: tells a folder that a peer connection of
// one of its torrents closed, or that its interest in its peer changed.
// Posted by the connection; delivered as PeerListenerMessage says.

#include <memory>

#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/peer_connection_change.h"
#include "torrent/peer_listener_message.h"

namespace zuza {

class VavoFilesController;
class VavoPeer;

class VavoPeerDisconnectThreadMessage final : public PeerListenerMessage {
 public:
  VavoPeerDisconnectThreadMessage(const std::shared_ptr<VavoPeer>& peer,
                                  const std::shared_ptr<VavoFilesController>& controller,
                                  VavoFileEntryRef entry, PeerConnectionChange change);

 private:
  // Hands the change to the files controller's listener.
  void Deliver(FilesControllerListener& listener, const VavoFileEntryRef& entry, const PeerID& peer) override;

  const PeerConnectionChange change_;
};

}  // namespace zuza
