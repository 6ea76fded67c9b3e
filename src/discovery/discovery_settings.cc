#include "discovery/discovery_settings.h"

#include <cctype>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "discovery/peers_policy.h"
#include "lan_discovery/lan_discovery.h"
#include "logging/debug_options.h"
#include "settings/network_settings.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr int32_t kLanSearchAll = 3;  // multicast and broadcast
constexpr int32_t kLanSearchOff = 0;

// The debug features and the switches of the transports themselves.
bool IsTransportSwitchedOn(TRANSPORT transport, const TransferSettings& settings, SettingsView main_settings) {
  if (transport == TRANSPORT::RELAY) return true;
  if (HasFeature(kFeatureRelayOnly)) return false;
  switch (transport) {
    case TRANSPORT::TCP:
      return !HasFeature(kFeatureNoTcp);
    case TRANSPORT::uTP:
      return !HasFeature(kFeatureNoUtp);
    case TRANSPORT::uTP2:
      return !HasFeature(kFeatureNoUtp2) && main_settings->net_enable_utp2.load(std::memory_order_relaxed) != 0;
    case TRANSPORT::uTP3:
      return !HasFeature(kFeatureNoUtp3) && settings.Get<bool>(kNetEnableUtp3);
    default:
      return true;
  }
}

std::string LowerCaseName(TRANSPORT transport) {
  std::string name = GetTransportName(transport);
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return name;
}

bool IsListedProtocol(TRANSPORT transport, std::string_view list) {
  if (list.empty()) return true;
  const std::string name = LowerCaseName(transport);
  while (true) {
    const size_t end = list.find(';');
    if (list.substr(0, end) == name) return true;
    if (end == std::string_view::npos) return false;
    list.remove_prefix(end + 1);
  }
}

}  // namespace

DiscoverySettings::DiscoverySettings(std::shared_ptr<TransferSettings> settings,
                                     std::shared_ptr<PeersPolicy> peers_policy, SettingsView main_settings)
    : settings_(std::move(settings)), peers_policy_(std::move(peers_policy)), main_settings_(main_settings) {
  FATAL_ASSERT(settings_);
}

DiscoverySettings::~DiscoverySettings() = default;

bool DiscoverySettings::IsTransportAllowed(TRANSPORT transport, const SockAddr& remote) const {
  if (!IsTransportSwitchedOn(transport, *settings_, main_settings_)) return false;
  if (!Network_IsAddressAllowed(remote)) return false;
  return IsListedProtocol(transport, settings_->Get<std::string>(kTunnelProtocols));
}

void DiscoverySettings::ConfigureConnection(const std::shared_ptr<TunnelConnection>& /*tunnel*/) {}

bool DiscoverySettings::IsRelayUsable() const {
  return settings_->Get<bool>(kFolderDefaultsUseRelay) && !HasFeature(kFeatureNoRelay);
}

bool DiscoverySettings::IsPeerRefused(const PeerID& peer) const {
  return peers_policy_ && !peers_policy_->IsListed(peer);
}

bool DiscoverySettings::GetSearchLan() const {
  if (HasFeature(kFeatureRelayOnly)) return false;
  return settings_->Get<int32_t>(kFolderDefaultsLanDiscoveryMode) != 0;
}

void DiscoverySettings::SetSearchLan(bool on) {
  const int32_t value = on ? kLanSearchAll : kLanSearchOff;
  // A read-only value is logged by the store and left as it is.
  settings_->SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, value);
  // Only widens: a folder switching its search off leaves the process's LAN
  // sockets to the other folders. Without force an unbuilt LAN discovery
  // takes just the flags; its sockets come with the next ping.
  LANDiscovery::Instance().AddFlags(value, false);
}

void DiscoverySettings::ReadLabels(const BencodedDict& state) {
  const BencodedList* list = state.GetListConst("labels");
  if (!list) return;
  for (size_t i = 0; i < list->Size(); ++i) labels_.insert(list->GetString(i));
}

void DiscoverySettings::WriteLabels(VavoSerializer* out) const {
  out->AppendString("labels").AppendRaw("l");
  for (const std::string& label : labels_) out->AppendUtf8(label);
  out->AppendRaw("e");
}

}  // namespace zuza
