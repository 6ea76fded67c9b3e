#pragma once
// DiscoveryPeer: one remote device of one folder inside the folder's
// discovery. It collects every address at which the device may be reached
// (pings, tracker replies, known hosts, incoming connections, and the relays
// the folder configuration assigns to the pair), tries the transports of
// each address at a measured pace (at most one attempt at a time per address
// and transport, four per reset, ten seconds apart, and only while the
// attempt would beat the best tunnel), runs the first exchange of each new
// connection, turns finished connections into tunnels and keeps them sorted
// best first. The owner hears of it through VavoDiscoveryCallback.
//
// Both devices order two parallel tunnels the same way: a tunnel's seen
// address is the accepting side's address on both ends, and its initiator is
// the same device on both ends (TunnelConnection::Compare).
//
// Threads: the core message thread only, under the core lock: ticks, the
// check connections' callbacks and the tunnel hooks all arrive there. No
// lock of its own.
// Ownership: held through shared pointers (the discovery's table, holders
// while a reply is processed); never deleted through the callback base. The
// run context, discovery settings and callback are not owned; the discovery
// clears the callback before it goes. Check connections hold this peer as
// their callback; the destructor closes every one it holds (which forgets
// the callback) and every tunnel (which forgets the hooks).

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "discovery/peer_addr.h"
#include "discovery/tunnel_check_connection_callback.h"
#include "identity/peer_id.h"
#include "net/peer_address_table.h"
#include "platform/vavo_error.h"

namespace zuza {

class BencodedDict;
class DiscoverySettings;
class FolderKey;
class RunContext;
class TunnelCheckConnection;
class TunnelConnection;
class TunnelledSocket;
class VavoDiscoveryCallback;

// What was learnt and tried per address of a peer.
using DiscoveryLog = PeerAddressTable;

class DiscoveryPeer final : public TunnelCheckConnectionCallback {
 public:
  using PeerAddr = zuza::PeerAddr;
  using TransportState = zuza::TransportState;

  // Relay attempts wait this long after creation (or the last relay reset),
  // giving direct paths a head start.
  static constexpr int64_t kRelayDelaySeconds = 5;
  // The version of a peer before its first exchange: 1.2.0.
  static constexpr uint32_t kInitialVersion = 0x01020000;
  // What a "v" missing from a message counts as: 1.3.0.
  static constexpr uint32_t kMissingVersion = 0x01030000;
  // Peers from 2.5.0 on read "ifp" in tunnel_accept.
  static constexpr uint32_t kLastVersionWithoutIfp = 0x0204FFFF;
  // The tunnel protocol version this side announces.
  static constexpr const char* kProtocolVersion = "3.1.2";

  // run_context: its settings are the folder's store. peer may be empty
  // (known host, in-process address): the first exchange sets it.
  DiscoveryPeer(std::shared_ptr<RunContext> run_context, const PeerID& peer, std::shared_ptr<FolderKey> folder_key,
                VavoDiscoveryCallback* callback, DiscoverySettings* discovery_settings);
  ~DiscoveryPeer();
  DiscoveryPeer(const DiscoveryPeer&) = delete;
  DiscoveryPeer& operator=(const DiscoveryPeer&) = delete;

  // Takes IPv4, IPv6 and in-process addresses that are specified; an equal
  // address already listed is reused. reset: its attempts start afresh.
  // Empty when the address was refused.
  std::shared_ptr<PeerAddr> AddAddress(const SockAddr& address, bool reset);
  // The tick: keep-alive of the best tunnel, exhausted addresses dropped,
  // attempts where due, relay addresses refreshed and tried.
  void CheckConnections();
  std::shared_ptr<TunnelConnection> GetFirstTunnel() const;
  // Low 32 bits: the up speeds of the tunnels that carry a sending stream;
  // high 32 bits: the down speeds of those carrying a receiving one. Each
  // sum wraps; speeds no layer knows count 0.
  uint64_t GetTransferSpeeds() const;
  // The send buffer sizes of every tunnel (unknown ones count 0).
  int64_t GetSendBufferSize() const;
  // The log's dump, the best tunnel marked active with its streams' activity.
  void DumpLog(BencodedDict& dict) const;
  bool HasKnownHostAddress(const SockAddr& address) const;
  void AddKnownHostAddress(const SockAddr& address) { known_host_addresses_.insert(address); }

  // Sends tunnel_accept with this side's values; "ifp" only toward peers of
  // 2.5.0 or later. encryption_required is 1 unless the connection has been
  // (or is being) switched to plain.
  void SendTunnelAccept(TunnelCheckConnection* connection, uint32_t remote_version, bool plain);
  // This end keeps the tunnel encrypted whatever the other end asks: with
  // lan_encrypt_data on, in a discovery that requires encryption, and
  // through a relay server (a third party however local its address).
  bool MustEncrypt(const TunnelCheckConnection& connection) const;
  // Replaces the check connection by a tunnel on its lower stack; empty
  // while the connection pool makes no connections.
  std::shared_ptr<TunnelConnection> MakeTunnel(TunnelCheckConnection* connection, int32_t interface_priority,
                                               const SockAddr& seen_address);
  // An incoming connection that will run unencrypted: taken from the
  // pending list and handed over to this peer, which makes the tunnel when
  // its first data arrives.
  void AcceptPlainTunnel(TunnelCheckConnection* connection, int32_t interface_priority,
                         const SockAddr& seen_address);

