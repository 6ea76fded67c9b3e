#include "discovery/discovery_peer.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/string.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "crypto/x509.h"
#include "discovery/discovery_settings.h"
#include "discovery/interface_priority.h"
#include "discovery/log_key.h"
#include "discovery/own_addresses.h"
#include "discovery/tunnel_check_connection.h"
#include "discovery/tunnel_compressor.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/vavo_discovery_callback.h"
#include "encryption/encrypt_handler.h"
#include "encryption/encrypt_handler_pipe.h"
#include "encryption/peer_tls_encrypt_handler.h"
#include "folder_config/folder_config.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "logging/debug_options.h"
#include "net/arena_span.h"
#include "net/connection_pool.h"
#include "netconfig/network_state.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint32_t kDiscoveryPeerLog = 0x4000;
// The key kind of a connection made with the key of encrypted access.
constexpr int32_t kEncryptedAccessKeyKind = 4;

int64_t Now() { return CachedNowSeconds.load(std::memory_order_relaxed); }

const char* Text(const char* text) { return text ? text : ""; }

// The causes of failed attempts that carry no error code of their own.
constexpr char kOwnAddressText[] = "this device's own address";
constexpr char kSelfConnectionText[] = "connected to this device itself";
constexpr char kClosedBeforeReplyText[] = "closed by the remote end before its reply";

// The encryption layer right below the check connection, if that is one.
EncryptHandlerPipe* EncryptionLayerBelow(const DataPipe& pipe) {
  return dynamic_cast<EncryptHandlerPipe*>(pipe.lower());
}

DataPipe* BottomOf(DataPipe* pipe) {
  while (pipe && pipe->lower()) pipe = pipe->lower();
  return pipe;
}

}  // namespace

DiscoveryPeer::DiscoveryPeer(std::shared_ptr<RunContext> run_context, const PeerID& peer,
                             std::shared_ptr<FolderKey> folder_key, VavoDiscoveryCallback* callback,
                             DiscoverySettings* discovery_settings)
    : run_context_(std::move(run_context)),
      peer_id_(peer),
      folder_key_(std::move(folder_key)),
      callback_(callback),
      created_(Now()),
      discovery_settings_(discovery_settings),
      log_(std::make_shared<DiscoveryLog>()) {}

DiscoveryPeer::~DiscoveryPeer() {
  if (peer_id_.IsSet() && callback_) callback_->OnPeerLost(peer_id_);
  // Connections still pointing back at this peer forget it before it goes.
  for (PeerAddr* address : AllAddresses()) {
    for (auto& [transport, state] : address->transports()) {
      if (state.outgoing_check) state.outgoing_check->Close();
      if (state.handed_over_check) state.handed_over_check->Close();
    }
  }
  for (const auto& tunnel : tunnels_) tunnel->Close();
}

void DiscoveryPeer::Log(const char* format, ...) const {
  if (!(GetLogMask() & kDiscoveryPeerLog)) return;
  const StringSerializable& key = LogKeyOf(folder_key_.get());
  va_list args;
  va_start(args, format);
  LogHeadedV(LogFilter::kMasked, kDiscoveryPeerLog, format, args, "PD[%O] [%04X] (a:%u): ", &key,
             static_cast<unsigned>(peer_id_.ShortId()), static_cast<unsigned>(addresses_.size()));
  va_end(args);
}

bool DiscoveryPeer::PreferUtp2Lan() const { return run_context_->settings()->Get<bool>(kPreferUtp2Lan); }

bool DiscoveryPeer::MustEncrypt(const TunnelCheckConnection& connection) const {
  ZUZA_DCHECK_CORE_LOCKED();
  return connection.GetTransport() == TRANSPORT::RELAY || discovery_settings_->encryption_required() ||
         run_context_->settings()->Get<bool>(kLanEncryptData);
}

