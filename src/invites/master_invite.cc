#include "invites/master_invite.h"

#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_emitters.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "core/run_context.h"
#include "folder_config/folder_config.h"
#include "identity/folder_key.h"
#include "identity/user_identity.h"
#include "invites/invite_messages.h"
#include "netconfig/network_state.h"
#include "peer_messaging/peer_message_connection.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "platform/linux_vavo_platform_api.h"

namespace zuza {

MasterInvite::MasterInvite(std::shared_ptr<RunContext> run_context, std::string_view invite_text, int64_t lifetime,
                           int32_t access_permissions, int32_t approve_count, int32_t ask_for_approval,
                           DiscoverySettings& discovery_settings, MasterInviteCallback& folder,
                           bool use_mobile_proxy)
    : BaseInvite(std::move(run_context), discovery_settings),
      valid_till_(lifetime == 0 ? kInviteNoLimit : CachedWallNow() + lifetime),
      access_permissions_(access_permissions),
      approve_count_(approve_count == 0 ? -1 : approve_count),
      ask_for_approval_(ask_for_approval),
      folder_(folder) {
  use_mobile_proxy_ = use_mobile_proxy;
  if (MakeInviteKey(invite_text)) {
    valid_ = true;
    Log("MasterInvite created");
  }
}

MasterInvite::MasterInvite(std::shared_ptr<RunContext> run_context, const BencodedDict& saved,
                           DiscoverySettings& discovery_settings, MasterInviteCallback& folder)
    : BaseInvite(std::move(run_context), discovery_settings), folder_(folder) {
  const bool has_key = MakeInviteKey(saved.GetString("invite"));
  access_permissions_ = saved.GetInt("access_permissions");
  // The first poll of the proxy comes about 6 seconds after a restart.
  last_proxy_request_ = CachedNow() - 5;
  if (!has_key) return;
  approve_count_ = saved.GetInt("approve_count");
  ask_for_approval_ = saved.GetInt("ask_for_approval");
  valid_till_ = saved.GetInt64("valid_till");
  valid_ = true;
  use_mobile_proxy_ = saved.GetInt("use_mobile_proxy") != 0;
  Log("MasterInvite loaded");
}

MasterInvite::~MasterInvite() {
  CloseCurrentConnection();
  peers_.clear();
}

void MasterInvite::Save(BencodedDict& out) const {
  out.SetStringObj("invite", GetInviteText());
  out.SetInt64("valid_till", valid_till_);
  out.SetInt("approve_count", approve_count_);
  out.SetInt("access_permissions", access_permissions_);
  out.SetInt("ask_for_approval", ask_for_approval_);
  out.SetInt("use_mobile_proxy", use_mobile_proxy_ ? 1 : 0);
}

bool MasterInvite::IsExpired() const { return valid_till_ < CachedWallNow() || approve_count_ == 0; }

void MasterInvite::OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport, uint32_t version,
                               const ByteVector& certificate_name, bool encrypted_peer) {
  std::shared_ptr<VavoPeer>& record = peers_[peer.bytes()];
  if (!record)
    record = std::make_shared<VavoPeer>(run_context()->settings(), peer, 0, nullptr,
                                        run_context()->main_settings());
  record->UpdateFound(address, transport, version, certificate_name, encrypted_peer);
}

void MasterInvite::OnPeerLost(const PeerID& /*peer*/) {}

void MasterInvite::OnIncomingConnection(const PeerID& peer, std::shared_ptr<TunnelledSocket> socket) {
  Log("MasterInvite: got incoming request");
  if (current_connection_) {
    socket->Close();
    return;
  }
  const auto found = peers_.find(peer.bytes());
  if (found == peers_.end()) {
    Log("MasterInvite: incoming request from unknown peer");
    socket->Close();
    return;
  }
  // The connection may answer and end inside AttachSocket.
  auto connection = std::make_shared<PeerMessageConnection>(found->second, this, "incoming invite request");
  current_connection_ = connection;
  connection->AttachSocket(std::move(socket));
}

