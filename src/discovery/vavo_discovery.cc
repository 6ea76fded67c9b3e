#include "discovery/vavo_discovery.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "base/random_generator.h"
#include "base/strfmt.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "core/run_context.h"
#include "core/usage_counters.h"
#include "crypto/x509.h"
#include "discovery/discovery_peer.h"
#include "discovery/discovery_settings.h"
#include "discovery/external_port.h"
#include "discovery/interface_priority.h"
#include "discovery/log_key.h"
#include "discovery/own_addresses.h"
#include "discovery/peer_addr.h"
#include "discovery/peers_policy.h"
#include "discovery/tracker_controller.h"
#include "discovery/tracker_reply.h"
#include "discovery/tunnel_check_connection.h"
#include "discovery/tunnel_connection.h"
#include "discovery/vavo_discovery_callback.h"
#include "encryption/base_tls_encrypt_handler.h"
#include "encryption/encrypt_handler_pipe.h"
#include "folder_config/folder_config.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "lan_discovery/lan_discovery.h"
#include "logging/debug_options.h"
#include "net/vavo_packet.h"
#include "netconfig/network_state.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint32_t kDiscoveryLog = 0x4000;

// Share id -> the settings store of the discovery that queued it. Core
// message thread only. The store, not the discovery, is held, so a share
// queued by a discovery that went since is still announced once.
// Bytewise order, as the vector's own, spelled out: GCC 12 at -O3 takes the
// library's three-way compare of two vectors for an overread.
struct ShareIdOrder {
  bool operator()(const ByteVector& a, const ByteVector& b) const {
    const size_t common = std::min(a.size(), b.size());
    const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return order != 0 ? order < 0 : a.size() < b.size();
  }
};

using PingQueue = std::map<ByteVector, std::shared_ptr<TransferSettings>, ShareIdOrder>;

PingQueue& PendingPings() {
  static NoDestructor<PingQueue> queue;
  return *queue;
}

size_t PeersLimit(SettingsView settings) {
  const int32_t limit = settings->transfer_peers_limit.load(std::memory_order_relaxed);
  return limit > 0 ? static_cast<size_t>(limit) : 0;
}

std::vector<VavoDiscovery*> RegisteredDiscoveries() {
  std::vector<VavoDiscovery*> all;
  for (ShareRegistryEntry* entry : ShareRegistry::Get().GetAll()) {
    if (auto* discovery = dynamic_cast<VavoDiscovery*>(entry)) all.push_back(discovery);
  }
  return all;
}

bool SameBytes(std::optional<std::string_view> bytes, const ByteVector& id) {
  return bytes && bytes->size() == id.size() && std::memcmp(bytes->data(), id.data(), id.size()) == 0;
}

// The name a certificate-managed folder's peers know this device by: the
// common name of its access certificate.
ByteVector OwnCertificateName(const FolderKey& key) {
  const auto* managed = dynamic_cast<const ManagedFolderKey*>(&key);
  if (!managed || !managed->GetAccessCertificate()) return {};
  return managed->GetAccessCertificate()->GetSubjectCommonName();
}

// Whether the folder's access list revoked the certificate the remote end
// of the connection proved. A connection without a TLS layer proved none.
bool IsPeerCertificateRevoked(const FolderKey& key, const TunnelCheckConnection& connection) {
  const auto* managed = dynamic_cast<const ManagedFolderKey*>(&key);
  if (!managed) return false;
  const auto* encryption = dynamic_cast<const EncryptHandlerPipe*>(connection.lower());
  const auto* tls = encryption ? dynamic_cast<const BaseTLSEncryptHandler*>(encryption->handler()) : nullptr;
  if (!tls) return false;
  const std::shared_ptr<X509VavoCertificate> certificate = tls->GetPeerCertificate();
  const std::shared_ptr<FolderACL> acl = managed->GetACL();
  return certificate && acl && !acl->IsCertificateNotRevoked(*certificate);
}

}  // namespace

