#pragma once
// VavoPeerDisconnectThreadMessage: tells a folder that a peer connection of
// one of its torrents closed, or that its interest in its peer changed.
// Posted by the connection so that the folder hears of it outside the
// connection's own call chain.
//
// It holds the peer record and the files controller only weakly, so it never
// keeps either alive; when either has gone by the time it runs, it is
// dropped. Runs on the core message thread.

#include <memory>

#include "core/message_thread.h"
#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/peer_connection_change.h"

namespace zuza {

class VavoFilesController;
class VavoPeer;

class VavoPeerDisconnectThreadMessage final : public VavoThreadMessage {
 public:
  VavoPeerDisconnectThreadMessage(const std::shared_ptr<VavoPeer>& peer,
                                  const std::shared_ptr<VavoFilesController>& controller,
                                  VavoFileEntryRef entry, PeerConnectionChange change);

  // Hands the change to the files controller's listener.
  void Run() override;

 private:
  const std::weak_ptr<VavoPeer> peer_;
  const std::weak_ptr<VavoFilesController> controller_;
  const VavoFileEntryRef entry_;
  const PeerConnectionChange change_;
};

}  // namespace zuza
