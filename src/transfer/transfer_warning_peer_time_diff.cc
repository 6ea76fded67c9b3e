#include "transfer/transfer_warning_peer_time_diff.h"

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "peers/vavo_peer.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

PeerID SavedPeerID(const BencodedDict& saved) {
  const uint8_t* bytes = saved.GetFixedBytes("peer_id", PeerID::kSize);
  return bytes ? PeerID::FromBytes({bytes, PeerID::kSize}) : PeerID();
}

}  // namespace

TransferWarningPeerTimeDiff::TransferWarningPeerTimeDiff(const PeerID& peer_id)
    : TransferWarning(WarningType::kPeerTimeDiff), peer_id_(peer_id) {}

TransferWarningPeerTimeDiff::TransferWarningPeerTimeDiff(const BencodedDict& saved)
    : TransferWarning(saved), peer_id_(SavedPeerID(saved)) {}

uint64_t TransferWarningPeerTimeDiff::GetCount() const {
  return 1;
}

Revalidation TransferWarningPeerTimeDiff::Revalidate(BaseTransfer* transfer) {
  if (!transfer) return Revalidation::kGone;
  for (const std::shared_ptr<VavoPeer>& peer : transfer->GetPeers()) {
    if (peer->GetPeerID() != peer_id_) continue;
    if (peer->GetLastError() == VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF) return Revalidation::kUnchanged;
    peer_id_ = PeerID();
    return Revalidation::kGone;
  }
  return Revalidation::kGone;
}

void TransferWarningPeerTimeDiff::WriteData(BencodedDict& data, BaseTransfer*) const {
  data.SetText("peer_id", FormatString("%H", peer_id_.bytes().data()));
}

void TransferWarningPeerTimeDiff::Serialize(VavoSerializer& out) const {
  TransferWarning::Serialize(out);
  out.AppendRaw("7:peer_id").AppendSized(peer_id_.bytes().data(), PeerID::kSize);
}

bool TransferWarningPeerTimeDiff::HasValidContent() const {
  return peer_id_.IsSet();
}

}  // namespace zuza