VavoDiscovery::VavoDiscovery(std::shared_ptr<RunContext> run_context, std::shared_ptr<FolderKey> folder_key,
                             VavoDiscoveryCallback* callback, DiscoverySettings* discovery_settings)
    : run_context_(std::move(run_context)),
      folder_key_(std::move(folder_key)),
      folder_config_(folder_key_
                         ? FolderConfig::ClaimForFolderKey(*folder_key_, run_context_->main_settings())
                         : nullptr),
      callback_(callback),
      discovery_settings_(discovery_settings) {
  // No tracker is asked here: the folder that makes this discovery may not
  // have its switches yet (vavo.conf's are applied after the folder is made
  // or loaded, under the same core lock hold). The first seconds tick asks,
  // and ticks take the core lock too, so they see the applied switches.
  // Pairing with the other folders of this share in this process: each side
  // gets an unidentified peer at one fresh in-process address, over which
  // the two first exchanges meet.
  if (folder_key_) {
    const ByteVector& own_id = folder_key_->GetKeyId();
    for (VavoDiscovery* other : RegisteredDiscoveries()) {
      if (other == this || !other->folder_key_ || other->folder_key_->GetKeyId() != own_id) continue;
      SockAddr address;
      address.family = SockAddr::kFamilyInProcess;
      RandomFill(std::span<uint8_t>(address.address, sizeof address.address));
      address.port = kInProcessPort;
      const std::shared_ptr<DiscoveryPeer> here = AddKnownHost(address);
      const std::shared_ptr<DiscoveryPeer> there = other->AddKnownHost(address);
      // No handshake tells these two what a tunnel's handshake would: the
      // certificate name, and whether the far folder can read the data.
      if (folder_key_->IsManaged()) {
        const ByteVector name = OwnCertificateName(*folder_key_);
        if (here) here->set_certificate_name(name);
        if (there) there->set_certificate_name(name);
      } else {
        if (there && folder_key_->IsEncryptedReplica()) there->set_encrypted_peer(true);
        if (here && !other->folder_key_->IsManaged() && other->folder_key_->IsEncryptedReplica()) {
          here->set_encrypted_peer(true);
        }
      }
    }
  }
  ShareRegistry::Get().Add(this);
}

VavoDiscovery::~VavoDiscovery() {
  Tracker::Controller::Instance().RemoveListener(this);
  for (const auto& peer : peers_) peer->SetCallback(nullptr);
  if (const auto listener = state_listener_.lock()) listener->OnDiscoveryDestroyed();
  ShareRegistry::Get().Remove(this);
  expired_logs_.clear();
  peers_.clear();
}

void VavoDiscovery::Log(const char* format, ...) const {
  if (!(GetLogMask() & kDiscoveryLog)) return;
  const StringSerializable& key = LogKeyOf(folder_key_.get());
  va_list args;
  va_start(args, format);
  LogHeadedV(LogFilter::kMasked, kDiscoveryLog, format, args, "SD[%O]: ", &key);
  va_end(args);
}

PeerID VavoDiscovery::OwnPeerId() const { return PeerIdOrLocal(folder_key_ ? folder_key_->GetPeerId() : PeerID()); }

void VavoDiscovery::SetCallback(VavoDiscoveryCallback* callback) {
  callback_ = callback;
  for (const auto& peer : peers_) peer->SetCallback(callback);
}

const TransferSettings& VavoDiscovery::socket_settings() const { return *run_context_->settings(); }

// ---- Queries ----

std::shared_ptr<DiscoveryPeer> VavoDiscovery::FindPeer(const PeerID& peer) const {
  for (const auto& candidate : peers_) {
    if (candidate->peer_id() == peer) return candidate;
  }
  return nullptr;
}

TunnelConnection* VavoDiscovery::GetPeerTunnel(const PeerID& peer) const {
  const std::shared_ptr<DiscoveryPeer> found = FindPeer(peer);
  return found ? found->GetFirstTunnel().get() : nullptr;
}

uint64_t VavoDiscovery::GetTransferSpeeds() const {
  uint32_t up = 0;
  uint32_t down = 0;
  for (const auto& peer : peers_) {
    const uint64_t speeds = peer->GetTransferSpeeds();
    up += static_cast<uint32_t>(speeds);
    down += static_cast<uint32_t>(speeds >> 32);
  }
  return uint64_t{down} << 32 | up;
}

int64_t VavoDiscovery::GetSendBufferSize() const {
  int64_t total = 0;
  for (const auto& peer : peers_) total += peer->GetSendBufferSize();
  return total;
}

