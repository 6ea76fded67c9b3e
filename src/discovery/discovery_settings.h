#pragma once
// DiscoverySettings: what a folder's discovery needs to know of the folder's
// wishes: the folder's settings store, its peers policy, the labels it
// announces to trackers, and, per connection, whether a transport may be
// used to reach an address. One per folder transfer and per short-lived
// discovery user; the owner keeps it alive longer than the discovery that
// points to it. A derived kind may adjust new tunnels (ConfigureConnection).
//
// Threads: the core message thread only. The settings store's text values
// are copied out under their read hold, so a read never races a change.

#include <memory>
#include <set>
#include <string>

#include "base/transport.h"
#include "settings/settings_view.h"

namespace zuza {

class BencodedDict;
class PeerID;
class PeersPolicy;
class TransferSettings;
class TunnelConnection;
class VavoSerializer;
struct SockAddr;

// Bits of the debug features mask that switch discovery paths off for
// testing.
inline constexpr uint32_t kFeatureRelayOnly = 0x1;  // also: LAN search off
inline constexpr uint32_t kFeatureNoUtp = 0x2;
inline constexpr uint32_t kFeatureNoTcp = 0x4;
inline constexpr uint32_t kFeatureNoRelay = 0x8;
inline constexpr uint32_t kFeatureNoUtp2 = 0x20;
inline constexpr uint32_t kFeatureNoUtp3 = 0x100;

class DiscoverySettings {
 public:
  // settings must not be empty; peers_policy may be (everyone admitted).
  // main_settings: whether the second generation of the datagram transport
  // is on (net.enable_utp2).
  DiscoverySettings(std::shared_ptr<TransferSettings> settings, std::shared_ptr<PeersPolicy> peers_policy,
                    SettingsView main_settings);
  virtual ~DiscoverySettings();
  DiscoverySettings(const DiscoverySettings&) = delete;
  DiscoverySettings& operator=(const DiscoverySettings&) = delete;

  // Used for every outgoing attempt and incoming request: the debug
  // features, then the network's address switches, then the folder's
  // "tunnel_protocols" list (empty: every transport; otherwise tokens equal
  // to the transport's lower-case name, compared byte for byte).
  virtual bool IsTransportAllowed(TRANSPORT transport, const SockAddr& remote) const;
  // A new tunnel of this discovery; the base leaves it as it is.
  virtual void ConfigureConnection(const std::shared_ptr<TunnelConnection>& tunnel);

  // folder_defaults.use_relay on and relays not switched off for testing.
  bool IsRelayUsable() const;
  // A peers policy is set and does not list the peer.
  bool IsPeerRefused(const PeerID& peer) const;

  // folder_defaults.lan_discovery_mode as the folder resolves it is not 0,
  // unless the relay-only debug feature is on.
  bool GetSearchLan() const;
  // Stores 3 (on) or 0 (off) in the folder's own copy of
  // folder_defaults.lan_discovery_mode and tells the store's listeners; a
  // read-only value is logged and left. Then widens the LAN sockets' mode.
  void SetSearchLan(bool on);

  // Adds the strings of the dictionary's list "labels" (existing labels stay).
  void ReadLabels(const BencodedDict& state);
  // Writes "labels" and the list of every label, in set order.
  void WriteLabels(VavoSerializer* out) const;

  // A discovery whose tunnels carry what must never cross a network in
  // clear (a secret being handed over) keeps them encrypted on a LAN too:
  // its first exchanges ask for encryption and never agree on plain data,
  // whatever lan_encrypt_data says.
  void RequireEncryption() { encryption_required_ = true; }
  bool encryption_required() const { return encryption_required_; }

  const std::set<std::string>& GetLabels() const { return labels_; }
  const std::shared_ptr<TransferSettings>& GetSettings() const { return settings_; }
  const std::shared_ptr<PeersPolicy>& GetPeersPolicy() const { return peers_policy_; }

 private:
  std::set<std::string> labels_;
  std::shared_ptr<TransferSettings> settings_;
  std::shared_ptr<PeersPolicy> peers_policy_;
  const SettingsView main_settings_;
  bool encryption_required_ = false;
};

}  // namespace zuza