PeerID DiscoveryPeer::OwnPeerId() const { return PeerIdOrLocal(folder_key_ ? folder_key_->GetPeerId() : PeerID()); }

std::vector<PeerAddr*> DiscoveryPeer::AllAddresses() {
  std::vector<PeerAddr*> all;
  for (const auto& address : addresses_) all.push_back(address.get());
  if (relay1_) all.push_back(relay1_.get());
  if (relay2_) all.push_back(relay2_.get());
  return all;
}

// ---- Addresses ----

std::shared_ptr<PeerAddr> DiscoveryPeer::AddAddress(const SockAddr& address, bool reset) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (address.family != SockAddr::kFamilyIPv4 && address.family != SockAddr::kFamilyIPv6 &&
      address.family != SockAddr::kFamilyInProcess) {
    return nullptr;
  }
  if (address.family != SockAddr::kFamilyInProcess && PeerAddr::IsUnspecified(address)) return nullptr;
  std::shared_ptr<PeerAddr> entry;
  for (const auto& listed : addresses_) {
    if (listed->address().Equals(address)) {
      entry = listed;
      break;
    }
  }
  if (!entry) {
    entry = std::make_shared<PeerAddr>(discovery_settings_);
    entry->SetAddress(address);
    addresses_.push_back(entry);
  }
  if (reset) entry->ResetAttempts();
  return entry;
}

bool DiscoveryPeer::HasKnownHostAddress(const SockAddr& address) const {
  ZUZA_DCHECK_CORE_LOCKED();
  return known_host_addresses_.count(address) != 0;
}

// ---- The tick ----

void DiscoveryPeer::CheckConnections() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!tunnels_.empty()) tunnels_.front()->KeepAlive();

  for (auto it = addresses_.begin(); it != addresses_.end();) {
    if (!(*it)->IsExpired()) {
      ++it;
      continue;
    }
    const SockAddr removed = (*it)->address();
    it = addresses_.erase(it);
    Log("Removing address %A", &removed);
  }

  // A copy: an attempt may report at once, and its handling may add addresses.
  const std::vector<std::shared_ptr<PeerAddr>> current(addresses_.begin(), addresses_.end());
  const bool lan = NetworkState::GetCurrent().IsLanType();
  for (const auto& address : current) {
    switch (address->address_class()) {
      case PeerAddr::Class::kLocalNetwork:
        if (!lan) break;
        for (TRANSPORT transport : kDirectTransports) CheckTunnel(*address, transport);
        break;
      case PeerAddr::Class::kInProcess:
        CheckTunnel(*address, TRANSPORT::INPROC);
        break;
      default:
        for (TRANSPORT transport : kDirectTransports) CheckTunnel(*address, transport);
        break;
    }
  }

  if (HasFeature(kFeatureNoRelay)) return;
  RefreshRelays();
  if (peer_id_.IsSet() && discovery_settings_->IsRelayUsable() && Now() - created_ > kRelayDelaySeconds &&
      tunnels_.empty()) {
    // Copies: an attempt that fails at once must not release the entry under it.
    const std::shared_ptr<PeerAddr> first = relay1_;
    const std::shared_ptr<PeerAddr> second = relay2_;
    if (first) CheckTunnel(*first, TRANSPORT::RELAY);
    if (second) CheckTunnel(*second, TRANSPORT::RELAY);
  }
}

void DiscoveryPeer::RefreshRelays() {
  if (!folder_key_) return;
  const std::shared_ptr<FolderConfig> config =
      FolderConfig::ForFolderKey(*folder_key_, run_context_->main_settings());
  if (!config) return;
  const AddressPair pair = config->PickRelay(*folder_key_, peer_id_);
  const auto refresh = [&](std::shared_ptr<PeerAddr>& slot, const SockAddr& address) {
    if (PeerAddr::IsUnspecified(address)) return;
    if (slot && slot->address().Equals(address)) return;
    slot = std::make_shared<PeerAddr>(discovery_settings_);
    slot->SetAddress(address, PeerAddr::Class::kRelay);
  };
  refresh(relay1_, pair.ipv4);
  refresh(relay2_, pair.ipv6);
}

