#pragma once
// BandwidthChannel: enforces the global upload and download limits across all
// metered connections and measures their traffic. Each connection owns one
// SocketStats entry here; the channel's thread refills the entries'
// allowances every 50 ms (while a limit is set) in proportion to their
// measured demand, and once a second folds their traffic into the NetStats
// records. The mutex guards the entry list, the limits, the meters' rates and
// every refill and fold; the sockets' per-transfer updates are atomics.
//
// Times are monotonic microseconds (GetMonotonicMicroseconds); the *At
// members take them explicitly.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "net/socket_stats.h"

namespace zuza {

struct NetStatsSet;

class BandwidthChannel {
 public:
  static constexpr uint64_t kLimitedPeriodMs = 50;
  static constexpr uint64_t kUnlimitedPeriodMs = 1000;

  // stats: the records the folds add to (GlobalNetStats() in the daemon); it
  // outlives the channel.
  explicit BandwidthChannel(NetStatsSet& stats);
  // Stops the thread if it still runs. Entries still registered are freed
  // with the channel.
  ~BandwidthChannel();
  BandwidthChannel(const BandwidthChannel&) = delete;
  BandwidthChannel& operator=(const BandwidthChannel&) = delete;

  // Starting a channel whose thread exists is a programming error.
  void Start();
  // Wakes the thread and joins it.
  void Stop();

  // Bytes per second, 0 for unlimited.
  void SetLimits(int64_t upload_limit, int64_t download_limit);

  // The entry lives until RemoveSocket.
  SocketStats* AddSocket(bool exempt, bool internet, bool peer_connection);
  // An exempt entry with the flags of `like`.
  SocketStats* AddSocketLike(const SocketStats& like);
  // Counts the entry's traffic since the last fold in the NetStats totals,
  // then frees it. Every entry is removed exactly once.
  void RemoveSocket(SocketStats* entry);
  void RemoveSocketAt(SocketStats* entry, uint64_t now_us);

  // One pass of the thread's work at now_us: the refill (or, without limits,
  // the meter update), then the statistics fold when a second has passed.
  void RunPassAt(uint64_t now_us);

  size_t socket_count() const;

 private:
  void ThreadMain();
  // The following run under mutex_.
  void SetDirectionLimit(int64_t& stored, int64_t limit, bool upload);
  void RunPassLocked(uint64_t now_us);
  void UpdateMetersIfDue(uint64_t now_us);
  void Refill(uint64_t now_us);
  void FoldIfDue(uint64_t now_us);

  NetStatsSet& stats_;
  std::optional<uint64_t> last_refill_us_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<uint64_t> last_stats_us_;
  std::optional<uint64_t> last_meter_us_;
  std::list<SocketStats> entries_;
  std::thread thread_;
  bool running_ = false;
  int64_t upload_limit_ = 0;
  int64_t download_limit_ = 0;
};

}  // namespace zuza
