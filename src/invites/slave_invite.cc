#include "invites/slave_invite.h"

#include <algorithm>
#include <span>
#include <utility>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "core/run_context.h"
#include "crypto/x509.h"
#include "discovery/tunnelled_socket.h"
#include "folder_config/folder_config.h"
#include "identity/acl_entry.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "invites/invite_callbacks.h"
#include "invites/invite_messages.h"
#include "netconfig/network_state.h"
#include "peer_messaging/peer_message_connection.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "platform/linux_vavo_platform_api.h"

namespace zuza {

namespace {

// Masters before 2.3 close the connection instead of answering "pending".
const Version kFirstVersionAnsweringPending = MakeVersion(2, 3, 0, 0);

}  // namespace

SlaveInvite::InvitePeer::~InvitePeer() {
  if (connection) connection->Close();
}

SlaveInvite::SlaveInvite(std::shared_ptr<RunContext> run_context, std::string_view invite_text,
                         std::shared_ptr<UserIdentity> identity, ByteVector share, int64_t valid_till,
                         const PeerID& master_peer, const Version& master_version,
                         DiscoverySettings& discovery_settings, SlaveInviteCallback& callback, bool use_mobile_proxy)
    : BaseInvite(std::move(run_context), discovery_settings),
      share_(std::move(share)),
      identity_(std::move(identity)),
      callback_(callback),
      valid_till_(valid_till == 0 ? kInviteNoLimit : valid_till),
      master_peer_(master_peer),
      master_version_(master_version),
      state_(kWaiting) {
  use_mobile_proxy_ = use_mobile_proxy;
  if (MakeInviteKey(invite_text)) {
    valid_ = true;
    Log("SlaveInvite created, master peer %H", master_peer_.bytes().data());
  }
}

SlaveInvite::SlaveInvite(std::shared_ptr<RunContext> run_context, const BencodedDict& saved,
                         DiscoverySettings& discovery_settings, SlaveInviteCallback& callback)
    : BaseInvite(std::move(run_context), discovery_settings), callback_(callback) {
  share_ = saved.GetBytes("share");
  if (const BencodedDict* record = saved.GetDictConst("identity")) identity_ = UserIdentity::FromDict(*record);
  const bool has_key = MakeInviteKey(saved.GetString("invite"));
  valid_till_ = saved.GetInt64("valid_till");
  state_ = saved.GetInt("state");
  if (!has_key || state_ == kNotUsable) return;
  master_peer_ = PeerID::FromBytes(saved.GetBytes("master_peer"));
  valid_ = true;
  use_mobile_proxy_ = saved.GetInt("use_mobile_proxy") != 0;
  const uint32_t packed = uint32_t(saved.GetInt64("master_version"));
  master_version_ = MakeVersion(int32_t(packed >> 24), int32_t((packed >> 16) & 0xFF), int32_t(packed & 0xFF), 0);
  Log("SlaveInvite loaded, master peer %H", master_peer_.bytes().data());
}

SlaveInvite::~SlaveInvite() { invite_peers_.clear(); }

bool SlaveInvite::Save(VavoSerializer& out) const {
  out.AppendRaw("d");
  out.AppendString("invite").AppendUtf8(GetInviteText());
  if (!share_.empty()) out.AppendString("share").AppendBytes(share_.data(), share_.data() + share_.size());
  out.AppendString("valid_till").AppendUInt(uint32_t(valid_till_));
  if (identity_) {
    BencodedDict record;
    if (!identity_->ToDict(&record)) return false;
    out.AppendString("identity").AppendEntity(BencView(record));
  }
  out.AppendString("state").AppendInt(state_);
  out.AppendString("use_mobile_proxy").AppendInt(use_mobile_proxy_ ? 1 : 0);
  if (master_peer_.IsSet()) {
    out.AppendString("master_peer").AppendSized(master_peer_.bytes().data(), uint32_t(PeerID::kSize));
  }
  const uint32_t packed = uint32_t(master_version_.major) << 24 | uint32_t(master_version_.minor) << 16 |
                          uint32_t(master_version_.patch);
  if (packed != 0) out.AppendString("master_version").AppendInt(int32_t(packed));
  out.AppendRaw("e");
  return true;
}

void SlaveInvite::OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport, uint32_t version,
                              const ByteVector& certificate_name, bool encrypted_peer) {
  bool from_proxy = false;
  if (GetInviteKey()) {
    const std::shared_ptr<FolderConfig> config =
        FolderConfig::ForFolderKey(*GetInviteKey(), run_context()->main_settings());
    from_proxy = config && config->IsMobilePushProxy(address);
  }
  if (master_peer_.IsSet() && !(peer == master_peer_) && !from_proxy) return;
  auto found = std::find_if(invite_peers_.begin(), invite_peers_.end(), [&](const auto& candidate) {
    return candidate->peer && candidate->peer->GetPeerID() == peer;
  });
  if (found == invite_peers_.end()) {
    invite_peers_.push_back(std::make_shared<InvitePeer>());
    found = invite_peers_.end() - 1;
  }
  Log("SlaveInvite found peer %A", &address);
  InvitePeer& candidate = **found;
  if (!candidate.peer)
    candidate.peer = std::make_shared<VavoPeer>(run_context()->settings(), peer, 0, nullptr,
                                                run_context()->main_settings());
  candidate.peer->UpdateFound(address, transport, version, certificate_name, encrypted_peer);
  RequestAccess();
}

