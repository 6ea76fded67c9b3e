#pragma once
// Shared pieces of the tracker tests: the global settings and the network
// layer's cached addresses at a known state (restored afterwards), a folder
// key, the local peer id, and bencoded strings spelled out by hand.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "base/sockaddr.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "netconfig/network_config.h"
#include "support/address_text.h"
#include "support/global_settings_defaults.h"

namespace zuza {
namespace tracker_test {

// Read-write secrets of versions 2 and 1.
inline constexpr char kSecretA[] = "ABMJBSIBHFY2TYQ2KKFMF6ZTNOR5YFCMQ";
inline constexpr char kSecretB[] = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

inline std::shared_ptr<FolderKey> Key(const char* secret) {
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret);
  EXPECT_NE(key, nullptr) << secret;
  return key;
}

// "<length>:<bytes>".
inline std::string BString(const std::string& bytes) {
  return std::to_string(bytes.size()) + ":" + bytes;
}

inline std::string KeyIdBytes(const FolderKey& key) {
  const ByteVector& id = key.GetKeyId();
  return std::string(reinterpret_cast<const char*>(id.data()), id.size());
}

inline std::string PeerBytes(const PeerID& peer) {
  return std::string(reinterpret_cast<const char*>(peer.bytes().data()), peer.bytes().size());
}

// Settings at their defaults (also afterwards), no bind interface, no
// interfaces, and a fixed local peer id.
class TrackerSettingsScope {
 public:
  TrackerSettingsScope()
      : saved_address_(GetCachedLocalAddress()),
        saved_interfaces_(GetCachedNetworkInterfaces()),
        saved_peer_(GetLocalPeerId()) {
    ResetGlobalSettingsToDefaults();
    SockAddr none;
    none.InitAny(kPreferIPv6);
    SetCachedLocalAddress(none);
    SetCachedNetworkInterfaces({});
    uint8_t bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(0x20 + i);
    peer_ = PeerID::FromBytes(bytes);
    SetLocalPeerId(peer_);
  }
  ~TrackerSettingsScope() {
    ResetGlobalSettingsToDefaults();
    SetCachedLocalAddress(saved_address_);
    SetCachedNetworkInterfaces(saved_interfaces_);
    SetLocalPeerId(saved_peer_);
  }

  const PeerID& peer() const { return peer_; }

 private:
  SockAddr saved_address_;
  NetworkInterfaceList saved_interfaces_;
  PeerID saved_peer_;
  PeerID peer_;
};

}  // namespace tracker_test
}  // namespace zuza
