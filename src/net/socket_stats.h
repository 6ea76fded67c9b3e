#pragma once
// SocketStats: one metered connection's entry in the BandwidthChannel. The
// socket's thread reports moved bytes and asks for its allowance without the
// channel's mutex (atomics only); the channel's thread, holding its mutex,
// updates the meters, refills the allowances and folds the totals into the
// NetStats records. The channel owns the entry; the socket holds a pointer
// until it hands the entry back with BandwidthChannel::RemoveSocket.

#include <atomic>
#include <cstdint>
#include <optional>

namespace zuza {

class BandwidthChannel;
struct NetStatsSet;

class SocketStats {
 public:
  // One direction's meter. The allowance is either a byte count (which may
  // fall below 0 when more moved than it allowed) or unlimited.
  struct RateMeter {
    static constexpr int64_t kUnlimited = INT64_MIN;
    static constexpr int64_t kInitialAllowance = 512;

    uint64_t smoothed_rate = 0;  // bytes/s
    uint64_t demand = 512;       // bytes/s
    uint64_t last_reported_total = 0;
    uint8_t weight = 1;
    std::atomic<int64_t> allowance{kInitialAllowance};
    std::atomic<int64_t> pending{0};
    std::atomic<int64_t> total{0};

    // nullopt when unlimited.
    std::optional<int64_t> Allowance() const;
    // Adds bytes unless the allowance is unlimited; never turns one into the
    // other, whatever runs concurrently.
    void AddToAllowance(int64_t bytes);
    void SetLimited(bool limited) {
      allowance.store(limited ? kInitialAllowance : kUnlimited, std::memory_order_relaxed);
    }
    // Channel thread, under the channel's mutex.
    void UpdateRate(uint64_t ms);
    // Moves the pending bytes into the total; returns them.
    int64_t FlushPending();
  };

  SocketStats(BandwidthChannel* channel, bool exempt, bool internet, bool peer_connection)
      : internet_(internet), exempt_(exempt), peer_connection_(peer_connection), channel_(channel) {}
  SocketStats(const SocketStats&) = delete;
  SocketStats& operator=(const SocketStats&) = delete;

  // The bytes that may be sent now, at most `wanted`; nullopt: no limit applies.
  std::optional<int64_t> UploadAllowance(int64_t wanted) const;
  // The bytes that may be received now; nullopt: no limit applies.
  std::optional<int64_t> DownloadAllowance() const;

  void AddSent(int64_t bytes) { upload_.pending.fetch_add(bytes, std::memory_order_relaxed); }
  void AddReceived(int64_t bytes) { download_.pending.fetch_add(bytes, std::memory_order_relaxed); }
  void AddUploadAllowance(int64_t bytes) { upload_.AddToAllowance(bytes); }
  void AddDownloadAllowance(int64_t bytes) { download_.AddToAllowance(bytes); }

  // Adds the traffic since the previous fold to the records this connection
  // counts in. Channel thread, under the channel's mutex.
  void UpdateGlobalStats(NetStatsSet& stats);

  bool internet() const { return internet_; }
  bool exempt() const { return exempt_; }
  bool peer_connection() const { return peer_connection_; }
  BandwidthChannel* channel() const { return channel_; }
  int64_t minimum_burst() const { return minimum_burst_; }
  RateMeter& upload() { return upload_; }
  RateMeter& download() { return download_; }
  const RateMeter& upload() const { return upload_; }
  const RateMeter& download() const { return download_; }

 private:
  RateMeter upload_;
  RateMeter download_;
  bool internet_;
  bool exempt_;
  bool peer_connection_;
  BandwidthChannel* channel_;
  int64_t minimum_burst_ = 1500;
};

}  // namespace zuza
