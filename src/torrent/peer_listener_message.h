#pragma once
// PeerListenerMessage: the base of the messages that tell a folder transfer,
// the files controller's listener, what a peer of one of its files did,
// outside the peer connection's own call chain.
//
// It holds the peer record and the files controller only weakly, so it keeps
// neither alive; when either, or the listener, has gone by the time it runs,
// it does nothing. Runs on the core message thread.

#include <memory>

#include "core/message_thread.h"
#include "entries/vavo_file_entry_ref.h"

namespace zuza {

class FilesControllerListener;
class PeerID;
class VavoFilesController;
class VavoPeer;

class PeerListenerMessage : public VavoThreadMessage {
 public:
  // Hands the message to the listener through Deliver.
  void Run() final;

 protected:
  PeerListenerMessage(const std::shared_ptr<VavoPeer>& peer, const std::shared_ptr<VavoFilesController>& controller,
                      VavoFileEntryRef entry);

  virtual void Deliver(FilesControllerListener& listener, const VavoFileEntryRef& entry, const PeerID& peer) = 0;

 private:
  const std::weak_ptr<VavoPeer> peer_;
  const std::weak_ptr<VavoFilesController> controller_;
  const VavoFileEntryRef entry_;
};

}  // namespace zuza