bool DiscoveryPeer::IsBetterThanBestTunnel(const SockAddr& address, TRANSPORT transport) const {
  if (tunnels_.empty()) return true;
  const int candidate =
      TunnelConnection::ConnectionTypeFor(transport, TunnelConnection::IsLocalPeerAddress(address), PreferUtp2Lan());
  return candidate > tunnels_.front()->GetConnectionType();
}

void DiscoveryPeer::CheckTunnel(PeerAddr& address, TRANSPORT transport) {
  TransportState& state = address.State(transport);
  const SockAddr& remote = address.address();
  if (remote.family == SockAddr::kFamilyInProcess && transport != TRANSPORT::INPROC) return;
  if (!discovery_settings_->IsTransportAllowed(transport, remote)) {
    log_->SetAttemptResult(remote, transport, VAVO_ERROR::SE_NET_PROTOCOL_DISABLED, "Disabled");
    return;
  }
  ConnectionPool& pool = ConnectionPool::Instance();
  if (!pool.HasCleanupCapacity()) {
    log_->SetAttemptResult(remote, transport, VAVO_ERROR::SE_CONNECTION_THROTTLING, "Throttled");
    return;
  }
  if (state.HoldsConnection() || state.attempts >= TransportState::kMaxAttempts) return;
  const int64_t now = Now();
  if (state.last_attempt != 0 && now - state.last_attempt < TransportState::kRetrySeconds) return;
  if (!IsBetterThanBestTunnel(remote, transport)) {
    log_->EraseFailedAttempt(remote, transport);
    return;
  }
  if (IsOwnAddress(remote, run_context_->main_settings())) {
    // Dialled, it would reach this very device, which refuses its own id.
    log_->SetAttemptResult(remote, transport, VAVO_ERROR::SE_NET_PEER_DISALLOWED, kOwnAddressText);
    Log("not connecting to %A: %s", &remote, kOwnAddressText);
    ExhaustAttempts(address);
    return;
  }
  ++state.attempts;
  state.last_attempt = now;
  std::shared_ptr<TunnelCheckConnection> connection =
      pool.MakeConnection<TunnelCheckConnection>(run_context_, this, folder_key_, peer_id_);
  if (!connection) return;
  state.outgoing_check = connection;
  // Whether a local connection may drop its encryption is settled by the
  // first exchange; the stack is built encrypting in every case.
  const SockAddr destination = remote;
  connection->Connect(destination, transport, true);
  Log("checking tunnel[%p] connection to %A/%s", static_cast<const void*>(connection.get()), &destination,
      GetTransportName(transport));
}

void DiscoveryPeer::ExhaustAttempts(PeerAddr& address) {
  for (auto& [transport, state] : address.transports()) {
    if (!state.HoldsConnection()) state.attempts = TransportState::kMaxAttempts;
  }
}

bool DiscoveryPeer::EndSelfConnection(const SockAddr& local_address, TRANSPORT transport) {
  ZUZA_DCHECK_CORE_LOCKED();
  for (PeerAddr* address : AllAddresses()) {
    TransportState* state = address->FindState(transport);
    if (!state || !state->outgoing_check || !state->outgoing_check->GetLocalAddr().Equals(local_address)) continue;
    // The slot lets go; this reference keeps the connection for the line.
    const std::shared_ptr<TunnelCheckConnection> held = std::move(state->outgoing_check);
    const SockAddr remote = address->address();
    RememberOwnAddress(remote, run_context_->main_settings());
    DataPipeError error;
    error.InitWithText(VAVO_ERROR::SE_NET_PEER_DISALLOWED, "VavoDiscovery", kSelfConnectionText);
    LogFailedAttempt(*held, remote, transport, error.code, error.ToString());
    ExhaustAttempts(*address);
    held->Close();
    return true;
  }
  return false;
}

