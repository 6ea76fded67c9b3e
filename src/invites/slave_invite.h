#pragma once
// SlaveInvite: the joining device's side of an invite. Made from a link's
// fields and the device's identity, it looks for the inviting device on the
// invite share, asks every candidate discovery reports (and the push proxy
// when the link says so), and takes the answer: a folder secret encrypted
// for this device, or a certificate grant with the folder's access list.
// What it receives must carry the key id the link promised; then the folder
// gets the key. Otherwise the invite ends rejected, or expired when nobody
// answered in time.
//
// States: 5 waiting for connection (at creation), 1 pending approval, 4
// approved, 2 rejected, 3 expired; 0 only from an unusable saved record.
// Requests go out in states 5 and 1; replies change the state only from 5
// or 1; expiry applies only in state 5, so a pending request waits without
// limit.
//
// Saved form: a dictionary written key by key in this order (not sorted):
// "invite", "share" (when not empty), "valid_till", "identity" (the full
// record with private keys, when there is one), "state",
// "use_mobile_proxy", "master_peer" (when known), "master_version" (packed,
// when not 0).
//
// Threads: the core message thread, under the core lock. Owned by its folder
// through std::shared_ptr.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/version.h"
#include "identity/peer_id.h"
#include "invites/base_invite.h"

namespace zuza {

class BencodedDict;
class PeerMessageConnection;
class SlaveInviteCallback;
class UserIdentity;
class VavoPeer;
class VavoSerializer;

class SlaveInvite final : public BaseInvite {
 public:
  enum State : int32_t {
    kNotUsable = 0,
    kPending = 1,
    kRejected = 2,
    kExpired = 3,
    kApproved = 4,
    kWaiting = 5,
  };
  // Seconds between two requests to one candidate: a candidate is asked
  // again only when its last request is more than this old.
  static constexpr int64_t kPeerRequestInterval = 9;

  // One candidate master.
  struct InvitePeer {
    ~InvitePeer();
    std::shared_ptr<VavoPeer> peer;
    // CachedNowSeconds of the last request; 0 before the first, which goes
    // out at once.
    int64_t last_request = 0;
    std::shared_ptr<PeerMessageConnection> connection;
    // It answered that it is no master: never asked again.
    bool not_master = false;
  };

  // A new invite from a link: valid_till 0 means no limit; master_peer is
  // empty when the link names none.
  SlaveInvite(std::shared_ptr<RunContext> run_context, std::string_view invite_text,
              std::shared_ptr<UserIdentity> identity, ByteVector share, int64_t valid_till, const PeerID& master_peer,
              const Version& master_version, DiscoverySettings& discovery_settings, SlaveInviteCallback& callback,
              bool use_mobile_proxy);
  // A saved invite; not valid without a usable "invite" or in state 0.
  SlaveInvite(std::shared_ptr<RunContext> run_context, const BencodedDict& saved,
              DiscoverySettings& discovery_settings, SlaveInviteCallback& callback);
  ~SlaveInvite() override;

  // False, the writing stopped, when the identity cannot be written.
  bool Save(VavoSerializer& out) const;

  int32_t GetState() const { return state_; }
  const ByteVector& GetShare() const { return share_; }
  int64_t GetValidTill() const { return valid_till_; }
  const PeerID& GetMasterPeer() const { return master_peer_; }
  const Version& GetMasterVersion() const { return master_version_; }
  const std::vector<std::shared_ptr<InvitePeer>>& GetInvitePeers() const { return invite_peers_; }

  // Asks each candidate whose interval has passed, and the push proxy.
  void RequestAccess();
  // Expiry, else a round of requests while there is a network.
  void SecondsTick() override;
  // A master's answer, from a peer or (the unspecified address) the proxy.
  void ProcessReply(const BencodedDict& reply, const SockAddr& address);
  // Ends the invite rejected; the reason goes to the log only.
  void Reject(const SockAddr& address, const char* reason);

  // VavoDiscoveryCallback.
  void OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport, uint32_t version,
                   const ByteVector& certificate_name, bool encrypted_peer) override;
  void OnPeerLost(const PeerID& peer) override;
  // A joining device serves nobody: "not_master", then the stream ends.
  void OnIncomingConnection(const PeerID& peer, std::shared_ptr<TunnelledSocket> socket) override;
  // PeerMessageConnectionCallback.
  void OnPeerMessage(PeerMessageConnection* connection, const BencodedDict& message) override;
  void OnPeerMessageConnected(PeerMessageConnection* connection) override;

 private:
  bool IsAsking() const { return state_ == kWaiting || state_ == kPending; }
  void AcceptSecret(const ByteVector& encrypted, const SockAddr& address);
  void AcceptCertificateGrant(const BencodedDict& reply, const SockAddr& address);
  void Grant(std::shared_ptr<FolderKey> key, const SockAddr& address, const char* kind);
  void PostAccessRequest();

  ByteVector share_;
  std::shared_ptr<UserIdentity> identity_;
  SlaveInviteCallback& callback_;
  int64_t valid_till_ = 0;
  PeerID master_peer_;
  Version master_version_;
  std::vector<std::shared_ptr<InvitePeer>> invite_peers_;
  int32_t state_ = kNotUsable;
};

}  // namespace zuza
