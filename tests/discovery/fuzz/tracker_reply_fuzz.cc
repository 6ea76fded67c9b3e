// A tracker's reply to a peers request, as the tracker connection parses
// it: whatever dictionary arrives, the peers read from it are in list order,
// each with a 20-byte id, and name no more addresses than the bytes could
// hold (each takes at least four, and one at two ports at most).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "discovery/tracker_reply.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BencEntity parsed;
  if (!ParseBencodedWhole(data, size, &parsed)) return 0;
  const BencodedDict* reply = parsed.AsDict();
  if (!reply) return 0;
  const std::optional<std::vector<TrackerReplyPeer>> peers = ReadTrackerReplyPeers(*reply);
  const BencodedList* list = reply->GetListConst("peers");
  if (peers.has_value() != (list != nullptr)) abort();
  if (!peers) return 0;
  size_t addresses = 0;
  for (size_t i = 0; i < peers->size(); ++i) {
    const TrackerReplyPeer& peer = (*peers)[i];
    if (peer.index >= list->Size() || (i > 0 && peer.index <= (*peers)[i - 1].index)) abort();
    addresses += peer.addresses.size();
  }
  if (addresses > size / 2) abort();
  return 0;
}