void VavoDiscovery::DumpLog(BencodedDict& dict) {
  for (const auto& peer : peers_) {
    if (!peer->peer_id().IsSet()) continue;
    peer->DumpLog(*dict.AddDict(peer->peer_id().ToBase32().c_str()));
    expired_logs_.erase(peer->peer_id().bytes());
  }
  for (const auto& [id, log] : expired_logs_) {
    const std::string name = PeerID::FromBytes(std::span<const uint8_t>(id.data(), id.size())).ToBase32();
    log->Dump(*dict.AddDict(name.c_str()), nullptr, false, false);
  }
}

bool VavoDiscovery::WantsTrackerPeers() const {
  return run_context_->settings()->Get<bool>(kFolderDefaultsUseTracker) && peers_.size() < kTrackerPeersWanted;
}

bool VavoDiscovery::AnyWantsTrackerPeers() {
  for (VavoDiscovery* discovery : RegisteredDiscoveries()) {
    if (discovery->WantsTrackerPeers()) return true;
  }
  return false;
}

// ---- Peer table ----

std::shared_ptr<DiscoveryPeer> VavoDiscovery::MakePeer(const PeerID& peer) {
  return std::make_shared<DiscoveryPeer>(run_context_, peer, folder_key_, callback_, discovery_settings_);
}

bool VavoDiscovery::ListsAddress(const SockAddr& address) const {
  for (const auto& peer : peers_) {
    for (const auto& listed : peer->addresses()) {
      if (listed->address().Equals(address)) return true;
    }
  }
  return false;
}

std::shared_ptr<DiscoveryPeer> VavoDiscovery::AddKnownHost(const SockAddr& address) {
  if (IsOwnAddress(address, run_context_->main_settings())) {
    // The same list on every device names this one too.
    if (own_known_hosts_.insert(address).second) Log("Known host %A is this device's own address, skipped", &address);
    return nullptr;
  }
  if (ListsAddress(address)) return nullptr;
  for (const auto& peer : peers_) {
    if (peer->HasKnownHostAddress(address)) return nullptr;
  }
  std::shared_ptr<DiscoveryPeer> peer = MakePeer(PeerID());
  peers_.push_back(peer);
  peer->AddAddress(address, true);
  peer->log().AddSource(address, PeerAddressTable::kKnownHost);
  peer->AddKnownHostAddress(address);
  return peer;
}

void VavoDiscovery::AddPeer(const SockAddr& address, const PeerID& peer) {
  if (peers_.size() > PeersLimit(run_context_->main_settings())) {
    Log("Max peers reached, skipping peer %A", &address);
    return;
  }
  if (ListsAddress(address) || FindPeer(peer) || IsOwnAddress(address, run_context_->main_settings()))
    return;
  std::shared_ptr<DiscoveryPeer> added = MakePeer(peer);
  peers_.push_back(added);
  added->AddAddress(address, true);
}

void VavoDiscovery::ExpirePeers() {
  // Removed peers are released only after the walk: their destructors call
  // the owner, which may look at the table.
  std::vector<std::shared_ptr<DiscoveryPeer>> gone;
  for (size_t i = 0; i < peers_.size();) {
    const std::shared_ptr<DiscoveryPeer> peer = peers_[i];
    if (peer->peer_id().IsSet()) {
      for (size_t j = i + 1; j < peers_.size();) {
        if (peers_[j]->peer_id() != peer->peer_id()) {
          ++j;
          continue;
        }
        std::shared_ptr<DiscoveryPeer> later = peers_[j];
        peers_.erase(peers_.begin() + static_cast<ptrdiff_t>(j));
        later->SetCallback(nullptr);
        peer->Merge(*later);
        gone.push_back(std::move(later));
      }
    }
    if (peer->IsExpired()) {
      if (peer->peer_id().IsSet()) {
        expired_logs_[peer->peer_id().bytes()] = peer->shared_log();
        Log("peer %s expired", peer->peer_id().ToBase32().c_str());
      }
      peers_.erase(peers_.begin() + static_cast<ptrdiff_t>(i));
      gone.push_back(peer);
      continue;
    }
    ++i;
  }
}

void VavoDiscovery::RemovePeer(const PeerID& peer) {
  const auto found =
      std::find_if(peers_.begin(), peers_.end(), [&](const auto& candidate) { return candidate->peer_id() == peer; });
  if (found == peers_.end()) return;
  // Held past the erase: the peer's destructor may look at the table, and
  // it must not tell the loss a second time.
  const std::shared_ptr<DiscoveryPeer> gone = *found;
  gone->SetCallback(nullptr);
  peers_.erase(found);
  if (callback_) callback_->OnPeerLost(peer);
}