void MasterInvite::OnPeerMessage(PeerMessageConnection* connection, const BencodedDict& message) {
  const std::shared_ptr<PeerMessageConnection> held = connection->shared_from_this();
  const BencEntity* m = message.Find("m");
  const bool expired = IsExpired();
  if (!m || !m->IsString() || expired) {
    const DebugBencodedEmitter debug(&message);
    Log("%s ignoring request %O, invite is expired: %d", "ProcessRequest", &debug, expired ? 1 : 0);
    held->Close();
    if (current_connection_ == held) current_connection_.reset();
    return;
  }
  SockAddr requester = held->socket() ? held->socket()->GetDstAddr() : SockAddr();
  if (GetInviteKey()) {
    const std::shared_ptr<FolderConfig> config =
        FolderConfig::ForFolderKey(*GetInviteKey(), run_context()->main_settings());
    size_t length = 0;
    const char* remote = message.GetStringPtr("remote_addr", &length);
    if (config && config->IsMobilePushProxy(requester) && remote && length == 6) {
      SockAddr relayed;
      if (relayed.SetCompact(reinterpret_cast<const uint8_t*>(remote), length)) requester = relayed;
    }
  }
  BencodedDict reply;
  ProcessGetAccess(message, reply, requester);
  if (reply.Size() > 0) {
    held->SendMessage(reply);
  } else {
    Log("canceling request - invalid access request");
  }
  held->Close();
  if (current_connection_ == held) current_connection_.reset();
}

void MasterInvite::SecondsTick() {
  if (!MayPollProxy() || NetworkState::GetCurrent().type == NetworkState::ConnectionType::NO_NETWORK) return;
  PushProxyFields fields;
  fields.emplace_back("invite", GetInviteText());
  fields.emplace_back("valid_till", std::to_string(valid_till_));
  fields.emplace_back("push_token", std::string());
  fields.emplace_back("platform", VavoPlatformAPI::GetOSName());
  fields.emplace_back("lang", VavoPlatformAPI::GetSystemLanguage());
  fields.emplace_back("version", GetVersionString());
  PostToProxy("/get_pending_requests.php", std::move(fields), true,
              [](BaseInvite& invite, int32_t status, std::string_view body) {
                static_cast<MasterInvite&>(invite).ProcessHttpResponse(status, body);
              });
}

void MasterInvite::ProcessHttpResponse(int32_t status, std::string_view body) {
  if (status != 200) return;
  BencEntity parsed;
  const ByteVector bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  if (bytes.empty() || !ParseBencodedRange(bytes, &parsed)) return;
  const BencodedList* list = parsed.AsList();
  if (!list) return;
  for (size_t i = 0; i < list->Size(); ++i) {
    const BencodedDict* request = list->GetDictConst(i);
    if (!request) continue;
    BencodedDict reply;
    ProcessGetAccess(*request, reply, SockAddr());
    const BencodedDict* record = request->GetDictConst("identity");
    const std::shared_ptr<UserIdentity> identity = record ? UserIdentity::FromDict(*record) : nullptr;
    if (!identity || !identity->IsValid() || reply.Size() == 0) continue;
    std::string reply_bytes;
    BencodeWrite(reply_bytes, BencView(reply));
    PushProxyFields fields;
    fields.emplace_back("invite", GetInviteText());
    fields.emplace_back("m", reply.GetString("m"));
    fields.emplace_back("status", reply.GetString("status"));
    fields.emplace_back("platform", VavoPlatformAPI::GetOSName());
    fields.emplace_back("identity_id", identity->GetIdBase32());
    fields.emplace_back("lang", VavoPlatformAPI::GetSystemLanguage());
    fields.emplace_back("version", GetVersionString());
    fields.emplace_back("reply", std::move(reply_bytes));
    PostToProxy("/approve_request.php", std::move(fields), false, [](BaseInvite&, int32_t, std::string_view) {});
  }
}

void MasterInvite::CloseCurrentConnection() {
  if (!current_connection_) return;
  std::shared_ptr<PeerMessageConnection> connection = std::move(current_connection_);
  connection->Close();
}

}  // namespace zuza