void DiscoveryPeer::LogFailedAttempt(const TunnelCheckConnection& connection, const SockAddr& address,
                                     TRANSPORT transport, VAVO_ERROR code, const std::string& text) {
  log_->SetAttemptResult(address, transport, code, text);
  Log("failed to open tunnel[%p] to %A/%s - error: %s enc: %s, tunnels: %lu", static_cast<const void*>(&connection),
      &address, GetTransportName(transport), text.c_str(), Text(connection.GetEncryptionProtocolStr()),
      static_cast<unsigned long>(tunnels_.size()));
}

// ---- Finding a check connection ----

std::optional<DiscoveryPeer::Holder> DiscoveryPeer::FindHolder(const TunnelCheckConnection* connection) {
  for (PeerAddr* address : AllAddresses()) {
    for (auto& [transport, state] : address->transports()) {
      if (state.outgoing_check.get() == connection) return Holder{address, transport, &state, false};
      if (state.handed_over_check.get() == connection) return Holder{address, transport, &state, true};
    }
  }
  return std::nullopt;
}

// ---- First exchange ----

void DiscoveryPeer::OnTunnelConnected(TunnelCheckConnection* connection) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<Holder> holder = FindHolder(connection);
  const SockAddr destination = holder ? holder->address->address() : connection->GetDstAddr();
  BencodedDict message;
  message.SetStringObj("m", "tunnel_connect");
  message.SetStringObj("v", kProtocolVersion);
  const PeerID own = OwnPeerId();
  message.SetString("p", own.bytes().data(), PeerID::kSize);
  message.SetInt("ifp", GetInterfacePriority(*connection));
  message.SetInt("encryption_required", MustEncrypt(*connection) ? 1 : 0);
  ByteVector compact;
  destination.AppendCompact(&compact, true);
  message.SetBytes("a", compact);
  connection->SendMessage(message);
}

void DiscoveryPeer::SendTunnelAccept(TunnelCheckConnection* connection, uint32_t remote_version, bool plain) {
  ZUZA_DCHECK_CORE_LOCKED();
  BencodedDict message;
  message.SetStringObj("m", "tunnel_accept");
  message.SetStringObj("v", kProtocolVersion);
  const PeerID own = OwnPeerId();
  message.SetString("p", own.bytes().data(), PeerID::kSize);
  message.SetInt("encryption_required", plain ? 0 : 1);
  if (remote_version > kLastVersionWithoutIfp) message.SetInt("ifp", GetInterfacePriority(*connection));
  connection->SendMessage(message);
}