void VavoDiscovery::RequestTrackerPeers() {
  if (!folder_key_) return;
  Tracker::Controller::Instance().RequestPeers(folder_key_, this, discovery_settings_->GetLabels(),
                                               run_context_->main_settings());
}

void VavoDiscovery::RefreshFolderConfig() {
  if (!folder_config_ || !folder_key_) return;
  const TransferSettings& settings = *run_context_->settings();
  if (settings.Get<bool>(kFolderDefaultsUseTracker) ||
      (settings.Get<bool>(kFolderDefaultsUseRelay) && !HasFeature(kFeatureNoRelay))) {
    folder_config_->RequestIfDue(*folder_key_, run_context_);
  }
}

// ---- Ticks and LAN ----

void VavoDiscovery::OnSecondsTick() {
  ExpirePeers();
  const NetworkState& network = NetworkState::GetCurrent();
  if (network.type == NetworkState::ConnectionType::NO_NETWORK) return;
  if (network.IsLanType() &&
      run_context_->main_settings()->net_allow_lan_connections.load(std::memory_order_relaxed)) {
    // Held at 4 once reached: the share is announced on three ticks only.
    if (ping_counter_ < 4) ++ping_counter_;
    if (ping_counter_ < 4) QueueLanPing();
  }
  // A peer's checks may call the owner, which may change the table.
  const std::vector<std::shared_ptr<DiscoveryPeer>> snapshot = peers_;
  for (const auto& peer : snapshot) peer->CheckConnections();
  RefreshFolderConfig();
  if (WantsTrackerPeers()) RequestTrackerPeers();
}

void VavoDiscovery::QueueLanPing() {
  if (!folder_key_) return;
  PendingPings().emplace(folder_key_->GetKeyId(), run_context_->settings());
}

void VavoDiscovery::OnSecondsTickAll(SettingsView settings) {
  for (VavoDiscovery* discovery : RegisteredDiscoveries()) discovery->OnSecondsTick();
  SendLanPings(settings);
}

void VavoDiscovery::ResetPingCounters() {
  for (VavoDiscovery* discovery : RegisteredDiscoveries()) discovery->ping_counter_ = 0;
}

size_t VavoDiscovery::QueuedPingCount() { return PendingPings().size(); }
uint64_t VavoDiscovery::LanPingsAccepted() { return GetUsageCounters().Get(UsageCounters::Counter::kLanPings); }
uint64_t VavoDiscovery::TrackerRepliesAccepted() {
  return GetUsageCounters().Get(UsageCounters::Counter::kTrackerPeerLists);
}

void VavoDiscovery::SendLanPings(SettingsView settings) {
  auto& queue = PendingPings();
  if (!NetworkState::GetCurrent().IsLanType()) {
    queue.clear();
    return;
  }
  if (queue.empty()) return;
  LogMasked(kDiscoveryLog, "Sending ping for %d shares", static_cast<int>(queue.size()));
  BencodedDict multicast;
  multicast.SetStringObj("m", "ping");
  const PeerID own = GetLocalPeerId();
  multicast.SetString("peer", own.bytes().data(), PeerID::kSize);
  multicast.SetInt("port", settings->actual_bind_port.load(std::memory_order_relaxed));
  BencodedDict broadcast = multicast;
  BencodedList* multicast_shares = multicast.AddList("shares");
  BencodedList* broadcast_shares = broadcast.AddList("shares");
  for (size_t picked = 0; picked < kMaxSharesPerPing && !queue.empty(); ++picked) {
    auto entry = queue.begin();
    std::advance(entry, static_cast<size_t>(std::rand()) % queue.size());
    const int32_t mode = entry->second ? entry->second->Get<int32_t>(kFolderDefaultsLanDiscoveryMode) : 0;
    if (LANDiscovery::IsMulticastMode(mode)) multicast_shares->AppendBytes(entry->first);
    if (LANDiscovery::IsBroadcastMode(mode)) broadcast_shares->AppendBytes(entry->first);
    queue.erase(entry);
  }
  queue.clear();
  if (multicast_shares->Size() > 0) {
    const ByteVector packet = BuildVavoPacket(multicast, VavoPacketKind::kDrumo);
    LANDiscovery::Instance().SendMulticast(packet);
  }
  if (broadcast_shares->Size() > 0) {
    const ByteVector packet = BuildVavoPacket(broadcast, VavoPacketKind::kDrumo);
    LANDiscovery::Instance().SendBroadcast(packet);
  }
}

