#include "udp_transport/udp_quota.h"

#include <algorithm>

#include "base/log.h"
#include "base/no_destructor.h"
#include "net/udp_log.h"
#include "udp_transport/udp_transport_config.h"

namespace zuza {

UdpQuotaData::UdpQuotaData() : pool_(0), own_share_(pool_.AddSlot()) {}

void UdpQuotaData::SetLimit(uint64_t kbps, uint64_t packet_size) {
  const uint64_t limit =
      packet_size == 0 ? 0
                       : static_cast<uint64_t>(static_cast<double>(kbps) * 1000.0 / static_cast<double>(packet_size));
  limit_.store(limit, std::memory_order_seq_cst);
  LogMaskedStrict(kLogUdp, "UDP: UDPSocketManager::QuotaData::SetLimit KBps=%d pps=%d", static_cast<int>(kbps),
                  static_cast<int>(limit));
}

void UdpQuotaData::Refill() {
  const uint64_t limit = limit_.load(std::memory_order_seq_cst);
  pool_.RefillByRate(limit == 0 ? kUnlimitedRate : limit);
}

uint64_t UdpQuotaData::Available(const QuotaSlot& share) {
  return share.base.load(std::memory_order_relaxed) + share.bonus.load(std::memory_order_relaxed);
}

uint64_t UdpQuotaData::Take(QuotaSlot& share, uint64_t count) {
  uint64_t pending = count;
  share.Take(&pending);
  return count - pending;
}

void ApplyQuotaLimits(UdpTransportConfig& config, UdpQuotaData& send, UdpQuotaData& receive) {
  const auto size = static_cast<uint64_t>(std::min(config.ipv4_mtu, config.ipv6_mtu));
  send.SetLimit(config.speed_hard_limit_kbps, size);
  receive.SetLimit(config.speed_hard_limit_kbps, size);
  config.socket_config.syn_ack_value = receive.limit() / 1000;
}

UdpQuotaData& UdpReceiveQuota() {
  // Lives until exit on purpose: manager threads may charge it while the
  // process ends.
  static NoDestructor<UdpQuotaData> quota;
  return *quota;
}

UdpQuotaData& UdpSendQuota() {
  static NoDestructor<UdpQuotaData> quota;
  return *quota;
}

}  // namespace zuza
