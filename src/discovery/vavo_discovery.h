#pragma once
// VavoDiscovery: finds the other devices of one folder (one share id) and
// keeps one DiscoveryPeer for each. Peers come from incoming tunnel
// requests, LAN pings, tracker replies and known hosts, and from the
// in-process pairing of two folders of the same share in this process. The
// owner hears what the peers report through VavoDiscoveryCallback.
//
// Every discovery is an entry of the share registry from the end of its
// constructor to the start of its destructor; the process-wide operations
// (OnSecondsTickAll, DispatchLanPacket, ResetPingCounters,
// AnyWantsTrackerPeers) walk the registry.
//
// Threads: the core message thread only, under the core lock, for every
// operation, the static ones included (they read the registry's list
// without its mutex: only that thread changes it). GetFolderKey is the one
// call that may come from another thread (the registry's lookup).
// Ownership: the owner holds the discovery; the discovery holds its peers
// (through shared pointers, so a peer may outlive a table change while it
// is being worked on). The callback and discovery settings are not owned
// and outlive the discovery (the owner clears the callback before it goes).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "discovery/tracker_message_listener.h"
#include "discovery/tunnel_check_connection_callback.h"
#include "discovery/tunnelled_socket_opener.h"
#include "discovery/vavo_packet_handler_list.h"
#include "identity/peer_id.h"
#include "settings/settings_view.h"
#include "share_registry/share_registry.h"