bool VavoDiscovery::DispatchLanPacket(const BencodedDict& packet, const VavoPacketContext& context) {
  bool taken = false;
  for (VavoDiscovery* discovery : RegisteredDiscoveries()) {
    if (discovery->OnLanPacket(packet, context)) taken = true;
  }
  return taken;
}

VavoPacketHandler* VavoDiscovery::LanPacketHandler() {
  class Handler final : public VavoPacketHandler {
   public:
    bool OnVavoPacket(const BencodedDict& packet, const VavoPacketContext& context) override {
      return DispatchLanPacket(packet, context);
    }
  };
  static NoDestructor<Handler> handler;
  return handler.get();
}

bool VavoDiscovery::OnLanPacket(const BencodedDict& packet, const VavoPacketContext& context) {
  if (HasFeature(kFeatureRelayOnly) || !folder_key_) return false;
  const ByteVector& share = folder_key_->GetKeyId();
  bool ours = SameBytes(BytesOf(packet, "share"), share);
  if (!ours) {
    if (const BencodedList* shares = packet.GetListConst("shares")) {
      for (size_t i = 0; i < shares->Size() && !ours; ++i) ours = SameBytes(BytesOf(*shares, i), share);
    }
  }
  if (!ours) return false;
  if (BytesOf(packet, "m") != std::optional<std::string_view>("ping")) return false;
  OnPing(packet, context);
  return true;
}

void VavoDiscovery::OnPing(const BencodedDict& packet, const VavoPacketContext& context) {
  ExpirePeers();
  if (!LANDiscovery::IsPacketAllowed(*run_context_->settings(), context.destination)) return;
  const std::optional<PeerID> id = IdOf(packet, "peer");
  if (!LOG_ASSERT(id.has_value())) return;
  if (*id == OwnPeerId()) return;
  SockAddr address = context.source;
  const int64_t port = packet.GetInt64("port", 0);
  if (port > 0 && port <= 0xFFFF) address.port = static_cast<uint16_t>(port);
  if (discovery_settings_->IsPeerRefused(*id)) {
    Log("Got ping from disallowed peer %A (%H)", &address, id->bytes().data());
    return;
  }
  Log("Got ping from peer %A (%H)", &address, id->bytes().data());
  GetUsageCounters().Add(UsageCounters::Counter::kLanPings);
  std::shared_ptr<DiscoveryPeer> peer = FindPeer(*id);
  const bool is_new = !peer;
  if (is_new) {
    if (peers_.size() > PeersLimit(run_context_->main_settings())) {
      Log("Max peers reached, skipping ping from peer %A", &address);
      return;
    }
    peer = MakePeer(*id);
    peers_.push_back(peer);
  }
  if (peer->version() == DiscoveryPeer::kInitialVersion) {
    peer->set_version(context.kind == VavoPacketKind::kDrumo ? 0x02050000u : DiscoveryPeer::kInitialVersion);
  }
  peer->AddAddress(address, true);
  peer->log().AddSource(address, PeerAddressTable::kLan);
  // Another record at this address stood for an earlier device there. A
  // ping proves nothing (it is not authenticated), so a record that holds a
  // live tunnel keeps it.
  std::vector<std::shared_ptr<DiscoveryPeer>> gone;
  for (size_t i = 0; i < peers_.size();) {
    const std::shared_ptr<DiscoveryPeer>& other = peers_[i];
    bool listed = false;
    if (other != peer && other->tunnels().empty()) {
      for (const auto& listed_address : other->addresses()) {
        if (listed_address->address().Equals(address)) listed = true;
      }
    }
    if (!listed) {
      ++i;
      continue;
    }
    Log("Removing peer %H - has the same addr as %H/%A", other->peer_id().bytes().data(), id->bytes().data(),
        &address);
    gone.push_back(other);
    peers_.erase(peers_.begin() + static_cast<ptrdiff_t>(i));
  }
  if (is_new) peer->CheckConnections();
}

// ---- Tracker replies ----

void VavoDiscovery::OnTrackerError(const AddressPair& tracker, const Tracker::ConnectionErrors& errors) {
  if (const auto listener = state_listener_.lock()) listener->OnTrackerError(tracker, errors);
}

