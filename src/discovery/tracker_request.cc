#include "discovery/tracker_request.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "discovery/peer_addr.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "netconfig/network_config.h"
#include "settings/network_settings.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

std::atomic<MappedPortSource> g_mapped_port_source{nullptr};

uint16_t BindPort(SettingsView settings) {
  return static_cast<uint16_t>(settings->actual_bind_port.load(std::memory_order_relaxed));
}

// The bind-interface address with port actual_bind_port; none unless set.
bool GetBindAddress(SettingsView settings, SockAddr* out) {
  SockAddr bind = GetCachedLocalAddress();
  if (!PeerAddr::IsIpFamily(bind) || PeerAddr::IsUnspecified(bind)) return false;
  bind.port = BindPort(settings);
  *out = bind;
  return true;
}

std::string Compact(const SockAddr& address) {
  uint8_t bytes[18];
  const int length = address.GetCompact(bytes, true);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length > 0 ? length : 0));
}

}  // namespace

bool IsAnnounceableAddress(const SockAddr& address, SettingsView settings) {
  SockAddr bind;
  if (GetBindAddress(settings, &bind)) {
    if (!address.Equals(bind)) return false;
  } else if (settings->use_only_bind_interface.load(std::memory_order_relaxed)) {
    return false;
  }
  if (!PeerAddr::IsIpFamily(address)) return false;
  if (address.IsLoopback() || PeerAddr::IsUnspecified(address)) return false;
  if (!Network_IsAddressAllowed(address)) return false;
  if (address.IsIPv4Form()) return (address.GetIPv4() >> 16) != 0xA9FE;  // 169.254.0.0/16
  return !address.IsLinkLocalV6();
}

void SetMappedPortSource(MappedPortSource source) { g_mapped_port_source.store(source, std::memory_order_release); }

void BuildGetPeersRequest(BencodedDict& out, const FolderKey& key, const std::set<std::string>& labels,
                          SettingsView settings) {
  out.SetTextCStr("m", "get_peers");
  out.SetInt("pv", 2);
  const PeerID peer = GetLocalPeerId();
  out.SetString("peer", peer.bytes().data(), static_cast<ptrdiff_t>(peer.bytes().size()));
  const ByteVector& share = key.GetKeyId();
  LOG_ASSERT(share.size() > 0);
  out.SetString("share", share.data(), static_cast<ptrdiff_t>(share.size()));

  SockAddr bind;
  const bool has_bind = GetBindAddress(settings, &bind);
  if (has_bind && IsAnnounceableAddress(bind, settings)) out.SetStringObj("la", Compact(bind));

  BencodedList others;
  for (const auto& [name, interface] : GetCachedNetworkInterfaces()) {
    for (SockAddr address : interface.addresses) {
      if (!IsAnnounceableAddress(address, settings)) continue;
      if (has_bind && address.Equals(bind)) continue;
      address.port = BindPort(settings);
      const std::string compact = Compact(address);
      others.AppendString(compact.data(), static_cast<ptrdiff_t>(compact.size()));
    }
  }
  if (others.Size() > 0) {
    std::string encoded;
    BencodeWrite(encoded, BencView(others));
    out.SetStringObj("la_list", encoded);
  }

  if (!labels.empty()) {
    BencodedList* list = out.AddList("labels");
    for (const std::string& label : labels) list->AppendString(label.data(), static_cast<ptrdiff_t>(label.size()));
  }

  const int32_t external = settings->external_port.load(std::memory_order_relaxed);
  if (external == 0) {
    if (const MappedPortSource source = g_mapped_port_source.load(std::memory_order_acquire)) {
      if (const uint16_t tcp = source(true)) out.SetInt("lp", tcp);
      if (const uint16_t udp = source(false)) out.SetInt("up", udp);
    }
  } else if (const auto port = static_cast<uint16_t>(external & 0xFFFF)) {
    out.SetInt("lp", port);
    out.SetInt("up", port);
  }
}

}  // namespace zuza