void DiscoveryPeer::OnTunnelMessage(TunnelCheckConnection* connection, const BencodedDict& message) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<Holder> holder = FindHolder(connection);
  if (!holder) {
    connection->Close();
    return;
  }
  // The slot lets go; this reference keeps the connection for the reply.
  std::shared_ptr<TunnelCheckConnection> held =
      std::move(holder->handed_over ? holder->state->handed_over_check : holder->state->outgoing_check);
  DataPipeError error = connection->error();
  const SockAddr remote = connection->GetDstAddr();
  const SockAddr address = holder->address->address();
  const TRANSPORT transport = holder->transport;
  TransportState* state = holder->state;

  const std::string kind = message.GetString("m");
  const bool in_process = remote.family == SockAddr::kFamilyInProcess;
  bool accepted = kind == "tunnel_accept" || (kind == "tunnel_connect" && in_process);
  // What ended an attempt that carries no error code: the failure line
  // names it instead of a code of no error. A reply's texts are the
  // peer's, and cut.
  std::string cause;
  if (message.Size() == 0) {
    cause = kClosedBeforeReplyText;
  } else if (!accepted && kind != "error") {
    cause = "reply '" + CutText(kind, kMaxLoggedPeerTextBytes) + "' is no tunnel_accept";
  }
  if (accepted) {
    uint32_t version = kMissingVersion;
    if (message.GetStringPtr("v")) version = ParseVersionPacked(message.GetString("v"));
    size_t length = 0;
    const char* id_bytes = message.GetStringPtr("p", &length);
    if (!id_bytes || length != PeerID::kSize) {
      accepted = false;
      cause = "reply without a valid peer id";
    } else {
      const PeerID remote_id =
          PeerID::FromBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(id_bytes), length));
      if (!peer_id_.IsSet()) peer_id_ = remote_id;
      if (remote_id != peer_id_) {
        Log("Invalid remote's peerid: %H", remote_id.bytes().data());
        accepted = false;
        cause = "reply from another device";
      } else {
        version_ = version;
      }
    }
    if (accepted) {
      const bool plain = TunnelConnection::IsLocalPeerAddress(remote) &&
                         !message.GetIntFlag("encryption_required", true) && !MustEncrypt(*connection);
      // A tunnel_connect as the reply comes from the other end of an
      // in-process pair, which has sent it as its own opening and reads
      // whatever follows as tunnel packets: its tunnel_connect and ours
      // answer each other, and an extra tunnel_accept would reach its
      // tunnel as a packet it cannot read and end it.
      if (plain) {
        if (EncryptHandlerPipe* encryption = EncryptionLayerBelow(*connection)) encryption->SetPassThrough();
      }
      const int32_t priority = GetInterfacePriority(*connection) + message.GetInt("ifp", kInterfacePriorityDefault);
      std::shared_ptr<TunnelConnection> tunnel = MakeTunnel(connection, priority, remote);
      state->tunnel = tunnel;
      log_->ClearAttempt(address, transport);
      return;
    }
  }

  if (kind == "error") {
    error.code = static_cast<VAVO_ERROR>(message.GetInt("code", 0));
    error.message = CutText(message.GetString("message"), kMaxLoggedPeerTextBytes);
    error.context = "VavoDiscovery";
    if (error.code == VAVO_ERROR::SE_NO_ERROR) cause = "error reply without a code: " + error.message;
  }
  const std::string text = error.code != VAVO_ERROR::SE_NO_ERROR || cause.empty() ? error.ToString() : cause;
  LogFailedAttempt(*connection, address, transport, error.code, text);
  connection->Close();
}

void DiscoveryPeer::OnTunnelError(TunnelCheckConnection* connection) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<Holder> holder = FindHolder(connection);
  if (!holder) return;
  std::shared_ptr<TunnelCheckConnection> held =
      std::move(holder->handed_over ? holder->state->handed_over_check : holder->state->outgoing_check);
  const DataPipeError error = connection->error();
  const SockAddr address = holder->address->address();
  log_->SetAttemptResult(address, holder->transport, error.code, error.message);
  // Said as a refused reply is: the stack's own failure (the peer's refusal
  // of the handshake among them) is the attempt's cause.
  Log("failed to open tunnel[%p] to %A/%s - error: %s enc: %s, tunnels: %lu", static_cast<const void*>(connection),
      &address, GetTransportName(holder->transport), error.ToString().c_str(),
      Text(connection->GetEncryptionProtocolStr()), static_cast<unsigned long>(tunnels_.size()));
  if (callback_) callback_->OnConnectionError(peer_id_, address, holder->transport, error.code, error.message);
  connection->Close();
}

void DiscoveryPeer::OnTunnelData(TunnelCheckConnection* connection) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<Holder> holder = FindHolder(connection);
  if (!holder || !holder->handed_over) {
    connection->Close();
    return;
  }
  std::shared_ptr<TunnelCheckConnection> held = std::move(holder->state->handed_over_check);
  std::shared_ptr<TunnelConnection> tunnel =
      MakeTunnel(connection, connection->interface_priority(), connection->peer_address());
  if (tunnel) log_->OnIncomingConnection(*tunnel);
}

