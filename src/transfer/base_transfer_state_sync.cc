// Left empty until the state notification and state sync with peers exist.

#include <memory>

#include "transfer/base_transfer.h"

namespace zuza {

void BaseTransfer::SendStateNotifyToPeer(const std::shared_ptr<VavoPeer>& /*peer*/) {}

void BaseTransfer::VavoStateWithPeer(const std::shared_ptr<VavoPeer>& /*peer*/) {}

void BaseTransfer::OnPeerMessage(PeerMessageConnection* /*connection*/, const BencodedDict& /*message*/) {}

void BaseTransfer::OnPeerMessageConnected(PeerMessageConnection* /*connection*/) {}

}  // namespace zuza