void VavoDiscovery::OnTrackerMessage(const AddressPair& tracker, const BencodedDict& message) {
  ExpirePeers();
  // A tracker's bytes: a reply without a peers list, or an entry without a
  // valid id, is the tracker's fault and is passed over.
  std::optional<std::vector<TrackerReplyPeer>> entries = ReadTrackerReplyPeers(message);
  if (!entries) return;
  Log("Got list of %d peers", static_cast<int>(message.GetListConst("peers")->Size()));
  GetUsageCounters().Add(UsageCounters::Counter::kTrackerPeerLists);
  const PeerID own = OwnPeerId();
  std::vector<std::shared_ptr<DiscoveryPeer>> result;
  for (TrackerReplyPeer& entry : *entries) {
    const PeerID& id = entry.id;
    if (id == own) continue;
    const int index = static_cast<int>(entry.index);
    if (discovery_settings_->IsPeerRefused(id)) {
      Log("Peer %d - id: %H - disallowed", index, id.bytes().data());
      continue;
    }
    Log("Peer %d - id: %H", index, id.bytes().data());
    std::shared_ptr<DiscoveryPeer> peer;
    bool is_new = false;
    const auto found = std::find_if(peers_.begin(), peers_.end(),
                                    [&](const std::shared_ptr<DiscoveryPeer>& p) { return p->peer_id() == id; });
    if (found != peers_.end()) {
      peer = *found;
      peers_.erase(found);
    } else {
      peer = MakePeer(id);
      is_new = true;
    }
    for (const SockAddr& address : entry.addresses) {
      if (PeerAddr::IsUnspecified(address) || address.IsLoopback() ||
          IsOwnAddress(address, run_context_->main_settings()))
        continue;
      Log("Peer %d - addr: %A", index, &address);
      peer->AddAddress(address, true);
      peer->log().AddSource(address, PeerAddressTable::kTracker);
    }
    if (is_new) peer->CheckConnections();
    if (peer->tunnels().empty()) peer->ResetRelayAttempts();
    result.push_back(std::move(peer));
  }
  const size_t limit = PeersLimit(run_context_->main_settings());
  std::vector<std::shared_ptr<DiscoveryPeer>> gone;
  const size_t sum = peers_.size() + result.size();
  if (sum > limit) {
    for (size_t n = sum - limit; n > 0 && !peers_.empty(); --n) {
      uint64_t random = 0;
      uint8_t bytes[8];
      RandomFill(bytes);
      std::memcpy(&random, bytes, sizeof random);
      const size_t index = static_cast<size_t>(random % peers_.size());
      Log("Removing peer %H (limit)", peers_[index]->peer_id().bytes().data());
      gone.push_back(peers_[index]);
      peers_.erase(peers_.begin() + static_cast<ptrdiff_t>(index));
    }
    while (result.size() > limit) {
      gone.push_back(result.back());
      result.pop_back();
    }
  }
  const size_t taken = result.size();
  for (auto& peer : result) peers_.push_back(std::move(peer));
  // "ea": this device's IPv4 address and port as the tracker saw them.
  if (const std::optional<std::string_view> seen = BytesOf(message, "ea"); seen && seen->size() == 6) {
    if (const std::optional<SockAddr> external = CompactAddress(seen)) SetReportedExternalPort(external->port);
  }
  if (const auto listener = state_listener_.lock()) listener->OnTrackerPeers(tracker, taken);
}

// ---- Incoming requests ----

void VavoDiscovery::OnTunnelData(TunnelCheckConnection* /*connection*/) {}
void VavoDiscovery::OnTunnelConnected(TunnelCheckConnection* /*connection*/) {}

void VavoDiscovery::OnTunnelError(TunnelCheckConnection* connection) {
  const DataPipeError error = connection->error();
  if (callback_) {
    callback_->OnConnectionError(connection->remote_peer_id(), connection->GetDstAddr(), connection->GetTransport(),
                                 error.code, error.message);
  }
  connection->Close();
}

