#include "udp_transport/udp_transport_config.h"

#include <algorithm>
#include <string>

#include "base/log.h"
#include "net/udp_log.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "utp2/utp2.h"

namespace zuza {

namespace {

constexpr int32_t kDefaultMtu = 1500;
constexpr int32_t kMinimumIpv4Mtu = 576;
constexpr int32_t kMinimumIpv6Mtu = 1280;

// The second-generation context's congestion controller kinds.
constexpr int64_t kConstCongestion = 1;
constexpr int64_t kCubicCongestion = 3;

int32_t CheckedMtu(int32_t mtu, int32_t minimum, const char* name) {
  if (mtu >= minimum) return mtu;
  LogMaskedStrict(kLogUdp, "UDP: %S=%d is below %d, using %d", name, mtu, minimum, kDefaultMtu);
  return kDefaultMtu;
}

uint64_t Count(const TransferSettings& settings, SettingId id) {
  return static_cast<uint64_t>(std::max<int32_t>(settings.Get<int32_t>(id), 0));
}

uint64_t Micros(const TransferSettings& settings, SettingId id) {
  return static_cast<uint64_t>(std::max<int64_t>(settings.Get<TransferSettings::Duration>(id).count(), 0)) * 1000;
}

// A value the engine divides by: 0 keeps the default.
uint64_t Divisor(uint64_t value, uint64_t fallback, const char* name) {
  if (value != 0) return value;
  LogMaskedStrict(kLogUdp, "UDP: %S=0 cannot be used, using %d", name, static_cast<int>(fallback));
  return fallback;
}

std::vector<std::pair<int, int64_t>> ReadUtp2Options(SettingsView settings) {
  const uint32_t mask = GetLogMask();
  const int64_t verbose = (mask & 0x1) != 0;
  const int64_t debug = (mask & 0x1000) != 0;
  const std::string congestion = settings->net_utp2_congestion.Get().value_or("wan");
  return {
      {UTP2_LOG_FOURTH, verbose},
      {UTP2_LOG_NORMAL, verbose},
      {UTP2_LOG_MTU, verbose},
      {UTP2_LOG_DEBUG, debug},
      {UTP2_CONGESTION, congestion == "const" ? kConstCongestion : kCubicCongestion},
      {UTP2_MAX_RATE, settings->net_utp2_max_rate.load(std::memory_order_relaxed)},
      {UTP2_INITIAL_RATE, settings->net_utp2_initial_rate.load(std::memory_order_relaxed)},
      {UTP2_RTT_CORRECTION, settings->net_utp2_rtt_correction.load(std::memory_order_relaxed)},
      {UTP2_MIN_RATE, settings->net_utp2_min_rate.load(std::memory_order_relaxed)},
      {UTP2_MAX_LOSS, settings->net_utp2_max_loss.load(std::memory_order_relaxed)},
  };
}

}  // namespace

UdpTransportConfig ReadUdpTransportConfig(const TransferSettings& settings, SettingsView main_settings) {
  UdpTransportConfig config;
  config.foreign_ring_limit = kForeignRecordsPerLateFactor * Count(settings, kNetWorkerThreadLateFactor);
  config.utp2_options = ReadUtp2Options(main_settings);
  config.ipv4_mtu = CheckedMtu(settings.Get<int32_t>(kNetUdpIpv4Mtu), kMinimumIpv4Mtu, "net.udp_ipv4_mtu");
  config.ipv6_mtu = CheckedMtu(settings.Get<int32_t>(kNetUdpIpv6Mtu), kMinimumIpv6Mtu, "net.udp_ipv6_mtu");
  config.enable_mmsg = settings.Get<bool>(kNetEnableMmsg);
  config.speed_hard_limit_kbps = Count(settings, kNetSpeedHardLimitKbps);
  config.max_so_sndbuf = settings.Get<int32_t>(kNetMaxSoSndbuf);
  config.max_so_rcvbuf = settings.Get<int32_t>(kNetMaxSoRcvbuf);
  config.enable_utp3 = settings.Get<bool>(kNetEnableUtp3);

  Utp3::SocketConfig& socket = config.socket_config;
  socket.initial_recv_buf_pkts = Count(settings, kNetUtp3InitialRecvBufPkts);
  socket.max_recv_buf_pkts = Count(settings, kNetUtp3MaxRecvBufPkts);
  socket.initial_send_buf_pkts = Count(settings, kNetUtp3InitialSendBufPkts);
  socket.max_send_buf_pkts = Count(settings, kNetUtp3MaxSendBufPkts);
  socket.max_send_threads = Count(settings, kNetUtp3MaxSendThreads);
  socket.dispatch_queue_run = Count(settings, kNetUtp3DispatchQueueRun);
  socket.max_recv_bytes = Count(settings, kNetUtp3MaxRecvBytes);
  socket.nagle_delay_max = Micros(settings, kNetUtp3NagleDelayMax);
  socket.rtt_sample_period_usec =
      Divisor(Micros(settings, kNetUtp3RttSamplePeriodUsec), Utp3::kDefaultSocketConfig.rtt_sample_period_usec,
              "net.utp3.rtt_sample_period_usec");
  socket.rtt_track_period_usec = Micros(settings, kNetUtp3RttTrackPeriodUsec);
  socket.ack_repeat_times = Count(settings, kNetUtp3AckRepeatTimes);
  socket.min_cwnd_ptks = Count(settings, kNetUtp3MinCwndPtks);
  socket.send_buf_over_cwnd_factor = settings.Get<double>(kNetUtp3SendBufOverCwndFactor);
  socket.max_loss_rate = settings.Get<double>(kNetUtp3MaxLossRate);
  socket.max_speed_diff = settings.Get<double>(kNetUtp3MaxSpeedDiff);

  Utp3::ContextConfig& context = config.context_config;
  const uint64_t most_threads = config.enable_utp3 ? kMaxSocketThreadsUtp3 : kMaxSocketThreads;
  const uint64_t threads = Count(settings, kNetUtp3MaxSocketThreads);
  context.max_socket_threads = std::clamp<uint64_t>(threads, 1, most_threads);
  if (context.max_socket_threads != threads) {
    LogMaskedStrict(kLogUdp, "UDP: net.utp3.max_socket_threads=%d out of range, using %d", static_cast<int>(threads),
                    static_cast<int>(context.max_socket_threads));
  }
  context.speed_per_worker = Divisor(Count(settings, kNetUtp3SpeedPerWorker),
                                     Utp3::kDefaultContextConfig.speed_per_worker, "net.utp3.speed_per_worker");
  context.max_recvmmsg_pkts_per_call = Count(settings, kNetUtp3MaxRecvmmsgPktsPerCall);
  context.max_packet_size_with_headers = Count(settings, kNetUtp3MaxPacketSizeWithHeaders);
  context.mmsg_buffer_factor = Count(settings, kNetUtp3MmsgBufferFactor);
  context.expected_send_duration = Micros(settings, kNetUtp3ExpectedSendDuration);

  socket.max_send_threads = std::min(socket.max_send_threads, context.max_socket_threads);
  return config;
}

}  // namespace zuza
