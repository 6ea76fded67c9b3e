#pragma once
// PeersListMessage: hands the peers a peer listed for a file (its peer
// exchange message) to the folder transfer, the files controller's
// listener, outside the peer connection's own call chain.
//
// It holds the sending peer's record and the files controller only weakly,
// so it keeps neither alive; when either has gone by the time it runs, it
// does nothing. Runs on the core message thread.

#include <memory>
#include <vector>

#include "core/message_thread.h"
#include "entries/vavo_file_entry_ref.h"
#include "identity/peer_id.h"

namespace zuza {

class VavoFilesController;
class VavoPeer;

class PeersListMessage final : public VavoThreadMessage {
 public:
  PeersListMessage(const std::shared_ptr<VavoPeer>& sender, const std::shared_ptr<VavoFilesController>& controller,
                   VavoFileEntryRef entry, std::vector<PeerID> peers);

  void Run() override;

 private:
  const std::weak_ptr<VavoPeer> sender_;
  const std::weak_ptr<VavoFilesController> controller_;
  const VavoFileEntryRef entry_;
  const std::vector<PeerID> peers_;
};

}  // namespace zuza
