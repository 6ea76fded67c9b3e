#pragma once
// A tracker stand-in (support/loopback_server.h) for daemons in a test's
// network namespace: frames of a 4-byte big-endian length and a bencoded
// dictionary (an empty one is a keep-alive). Each peers request is answered
// with the PeerIDs that asked for the same share before, without addresses,
// and every earlier asker still connected is told of the new one, so that
// devices that can reach each other only through a relay learn each other's
// ids at once. It counts the peers requests it answered.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "support/loopback_server.h"

namespace zuza {

class TrackerStandIn final : public LoopbackServer {
 public:
  // Listens on 127.0.0.1 at a port the kernel picks.
  TrackerStandIn() : LoopbackServer(0) { Start(); }
  ~TrackerStandIn() override { Kill(); }

  // Peers requests answered so far, from any daemon.
  size_t announces() const { return announces_.load(); }

 private:
  static constexpr size_t kMaxMessage = 1 << 16;

  bool OnReceived(Client& client) override {
    size_t at = 0;
    while (client.in.size() - at >= 4) {
      const auto* b = reinterpret_cast<const uint8_t*>(client.in.data() + at);
      const size_t n = size_t{b[0]} << 24 | size_t{b[1]} << 16 | size_t{b[2]} << 8 | b[3];
      if (n > kMaxMessage) return false;
      if (client.in.size() - at - 4 < n) break;
      const std::string body(client.in, at + 4, n);
      at += 4 + n;
      if (n > 0 && !Answer(client, body)) return false;
    }
    client.in.erase(0, at);
    return true;
  }

  bool Answer(Client& client, const std::string& body) {
    BencEntity parsed;
    if (!ParseBencodedWhole(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &parsed) ||
        !parsed.AsDict()) {
      return false;
    }
    const BencodedDict& request = *parsed.AsDict();
    size_t share_length = 0;
    size_t peer_length = 0;
    const char* share = request.GetStringPtr("share", &share_length);
    const char* peer = request.GetStringPtr("peer", &peer_length);
    if (!share || !peer || peer_length != 20) return true;
    const std::string share_bytes(share, share_length);
    const std::string id(peer, peer_length);
    client.name = share_bytes;
    announces_.fetch_add(1);
    std::set<std::string>& askers = askers_[share_bytes];
    std::set<std::string> others = askers;
    others.erase(id);
    client.out += Reply(share_bytes, others);
    for (auto& [fd, other] : clients()) {
      if (&other != &client && other.name == share_bytes) other.out += Reply(share_bytes, {id});
    }
    askers.insert(id);
    return true;
  }

  static std::string Reply(const std::string& share, const std::set<std::string>& ids) {
    std::string body = "d5:peersl";
    for (const std::string& id : ids) body += "d1:p20:" + id + "e";
    body += "e5:share" + std::to_string(share.size()) + ":" + share + "e";
    const auto n = static_cast<uint32_t>(body.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           body;
  }

  // The serving thread's: the PeerIDs that asked, by share.
  std::map<std::string, std::set<std::string>> askers_;
  std::atomic<size_t> announces_{0};
};

}  // namespace zuza
