#pragma once
// UdpTransportConfig: what the UDP socket manager and its transports read
// from the settings, checked and converted once: the foreign ring's limit,
// the MTUs, batching, the packet-rate limit, socket buffer sizes, whether the
// third-generation engine listens, its two configuration records, and the
// second-generation engine's context options.
//
// Threads: a pure read of the settings; any thread.

#include <cstdint>
#include <utility>
#include <vector>

#include "settings/settings_view.h"
#include "utp3/config.h"

namespace zuza {

class TransferSettings;

struct UdpTransportConfig {
  // Records of the manager's foreign ring at most.
  uint64_t foreign_ring_limit = 0;
  int32_t ipv4_mtu = 1500;
  int32_t ipv6_mtu = 1500;
  bool enable_mmsg = true;
  uint64_t speed_hard_limit_kbps = 0;
  int32_t max_so_sndbuf = 0;
  int32_t max_so_rcvbuf = 0;
  bool enable_utp3 = false;
  Utp3::SocketConfig socket_config;
  Utp3::ContextConfig context_config;
  // The second-generation context's options, {option, value}, in the order
  // they are set.
  std::vector<std::pair<int, int64_t>> utp2_options;
};

// Records per net.worker_thread_late_factor unit in the foreign ring.
inline constexpr uint64_t kForeignRecordsPerLateFactor = 180;
// The socket threads allowed with and without the third-generation engine
// listening.
inline constexpr uint64_t kMaxSocketThreadsUtp3 = 7;
inline constexpr uint64_t kMaxSocketThreads = 10;

// settings: the manager's store. The net.utp2_ settings come from the
// main settings, the debug log mask from the log. Out-of-range values are
// replaced (logged): an MTU below the family's minimum by 1500, a zero
// divisor of the engine by its default, the socket-thread count clamped.
UdpTransportConfig ReadUdpTransportConfig(const TransferSettings& settings, SettingsView main_settings);

// UDP payload size of a datagram of that MTU: MTU minus the IP and UDP
// headers of the family.
inline int32_t UdpPayloadSize(int32_t mtu, bool ipv6) { return mtu - (ipv6 ? 48 : 28); }

}  // namespace zuza