void SlaveInvite::OnPeerLost(const PeerID& peer) {
  const auto found = std::find_if(invite_peers_.begin(), invite_peers_.end(), [&](const auto& candidate) {
    return candidate->peer && candidate->peer->GetPeerID() == peer;
  });
  if (found == invite_peers_.end()) return;
  Log("SlaveInvite lost peer %A", &(*found)->peer->GetCurrentAddress());
  invite_peers_.erase(found);
}

void SlaveInvite::OnIncomingConnection(const PeerID& /*peer*/, std::shared_ptr<TunnelledSocket> socket) {
  PeerMessageConnection::SendFrame(*socket, MakeNotMasterReply());
  socket->Close();
}

void SlaveInvite::OnPeerMessageConnected(PeerMessageConnection* connection) {
  connection->SendMessage(MakeAccessRequestMessage(identity_.get()));
}

void SlaveInvite::RequestAccess() {
  if (!IsAsking()) return;
  // Taken whole: opening a connection may end it at once.
  const std::vector<std::shared_ptr<InvitePeer>> candidates = invite_peers_;
  for (const std::shared_ptr<InvitePeer>& candidate : candidates) {
    if (candidate->not_master || !candidate->peer || candidate->connection) continue;
    // A candidate never asked is asked at once, however young the clock.
    if (candidate->last_request != 0 && CachedNow() - candidate->last_request <= kPeerRequestInterval) continue;
    TunnelledSocketOpener* opener = GetOpener();
    if (!opener) continue;
    Log("SlaveInvite requesting access from %A", &candidate->peer->GetCurrentAddress());
    candidate->last_request = CachedNow();
    auto connection = std::make_shared<PeerMessageConnection>(candidate->peer, this, "outgoing invite request");
    candidate->connection = connection;
    if (!connection->Open(*opener, nullptr) && candidate->connection == connection) {
      connection->Close();
      candidate->connection.reset();
    }
  }
  if (MayPollProxy()) PostAccessRequest();
}

void SlaveInvite::PostAccessRequest() {
  PushProxyFields fields;
  fields.emplace_back("invite", GetInviteText());
  fields.emplace_back("identity", identity_ ? PublicIdentityBytes(*identity_) : std::string());
  fields.emplace_back("identity_id", identity_ ? identity_->GetIdBase32() : std::string());
  fields.emplace_back("valid_till", std::to_string(valid_till_));
  fields.emplace_back("push_token", std::string());
  fields.emplace_back("platform", VavoPlatformAPI::GetOSName());
  fields.emplace_back("lang", VavoPlatformAPI::GetSystemLanguage());
  fields.emplace_back("version", GetVersionString());
  if (master_peer_.IsSet()) {
    fields.emplace_back("master_peer",
                        std::string(reinterpret_cast<const char*>(master_peer_.bytes().data()), PeerID::kSize));
  }
  PostToProxy("/get_access.php", std::move(fields), true, [](BaseInvite& base, int32_t status, std::string_view body) {
    auto& invite = static_cast<SlaveInvite&>(base);
    invite.last_proxy_request_ = CachedNow();
    if (status != 200) return;
    BencEntity parsed;
    const ByteVector bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    if (bytes.empty() || !ParseBencodedRange(bytes, &parsed) || !parsed.AsDict()) return;
    invite.ProcessReply(*parsed.AsDict(), SockAddr());
  });
}

void SlaveInvite::OnPeerMessage(PeerMessageConnection* connection, const BencodedDict& message) {
  const std::shared_ptr<BaseInvite> self = weak_from_this().lock();
  const std::shared_ptr<PeerMessageConnection> held = connection->shared_from_this();
  const SockAddr address = held->socket() ? held->socket()->GetDstAddr() : SockAddr();
  const std::string m = message.GetString("m");
  const auto found = std::find_if(invite_peers_.begin(), invite_peers_.end(),
                                  [&](const auto& candidate) { return candidate->connection == held; });
  if (found == invite_peers_.end()) {
    Log("SlaveInvite got request '%s' from unknown %A - ignoring", m.c_str(), &address);
    held->Close();
    return;
  }
  const std::shared_ptr<InvitePeer> candidate = *found;
  held->Close();
  candidate->connection.reset();
  if (m == "access" && message.GetString("status") == "not_master") {
    Log("SlaveInvite got 'not_master' from %A", &address);
    candidate->not_master = true;
    return;
  }
  ProcessReply(message, address);
}

