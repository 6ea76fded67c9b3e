#include "discovery/peer_addr.h"

#include <cstring>
#include <initializer_list>

#include "discovery/discovery_settings.h"

namespace zuza {

bool PeerAddr::IsUnspecified(const SockAddr& address) {
  static const uint8_t kZero[16] = {};
  if (address.IsIPv4Form()) return address.GetIPv4() == 0;
  return std::memcmp(address.address, kZero, sizeof kZero) == 0;
}

PeerAddr::Class PeerAddr::DeriveClass(const SockAddr& address) {
  if (address.family == SockAddr::kFamilyInProcess) return Class::kInProcess;
  if (address.IsLocalNetwork()) return Class::kLocalNetwork;
  if (IsUnspecified(address)) return Class::kUnusable;
  return Class::kInternet;
}

void PeerAddr::SetAddress(const SockAddr& address, std::optional<Class> address_class) {
  const Class new_class = address_class.value_or(DeriveClass(address));
  if (address_.Equals(address) && class_ == new_class && !transports_.empty()) return;
  address_ = address;
  class_ = new_class;
  transports_.clear();
  switch (class_) {
    case Class::kLocalNetwork:
    case Class::kInternet:
      for (TRANSPORT transport : kDirectTransports) transports_[transport];
      break;
    case Class::kInProcess:
      transports_[TRANSPORT::INPROC];
      break;
    case Class::kRelay:
      transports_[TRANSPORT::RELAY];
      break;
    case Class::kUnusable:
      break;
  }
}

TransportState* PeerAddr::FindState(TRANSPORT transport) {
  const auto it = transports_.find(transport);
  return it == transports_.end() ? nullptr : &it->second;
}

bool PeerAddr::IsTransportExhausted(TRANSPORT transport) {
  const TransportState& state = State(transport);
  if (!state.HoldsConnection() && state.attempts >= TransportState::kMaxAttempts) return true;
  return !settings_->IsTransportAllowed(transport, address_);
}

bool PeerAddr::IsExpired() {
  switch (class_) {
    case Class::kRelay:
      return IsTransportExhausted(TRANSPORT::RELAY);
    case Class::kInProcess:
      return IsTransportExhausted(TRANSPORT::INPROC);
    default:
      for (TRANSPORT transport : kDirectTransports) {
        if (!IsTransportExhausted(transport)) return false;
      }
      return true;
  }
}

void PeerAddr::ResetAttempts() {
  for (auto& [transport, state] : transports_) state.ResetAttempts();
}

}  // namespace zuza