void DiscoveryPeer::AcceptPlainTunnel(TunnelCheckConnection* connection, int32_t interface_priority,
                                      const SockAddr& seen_address) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::shared_ptr<TunnelCheckConnection> taken = TunnelCheckConnection::TakePending(connection);
  const std::shared_ptr<PeerAddr> address = AddAddress(connection->GetDstAddr(), false);
  if (!taken || !address) {
    // Not pending (no one to own it) or at an address no tunnel can use.
    connection->Close();
    return;
  }
  TransportState& state = address->State(connection->GetTransport());
  if (state.handed_over_check) state.handed_over_check->Close();
  state.handed_over_check = std::move(taken);
  connection->HandOver(this, interface_priority, seen_address);
}

// ---- Tunnels ----

std::shared_ptr<TunnelConnection> DiscoveryPeer::MakeTunnel(TunnelCheckConnection* connection,
                                                            int32_t interface_priority,
                                                            const SockAddr& seen_address) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::unique_ptr<DataPipe> lower = connection->DetachLower();
  if (!lower) {
    connection->Close();
    return nullptr;
  }
  if (auto* encryption = dynamic_cast<EncryptHandlerPipe*>(lower.get()); encryption && encryption->handler()) {
    const EncryptHandler* handler = encryption->handler();
    const std::shared_ptr<VavoSecret> secret = folder_key_ ? folder_key_->GetSecret() : nullptr;
    if (secret && !secret->GetEncryptionText().empty() && handler->GetKeyKind() == kEncryptedAccessKeyKind) {
      encrypted_peer_ = true;
    }
    if (certificate_name_.empty() && folder_key_ && folder_key_->IsManaged()) {
      if (const auto* tls = dynamic_cast<const PeerTLSEncryptHandler*>(handler)) {
        if (const auto certificate = tls->GetPeerCertificate()) certificate_name_ = certificate->GetSubjectCommonName();
      }
    }
  }
  const ByteVector buffered = connection->TakeBufferedBytes();
  DataPipe* bottom = BottomOf(lower.get());
  std::shared_ptr<TunnelConnection> tunnel = ConnectionPool::Instance().MakeConnection<TunnelConnection>(
      run_context_, peer_id_, OwnPeerId(), version_, interface_priority, seen_address);
  if (!tunnel) {
    // The pool makes nothing while the network stops: the stack goes back
    // under the check connection, which closes it with itself.
    DataPipe::Attach(*connection, std::move(lower));
    connection->Close();
    return nullptr;
  }
  if (run_context_->settings()->Get<bool>(kTunnelCompressStream)) {
    auto compressor = std::make_unique<TunnelCompressor>(run_context_);
    DataPipe::Attach(*compressor, std::move(lower));
    DataPipe::Attach(*tunnel, std::move(compressor));
  } else {
    DataPipe::Attach(*tunnel, std::move(lower));
  }
  BindHooks(*tunnel);
  discovery_settings_->ConfigureConnection(tunnel);
  tunnels_.push_back(tunnel);
  const SockAddr remote = tunnel->GetDstAddr();
  Log("Got tunnel[%p] to %A/%s, enc: %s, tunnels: %lu socketPipe=%p", static_cast<const void*>(tunnel.get()),
      &remote, tunnel->GetTransportStr(), Text(tunnel->GetEncryptionProtocolStr()),
      static_cast<unsigned long>(tunnels_.size()), static_cast<const void*>(bottom));
  if (!buffered.empty()) {
    ArenaSpan span = ArenaSpan::NewHeap(buffered.size());
    std::memcpy(span.data(), buffered.data(), buffered.size());
    tunnel->DataPipeOnData(tunnel->lower(), std::move(span));
  }
  connection->Close();
  UpdateBestTunnel();
  return tunnel;
}

