#pragma once
// MasterInvite: the inviting device's side of an invite. It announces the
// invite share through its own discovery, accepts the streams that joining
// devices open on that share (one at a time), answers each access request
// once and closes the stream; on request it also collects the requests
// joining devices left at the push proxy and posts the answers there. It
// counts the approvals it may still give and knows until when it is valid.
//
// Saved form (a dictionary the owner gives):
//   "invite"             the invite secret text
//   "valid_till"         validity end, seconds since the epoch
//   "approve_count"      approvals left, -1 unlimited
//   "access_permissions" the permission granted (2 read-only, 3 read-write,
//                        4 owner, 5 encrypted, 6 archive)
//   "ask_for_approval"   0 approve at once, 1 approve known identities at
//                        once, others hold every request for the user
//   "use_mobile_proxy"   1 or 0
//
// Threads: the core message thread, under the core lock. Owned by its folder
// through std::shared_ptr.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/sockaddr.h"
#include "identity/peer_id.h"
#include "invites/base_invite.h"

namespace zuza {

class BencodedDict;
class FolderKey;
class InviteAccessRequest;
class MasterInviteCallback;
class PeerMessageConnection;
class UserIdentity;
class VavoPeer;

class MasterInvite final : public BaseInvite {
 public:
  // A new invite: valid for lifetime seconds from now (0: no limit),
  // approve_count approvals (0: unlimited). Not valid when the text is no
  // secret.
  MasterInvite(std::shared_ptr<RunContext> run_context, std::string_view invite_text, int64_t lifetime,
               int32_t access_permissions, int32_t approve_count, int32_t ask_for_approval,
               DiscoverySettings& discovery_settings, MasterInviteCallback& folder, bool use_mobile_proxy);
  // A saved invite. Without a usable "invite" it is not valid and counts
  // as expired. Its first poll of the push proxy comes about 6 seconds on.
  MasterInvite(std::shared_ptr<RunContext> run_context, const BencodedDict& saved,
               DiscoverySettings& discovery_settings, MasterInviteCallback& folder);
  ~MasterInvite() override;

  void Save(BencodedDict& out) const;
  // Past its validity end (not at it), or used up.
  bool IsExpired() const;

  int64_t GetValidTill() const { return valid_till_; }
  int32_t GetAccessPermissions() const { return access_permissions_; }
  int32_t GetApproveCount() const { return approve_count_; }
  int32_t GetAskForApproval() const { return ask_for_approval_; }
  // The owning folder's key as it is now; null without one.
  std::shared_ptr<FolderKey> GetFolderKey() const;
  bool IsServing() const { return current_connection_ != nullptr; }

  // The decision on one access request, from a peer or through the push
  // proxy (the unspecified address): fills the reply, or leaves it empty
  // when no answer is to be sent.
  void ProcessGetAccess(const BencodedDict& request, BencodedDict& reply, const SockAddr& address);
  // The push proxy's answer to a poll: a bencoded list of requests, each
  // decided and its answer posted back.
  void ProcessHttpResponse(int32_t status, std::string_view body);
  // Polls the push proxy when it may.
  void SecondsTick() override;

  // VavoDiscoveryCallback.
  void OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport, uint32_t version,
                   const ByteVector& certificate_name, bool encrypted_peer) override;
  void OnPeerLost(const PeerID& peer) override;
  void OnIncomingConnection(const PeerID& peer, std::shared_ptr<TunnelledSocket> socket) override;
  // PeerMessageConnectionCallback: every message of the connection served,
  // the empty one of its end included.
  void OnPeerMessage(PeerMessageConnection* connection, const BencodedDict& message) override;

 private:
  // The key material of an approval for a secret-based folder; false when
  // there is none to give.
  bool AddSecretGrant(const FolderKey& folder_key, const UserIdentity& requester, int32_t permission,
                      BencodedDict& reply) const;
  // The same for a certificate-managed folder; permission may be replaced
  // by the rights a known member holds.
  bool AddCertificateGrant(const std::shared_ptr<FolderKey>& folder_key,
                           const std::shared_ptr<UserIdentity>& requester, InviteAccessRequest& request,
                           BencodedDict& reply) const;
  void CloseCurrentConnection();

  std::shared_ptr<PeerMessageConnection> current_connection_;
  int64_t valid_till_ = 0;
  int32_t access_permissions_ = 0;
  int32_t approve_count_ = 0;
  int32_t ask_for_approval_ = 0;
  MasterInviteCallback& folder_;
  std::map<std::array<uint8_t, PeerID::kSize>, std::shared_ptr<VavoPeer>> peers_;
};

}  // namespace zuza
