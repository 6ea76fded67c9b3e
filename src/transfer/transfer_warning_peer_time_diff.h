#pragma once
// TransferWarningPeerTimeDiff: one peer whose clock differs too much from
// ours. It stays while the folder's record of that peer still carries the
// time-difference error. Always saved. Threads and ownership as every folder
// warning.

#include "identity/peer_id.h"
#include "transfer/transfer_warning.h"

namespace zuza {

class TransferWarningPeerTimeDiff : public TransferWarning {
 public:
  explicit TransferWarningPeerTimeDiff(const PeerID& peer_id);
  // Reads "peer_id" when it holds exactly 20 bytes; otherwise the id stays
  // zero and the warning invalid.
  explicit TransferWarningPeerTimeDiff(const BencodedDict& saved);

  const PeerID& GetPeerID() const { return peer_id_; }

  uint64_t GetCount() const override;
  // Gone when the peer is not among the folder's peers; gone and invalid
  // (the id cleared) when its last error is no longer the time difference.
  Revalidation Revalidate(BaseTransfer* transfer) override;
  // "peer_id" as 40 hexadecimal digits.
  void WriteData(BencodedDict& data, BaseTransfer* transfer) const override;
  // Adds "peer_id" as the 20 raw bytes.
  void Serialize(VavoSerializer& out) const override;

 protected:
  // An id that is set.
  bool HasValidContent() const override;

 private:
  PeerID peer_id_;
};

}  // namespace zuza
