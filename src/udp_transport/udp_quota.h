#pragma once
// UdpQuotaData: a process-wide packet budget of the UDP transports (the
// UDP socket manager names it QuotaData). There are two, the send quota,
// charged for every datagram a transport sends, and the receive quota,
// charged for every datagram the datagram engine's socket-read threads
// read. Their limit comes from net.speed_hard_limit_kbps; the refill timer
// of one manager thread tops them up every 50 ms, shared among the shares:
// one per engine socket record, plus each quota's own.
//
// Threads: Take and Available from any thread, without a lock; SetLimit from
// any thread; Refill and ResetRefillClock from the thread that holds the
// refill timer (or with the manager threads stopped).

#include <atomic>
#include <cstdint>

#include "platform/quota.h"

namespace zuza {

class UdpQuotaData {
 public:
  // Refills at this rate when no limit is set.
  static constexpr uint64_t kUnlimitedRate = 100'000'000;

  UdpQuotaData();
  UdpQuotaData(const UdpQuotaData&) = delete;
  UdpQuotaData& operator=(const UdpQuotaData&) = delete;

  // limit = kbps * 1000 / packet_size packets per second, truncated; 0 means
  // unlimited. A packet size of 0 leaves the quota unlimited.
  void SetLimit(uint64_t kbps, uint64_t packet_size);
  uint64_t limit() const { return limit_.load(std::memory_order_seq_cst); }

  void Refill();
  // The next refill counts 10 ms.
  void ResetRefillClock() { pool_.RestartRate(); }

  // A share of the pool, until released.
  QuotaSlot* AcquireShare() { return pool_.AddSlot(); }
  void ReleaseShare(QuotaSlot* share) { pool_.ReleaseSlot(share); }
  QuotaSlot* own_share() const { return own_share_; }

  // Tokens a share holds now.
  static uint64_t Available(const QuotaSlot& share);
  // Takes up to count tokens from the share, extra first; what it got.
  static uint64_t Take(QuotaSlot& share, uint64_t count);

  Quota& pool() { return pool_; }

 private:
  Quota pool_;
  QuotaSlot* const own_share_;
  std::atomic<uint64_t> limit_{0};
};

struct UdpTransportConfig;

// Limits both quotas by net.speed_hard_limit_kbps in datagrams of the
// smaller MTU, then announces the receive limit (per millisecond) in the
// engine socket record's syn_ack_value.
void ApplyQuotaLimits(UdpTransportConfig& config, UdpQuotaData& send, UdpQuotaData& receive);

// The process's quotas; never destroyed.
UdpQuotaData& UdpSendQuota();
UdpQuotaData& UdpReceiveQuota();

}  // namespace zuza