void SlaveInvite::ProcessReply(const BencodedDict& reply, const SockAddr& address) {
  const BencEntity* m_entry = reply.Find("m");
  if (!m_entry || !m_entry->IsString()) {
    if (state_ == kWaiting && master_version_.Less(kFirstVersionAnsweringPending)) state_ = kPending;
    Log("SlaveInvite connection closed from %A", &address);
    return;
  }
  const std::string m = reply.GetString("m");
  if (m == "pending") {
    if (IsAsking()) state_ = kPending;
    return;
  }
  if (m != "access" || !IsAsking()) return;
  const ByteVector key = reply.GetBytes("key");
  if (!key.empty()) {
    AcceptSecret(key, address);
  } else {
    AcceptCertificateGrant(reply, address);
  }
}

void SlaveInvite::AcceptSecret(const ByteVector& encrypted, const SockAddr& address) {
  std::optional<ByteVector> decrypted;
  if (identity_ && identity_->GetAccessPrivateKey()) decrypted = identity_->GetAccessPrivateKey()->Decrypt(encrypted);
  if (!decrypted || decrypted->empty()) {
    Reject(address, "can't decrypt key");
    return;
  }
  std::string text(decrypted->begin(), decrypted->end());
  VavoSecret::Wipe(*decrypted);
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(text);
  VavoSecret::Wipe(text);
  if (!key || !key->IsValid()) {
    Reject(address, "failed to construct key");
    return;
  }
  if (key->GetKeyId() != share_) {
    Reject(address, "bad share ID");
    return;
  }
  Grant(std::move(key), address, "unmanaged folder");
}

void SlaveInvite::AcceptCertificateGrant(const BencodedDict& reply, const SockAddr& address) {
  const ByteVector root_der = reply.GetBytes("root_cert");
  if (root_der.empty()) {
    Reject(address, "no root cert");
    return;
  }
  auto root = std::make_shared<X509VavoCertificate>(std::span<const uint8_t>(root_der));
  if (!root->IsValid()) {
    Reject(address, "failed to construct root cert");
    return;
  }
  const ByteVector access_der = reply.GetBytes("access_cert");
  if (access_der.empty()) {
    Reject(address, "no access cert");
    return;
  }
  auto access = std::make_shared<X509VavoCertificate>(std::span<const uint8_t>(access_der));
  if (identity_) access->SetPrivateKey(identity_->GetAccessPrivateKey());
  if (!access->IsValid() || !access->GetPrivateKey()) {
    Reject(address, "failed to construct access cert");
    return;
  }
  const BencodedList* entries = reply.GetListConst("acl");
  if (!entries) {
    Reject(address, "no ACL");
    return;
  }
  auto acl = std::make_shared<FolderACL>(root);
  for (size_t i = 0; i < entries->Size(); ++i) {
    const BencodedDict* element = entries->GetDictConst(i);
    std::shared_ptr<BaseACLEntry> entry = element ? acl->BuildEntry(*element, true) : nullptr;
    if (!entry) {
      Reject(address, "failed to construct ACL entry");
      return;
    }
    acl->AddEntry(std::move(entry));
  }
  Log("SlaveInvite applying ACL");
  acl->Dump();
  ACLEntryStore trial = acl->GetStore();
  std::vector<std::shared_ptr<BaseACLEntry>> removed;
  if (!trial.Verify(removed)) {
    Reject(address, "failed to verify ACL");
    return;
  }
  if (!acl->IsCertificateNotRevoked(*access)) {
    Reject(address, "failed to verify access cert with ACL");
    return;
  }
  auto key = std::make_shared<ManagedFolderKey>(identity_, root, access);
  key->SetACL(acl);
  if (key->GetKeyId() != share_) {
    Reject(address, "bad share ID");
    return;
  }
  Grant(std::move(key), address, "managed folder");
}

void SlaveInvite::Grant(std::shared_ptr<FolderKey> key, const SockAddr& address, const char* kind) {
  // The folder may drop the invite when it takes the key.
  const std::shared_ptr<BaseInvite> self = weak_from_this().lock();
  Log("SlaveInvite access approved from %A (%s)", &address, kind);
  state_ = kApproved;
  callback_.OnAccessGranted(*this, key);
}

void SlaveInvite::Reject(const SockAddr& address, const char* reason) {
  const std::shared_ptr<BaseInvite> self = weak_from_this().lock();
  Log("SlaveInvite access rejected from %A - %s", &address, reason);
  state_ = kRejected;
  callback_.OnAccessRejected(*this);
}

void SlaveInvite::SecondsTick() {
  if (state_ == kWaiting && valid_till_ != 0 && valid_till_ < CachedWallNow()) {
    const std::shared_ptr<BaseInvite> self = weak_from_this().lock();
    Log("SlaveInvite expired");
    state_ = kExpired;
    callback_.OnExpired(*this);
    return;
  }
  if (NetworkState::GetCurrent().type != NetworkState::ConnectionType::NO_NETWORK) RequestAccess();
}

}  // namespace zuza