void DiscoveryPeer::BindHooks(TunnelConnection& tunnel) {
  tunnel.SetClosedCallback([this](TunnelConnection* lost) { OnTunnelLost(lost); });
  tunnel.SetIncomingSocketCallback(
      [this](TunnelConnection* from, TunnelledSocket* socket) { OnIncomingSocket(from, socket); });
}

void DiscoveryPeer::UpdateBestTunnel() {
  if (tunnels_.empty()) return;
  tunnels_.sort([](const std::shared_ptr<TunnelConnection>& x, const std::shared_ptr<TunnelConnection>& y) {
    return x->Compare(*y) > 0;
  });
  const std::shared_ptr<TunnelConnection> best = tunnels_.front();
  const SockAddr remote = best->GetDstAddr();
  const SockAddr local = best->GetLocalAddr();
  Log("best tunnel now is [%p] - %A<->%A/%s (%s), ifp: %d, out: %d, tunnels: %lu",
      static_cast<const void*>(best.get()), &remote, &local, best->GetTransportStr(),
      Text(best->GetEncryptionProtocolStr()), best->interface_priority(), best->IsOutgoing() ? 1 : 0,
      static_cast<unsigned long>(tunnels_.size()));
  if (callback_) {
    callback_->OnPeerFound(peer_id_, remote, best->GetTransport(), version_, certificate_name_, encrypted_peer_);
  }
}

std::shared_ptr<TunnelConnection> DiscoveryPeer::GetFirstTunnel() const {
  ZUZA_DCHECK_CORE_LOCKED();
  return tunnels_.empty() ? nullptr : tunnels_.front();
}

void DiscoveryPeer::OnTunnelLost(TunnelConnection* tunnel) {
  ZUZA_DCHECK_CORE_LOCKED();
  const auto it = std::find_if(tunnels_.begin(), tunnels_.end(),
                               [tunnel](const std::shared_ptr<TunnelConnection>& t) { return t.get() == tunnel; });
  if (it == tunnels_.end()) return;
  // Held until the end: the tunnel is still calling out.
  const std::shared_ptr<TunnelConnection> lost = *it;
  const bool best = it == tunnels_.begin();
  const SockAddr remote = tunnel->GetDstAddr();
  const TRANSPORT transport = tunnel->GetTransport();
  const DataPipeError error = tunnel->error();
  Log("Lost%stunnel[%p] to %A/%s - error: %s, enc: %s", best ? " best " : " ", static_cast<const void*>(tunnel),
      &remote, GetTransportName(transport), tunnel->EndText().c_str(), Text(tunnel->GetEncryptionProtocolStr()));
  if (error.code != VAVO_ERROR::SE_NO_ERROR && callback_) {
    callback_->OnConnectionError(peer_id_, remote, transport, error.code, error.message);
  }
  tunnel->Close();
  for (PeerAddr* address : AllAddresses()) {
    for (auto& [t, state] : address->transports()) {
      if (state.tunnel.get() != tunnel) continue;
      state.tunnel.reset();
      state.ResetAttempts();
    }
  }
  tunnels_.erase(it);
  UpdateBestTunnel();
  if (tunnels_.empty()) {
    if (peer_id_.IsSet() && callback_) callback_->OnPeerLost(peer_id_);
    ResetAllAttempts();
  }
}

void DiscoveryPeer::OnIncomingSocket(TunnelConnection* /*tunnel*/, TunnelledSocket* socket) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (callback_) callback_->OnIncomingConnection(peer_id_, socket->shared_from_this());
}

// ---- Resets, merge, expiry ----

void DiscoveryPeer::ResetRelayAttempts() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (relay1_) relay1_->ResetAttempts();
  if (relay2_) relay2_->ResetAttempts();
  created_ = Now();
}

void DiscoveryPeer::ResetAllAttempts() {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const auto& address : addresses_) address->ResetAttempts();
  if (tunnels_.empty()) ResetRelayAttempts();
}

