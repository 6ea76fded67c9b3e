#pragma once
// PeerEventSink: what the folder code tells the event history about peers
// and their files: the name a peer gave in its messages, that a connected
// peer which had data to exchange has none left, and that the download of a
// file failed. The history implements it; a folder reaches it through its
// host (transfer/transfer_host.h).
//
// Threads: the core message thread, under the core lock.

#include <string>

namespace zuza {

class BaseTransfer;
class PeerID;

class PeerEventSink {
 public:
  virtual void SetPeerName(const PeerID& id, const std::string& name) = 0;
  virtual void OnVavoFinishedWithPeer(const PeerID& peer, BaseTransfer* transfer) = 0;
  // The file at path (relative to the folder root) failed to download, for
  // the reason the description gives.
  virtual void OnFileDownloadFailed(BaseTransfer* transfer, const std::string& path,
                                    const std::string& description) = 0;

 protected:
  ~PeerEventSink() = default;
};

}  // namespace zuza