namespace zuza {

class BencodedDict;
class DiscoveryPeer;
class DiscoverySettings;
class FolderConfig;
class FolderKey;
class PeerAddressTable;
class RunContext;
class TunnelConnection;
class VavoDiscoveryCallback;

// The folder state's view of its discovery. Every operation is optional.
class VavoDiscoveryStateListener {
 public:
  virtual ~VavoDiscoveryStateListener() = default;
  virtual void OnDiscoveryDestroyed() {}
  virtual void OnTrackerError(const AddressPair& /*tracker*/, const Tracker::ConnectionErrors& /*errors*/) {}
  // count: the peers taken from the reply.
  virtual void OnTrackerPeers(const AddressPair& /*tracker*/, size_t /*count*/) {}
};

class VavoDiscovery final : public TunnelCheckConnectionCallback,
                            public Tracker::IMessageListener,
                            public ShareRegistryEntry,
                            public TunnelledSocketOpener {
 public:
  // The port every in-process pairing address carries.
  static constexpr uint16_t kInProcessPort = 8888;
  // At most this many shares are announced per ping datagram.
  static constexpr size_t kMaxSharesPerPing = 39;
  // Trackers are asked only while fewer peers are known.
  static constexpr size_t kTrackerPeersWanted = 50;

  // run_context: its settings are the folder's store (queued for pings and
  // handed to new peers). Asks trackers when wanted, pairs with every
  // registered discovery of the same share, then registers.
  VavoDiscovery(std::shared_ptr<RunContext> run_context, std::shared_ptr<FolderKey> folder_key,
                VavoDiscoveryCallback* callback, DiscoverySettings* discovery_settings);
  ~VavoDiscovery() override;
  VavoDiscovery(const VavoDiscovery&) = delete;
  VavoDiscovery& operator=(const VavoDiscovery&) = delete;

  // Replaces the callback of the discovery and of every peer; null silences
  // every event.
  void SetCallback(VavoDiscoveryCallback* callback);
  void SetStateListener(std::weak_ptr<VavoDiscoveryStateListener> listener) { state_listener_ = std::move(listener); }

  // ---- Queries ----
  std::shared_ptr<DiscoveryPeer> FindPeer(const PeerID& peer) const;
  // The best tunnel of the peer; null without such a peer or tunnel.
  TunnelConnection* GetPeerTunnel(const PeerID& peer) const;
  // Low 32 bits: sending speeds; high 32 bits: receiving speeds (each wraps).
  uint64_t GetTransferSpeeds() const;
  int64_t GetSendBufferSize() const;
  // Every identified peer's log under its Base32 id (the live log replacing
  // an expired one), then the remaining expired logs.
  void DumpLog(BencodedDict& dict);
  // folder_defaults.use_tracker on and fewer than kTrackerPeersWanted peers.
  bool WantsTrackerPeers() const;
  static bool AnyWantsTrackerPeers();
  const std::vector<std::shared_ptr<DiscoveryPeer>>& peers() const { return peers_; }
  uint32_t ping_counter() const { return ping_counter_; }

  // ---- Peer table ----
  // A new unidentified peer for the address, unless some peer lists it
  // already (as an address or a known host) or it is this device's own
  // (own_addresses.h; logged the first time); no peer limit.
  std::shared_ptr<DiscoveryPeer> AddKnownHost(const SockAddr& address);
  // A new peer of the id at the address, within the peer limit, unless a
  // peer lists the address or has the id, or the address is this device's.
  void AddPeer(const SockAddr& address, const PeerID& peer);
  // Merges later records of one id into the first; drops expired peers.
  void ExpirePeers();
  // The first peer of the id leaves the table, its loss told to the
  // callback once; the folder drops a device its access list withdrew.
  void RemovePeer(const PeerID& peer);
  void RequestTrackerPeers();

  // ---- Ticks and LAN ----
  void OnSecondsTick();
  // The seconds tick of every registered discovery, then the pings;
  // settings gives the pings' port.
  static void OnSecondsTickAll(SettingsView settings);
  // Offers a LAN packet to every registered discovery; true when any took it.
  static bool DispatchLanPacket(const BencodedDict& packet, const VavoPacketContext& context);
  // The handler of the process-wide packet list that runs
  // DispatchLanPacket; made on first use, never destroyed.
  static VavoPacketHandler* LanPacketHandler();
  // Every discovery announces itself on its next three ticks again.
  static void ResetPingCounters();
  // Sends the queued shares (at most kMaxSharesPerPing per datagram kind)
  // and empties the queue. settings gives the port they announce.
  static void SendLanPings(SettingsView settings);
  // Whether the packet was a ping for this share.
  bool OnLanPacket(const BencodedDict& packet, const VavoPacketContext& context);
  // The shares waiting for the next ping (tests).
  static size_t QueuedPingCount();
  // Process-wide statistics: the usage counters "ppr" and "tpr".
  static uint64_t LanPingsAccepted();
  static uint64_t TrackerRepliesAccepted();

  // ---- TunnelCheckConnectionCallback: incoming requests ----
  void OnTunnelData(TunnelCheckConnection* connection) override;
  void OnTunnelMessage(TunnelCheckConnection* connection, const BencodedDict& message) override;
  void OnTunnelConnected(TunnelCheckConnection* connection) override;
  void OnTunnelError(TunnelCheckConnection* connection) override;

  // ---- Tracker::IMessageListener ----
  void OnTrackerError(const AddressPair& tracker, const Tracker::ConnectionErrors& errors) override;
  void OnTrackerMessage(const AddressPair& tracker, const BencodedDict& message) override;

  // ---- ShareRegistryEntry ----
  std::shared_ptr<FolderKey> GetFolderKey() const override { return folder_key_; }
  TunnelCheckConnectionCallback* GetTunnelCheckConnectionCallback() override { return this; }

  // ---- TunnelledSocketOpener ----
  const TransferSettings& socket_settings() const override;
  bool OpenTunneledConnection(const PeerID& peer_id, const std::shared_ptr<TunnelledSocket>& socket) override;

 private:
  void OnPing(const BencodedDict& packet, const VavoPacketContext& context);
  void QueueLanPing();
  void RefreshFolderConfig();
  std::shared_ptr<DiscoveryPeer> MakePeer(const PeerID& peer);
  bool ListsAddress(const SockAddr& address) const;
  PeerID OwnPeerId() const;
  void Log(const char* format, ...) const;

  std::shared_ptr<RunContext> run_context_;
  std::shared_ptr<FolderKey> folder_key_;
  std::shared_ptr<FolderConfig> folder_config_;
  VavoDiscoveryCallback* callback_;  // not owned
  std::weak_ptr<VavoDiscoveryStateListener> state_listener_;
  uint32_t ping_counter_ = 0;
  std::vector<std::shared_ptr<DiscoveryPeer>> peers_;
  // Keyed by the id's bytes, in bytewise order.
  std::map<std::array<uint8_t, PeerID::kSize>, std::shared_ptr<PeerAddressTable>> expired_logs_;
  DiscoverySettings* discovery_settings_;  // not owned
  // Known hosts found to be this device's own address, each logged once.
  std::set<SockAddr, SockAddrLess> own_known_hosts_;
};

}  // namespace zuza
