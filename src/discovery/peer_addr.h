#pragma once
// PeerAddr: one address at which a discovered device may be reached, with
// the attempt state of every transport that the address's class can use.
// TransportState: one transport of one address: how often and when it was
// last tried since the last reset, and the connection it holds now (an
// attempt in progress, an incoming plain connection waiting for its first
// data, or the tunnel an attempt made).
//
// Threads: the core message thread only (the owning DiscoveryPeer's).
// Ownership: held through shared pointers by the peer; the discovery
// settings are not owned and outlive the peer.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "base/sockaddr.h"
#include "base/transport.h"

namespace zuza {

class DiscoverySettings;
class TunnelCheckConnection;
class TunnelConnection;

// The transports that reach an address without a relay.
inline constexpr TRANSPORT kDirectTransports[] = {TRANSPORT::TCP, TRANSPORT::uTP, TRANSPORT::uTP2,
                                                  TRANSPORT::uTP3};

struct TransportState {
  // Attempts per reset; a state that used them up is exhausted until a reset.
  static constexpr uint64_t kMaxAttempts = 4;
  // Seconds between two attempts of one state.
  static constexpr int64_t kRetrySeconds = 10;

  int64_t last_attempt = 0;  // cached-clock seconds; 0: none
  uint64_t attempts = 0;
  std::shared_ptr<TunnelCheckConnection> outgoing_check;
  std::shared_ptr<TunnelCheckConnection> handed_over_check;
  std::shared_ptr<TunnelConnection> tunnel;

  bool HoldsConnection() const { return outgoing_check || handed_over_check || tunnel; }
  // Back to no attempt; the held connections stay.
  void ResetAttempts() {
    last_attempt = 0;
    attempts = 0;
  }
};

class PeerAddr {
 public:
  enum class Class : uint32_t {
    kUnusable = 0,
    kLocalNetwork = 1,
    kInternet = 2,
    kInProcess = 3,
    kRelay = 4,
  };

  explicit PeerAddr(const DiscoverySettings* settings) : settings_(settings) {}

  // Class derived from the address unless given: in-process, local network,
  // unusable (unspecified), else internet. A change of address or class
  // rebuilds the transport map with fresh states; the same values again
  // change nothing.
  void SetAddress(const SockAddr& address, std::optional<Class> address_class = std::nullopt);
  static Class DeriveClass(const SockAddr& address);
  // 0.0.0.0 or :: (any port).
  static bool IsUnspecified(const SockAddr& address);
  // Family IPv4 or IPv6.
  static bool IsIpFamily(const SockAddr& address) {
    return address.family == SockAddr::kFamilyIPv4 || address.family == SockAddr::kFamilyIPv6;
  }

  // The transport's state, made empty when missing.
  TransportState& State(TRANSPORT transport) { return transports_[transport]; }
  // Null when the transport has no state.
  TransportState* FindState(TRANSPORT transport);
  // No connection held and every attempt used, or the transport refused
  // for this address by the discovery settings.
  bool IsTransportExhausted(TRANSPORT transport);
  // Every transport of the class is exhausted.
  bool IsExpired();
  // Every state back to no attempt.
  void ResetAttempts();

  const SockAddr& address() const { return address_; }
  Class address_class() const { return class_; }
  const DiscoverySettings* settings() const { return settings_; }
  std::map<TRANSPORT, TransportState>& transports() { return transports_; }
  const std::map<TRANSPORT, TransportState>& transports() const { return transports_; }

 private:
  SockAddr address_;
  const DiscoverySettings* settings_;  // not owned
  std::map<TRANSPORT, TransportState> transports_;
  Class class_ = Class::kUnusable;
};

}  // namespace zuza