void VavoDiscovery::OnTunnelMessage(TunnelCheckConnection* connection, const BencodedDict& message) {
  // Timed out or closed before its request: nothing to answer.
  if (message.Size() == 0) {
    connection->Close();
    return;
  }
  const SockAddr remote = connection->GetDstAddr();
  if (!discovery_settings_->IsTransportAllowed(connection->GetTransport(), remote)) {
    const std::string text = FormatString("Protocol %s is disabled", connection->GetTransportStr());
    Log("%s", text.c_str());
    DataPipeError error;
    error.InitWithText(VAVO_ERROR::SE_NET_PROTOCOL_DISABLED, "VavoDiscovery", text);
    connection->CloseWithError(error);
    return;
  }
  const std::optional<PeerID> id = IdOf(message, "p");
  if (id && *id == OwnPeerId()) {
    Log("Remote's peerid equals to our peerid");
    // The request may be an attempt of this very process: the attempt that
    // sent it learns so here, as the close alone would tell it nothing.
    const SockAddr from = connection->GetDstAddr();
    const TRANSPORT transport = connection->GetTransport();
    bool ended = false;
    for (VavoDiscovery* discovery : RegisteredDiscoveries()) {
      for (const auto& peer : discovery->peers_) {
        if (peer->EndSelfConnection(from, transport)) {
          ended = true;
          break;
        }
      }
      if (ended) break;
    }
    connection->Close();
    return;
  }
  if (connection->state() != DataPipe::State::kConnected || connection->IsOutgoing() || !message.Find("m") ||
      message.GetString("m") != "tunnel_connect") {
    connection->Close();
    return;
  }
  // The connection is left to its own time-out.
  if (!LOG_ASSERT(id.has_value())) return;
  if (discovery_settings_->IsPeerRefused(*id)) {
    Log("Tunnel request from disallowed peer %H, closing", id->bytes().data());
    DataPipeError error;
    error.InitWithText(VAVO_ERROR::SE_NET_PEER_DISALLOWED, "VavoDiscovery", "Peer is not allowed");
    connection->CloseWithError(error);
    return;
  }
  std::shared_ptr<DiscoveryPeer> peer = FindPeer(*id);
  if (!peer) {
    if (peers_.size() >= PeersLimit(run_context_->main_settings())) {
      Log("Peers limit reached");
      connection->Close();
      return;
    }
    peer = MakePeer(*id);
    peers_.push_back(peer);
  }
  if (folder_key_ && folder_key_->IsManaged() && IsPeerCertificateRevoked(*folder_key_, *connection)) {
    Log("Access to folder was revoked for peer %H", id->bytes().data());
    DataPipeError error;
    error.InitWithText(VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR, "VavoDiscovery", "Access to folder was revoked");
    connection->CloseWithError(error);
    return;
  }
  const uint32_t version =
      message.GetStringPtr("v") ? ParseVersionPacked(message.GetString("v")) : DiscoveryPeer::kMissingVersion;
  peer->set_version(version);
  const int32_t priority = GetInterfacePriority(*connection) + message.GetInt("ifp", kInterfacePriorityDefault);
  const SockAddr seen = CompactAddress(BytesOf(message, "a")).value_or(SockAddr());
  // Plain data only between two local ends that both agreed to it; the
  // accept says so before the switch.
  const bool plain = TunnelConnection::IsLocalPeerAddress(seen) && TunnelConnection::IsLocalPeerAddress(remote) &&
                     !message.GetIntFlag("encryption_required", true) && !peer->MustEncrypt(*connection);
  peer->SendTunnelAccept(connection, version, plain);
  if (plain) {
    if (auto* encryption = dynamic_cast<EncryptHandlerPipe*>(connection->lower())) encryption->SetPassThrough();
    peer->AcceptPlainTunnel(connection, priority, seen);
    return;
  }
  if (const std::shared_ptr<TunnelConnection> tunnel = peer->MakeTunnel(connection, priority, seen)) {
    peer->log().OnIncomingConnection(*tunnel);
  }
}

bool VavoDiscovery::OpenTunneledConnection(const PeerID& peer_id, const std::shared_ptr<TunnelledSocket>& socket) {
  const std::shared_ptr<DiscoveryPeer> peer = FindPeer(peer_id);
  if (!peer) {
    Log("Failed to open tunneled connection to peer[%04X]: peer hasn't been found",
        static_cast<unsigned>(peer_id.ShortId()));
    return false;
  }
  const std::shared_ptr<TunnelConnection> tunnel = peer->GetFirstTunnel();
  if (!tunnel) {
    Log("Failed to open tunneled connection to peer[%04X]: there are no tunnels",
        static_cast<unsigned>(peer_id.ShortId()));
    return false;
  }
  tunnel->OpenSocket(socket);
  return true;
}

}  // namespace zuza