  // Takes the other peer's addresses, tunnels (but exact duplicates),
  // version and known-host addresses; the other is the later record of the
  // same device.
  void Merge(DiscoveryPeer& other);
  // No tunnel, every address exhausted, and (for an identified peer with
  // relays in use) both relay addresses exhausted.
  bool IsExpired();
  // Relay attempts start afresh, and wait another kRelayDelaySeconds.
  void ResetRelayAttempts();
  // Every address's attempts start afresh (without tunnels, the relays' too).
  void ResetAllAttempts();

  // The discovery that accepted a request of this device's own id from
  // local_address over the transport asks its peers whether the request is
  // one of their attempts, which then reached this very device: that
  // attempt fails saying so, its address is remembered as this device's own
  // (own_addresses.h) and is not tried again until a reset. True when the
  // attempt was this peer's.
  bool EndSelfConnection(const SockAddr& local_address, TRANSPORT transport);

  // TunnelCheckConnectionCallback.
  void OnTunnelData(TunnelCheckConnection* connection) override;
  void OnTunnelMessage(TunnelCheckConnection* connection, const BencodedDict& message) override;
  void OnTunnelConnected(TunnelCheckConnection* connection) override;
  void OnTunnelError(TunnelCheckConnection* connection) override;

  // Hooks bound into each tunnel.
  void OnTunnelLost(TunnelConnection* tunnel);
  void OnIncomingSocket(TunnelConnection* tunnel, TunnelledSocket* socket);

  const PeerID& peer_id() const { return peer_id_; }
  void SetCallback(VavoDiscoveryCallback* callback) { callback_ = callback; }
  uint32_t version() const { return version_; }
  // What the device announced (a ping's kind, an incoming tunnel_connect),
  // for the tunnels made from then on.
  void set_version(uint32_t version) { version_ = version; }
  int64_t created() const { return created_; }
  bool encrypted_peer() const { return encrypted_peer_; }
  // Set by the discovery for a peer whose folder it knows without a
  // handshake (the in-process pairing); a tunnel's handshake sets them too.
  void set_encrypted_peer(bool encrypted) { encrypted_peer_ = encrypted; }
  const ByteVector& certificate_name() const { return certificate_name_; }
  void set_certificate_name(ByteVector name) { certificate_name_ = std::move(name); }
  const std::list<std::shared_ptr<PeerAddr>>& addresses() const { return addresses_; }
  const std::shared_ptr<PeerAddr>& relay(int index) const { return index == 0 ? relay1_ : relay2_; }
  const std::list<std::shared_ptr<TunnelConnection>>& tunnels() const { return tunnels_; }
  DiscoveryLog& log() { return *log_; }
  const std::shared_ptr<DiscoveryLog>& shared_log() const { return log_; }

 private:
  // Where a check connection is held.
  struct Holder {
    PeerAddr* address = nullptr;
    TRANSPORT transport = TRANSPORT::UNKNOWN;
    TransportState* state = nullptr;
    bool handed_over = false;
  };

  // One attempt decision for the transport of the address.
  void CheckTunnel(PeerAddr& address, TRANSPORT transport);
  // The address leads back to this device: every transport without a
  // connection uses up its attempts, so the address expires.
  static void ExhaustAttempts(PeerAddr& address);
  // Logs a failed attempt and records its text for the address and
  // transport.
  void LogFailedAttempt(const TunnelCheckConnection& connection, const SockAddr& address, TRANSPORT transport,
                        VAVO_ERROR code, const std::string& text);
  bool IsBetterThanBestTunnel(const SockAddr& address, TRANSPORT transport) const;
  void RefreshRelays();
  void UpdateBestTunnel();
  void BindHooks(TunnelConnection& tunnel);
  std::optional<Holder> FindHolder(const TunnelCheckConnection* connection);
  // Every address, then both relays.
  std::vector<PeerAddr*> AllAddresses();
  bool PreferUtp2Lan() const;
  PeerID OwnPeerId() const;
  // Logs under the discovery mask with the peer's prefix.
  void Log(const char* format, ...) const;

  std::shared_ptr<RunContext> run_context_;
  PeerID peer_id_;
  std::shared_ptr<FolderKey> folder_key_;
  bool encrypted_peer_ = false;
  ByteVector certificate_name_;
  VavoDiscoveryCallback* callback_;  // not owned
  uint32_t version_ = kInitialVersion;
  int64_t created_;
  std::list<std::shared_ptr<PeerAddr>> addresses_;
  std::shared_ptr<PeerAddr> relay1_;
  std::shared_ptr<PeerAddr> relay2_;
  std::set<SockAddr, SockAddrLess> known_host_addresses_;
  DiscoverySettings* discovery_settings_;  // not owned
  std::list<std::shared_ptr<TunnelConnection>> tunnels_;
  std::shared_ptr<DiscoveryLog> log_;
};

}  // namespace zuza
