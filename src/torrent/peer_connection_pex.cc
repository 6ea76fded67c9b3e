// A peer connection's peer exchange: the accepting side lists the torrent's
// other connected devices to its peer, and a list received goes to the
// folder transfer, which decides whom to connect to.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "core/message_thread.h"
#include "identity/peer_id.h"
#include "identity/peer_version.h"
#include "peers/vavo_peer.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_message_id.h"
#include "torrent/peers_list_message.h"
#include "torrent/shuffle_generator.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

bool PexEnabled(SettingsView main_settings) {
  return main_settings->pex.load(std::memory_order_relaxed) != 0;
}

}  // namespace

void PeerConnection::SendPex() {
  if (!torrent || !peer || !PexEnabled(main_settings) || !PeerVersion::AtLeast2_5_0(peer->GetVersion()))
    return;
  std::vector<PeerID> ids;
  for (const std::shared_ptr<PeerConnection>& other : torrent->connections) {
    if (other.get() != this) ids.push_back(other->peer_id);
  }
  if (ids.empty()) return;
  if (ids.size() > kMaxPexPeers) {
    std::minstd_rand0 generator = MakeShuffleGenerator();
    std::shuffle(ids.begin(), ids.end(), generator);
    ids.resize(kMaxPexPeers);
  }
  std::string text = "d5:peersl";
  for (const PeerID& id : ids) {
    text += std::to_string(PeerID::kSize) + ":";
    text.append(id.bytes().begin(), id.bytes().end());
  }
  text += "ee";
  SendMessage(PeerMessageId::kPeerExchange,
              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool PeerConnection::OnPex(std::span<const uint8_t> payload) {
  if (!torrent) return false;
  if (!PexEnabled(main_settings)) {
    Log("got PEX message while it's disabled locally");
    return false;
  }
  BencEntity value;
  if (!ParseBencodedWhole(payload.data(), payload.size(), &value)) {
    return Unparsable("a peer list that does not parse");
  }
  const BencodedDict* dict = value.AsDict();
  const BencodedList* listed = dict ? dict->GetListConst("peers") : nullptr;
  if (!listed) return false;
  std::vector<PeerID> ids;
  for (size_t i = 0; i < listed->Size(); ++i) {
    const BencEntity* item = listed->At(i);
    size_t length = 0;
    const char* bytes = item ? item->GetStringPtr(&length) : nullptr;
    if (!bytes || length != PeerID::kSize) continue;
    ids.push_back(PeerID::FromBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes), length)));
  }
  Log("Got PEX message with %d peers", static_cast<int>(ids.size()));
  PostThreadMessage(std::make_unique<PeersListMessage>(peer, torrent->controller, torrent->entry_ref, std::move(ids)));
  return true;
}

}  // namespace zuza