void DiscoveryPeer::Merge(DiscoveryPeer& other) {
  ZUZA_DCHECK_CORE_LOCKED();
  Log("Merge peer");
  for (const auto& address : other.addresses_) {
    const bool listed = std::any_of(addresses_.begin(), addresses_.end(), [&](const std::shared_ptr<PeerAddr>& a) {
      return a->address().Equals(address->address());
    });
    if (listed) continue;
    auto copy = std::make_shared<PeerAddr>(discovery_settings_);
    copy->SetAddress(address->address());
    addresses_.push_back(std::move(copy));
  }
  for (auto it = other.tunnels_.begin(); it != other.tunnels_.end();) {
    const std::shared_ptr<TunnelConnection> tunnel = *it;
    const SockAddr remote = tunnel->GetDstAddr();
    const bool duplicate = std::any_of(tunnels_.begin(), tunnels_.end(),
                                       [&](const std::shared_ptr<TunnelConnection>& t) { return t->Compare(*tunnel) == 0; });
    if (duplicate) {
      Log("Ignored tunnel[%p] to %A/%s(%s) - out: %d, total tunnels: %lu", static_cast<const void*>(tunnel.get()),
          &remote, tunnel->GetTransportStr(), Text(tunnel->GetEncryptionProtocolStr()), tunnel->IsOutgoing() ? 1 : 0,
          static_cast<unsigned long>(tunnels_.size()));
      ++it;
      continue;
    }
    BindHooks(*tunnel);
    tunnels_.push_back(tunnel);
    it = other.tunnels_.erase(it);
    Log("Merged tunnel[%p] to %A/%s(%s) - out: %d, total tunnels: %lu", static_cast<const void*>(tunnel.get()),
        &remote, tunnel->GetTransportStr(), Text(tunnel->GetEncryptionProtocolStr()), tunnel->IsOutgoing() ? 1 : 0,
        static_cast<unsigned long>(tunnels_.size()));
  }
  version_ = std::max(version_, other.version_);
  UpdateBestTunnel();
  known_host_addresses_.insert(other.known_host_addresses_.begin(), other.known_host_addresses_.end());
}

bool DiscoveryPeer::IsExpired() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!tunnels_.empty()) return false;
  for (const auto& address : addresses_) {
    if (!address->IsExpired()) return false;
  }
  if (peer_id_.IsSet() && discovery_settings_->IsRelayUsable()) {
    if (relay1_ && !relay1_->IsExpired()) return false;
    if (relay2_ && !relay2_->IsExpired()) return false;
  }
  return true;
}

// ---- Figures ----

uint64_t DiscoveryPeer::GetTransferSpeeds() const {
  ZUZA_DCHECK_CORE_LOCKED();
  uint32_t up = 0;
  uint32_t down = 0;
  for (const auto& tunnel : tunnels_) {
    const int activity = tunnel->GetActivity();
    if ((activity & 0xff) != 0) up += static_cast<uint32_t>(std::max(0, tunnel->GetUpSpeed()));
    if ((activity >> 8) != 0) down += static_cast<uint32_t>(std::max(0, tunnel->GetDownSpeed()));
  }
  return static_cast<uint64_t>(down) << 32 | up;
}

int64_t DiscoveryPeer::GetSendBufferSize() const {
  ZUZA_DCHECK_CORE_LOCKED();
  int64_t total = 0;
  for (const auto& tunnel : tunnels_) total += std::max<int64_t>(0, tunnel->GetSendBufSize());
  return total;
}

void DiscoveryPeer::DumpLog(BencodedDict& dict) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<TunnelConnection> best = GetFirstTunnel();
  const int activity = best ? best->GetActivity() : 0;
  log_->Dump(dict, best.get(), (activity & 0xff) != 0, (activity >> 8) != 0);
}

}  // namespace zuza
